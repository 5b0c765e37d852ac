/*
 * Checks the date arithmetic and naming behind reports: which periods are accepted, which one a
 * preset or the schedule picks, and how the resulting file is named. Every case passes in its own
 * dates, so the outcome doesn't depend on the day the tests run. Calculated periods are turned
 * into ISO text before comparing, which makes a failure show both ends of the range. Period ends
 * are inclusive throughout.
 */
#include <QtTest>

#include "reports/report_rules.h"
#include "reports/report_schedule_rules.h"
#include "reports/report_text.h"

using namespace reports;

namespace {
QString periodString(const Period& p)
{
    return p.from.toString(Qt::ISODate) + QLatin1Char('/') + p.to.toString(Qt::ISODate);
}
// Joined in list order, so one string comparison checks the number of periods, their dates and
// their order together. An empty list gives an empty string.
QString periods(const QList<Period>& ps)
{
    QStringList out;
    for (const Period& p : ps)
        out << periodString(p);
    return out.join(QLatin1Char(' '));
}
} // namespace

// Qt Test pairs a slot with its _data slot by name and runs it once per row, so the two have to be
// renamed together.
class ReportRulesTest : public QObject {
    Q_OBJECT
private slots:
    void checkPeriod_refusesBackwardsAndLong_data();
    void checkPeriod_refusesBackwardsAndLong();
    void parseDate_onlyYearMonthDay_data();
    void parseDate_onlyYearMonthDay();
    void presets_relativeToToday();
    void latest_dueAfterItsTime_data();
    void latest_dueAfterItsTime();
    void due_catchesUpEachMissedPeriodOnce();
    void remotePath_onlyPlainNames();
};

void ReportRulesTest::checkPeriod_refusesBackwardsAndLong_data()
{
    QTest::addColumn<QDate>("from");
    QTest::addColumn<QDate>("to");
    QTest::addColumn<QString>("starts"); // empty: accepted
    QTest::newRow("one day") << QDate(2024, 3, 1) << QDate(2024, 3, 1) << "";
    // 2024 is a leap year, so 1 January to 31 December is exactly 366 days with both ends counted;
    // one day more gives the 367 quoted in the next row's message.
    QTest::newRow("366 days") << QDate(2024, 1, 1) << QDate(2024, 12, 31) << "";
    QTest::newRow("367 days") << QDate(2024, 1, 1) << QDate(2025, 1, 1) << "Период длиннее 366 суток (367)";
    QTest::newRow("end before start") << QDate(2024, 3, 2) << QDate(2024, 3, 1)
                                      << "Конец периода (01.03.2024) раньше его начала (02.03.2024)";
    // daysTo() returns 0 when either date is invalid, so a length check alone would not catch this
    // row; it expects a message of its own.
    QTest::newRow("no date") << QDate() << QDate(2024, 3, 1) << "Неверная дата";
}

void ReportRulesTest::checkPeriod_refusesBackwardsAndLong()
{
    QFETCH(QDate, from);
    QFETCH(QDate, to);
    QFETCH(QString, starts);
    const QString why = checkPeriod({from, to});
    // Accepted periods need a separate branch: every string starts with the empty string, so
    // startsWith() would pass whatever message came back.
    if (starts.isEmpty())
        QVERIFY2(why.isEmpty(), qPrintable(why));
    else
        QVERIFY2(why.startsWith(starts), qPrintable(why));
}

void ReportRulesTest::parseDate_onlyYearMonthDay_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QDate>("date");
    QTest::newRow("plain") << "2024-03-01" << QDate(2024, 3, 1);
    QTest::newRow("leap day") << "2024-02-29" << QDate(2024, 2, 29);
    QTest::newRow("no such day") << "2023-02-29" << QDate();
    QTest::newRow("short month") << "2024-3-01" << QDate();
    QTest::newRow("with time") << "2024-03-01T00:00" << QDate();
    QTest::newRow("day first") << "01.03.2024" << QDate();
    QTest::newRow("empty") << "" << QDate();
}

void ReportRulesTest::parseDate_onlyYearMonthDay()
{
    QFETCH(QString, text);
    QFETCH(QDate, date);
    // A refused text comes back as an empty optional, which value_or() turns into the invalid
    // QDate that the refusing rows expect.
    QCOMPARE(parseDate(text).value_or(QDate()), date);
}

void ReportRulesTest::presets_relativeToToday()
{
    // Early January makes the ranges cross the year: seven days include today, so they run from 30
    // December to 5 January, while this month stops at today instead of the month's end.
    const QDate jan5(2025, 1, 5);
    QCOMPARE(periodString(preset(Preset::Yesterday, jan5)), QStringLiteral("2025-01-04/2025-01-04"));
    QCOMPARE(periodString(preset(Preset::SevenDays, jan5)), QStringLiteral("2024-12-30/2025-01-05"));
    QCOMPARE(periodString(preset(Preset::ThisMonth, jan5)), QStringLiteral("2025-01-01/2025-01-05"));
    QCOMPARE(periodString(preset(Preset::LastMonth, jan5)), QStringLiteral("2024-12-01/2024-12-31"));
    // The previous month of 31 March has no 31st, so the end must come out as the month's real
    // last day, 29 February.
    QCOMPARE(periodString(preset(Preset::LastMonth, QDate(2024, 3, 31))), QStringLiteral("2024-02-01/2024-02-29"));
    QCOMPARE(periodString(defaultPeriod(Kind::Heat, jan5)), QStringLiteral("2024-12-01/2024-12-31"));
    QCOMPARE(periodString(defaultPeriod(Kind::Alarms, jan5)), QStringLiteral("2024-12-30/2025-01-05"));
}

