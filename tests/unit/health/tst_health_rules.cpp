/*
 * Checks the rules that turn facts about lines, the server and alarms into a light, sort error
 * lines by the part they concern, and word ages and alarm counts. The table-driven tests come in
 * pairs: Qt Test runs the _data slot first, which declares typed columns and fills rows, then
 * calls the slot of the same name once per row, where QFETCH reads the values by column name.
 * Times are passed in as milliseconds against a fixed now, so no test waits or depends on the
 * clock.
 */
#include <QTest>

#include "health/health_rules.h"

using health::Light;

// Columns and QFETCH handle values by meta type, so both types are declared here at global scope,
// before a test uses them as a column type.
Q_DECLARE_METATYPE(health::Light)
Q_DECLARE_METATYPE(health::Part)

class HealthRulesTest : public QObject {
    Q_OBJECT
private slots:
    void line_data()
    {
        // A value must have exactly the type of its column, which is why the rows spell out
        // qint64(...) rather than pass int literals.
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<qint64>("lastGood"); // seconds before now; -1: never
        QTest::addColumn<qint64>("enabledFor");
        QTest::addColumn<bool>("lost");
        QTest::addColumn<Light>("light");
        // period 10 s
        QTest::newRow("timer off") << false << qint64(1) << qint64(100) << false << Light::Grey;
        // Green ends at two periods: with a period of 10 s, data 19 s old is green and data 20 s
        // old is amber.
        QTest::newRow("fresh") << true << qint64(19) << qint64(100) << false << Light::Green;
        QTest::newRow("two periods old") << true << qint64(20) << qint64(100) << false << Light::Amber;
        QTest::newRow("just under six") << true << qint64(59) << qint64(100) << false << Light::Amber;
        // Red begins at exactly six periods, so 60 s is red while 59 s is still amber.
        QTest::newRow("six periods old") << true << qint64(60) << qint64(100) << false << Light::Red;
        // Without any good data the age runs from switching on: after 5 s it is too early for a
        // fault, after 60 s six periods have passed.
        QTest::newRow("never, just switched on") << true << qint64(-1) << qint64(5) << false << Light::Amber;
        QTest::newRow("never, for a minute") << true << qint64(-1) << qint64(60) << false << Light::Red;
        // Data 50 s old is five periods old, hence amber; having been on for only 5 s does not
        // turn the light green.
        QTest::newRow("data from before switching on") << true << qint64(50) << qint64(5) << false << Light::Amber;
        // a lost line is a fault even with fresh data before it, and even once its timer was switched off for it
        QTest::newRow("lost, fresh data before") << true << qint64(1) << qint64(100) << true << Light::Red;
        QTest::newRow("lost, then switched off") << false << qint64(1) << qint64(100) << true << Light::Red;
    }
    void line()
    {
        QFETCH(bool, enabled);
        QFETCH(qint64, lastGood);
        QFETCH(qint64, enabledFor);
        QFETCH(bool, lost);
        QFETCH(Light, light);
        const qint64 now = 1'000'000'000;
        health::LineFacts f;
        f.lost = lost;
        f.enabled = enabled;
        f.periodMs = 10000;
        // Zero means never, so now has to lie far enough from zero that no real time in the table
        // reaches it.
        f.lastGoodMs = lastGood < 0 ? 0 : now - lastGood * 1000;
        f.enabledSinceMs = now - enabledFor * 1000;
        QCOMPARE(health::lineLight(f, now), light);
    }

    void server_data()
    {
        QTest::addColumn<bool>("enabled");
        QTest::addColumn<qint64>("success"); // minutes before now; -1: never
        QTest::addColumn<qint64>("failure");
        QTest::addColumn<qint64>("backlog");
        QTest::addColumn<Light>("light");
        // period 5 min, switched on an hour ago
        QTest::newRow("off") << false << qint64(1) << qint64(-1) << qint64(0) << Light::Grey;
        QTest::newRow("sent 4 min ago") << true << qint64(4) << qint64(-1) << qint64(0) << Light::Green;
        // A failure matters only if it is later than the last success: 1 min ago against 4 min ago
        // gives amber, 9 min ago leaves the light green.
        QTest::newRow("failed after it") << true << qint64(4) << qint64(1) << qint64(0) << Light::Amber;
        QTest::newRow("failed before it") << true << qint64(4) << qint64(9) << qint64(0) << Light::Green;
        // Waiting readings alone are enough for amber, even with a recent success and no failure.
        QTest::newRow("readings waiting") << true << qint64(4) << qint64(-1) << qint64(12) << Light::Amber;
        // 12 min lies between two and six periods of 5 min; the next row, 30 min, is exactly six
        // and red.
        QTest::newRow("sent 12 min ago") << true << qint64(12) << qint64(-1) << qint64(0) << Light::Amber;
        QTest::newRow("nothing for 30 min") << true << qint64(30) << qint64(-1) << qint64(0) << Light::Red;
        // With no success at all the age runs from enabledSinceMs, an hour ago, which is twelve
        // periods.
        QTest::newRow("never in an hour") << true << qint64(-1) << qint64(-1) << qint64(0) << Light::Red;
    }
    void server()
    {
        QFETCH(bool, enabled);
        QFETCH(qint64, success);
        QFETCH(qint64, failure);
        QFETCH(qint64, backlog);
        QFETCH(Light, light);
        const qint64 now = 1'000'000'000;
        health::ServerFacts f;
        f.enabled = enabled;
        f.periodMs = 300000;
        f.lastSuccessMs = success < 0 ? 0 : now - success * 60000;
        f.lastFailureMs = failure < 0 ? 0 : now - failure * 60000;
        f.enabledSinceMs = now - 3600000;
        f.backlog = backlog;
        QCOMPARE(health::serverLight(f, now), light);
    }

