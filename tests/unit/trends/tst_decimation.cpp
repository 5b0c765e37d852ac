/*
 * Checks how a long series of samples is reduced to one low–high pair per pixel column without
 * losing spikes or hiding outages. Series are built from a short text by minutes(), passed through
 * trend::decimate(), and judged by their extremes and by the number of unbroken runs. The
 * remaining tests cover the value read under a cursor and the folding of live points into
 * summaries. All times are seconds counted from one fixed midnight.
 */
#include <QtTest>

#include <cmath>

#include "trends/archive_rules.h"
#include "trends/decimation.h"

using trend::Samples;

namespace {

const qint64 kDay0 = archive::wallSeconds(QDateTime(QDate(2025, 1, 15), QTime(0, 0)));

// Minute points from midnight described in a few words: "n=1440 v=50 spike=727:95 dip=100:-3 gap=600-604"
// (gap minutes inclusive are left out).
Samples minutes(const QString& spec)
{
    int n = 0;
    double base = 0;
    QHash<int, double> at;
    QList<QPair<int, int>> gaps;
    // Unknown words are skipped and a malformed number becomes 0, so a typo in a spec changes the
    // series without any error.
    for (const QString& word : spec.split(QLatin1Char(' '), Qt::SkipEmptyParts)) {
        const QString key = word.section(QLatin1Char('='), 0, 0);
        const QString value = word.section(QLatin1Char('='), 1);
        if (key == QLatin1String("n"))
            n = value.toInt();
        else if (key == QLatin1String("v"))
            base = value.toDouble();
        else if (key == QLatin1String("spike") || key == QLatin1String("dip"))
            at.insert(value.section(QLatin1Char(':'), 0, 0).toInt(), value.section(QLatin1Char(':'), 1).toDouble());
        else if (key == QLatin1String("gap"))
            gaps << qMakePair(value.section(QLatin1Char('-'), 0, 0).toInt(), value.section(QLatin1Char('-'), 1).toInt());
    }
    Samples s;
    for (int m = 0; m < n; ++m) {
        const bool missing = std::any_of(gaps.cbegin(), gaps.cend(),
                                         [m](const QPair<int, int>& g) { return m >= g.first && m <= g.second; });
        // A missing minute leaves no sample at all, so a gap shows only as a longer time step:
        // 600-604 puts 360 seconds between minutes 599 and 605.
        if (missing)
            continue;
        const qint64 t = kDay0 + m * 60;
        const double v = at.value(m, base);
        // A sample holds start, end, lowest and highest; for a single minute point each pair is
        // equal.
        s.push_back({t, t, v, v});
    }
    return s;
}

// Each column that doesn't join the one before it starts a run, so an unbroken line counts 1 and
// no columns count 0.
int runsOf(const QVector<trend::Column>& columns)
{
    int runs = 0;
    for (const trend::Column& c : columns)
        runs += c.joinsPrevious ? 0 : 1;
    return runs;
}

} // namespace

class TestDecimation : public QObject {
    Q_OBJECT
private slots:
    // Every column shows the extremes of its points; a channel silent for longer than two minutes breaks.
    void decimate_keepsSpikesAndGaps_data()
    {
        QTest::addColumn<QString>("spec");
        QTest::addColumn<int>("fromMinute");
        QTest::addColumn<int>("toMinute");
        QTest::addColumn<int>("width");
        QTest::addColumn<double>("lowest");
        QTest::addColumn<double>("highest");
        QTest::addColumn<int>("runs");
        QTest::newRow("flat day on 100 columns") << "n=1440 v=50" << 0 << 1440 << 100 << 50.0 << 50.0 << 1;
        QTest::newRow("one-minute spike among 14 per column")
            << "n=1440 v=50 spike=727:95" << 0 << 1440 << 100 << 50.0 << 95.0 << 1;
        // A column covers 14.4 minutes, so minute 864 falls exactly on the start of column 60,
        // where a rounding slip could lose it.
        QTest::newRow("one-minute dip at a column's edge")
            << "n=1440 v=50 dip=864:-3" << 0 << 1440 << 100 << -3.0 << 50.0 << 1;
        // Minutes 0 and 1 share the first column (1 × 1280/1440 is 0.89), so the spike has to be
        // merged with 50, not replace it or be replaced.
        QTest::newRow("spike on 1280 columns of a day") << "n=1440 v=50 spike=1:120" << 0 << 1440 << 1280 << 50.0
                                                        << 120.0 << 1;
        QTest::newRow("five silent minutes split the line") << "n=1440 v=50 gap=600-604" << 0 << 1440 << 100
                                                            << 50.0 << 50.0 << 2;
        // Minutes 59 and 61 are 120 seconds apart, which still joins; with two minutes missing the
        // step is 180 seconds and the line breaks.
        QTest::newRow("one missing minute does not") << "n=120 v=50 gap=60-60" << 0 << 120 << 1280 << 50.0 << 50.0
                                                      << 1;
        QTest::newRow("two missing minutes do") << "n=120 v=50 gap=60-61" << 0 << 120 << 1280 << 50.0 << 50.0 << 2;
        // Points lie about 21 columns apart here. Breaks depend on time, not on empty columns, so
        // this is still one run.
        QTest::newRow("sparse points on wide columns") << "n=60 v=7" << 0 << 60 << 1280 << 7.0 << 7.0 << 1;
        QTest::newRow("three outages") << "n=1440 v=1 gap=100-110 gap=500-700 gap=1000-1003" << 0 << 1440 << 640
                                       << 1.0 << 1.0 << 4;
    }
    void decimate_keepsSpikesAndGaps()
    {
        QFETCH(QString, spec);
        QFETCH(int, fromMinute);
        QFETCH(int, toMinute);
        QFETCH(int, width);
        QFETCH(double, lowest);
        QFETCH(double, highest);
        QFETCH(int, runs);
        const Samples s = minutes(spec);
        const QVector<trend::Column> cols =
            trend::decimate(s, kDay0 + fromMinute * 60, kDay0 + toMinute * 60, width, archive::kGapSeconds);
        // Starting from the infinities means an empty result fails the comparisons below instead
        // of passing unnoticed.
        double lo = qInf();
        double hi = -qInf();
        int lastX = -1;
        for (const trend::Column& c : cols) {
            QVERIFY2(c.x > lastX, "one column per x, left to right");
            lastX = c.x;
            QVERIFY(c.x >= 0 && c.x < width); // no points outside the view here
            lo = std::min(lo, c.lo);
            hi = std::max(hi, c.hi);
        }
        QCOMPARE(lo, lowest);
        QCOMPARE(hi, highest);
        QCOMPARE(runsOf(cols), runs);
        QVERIFY(cols.size() <= width);
    }