void ReportRulesTest::latest_dueAfterItsTime_data()
{
    // The kind travels as an int and is cast back in the test, so the enum needs no metatype
    // registration for the data table.
    QTest::addColumn<int>("kind");
    QTest::addColumn<QDateTime>("now");
    QTest::addColumn<QString>("period");
    QTest::newRow("heat before 03:00 on the 1st") << int(Kind::Heat) << QDateTime(QDate(2024, 4, 1), QTime(2, 59, 59))
                                                  << "2024-02-01/2024-02-29";
    QTest::newRow("heat at 03:00 on the 1st") << int(Kind::Heat) << QDateTime(QDate(2024, 4, 1), QTime(3, 0))
                                              << "2024-03-01/2024-03-31";
    QTest::newRow("heat over the new year") << int(Kind::Heat) << QDateTime(QDate(2025, 1, 20), QTime(12, 0))
                                            << "2024-12-01/2024-12-31";
    // An alarm report covers the seven days up to yesterday once 00:10 has passed. At 00:09 on 2
    // April the newest is still the one ending 31 March; a minute later it is the one ending 1
    // April.
    QTest::newRow("alarms before 00:10") << int(Kind::Alarms) << QDateTime(QDate(2024, 4, 2), QTime(0, 9))
                                         << "2024-03-25/2024-03-31";
    QTest::newRow("alarms at 00:10") << int(Kind::Alarms) << QDateTime(QDate(2024, 4, 2), QTime(0, 10))
                                     << "2024-03-26/2024-04-01";
}

void ReportRulesTest::latest_dueAfterItsTime()
{
    QFETCH(int, kind);
    QFETCH(QDateTime, now);
    QFETCH(QString, period);
    QCOMPARE(periodString(reportschedule::latest(Kind(kind), now)), period);
}

void ReportRulesTest::due_catchesUpEachMissedPeriodOnce()
{
    using reportschedule::due;
    // Past both due times, so the newest heat period is April and the newest alarm window ends on
    // 2 May.
    const QDateTime now(QDate(2024, 5, 3), QTime(8, 0));
    const QDate oldest(2020, 1, 1);
    // nothing made yet: only the newest, no years of back reports
    QCOMPARE(periods(due(Kind::Heat, std::nullopt, now, oldest, 100)), QStringLiteral("2024-04-01/2024-04-30"));
    QCOMPARE(periods(due(Kind::Alarms, std::nullopt, now, oldest, 100)), QStringLiteral("2024-04-26/2024-05-02"));
    // off since the statement of January: February, March and April, each once
    QCOMPARE(periods(due(Kind::Heat, QDate(2024, 1, 31), now, oldest, 100)),
             QStringLiteral("2024-02-01/2024-02-29 2024-03-01/2024-03-31 2024-04-01/2024-04-30"));
    // Alarm windows move on by one day and overlap: after the one ending 30 April, those ending 1
    // May and 2 May are owed, oldest first.
    QCOMPARE(periods(due(Kind::Alarms, QDate(2024, 4, 30), now, oldest, 100)),
             QStringLiteral("2024-04-25/2024-05-01 2024-04-26/2024-05-02"));
    // made already, or the clock was set back
    QVERIFY(due(Kind::Heat, QDate(2024, 4, 30), now, oldest, 100).isEmpty());
    QVERIFY(due(Kind::Alarms, QDate(2024, 6, 1), now, oldest, 100).isEmpty());
    // bounded by the retention and a count
    QCOMPARE(periods(due(Kind::Heat, QDate(2023, 12, 31), now, QDate(2024, 3, 15), 100)),
             QStringLiteral("2024-03-01/2024-03-31 2024-04-01/2024-04-30"));
    // 122 windows, ending 2 January to 2 May, are owed here. The cap keeps five, and the last must
    // still end on 2 May, so it is old windows that get dropped.
    QCOMPARE(due(Kind::Alarms, QDate(2024, 1, 1), now, oldest, 5).size(), 5);
    QCOMPARE(due(Kind::Alarms, QDate(2024, 1, 1), now, oldest, 5).last().to, QDate(2024, 5, 2));
}

void ReportRulesTest::remotePath_onlyPlainNames()
{
    QCOMPARE(reporttext::remotePath(QStringLiteral("ЦТП 5"), QStringLiteral("heat_2024-03-01_2024-03-31.pdf")),
             QStringLiteral("/reports/ЦТП 5/heat_2024-03-01_2024-03-31.pdf"));
    // A refused folder name gives an empty path. Going up a level, containing a separator and
    // being empty are each refused, while the space and Cyrillic letters above are kept.
    QVERIFY(reporttext::remotePath(QStringLiteral("../etc"), QStringLiteral("a.pdf")).isEmpty());
    QVERIFY(reporttext::remotePath(QStringLiteral("a/b"), QStringLiteral("a.pdf")).isEmpty());
    QVERIFY(reporttext::remotePath(QString(), QStringLiteral("a.pdf")).isEmpty());
    QCOMPARE(reporttext::fileBase(Kind::Alarms, {QDate(2024, 4, 26), QDate(2024, 5, 2)}),
             QStringLiteral("alarms_2024-04-26_2024-05-02"));
}

// The class is declared in a .cpp file, so its moc output has to be included below or the
// meta-object code is missing at link time.
QTEST_MAIN(ReportRulesTest)
#include "tst_report_rules.moc"
