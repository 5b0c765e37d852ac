/*
 * Checks the trend and archive rule functions with hand-computed numbers: time stamps, choice of
 * rows to store, clean-up batches, view spans, axes, channel names and export lines. No database
 * or window is involved; inputs are literals built on 15 January 2025 by two small helpers. Where
 * a test has a twin ending in _data, Qt Test runs the twin first and then calls the test once per
 * row, handing over the columns by name. The tests share no state, so their order does not matter.
 */
#include <QtTest>

#include "trends/archive_rules.h"
#include "trends/trend_export.h"
#include "trends/trend_view.h"

namespace {
// The text must carry milliseconds, since the format demands them. A text such as "10:00:00" gives
// an invalid QTime, which QDateTime turns into midnight, and the test would then compare the wrong
// moment.
QDateTime at(const QString& hhmmsszzz)
{
    return QDateTime(QDate(2025, 1, 15), QTime::fromString(hhmmsszzz, QStringLiteral("hh:mm:ss.zzz")));
}
// Takes whole seconds and adds the ".000" that at() insists on, so expected values can be written
// as plain clock times.
qint64 wall(const QString& hhmmss)
{
    return archive::wallSeconds(at(hhmmss + QStringLiteral(".000")));
}
} // namespace

class TestTrendRules : public QObject {
    Q_OBJECT
private slots:
    void wallSeconds_roundTripsAndMatchesDatabaseText()
    {
        // A leap day two seconds before midnight, so the last check below steps from 29 February
        // 23:59:58 to 1 March 00:00:00 and must still count 2 seconds.
        const QDateTime t(QDate(2024, 2, 29), QTime(23, 59, 58));
        QCOMPARE(archive::fromWallSeconds(archive::wallSeconds(t)), t);
        QCOMPARE(archive::sqlDateTime(archive::wallSeconds(t)), QStringLiteral("2024-02-29 23:59:58"));
        QCOMPARE(archive::wallSeconds(t.addSecs(2)) - archive::wallSeconds(t), 2);
    }

    void archiveMinute_stampsTheComingMinuteForAnEarlyTimer_data()
    {
        QTest::addColumn<QString>("now");
        QTest::addColumn<QString>("minute");
        QTest::addColumn<int>("msToNext");
        // The wait runs to the minute after the stamped one: 10:00:00.004 is stamped 10:00:00, and
        // 10:01:00 is 60000 - 4 = 59996 ms away.
        QTest::newRow("on the minute") << "10:00:00.004" << "10:00:00" << 59996;
        // A timer that fires half a second early belongs to the coming minute. The next wait is
        // then 500 + 60000 = 60500 ms, so 10:00 is not stamped twice.
        QTest::newRow("a moment early") << "09:59:59.500" << "10:00:00" << 60500;
        QTest::newRow("late in the minute") << "10:00:58.000" << "10:00:00" << 2000;
        // 800 ms before 10:01:00 already counts as 10:01, while 10:00:58.000 in the row above, two
        // seconds before it, still counts as 10:00.
        QTest::newRow("within a second of the next") << "10:00:59.200" << "10:01:00" << 60800;
    }
    void archiveMinute_stampsTheComingMinuteForAnEarlyTimer()
    {
        QFETCH(QString, now);
        QFETCH(QString, minute);
        QFETCH(int, msToNext);
        const qint64 m = archive::archiveMinute(at(now));
        QCOMPARE(m, wall(minute));
        QCOMPARE(archive::msUntilMinuteAfter(at(now), m), msToNext);
    }

    // Only channels with an id, a finite number and a fresh value get a row; each id once.
    void minuteRows_keepFreshNumbersOnly()
    {
        const QDateTime now = at(QStringLiteral("10:00:00.000"));
        QList<archive::Reading> in;
        in << archive::Reading{qint64(1), 20.5, now.addSecs(-100)}   // 100 s old: fresh
           << archive::Reading{qint64(2), 21.0, now.addSecs(-101)}   // stale
           << archive::Reading{qint64(3), 22.0, now.addSecs(200)}    // in the future: stale too
           << archive::Reading{qint64(4), 23.0, QDateTime()}         // never written
           << archive::Reading{qint64(5), std::nullopt, now}         // no number
           << archive::Reading{qint64(6), qQNaN(), now}              // not finite
           << archive::Reading{QVariant(), 24.0, now}                // no id
           << archive::Reading{qint64(7), -1.5, now}
           << archive::Reading{qint64(7), 99.0, now};                // the id again
        const archive::MinuteRows r = archive::minuteRows(in, now);
        // Of the nine readings two survive. For the repeated id 7 the first value, -1.5, wins over
        // 99.0, and the id is reported in duplicateIds so the caller can tell.
        QCOMPARE(r.rows, (QList<archive::Row>{{1, 20.5}, {7, -1.5}}));
        QCOMPARE(r.duplicateIds, QList<qint64>{7});
    }

