/*
 * Checks the monthly heat statement from the daily figures to the texts a reader sees. The helpers
 * build meter records and archive days, compute() joins them into one row per day plus a total,
 * and the tests compare either the raw statement or its wording through reporttext and reportdoc.
 * Two rules run through the tests: a gap is marked and never shown as zero, and the heat total
 * equals the sum of the rounded days. main() fixes the time zone because one month crosses a clock
 * change.
 */
#include <QtTest>

#include <time.h>

#include "reports/heat_report_rules.h"
#include "reports/report_doc_text.h"
#include "reports/report_text.h"

using namespace heatreport;

namespace {

// These ids join the archive days built below to the columns that monthInput() declares, so both
// sides must use the same constants.
constexpr qint64 kT1 = 101;
constexpr qint64 kT2 = 102;
constexpr qint64 kQ = 7695;

// One channel's day as the archive would sum it up from minutes `from`..`to` (inclusive) of steady values.
ArchiveDay day(qint64 id, const QDate& d, double mean, QTime from = QTime(0, 0), QTime to = QTime(23, 59))
{
    ArchiveDay a;
    a.id = id;
    a.day = d;
    // Both ends are included: 00:00 to 23:59 is 1439 minutes apart but holds 1440 values.
    a.count = from.secsTo(to) / 60 + 1;
    a.sum = mean * double(a.count);
    a.first = a.last = mean;
    a.firstAt = from;
    a.lastAt = to;
    return a;
}

// Heat is a running counter, so a day's use is last minus first: 100.0 to 112.5 gives 12.500. The
// mean only fills the sum.
ArchiveDay heat(const QDate& d, double first, double last, QTime from = QTime(0, 0), QTime to = QTime(23, 59))
{
    ArchiveDay a = day(kQ, d, (first + last) / 2, from, to);
    a.first = first;
    a.last = last;
    return a;
}

Input monthInput(const Period& p)
{
    Input in;
    in.period = p;
    // Five days after the end, so the period counts as over unless a test sets now itself.
    in.now = QDateTime(p.to.addDays(5), QTime(12, 0));
    in.temps = {{kT1, QStringLiteral("Т1, °C")}, {kT2, QStringLiteral("Т2, °C")}};
    in.heat = {kQ, QStringLiteral("Q, Гкал")};
    return in;
}

QString text(const Figure& f)
{
    return reporttext::figure(f) + reporttext::markSign(f.mark);
}

// Joins the cells with their marks, so one comparison covers figures, rounding and the reason for
// each gap.
QString rowText(const Row& r)
{
    QStringList cells{text(r.v1), text(r.v2), text(r.bhp), text(r.boc)};
    for (const Figure& t : r.temps)
        cells << text(t);
    cells << text(r.q);
    return cells.join(QLatin1Char(' '));
}

} // namespace

class HeatStatementTest : public QObject {
    Q_OBJECT
private slots:
    void days_gapsAreMarkedNeverZero();
    void rounding_totalIsTheSumOfTheShownDays();
    void rounding_meterSinglePrecisionAndHalves_data();
    void rounding_meterSinglePrecisionAndHalves();
    void month_acrossDaylightSaving_hasEveryDay();
    void period_notOverYet_stopsAtToday();
    void period_withoutData_saysSo();
    void csv_sameFiguresGapsEmpty();
};

