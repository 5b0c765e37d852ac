/*
 * Tests the rules for readings that wait in a queue until they can be sent. A reading is stored as
 * text by encode and restored by decode, columns missing on the server are worked out from the
 * waiting readings, error numbers decide what happens to a reading, and queueClock gives the queue
 * a time that a changed wall clock cannot push around during a run.
 */
#include <QtTest>

#include <limits>

#include "exchange/outbox_rules.h"

using namespace outbox;

class OutboxRulesTest : public QObject {
    Q_OBJECT
private slots:
    void encode_decode_keepsColumnsValuesAndNulls();
    void decode_refusesWhatIsNoReading_data();
    void decode_refusesWhatIsNoReading();
    void missingColumns_asTheServerComparesNames();
    void queueClock_agesOnlyByTimeThatPassed_data();
    void queueClock_agesOnlyByTimeThatPassed();
};

void OutboxRulesTest::encode_decode_keepsColumnsValuesAndNulls()
{
    const QStringList columns{"4_3_T1", "5_3_\"q'\\", "6_3_Ж", "7_3_x"};
    // Stored numbers must come back bit for bit, unlike the 15 digits of valueText(): 0.1 + 0.2
    // may not turn into 0.3.
    const QList<std::optional<double>> values{21.5, std::nullopt, 0.1 + 0.2, -1e-300};
    QStringList c;
    QList<std::optional<double>> v;
    QVERIFY(decode(encode(columns, values), c, v));
    QCOMPARE(c, columns);
    QCOMPARE(v, values); // exact, not rounded
    // The lists still hold the four entries from above, so this also shows that decode() replaces
    // their content. A reading without columns is valid, while empty text is not.
    QVERIFY(decode(encode({}, {}), c, v));
    QVERIFY(c.isEmpty() && v.isEmpty());
}

void OutboxRulesTest::decode_refusesWhatIsNoReading_data()
{
    QTest::addColumn<QString>("text");
    QTest::newRow("empty") << "";
    QTest::newRow("object") << R"({"4_3_T1": 1})";
    QTest::newRow("pair too short") << R"([["4_3_T1"]])";
    // Only a number or null is a value; text that looks like a number is refused.
    QTest::newRow("value as text") << R"([["4_3_T1", "1"]])";
    QTest::newRow("name not a text") << R"([[4, 1]])";
    QTest::newRow("cut short") << R"([["4_3_T1", 1)";
}

void OutboxRulesTest::decode_refusesWhatIsNoReading()
{
    QFETCH(QString, text);
    QStringList c;
    QList<std::optional<double>> v;
    QVERIFY(!decode(text, c, v));
}

void OutboxRulesTest::missingColumns_asTheServerComparesNames()
{
    Reading a, b;
    a.columns = {"4_3_T1", "5_3_T2"};
    b.columns = {"5_3_t2", "6_3_T3", "6_3_T3", "7_3_T4"};
    // Names are compared without case: 4_3_t1 already covers 4_3_T1, and 5_3_t2 repeats 5_3_T2,
    // whose first spelling is kept. The result follows first appearance, each name once.
    QCOMPARE(missingColumns({"id", "datesend", "4_3_t1"}, {a, b}), (QStringList{"5_3_T2", "6_3_T3", "7_3_T4"}));
    QVERIFY(missingColumns({"4_3_T1", "5_3_T2"}, {a}).isEmpty());
    QCOMPARE(addColumn("O`b", "1_1_`x"), QStringLiteral("ALTER TABLE `O``b` ADD COLUMN `1_1_``x` DOUBLE"));
    QVERIFY(refusesReading(1264) && refusesReading(1110) && !refusesReading(1146) && !refusesReading(1054));
    QVERIFY(columnsChanged(1054) && !columnsChanged(1146));
}

void OutboxRulesTest::queueClock_agesOnlyByTimeThatPassed_data()
{
    QTest::addColumn<qint64>("monotonicS");  // -1: the first reading of this run
    QTest::addColumn<qint64>("wallStepS");   // the wall clock's move since that reading
    QTest::addColumn<qint64>("aged");        // how far the queue's clock moves
    const qint64 day = 86400;
    QTest::newRow("same run, five minutes") << qint64(300) << qint64(300) << qint64(300);
    QTest::newRow("same run, clock a year ahead") << qint64(300) << 365 * day << qint64(300);
    QTest::newRow("same run, clock a day back") << qint64(300) << -day << qint64(300);
    QTest::newRow("restart after two days off") << qint64(-1) << 2 * day << 2 * day;
    // A negative step counts as zero, so the queue's clock never runs backwards.
    QTest::newRow("restart with the clock behind the last reading") << qint64(-1) << -day << qint64(0);
}

void OutboxRulesTest::queueClock_agesOnlyByTimeThatPassed()
{
    QFETCH(qint64, monotonicS);
    QFETCH(qint64, wallStepS);
    QFETCH(qint64, aged);
    const QDateTime made(QDate(2024, 5, 1), QTime(10, 0));
    const qint64 last = 1'000'000;
    // With a monotonic time, last grows by exactly that and the wall step is ignored. Without one,
    // as after a restart, the wall step is the only measure left.
    const qint64 now = queueClock(last,
                                  monotonicS < 0 ? std::nullopt : std::optional<qint64>(monotonicS), made, made.addSecs(wallStepS));
    QCOMPARE(now - last, aged);
    // An empty queue starts from the wall clock.
    QCOMPARE(queueClock(std::nullopt, std::nullopt, {}, made), made.toSecsSinceEpoch());
}

QTEST_MAIN(OutboxRulesTest)
#include "tst_outbox_rules.moc"