    void retention_andBatches()
    {
        // The seconds are cut off before the 400 days are taken away, so 10:00:42 and 10:00:00
        // give the same cutoff.
        QCOMPARE(archive::retentionCutoff(at(QStringLiteral("10:00:42.000")), 400), wall(QStringLiteral("10:00:00")) - 400 * 86400);
        QCOMPARE(archive::nextBatch(1000, 30, 10, 100, 50000), 500);   // slow: halve
        QCOMPARE(archive::nextBatch(1000, 1, 10, 100, 50000), 2000);   // quick: double
        QCOMPARE(archive::nextBatch(1000, 5, 10, 100, 50000), 1000);
        // Halving 150 would give 75, which is below the lower limit, so the batch stops at 100.
        QCOMPARE(archive::nextBatch(150, 99, 10, 100, 50000), 100);
    }

    // Each fixed range reads rows about a column wide at 1280 columns, never more than ~3 per column.
    void levelForView_fitsTheRowsToTheColumns_data()
    {
        QTest::addColumn<int>("preset");
        QTest::addColumn<int>("level");
        QTest::newRow("1 h") << 0 << 0;
        QTest::newRow("8 h") << 1 << 0;
        QTest::newRow("24 h") << 2 << 0;
        QTest::newRow("7 days") << 3 << 1;
        QTest::newRow("30 days") << 4 << 2;
    }
    void levelForView_fitsTheRowsToTheColumns()
    {
        QFETCH(int, preset);
        QFETCH(int, level);
        // The preset number is an index whose length comes from presetLength, so inserting a
        // preset in the middle shifts the numbers in the data rows.
        const trend::Span v = trend::liveSpan(wall(QStringLiteral("10:00:00")), trend::presetLength(preset));
        QCOMPARE(trend::levelForView(v, 1280), level);
        const qint64 rows = v.length() / archive::levelPeriod(level);
        QVERIFY2(rows <= 3 * 1280, qPrintable(QString::number(rows)));
        // The span to load may be wider than the view but must cover it, and both ends must fall
        // on multiples of the level's period so that whole rows are read.
        const trend::Span load = trend::loadSpan(v, level);
        QVERIFY(load.contains(v));
        QCOMPARE(load.from % archive::levelPeriod(level), 0);
        QCOMPARE(load.to % archive::levelPeriod(level), 0);
    }

    void panAndZoom_stayInBounds()
    {
        // One full day, 86400 s. A drag of 128 out of 1280 pixels is a tenth of it, 8640 s.
        const trend::Span day{wall(QStringLiteral("00:00:00")), wall(QStringLiteral("00:00:00")) + 86400};
        // pulling the picture right by a tenth of the width shows earlier times
        QCOMPARE(trend::pan(day, 128, 1280), (trend::Span{day.from - 8640, day.to - 8640}));
        // zooming in around the middle keeps the middle in place
        const trend::Span in = trend::zoom(day, 0.5, day.from + 43200, 400 * 86400);
        QCOMPARE(in, (trend::Span{day.from + 21600, day.to - 21600}));
        // never narrower than ten minutes, never wider than the archive keeps
        QCOMPARE(trend::zoom(day, 0.0001, day.from, 400 * 86400).length(), trend::kMinLength);
        // A factor of 1000 asks for 1000 days and is held at the 30 days passed as the limit; the
        // factor 0.0001 above asks for about 9 s and is held at kMinLength.
        QCOMPARE(trend::zoom(day, 1000, day.from, 30 * 86400).length(), 30 * 86400);
        // a window pushed past now slides back, keeping its length
        QCOMPARE(trend::notAfter(trend::Span{day.from + 100, day.to + 100}, day.to), day);
    }