// Each day has a different gap, and each cause its own mark: ¹ for no meter value, ² for no
// temperature, ³ for heat covering only part of the day, ⁴ for a counter that ran backwards.
void HeatStatementTest::days_gapsAreMarkedNeverZero()
{
    const QDate d1(2024, 2, 1), d2(2024, 2, 2), d3(2024, 2, 3), d4(2024, 2, 4);
    Input in = monthInput({d1, d4});
    in.meter << MeterRecord{d1, 1200.5, 1180.25, 24, 0} << MeterRecord{d3, 1100, 1090, 20, 4}
             << MeterRecord{d4, 1000, std::nullopt, 24, 0} << MeterRecord{d4, 9999, 9999, 1, 1}; // the first of a day counts
    in.archive << day(kT1, d1, 90.004) << day(kT2, d1, 50) << heat(d1, 100.0, 112.5)
               << day(kT1, d2, 91) << day(kT2, d2, 51) << heat(d2, 112.5, 125.0)
               << day(kT1, d3, 92) << heat(d3, 125.0, 130.0, QTime(6, 0))  // T2 missing, heat from 06:00
               << day(kT1, d4, 93) << day(kT2, d4, 53) << heat(d4, 130.0, 2.0); // the counter went back
    const Statement s = compute(in);
    QCOMPARE(s.rows.size(), 4);
    QCOMPARE(rowText(s.rows[0]), QStringLiteral("1200,50 1180,25 24 0 90,00 50,00 12,500"));
    QCOMPARE(rowText(s.rows[1]), QStringLiteral("—¹ —¹ —¹ —¹ 91,00 51,00 12,500"));
    QCOMPARE(rowText(s.rows[2]), QStringLiteral("1100,00 1090,00 20 4 92,00 —² 5,000³"));
    QCOMPARE(rowText(s.rows[3]), QStringLiteral("1000,00 —¹ 24 0 93,00 53,00 —⁴"));
    // Gaps are left out, not taken as zero: the second temperature averages three days, (50 + 51 +
    // 53) / 3 = 51,33, and heat adds 12,5 + 12,5 + 5.
    QCOMPARE(rowText(s.total), QStringLiteral("3300,50 2270,25 68 4 91,50 51,33 30,000"));
    // Only the day without any meter record counts; the fourth day lacks just one volume.
    QCOMPARE(s.meterMissing, 1);
    QCOMPARE(s.tempMissing, (QList<int>{0, 1}));
    QCOMPARE(s.heatMissing, 1);
    QCOMPARE(s.heatPartial, 1);
    QVERIFY(s.hasData());
}

void HeatStatementTest::rounding_totalIsTheSumOfTheShownDays()
{
    // 31 days of 1.2345 Gcal: each shows 1,235 (half away from zero), the total 38,285 rather than 38,270
    const Period p{QDate(2024, 1, 1), QDate(2024, 1, 31)};
    Input in = monthInput(p);
    // Each day starts where the previous one ended, so its use is a difference of two doubles and
    // only nearly 1.2345; it must still round up to 1,235.
    double total = 100.0;
    for (QDate d = p.from; d <= p.to; d = d.addDays(1)) {
        in.archive << heat(d, total, total + 1.2345);
        total += 1.2345;
    }
    const Statement s = compute(in);
    qint64 shown = 0;
    for (const Row& r : s.rows)
        shown += *r.q.scaled;
    // The scaled values are whole thousandths, so the sum is exact and readers adding up the
    // column get the printed total.
    QCOMPARE(*s.total.q.scaled, shown);
    QCOMPARE(reporttext::figure(s.total.q), QStringLiteral("38,285"));
    // Each day may be off by half a thousandth. Here all 31 err upwards, 0.0155 in total, which is
    // the limit itself, so the small extra term absorbs floating-point noise.
    QVERIFY(qAbs(double(shown) / 1000.0 - 31 * 1.2345) <= 31 * 0.0005 + 1e-9);
}

void HeatStatementTest::rounding_meterSinglePrecisionAndHalves_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("decimals");
    QTest::addColumn<QString>("shown");
    // In single precision this is slightly less than 123.45, and widening to double keeps the
    // error; the text must not show it.
    QTest::newRow("meter hundredths in single precision") << double(float(12345) / 100.0f) << 2 << "123,45";
    // The double nearest to 1.005 lies just below it, so plain rounding of the binary value would
    // give 1,00.
    QTest::newRow("decimal half held below it") << 1.005 << 2 << "1,01";
    // 7.125 is exact in binary, so this row tests the direction alone: halves go away from zero on
    // the negative side too.
    QTest::newRow("negative half") << -7.125 << 2 << "-7,13";
    QTest::newRow("small") << 0.0004 << 3 << "0,000";
    QTest::newRow("whole hours") << 23.5 << 0 << "24";
    QTest::newRow("leading zero") << 0.05 << 2 << "0,05";
}

void HeatStatementTest::rounding_meterSinglePrecisionAndHalves()
{
    QFETCH(double, value);
    QFETCH(int, decimals);
    QFETCH(QString, shown);
    QCOMPARE(reporttext::decimal(value, decimals), shown);
}