    void errorLines_goToTheirPart_data()
    {
        QTest::addColumn<QString>("line");
        QTest::addColumn<health::Part>("part");
        QTest::newRow("db lost") << "Потеряно соединение с локальной БД" << health::Part::Database;
        // This line and the one above both speak of a БД, so that word alone must not decide; the
        // mention of the server has to win.
        QTest::newRow("server db") << "Ошибка подключения к БД сервера" << health::Part::Server;
        QTest::newRow("upload") << "Ошибка при попытке отправки показаний на сервер" << health::Part::Server;
        QTest::newRow("rack port") << "Ошибка открытия порта корзины" << health::Part::Rack;
        QTest::newRow("rack frame") << "Сообщение корзины без \"}\" отброшено: 70000 байт" << health::Part::Rack;
        QTest::newRow("heat meter") << "Ошибка подключения к BKT" << health::Part::HeatMeter;
        QTest::newRow("lost device")
            << "Устройство порта SSVSE (/dev/ttyUSB3) пропало, порт закрыт: Устройство не найдено" << health::Part::EnergyMeter;
        QTest::newRow("watchdog") << "Ошибка порта WDT" << health::Part::Watchdog;
        QTest::newRow("energy meter") << "Ошибка получения данных с ВСЭ" << health::Part::EnergyMeter;
        QTest::newRow("journal") << "Запись журнала аварий: Table 'alarm' is read only" << health::Part::Alarms;
        // A line that fits no known part must land in Other instead of being blamed on a wrong
        // one.
        QTest::newRow("picture") << "Загрузка картинки" << health::Part::Other;
    }
    void errorLines_goToTheirPart()
    {
        QFETCH(QString, line);
        QFETCH(health::Part, part);
        QCOMPARE(health::partOfError(line), part);
    }

    void alarms_data()
    {
        QTest::addColumn<int>("active");
        QTest::addColumn<int>("unacked");
        QTest::addColumn<int>("shelved");
        QTest::addColumn<int>("outOfService");
        QTest::addColumn<bool>("known");
        QTest::addColumn<Light>("light");
        QTest::addColumn<QString>("text");
        QTest::newRow("none") << 0 << 0 << 0 << 0 << true << Light::Green << "Аварии: нет";
        // Unacknowledged outranks the rest: the light is red although nothing is active. The zero
        // is written out because "нет" is kept for the row where all the counts are zero.
        QTest::newRow("returned, not acknowledged") << 0 << 1 << 0 << 0 << true << Light::Red << "Аварии: 0, не квит. 1";
        QTest::newRow("active, acknowledged") << 2 << 0 << 0 << 0 << true << Light::Amber << "Аварии: 2";
        QTest::newRow("only shelved") << 0 << 0 << 1 << 0 << true << Light::Amber << "Аварии: 0, отложено 1";
        QTest::newRow("everything") << 3 << 2 << 1 << 4 << true << Light::Red << "Аварии: 3, не квит. 2, отложено 1, выведено 4";
        // nobody knows while the states are not read: never "нет"
        QTest::newRow("states not read") << 0 << 0 << 0 << 0 << false << Light::Amber
                                         << "Аварии: неизвестно (состояния не прочитаны)";
    }
    void alarms()
    {
        QFETCH(int, active);
        QFETCH(int, unacked);
        QFETCH(int, shelved);
        QFETCH(int, outOfService);
        QFETCH(bool, known);
        QFETCH(Light, light);
        QFETCH(QString, text);
        // The fields are filled by position; four of them are int, so a changed order in
        // AlarmFacts would compile and swap the counts silently.
        const health::AlarmFacts f{active, unacked, shelved, outOfService, known};
        QCOMPARE(health::alarmLight(f), light);
        QCOMPARE(health::alarmText(f), text);
    }

    void rackPeriod_learntSlowly_withinBounds()
    {
        // Zero as the old estimate means nothing is learnt yet, so the first gap is taken whole.
        QCOMPARE(health::nextPeriodEstimate(0, 1000), qint64(1000));
        QCOMPARE(health::nextPeriodEstimate(1000, 5000), qint64(2000)); // one late message moves it a quarter
        // The limits of 500 ms and 120000 ms hold for the very first gap too.
        QCOMPARE(health::nextPeriodEstimate(0, 10), qint64(500));
        QCOMPARE(health::nextPeriodEstimate(0, 3600000), qint64(120000));
        // A gap of zero tells nothing and leaves the estimate alone; averaged in, it would pull
        // 4000 down to 3000.
        QCOMPARE(health::nextPeriodEstimate(4000, 0), qint64(4000));
    }

    void ageText_picksTheUnit()
    {
        QCOMPARE(health::ageText(5400), QStringLiteral("5 с"));
        // Ages are cut, not rounded: 150000 ms is two and a half minutes and shows as 2.
        QCOMPARE(health::ageText(150000), QStringLiteral("2 мин"));
        QCOMPARE(health::ageText(3 * 3600000), QStringLiteral("3 ч"));
        QCOMPARE(health::ageText(3 * 86400000LL), QStringLiteral("3 сут"));
        // A time slightly in the future must not show as a negative age.
        QCOMPARE(health::ageText(-5), QStringLiteral("0 с"));
    }
};

QTEST_GUILESS_MAIN(HealthRulesTest)
#include "tst_health_rules.moc"