    void axes_roundMarks()
    {
        // The range is 34.6, or about 6.9 per mark for five marks, which rounds up to a step of
        // 10. The ends then move outwards to multiples of it, 40 and 90.
        const trend::ValueAxis a = trend::valueAxis(47.3, 81.9, 5);
        QCOMPARE(a.lo, 40.0);
        QCOMPARE(a.hi, 90.0);
        QCOMPARE(a.step, 10.0);
        QCOMPARE(a.decimals, 0);
        const trend::ValueAxis flat = trend::valueAxis(3.2, 3.2, 4); // a flat line still gets an axis
        QVERIFY(flat.lo < 3.2 && flat.hi > 3.2);
        const trend::ValueAxis fine = trend::valueAxis(0.1, 1.0, 4);
        // 0.9 over four marks is 0.225, rounded up to 0.25, and that step needs two decimals to be
        // printed exactly.
        QCOMPARE(fine.step, 0.25);
        QCOMPARE(fine.decimals, 2);

        const trend::Span day{wall(QStringLiteral("00:00:00")), wall(QStringLiteral("00:00:00")) + 86400};
        const trend::Ticks t = trend::timeTicks(day, 1280, 90);
        // With 90 pixels per label about 14 fit in 1280, so marks must be at least some 6100 s
        // apart; two hours is the step expected. The day's closing midnight gets no mark, hence 12
        // and not 13.
        QCOMPARE(t.step, 7200);
        QCOMPARE(t.at.size(), 12);
        // A mark at midnight shows the date, the others the time of day.
        QCOMPARE(trend::tickLabel(t.at[0], t.step), QStringLiteral("15.01"));
        QCOMPARE(trend::tickLabel(t.at[1], t.step), QStringLiteral("02:00"));
    }

    void unitOfName_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("unit");
        QTest::addColumn<QString>("bare");
        QTest::newRow("after a comma") << "Т1, °C" << "°C" << "Т1";
        QTest::newRow("in brackets") << "Давление Р1 (кгс/см²)" << "кгс/см²" << "Давление Р1";
        QTest::newRow("square brackets") << "G1 [т/ч]" << "т/ч" << "G1";
        QTest::newRow("none") << "КР1 положение" << "" << "КР1 положение";
        // A comma alone does not make a unit: "2" after it is a number, so the name stays whole.
        QTest::newRow("numbers are no unit") << "Насосы 1, 2" << "" << "Насосы 1, 2";
        QTest::newRow("percent") << "КР1, %" << "%" << "КР1";
    }
    void unitOfName()
    {
        QFETCH(QString, name);
        QFETCH(QString, unit);
        QFETCH(QString, bare);
        QCOMPARE(trend::unitOfName(name), unit);
        QCOMPARE(trend::nameWithoutUnit(name), bare);
    }

    void exportRows_oneLinePerMinuteAnyChannelHas()
    {
        const qint64 t0 = wall(QStringLiteral("10:00:00"));
        trend::Samples a{{t0, t0, 1.5, 1.5}, {t0 + 60, t0 + 60, 2, 2}};
        trend::Samples b{{t0 + 60, t0 + 60, -0.25, -0.25}, {t0 + 180, t0 + 180, 7, 7}};
        const QList<QStringList> rows = trend::exportRows({a, b});
        // The two channels have values at minutes 0, 1 and 3 between them. Minute 2 has none and
        // gets no line; a channel without a value in a listed minute gets an empty cell. Numbers
        // use a decimal comma.
        QCOMPARE(rows.size(), 3);
        QCOMPARE(rows[0], (QStringList{"15.01.2025 10:00:00", "1,5", ""}));
        QCOMPARE(rows[1], (QStringList{"15.01.2025 10:01:00", "2", "-0,25"}));
        QCOMPARE(rows[2], (QStringList{"15.01.2025 10:03:00", "", "7"}));
        QCOMPARE(trend::exportHeader({"Т1, °C"}), (QStringList{"Время", "Т1, °C"}));
    }
};

QTEST_APPLESS_MAIN(TestTrendRules)
#include "tst_trend_rules.moc"