void HeatStatementTest::month_acrossDaylightSaving_hasEveryDay()
{
    // Europe/Berlin moves to summer time on 31 March 2024: that day has 23 hours and ends at 23:59 all the same
    const Period p{QDate(2024, 3, 1), QDate(2024, 3, 31)};
    Input in = monthInput(p);
    for (QDate d = p.from; d <= p.to; d = d.addDays(1)) {
        // The short day has 23 working hours and one hour of standstill, so the totals must read
        // 30 * 24 + 23 = 743 and 1.
        const double hours = d == QDate(2024, 3, 31) ? 23 : 24;
        in.meter << MeterRecord{d, 100, 99, hours, 24 - hours};
        in.archive << heat(d, d.day() * 10.0, d.day() * 10.0 + hours * 0.5);
    }
    const Statement s = compute(in);
    QCOMPARE(s.rows.size(), 31);
    QCOMPARE(s.rows.last().day, QDate(2024, 3, 31));
    QCOMPARE(reporttext::figure(s.rows.last().q), QStringLiteral("11,500"));
    QCOMPARE(s.rows.last().q.mark, Mark::None);
    QCOMPARE(reporttext::figure(s.total.bhp), QStringLiteral("743"));
    QCOMPARE(reporttext::figure(s.total.boc), QStringLiteral("1"));
    // Its readings still run from 00:00 to 23:59, so the missing hour must not mark the day as
    // partial.
    QCOMPARE(s.heatPartial, 0);
}

void HeatStatementTest::period_notOverYet_stopsAtToday()
{
    const QDate today(2024, 2, 10);
    Input in = monthInput({QDate(2024, 2, 1), QDate(2024, 2, 29)});
    in.now = QDateTime(today, QTime(9, 30));
    in.archive << heat(today, 10, 12, QTime(0, 0), QTime(9, 29));
    const Statement s = compute(in);
    // Days after now get no row and so are not reported as missing; today has one, marked partial
    // as its readings end at 09:29.
    QCOMPARE(s.rows.size(), 10);
    QCOMPARE(s.rows.last().q.mark, Mark::Partial);
    QCOMPARE(s.meterMissing, 10);
}

void HeatStatementTest::period_withoutData_saysSo()
{
    Input in = monthInput({QDate(2023, 6, 1), QDate(2023, 6, 30)});
    const Statement s = compute(in);
    QVERIFY(!s.hasData());
    // The statement still lists all 30 days; it is the document that replaces the table with a
    // single message.
    QCOMPARE(s.rows.size(), 30);
    QCOMPARE(s.heatMissing, 30);
    const reportdoc::Document d = reportdoc::heatDocument({}, s);
    QCOMPARE(d.blocks.size(), 1);
    QVERIFY(d.blocks.first().text.startsWith(QStringLiteral("За период нет данных")));
}

// Gaps are empty cells here, so a spreadsheet does not meet dashes or mark signs among numbers;
// the reasons go to the last column. After the days come the total and a row counting the missing
// days per column.
void HeatStatementTest::csv_sameFiguresGapsEmpty()
{
    const QDate d1(2024, 2, 1), d2(2024, 2, 2);
    Input in = monthInput({d1, d2});
    in.meter << MeterRecord{d1, 10.5, 10.25, 24, 0};
    in.archive << day(kT1, d1, 80) << day(kT2, d2, 40) << heat(d2, 1.0, 1.25);
    const reportdoc::CsvTable t = reportdoc::heatCsv(compute(in));
    QCOMPARE(t.header.join(QLatin1Char(';')),
             QStringLiteral("Дата;V1, м³;V2, м³;Время работы, ч;Время останова, ч;Т1, °C;Т2, °C;Q, Гкал;Отметки"));
    QCOMPARE(t.rows.size(), 4);
    // Only the first eight cells are compared; the ninth holds the wording of the marks.
    QCOMPARE(t.rows[0].mid(0, 8).join(QLatin1Char(';')), QStringLiteral("01.02.2024;10,50;10,25;24;0;80,00;;"));
    QCOMPARE(t.rows[1].mid(0, 8).join(QLatin1Char(';')), QStringLiteral("02.02.2024;;;;;;40,00;0,250"));
    QVERIFY(t.rows[1].last().contains(QStringLiteral("теплосчётчика")));
    QCOMPARE(t.rows[2].mid(0, 8).join(QLatin1Char(';')), QStringLiteral("Итого;10,50;10,25;24;0;80,00;40,00;0,250"));
    // Each column lacks exactly one of the two days, though not the same one: the meter and Т1 the
    // second, Т2 and heat the first.
    QCOMPARE(t.rows[3].mid(0, 8).join(QLatin1Char(';')), QStringLiteral("Нет данных, суток;1;1;1;1;1;1;1"));
}

int main(int argc, char** argv)
{
    // Set before the application and the tests, so that every local time in them, the March change
    // included, follows this zone on any machine.
    qputenv("TZ", "Europe/Berlin");
    tzset();
    QCoreApplication app(argc, argv);
    HeatStatementTest t;
    return QTest::qExec(&t, argc, argv);
}

#include "tst_heat_statement.moc"