    void decimate_carriesTheLineToTheEdges()
    {
        const Samples s = minutes(QStringLiteral("n=180 v=5"));
        // view 10:00..11:00 of a three-hour series on 60 columns: one point each side beyond the edges
        const auto cols = trend::decimate(s, kDay0 + 3600, kDay0 + 7200, 60, archive::kGapSeconds);
        QCOMPARE(cols.first().x, -1);
        QCOMPARE(cols.last().x, 60);
        QCOMPARE(runsOf(cols), 1);
        // One column per minute for 10:00 to 10:59 makes 60; minute 59 at x = -1 and minute 120 at
        // x = 60 carry the line past both edges.
        QCOMPARE(cols.size(), 62);
    }

    void decimate_summaryRowsKeepTheirExtremes()
    {
        // three 30-minute summaries; the middle one held a spike
        Samples s;
        for (int i = 0; i < 3; ++i) {
            const qint64 t = kDay0 + i * 1800;
            // Each summary ends 60 seconds before the next begins. The lows are 10, 9 and 8, and
            // only the middle one peaks at 99.
            s.push_back({t, t + 1740, 10.0 - i, i == 1 ? 99.0 : 20.0});
        }
        const auto cols = trend::decimate(s, kDay0, kDay0 + 5400, 2, archive::kGapSeconds);
        QCOMPARE(cols.size(), 2);
        QCOMPARE(cols[0].hi, 99.0); // the first column holds the first two summaries
        QCOMPARE(cols[0].lo, 9.0);
        // The step is measured from the end of the previous summary, 60 seconds back; from its
        // start it would be 1800 seconds and the line would break.
        QVERIFY(cols[1].joinsPrevious);
    }

    void readout_readsTheColumnOrTheNearestMinute()
    {
        const Samples s = minutes(QStringLiteral("n=10 v=3 spike=4:8 gap=7-9"));
        const auto column = trend::readout(s, kDay0 + 120, kDay0 + 300, 30); // minutes 2..4
        QVERIFY(column);
        QCOMPARE(column->lo, 3.0);
        QCOMPARE(column->hi, 8.0);
        // No point lies between 70 and 72 seconds, but minute 1 is 10 seconds away, within the
        // reach of 30. In the last case the nearest point is minute 6, 120 seconds off, so nothing
        // is returned.
        const auto between = trend::readout(s, kDay0 + 70, kDay0 + 72, 30); // nearest is minute 1
        QVERIFY(between);
        QCOMPARE(between->hi, 3.0);
        QVERIFY(!trend::readout(s, kDay0 + 480, kDay0 + 482, 30)); // inside the gap
    }

    void appendPoint_foldsIntoTheOpenSummary()
    {
        Samples s;
        trend::appendPoint(s, kDay0, 5, 1800);
        trend::appendPoint(s, kDay0 + 60, 9, 1800);
        trend::appendPoint(s, kDay0 + 60, 100, 1800); // the same minute again is ignored
        trend::appendPoint(s, kDay0 + 1800, 1, 1800); // the next period opens a new sample
        QCOMPARE(s.size(), 2);
        QCOMPARE(s[0].lo, 5.0);
        QCOMPARE(s[0].hi, 9.0);
        QCOMPARE(s[0].last, kDay0 + 60);
        // With a period of 60 seconds every minute opens its own sample, so nothing is folded.
        Samples minutes;
        trend::appendPoint(minutes, kDay0, 5, 60);
        trend::appendPoint(minutes, kDay0 + 60, 6, 60);
        QCOMPARE(minutes.size(), 2);
        // The cut is one second after the first summary's last point, so that summary goes and the
        // one starting at 1800 seconds stays.
        trend::dropBefore(s, kDay0 + 61);
        QCOMPARE(s.size(), 1);
    }
};

QTEST_APPLESS_MAIN(TestDecimation)
#include "tst_decimation.moc"
