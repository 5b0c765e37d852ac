// Trends, side by side in one run: 8 channels × 30 days at one point a minute (345,600 points) drawn
// 1280 px wide from the archive query to the painted frame, ours against a naive plot of every point in
// Qt Charts' QLineSeries (and Qt Charts fed our decimated columns, to separate drawing from decimation);
// a pan step within the loaded range; the minute's archive write for 1000 channels; retention of one day
// of 1000 channels in small statements (the longest one is the worst event-loop stall); the memory the
// graphs screen holds open over 30 days of 8 channels.
#include <QApplication>
#include <QChart>
#include <QChartView>
#include <QDateTimeAxis>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QImage>
#include <QLineSeries>
#include <QSqlError>
#include <QSqlQuery>
#include <QTest>
#include <QThread>
#include <QTimer>
#include <QValueAxis>

#include <benchmark/benchmark.h>

#include "db/panel_schema.h"
#include "form_fixture.h"
#include "trends/archive_store.h"
#include "trends/archive_writer.h"
#include "trends/graph_screen.h"
#include "trends/trend_chart.h"
#include "trends/trends.h"

namespace {

constexpr int kChannels = 8;
constexpr int kDays = 30;
constexpr int kWidth = 1280;
constexpr int kHeight = 720;
const QDateTime kNow(QDate(2025, 1, 31), QTime(12, 0, 30));

QSqlDatabase connect(const TestDatabase& db, const QString& name)
{
    QSqlDatabase d = QSqlDatabase::contains(name) ? QSqlDatabase::database(name, false)
                                                  : QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), name);
    d.setUserName(TestDatabase::user());
    d.setPassword(TestDatabase::password());
    d.setDatabaseName(db.name());
    d.setConnectOptions(QStringLiteral("UNIX_SOCKET=") + TestDatabase::socket());
    if (!d.open())
        throw std::runtime_error(d.lastError().text().toStdString());
    return d;
}

// Minute rows of `channels` ids from 1 over `days` days ending at the minute of kNow: a slow swing, a
// daily wave and a spike now and then, like a temperature.
void fillArchive(TestDatabase& db, int channels, int days, qint64 idBase = 1)
{
    const QString start = kNow.addDays(-days).toString(QStringLiteral("yyyy-MM-dd hh:mm:00"));
    for (int c = 0; c < channels; ++c) {
        db.exec(QStringLiteral("INSERT INTO localarchive (id, dt, value) SELECT %1, '%2' + INTERVAL seq MINUTE, "
                               "60 + 15 * SIN(seq / 2000.0 + %1) + 3 * SIN(seq / 229.2) + IF(seq MOD 977 = 0, 25, 0) "
                               "FROM seq_0_to_%3")
                    .arg(idBase + c)
                    .arg(start)
                    .arg(days * 1440 - 1));
    }
}

struct ArchiveDb {
    TestDatabase db;
    QString connection;
    std::unique_ptr<ArchiveStore> store;
    ArchiveDb()
    {
        connection = QStringLiteral("bench_") + db.name();
        QString error;
        if (!panelschema::ensure(connect(db, connection), &error))
            throw std::runtime_error(error.toStdString());
        store = std::make_unique<ArchiveStore>([c = connection] { return QSqlDatabase::database(c, false); });
    }
    ~ArchiveDb()
    {
        store.reset();
        QSqlDatabase::database(connection, false).close();
        QSqlDatabase::removeDatabase(connection);
    }
    // The summaries a running panel would have made as the days went by.
    void summarize()
    {
        while (store->summarizeStep(archive::wallSeconds(kNow), 7 * archive::kDay)) {
        }
    }
};

QList<qint64> ids(int n)
{
    QList<qint64> out;
    for (int i = 1; i <= n; ++i)
        out << i;
    return out;
}

const trend::Span kMonth = trend::liveSpan(archive::wallSeconds(kNow), trend::presetLength(4));

QList<TrendChart::Channel> chartChannels(const std::vector<trend::Samples>& data)
{
    static const QColor colours[kChannels] = {Qt::red, Qt::blue, Qt::darkGreen, Qt::darkYellow,
                                              Qt::magenta, Qt::darkCyan, Qt::black, Qt::darkRed};
    QList<TrendChart::Channel> out;
    for (int i = 0; i < int(data.size()); ++i) {
        TrendChart::Channel ch;
        ch.id = i + 1;
        ch.name = QStringLiteral("T%1").arg(i + 1);
        ch.unit = i < 4 ? QStringLiteral("°C") : QStringLiteral("кгс/см²");
        ch.colour = colours[i % kChannels];
        ch.low = 45;
        ch.high = 80;
        ch.samples = &data[size_t(i)];
        out << ch;
    }
    return out;
}

std::vector<trend::Samples> fetchForChart(ArchiveStore& store, const trend::Span& view, int width, trend::Span* loaded)
{
    const int level = trend::levelForView(view, width);
    const trend::Span span = trend::loadSpan(view, level);
    QHash<qint64, trend::Samples> got = store.fetch(ids(kChannels), span, level);
    std::vector<trend::Samples> data;
    for (qint64 id : ids(kChannels))
        data.push_back(std::move(got[id]));
    if (loaded)
        *loaded = span;
    return data;
}

// Ours: the query the graphs screen runs for the view, the decimation and the painted frame.
void BM_Trends_Draw30Days_Ours(benchmark::State& state)
{
    ArchiveDb a;
    fillArchive(a.db, kChannels, kDays);
    a.summarize();
    TrendChart chart;
    chart.resize(kWidth, kHeight);
    chart.setBounds(archive::wallSeconds(kNow), 400 * archive::kDay);
    QImage frame(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    qint64 points = 0;
    for (auto _ : state) {
        std::vector<trend::Samples> data = fetchForChart(*a.store, kMonth, chart.plotWidth(), nullptr);
        chart.setView(kMonth);
        chart.setChannels(chartChannels(data));
        chart.render(&frame);
        points = 0;
        for (const auto& s : data)
            points += s.size();
        chart.setChannels({});
    }
    state.counters["rows_read"] = double(points);
    state.counters["points_shown"] = double(kChannels * kDays * 1440);
}

void naiveSeries(QSqlDatabase d, QChart& chart)
{
    QSqlQuery q(d);
    q.setForwardOnly(true);
    q.exec(QStringLiteral("SELECT id, UNIX_TIMESTAMP(dt), value FROM localarchive ORDER BY id, dt"));
    QList<QList<QPointF>> points(kChannels);
    while (q.next())
        points[q.value(0).toInt() - 1].append(QPointF(q.value(1).toDouble() * 1000.0, q.value(2).toDouble()));
    auto* x = new QDateTimeAxis;
    x->setFormat(QStringLiteral("dd.MM"));
    auto* y = new QValueAxis;
    chart.addAxis(x, Qt::AlignBottom);
    chart.addAxis(y, Qt::AlignLeft);
    double lo = qInf(), hi = -qInf();
    for (int i = 0; i < kChannels; ++i) {
        auto* s = new QLineSeries;
        s->replace(points[i]);
        for (const QPointF& p : points[i]) {
            lo = qMin(lo, p.y());
            hi = qMax(hi, p.y());
        }
        chart.addSeries(s);
        s->attachAxis(x);
        s->attachAxis(y);
    }
    x->setRange(QDateTime::fromMSecsSinceEpoch(qint64(points[0].first().x())),
                QDateTime::fromMSecsSinceEpoch(qint64(points[0].last().x())));
    y->setRange(lo, hi);
}

// The naive plot: every point of the month into one QLineSeries per channel.
void BM_Trends_Draw30Days_NaiveQLineSeries(benchmark::State& state)
{
    ArchiveDb a;
    fillArchive(a.db, kChannels, kDays);
    QImage frame(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        auto* chart = new QChart;
        chart->legend()->hide();
        naiveSeries(QSqlDatabase::database(a.connection), *chart);
        QChartView view(chart);
        view.resize(kWidth, kHeight);
        view.QWidget::render(&frame);
    }
    state.counters["points_shown"] = double(kChannels * kDays * 1440);
}

// Qt Charts drawing our decimated columns (two points a column), to compare the two drawing engines.
void BM_Trends_Draw30Days_QtChartsDecimated(benchmark::State& state)
{
    ArchiveDb a;
    fillArchive(a.db, kChannels, kDays);
    a.summarize();
    QImage frame(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    for (auto _ : state) {
        std::vector<trend::Samples> data = fetchForChart(*a.store, kMonth, kWidth - 74, nullptr);
        auto* chart = new QChart;
        chart->legend()->hide();
        auto* x = new QValueAxis;
        auto* y = new QValueAxis;
        chart->addAxis(x, Qt::AlignBottom);
        chart->addAxis(y, Qt::AlignLeft);
        for (const trend::Samples& s : data) {
            QList<QPointF> pts;
            for (const trend::Column& c : trend::decimate(s, kMonth.from, kMonth.to, kWidth - 74, archive::kGapSeconds)) {
                pts << QPointF(c.x, c.lo) << QPointF(c.x, c.hi);
            }
            auto* series = new QLineSeries;
            series->replace(pts);
            chart->addSeries(series);
            series->attachAxis(x);
            series->attachAxis(y);
        }
        x->setRange(0, kWidth - 74);
        y->setRange(30, 100);
        QChartView view(chart);
        view.resize(kWidth, kHeight);
        view.QWidget::render(&frame);
    }
}

// One step of a finger drag over a loaded month: the new view painted, no query.
void BM_Trends_PanStep(benchmark::State& state)
{
    ArchiveDb a;
    fillArchive(a.db, kChannels, 2 * kDays);
    a.summarize();
    TrendChart chart;
    chart.resize(kWidth, kHeight);
    trend::Span loaded;
    const trend::Span start{kMonth.from - 10 * archive::kDay, kMonth.to - 10 * archive::kDay};
    std::vector<trend::Samples> data = fetchForChart(*a.store, start, chart.plotWidth(), &loaded);
    chart.setChannels(chartChannels(data));
    QImage frame(kWidth, kHeight, QImage::Format_ARGB32_Premultiplied);
    trend::Span view = start;
    int dx = 12;
    for (auto _ : state) {
        trend::Span next = trend::pan(view, dx, chart.plotWidth());
        if (!loaded.contains(next)) {
            dx = -dx; // turn at the loaded edge, as a reload would happen there
            next = trend::pan(view, dx, chart.plotWidth());
        }
        view = next;
        chart.setView(view);
        chart.render(&frame);
    }
}

// The whole minute: read 1000 archived channels, evaluate them, one insert.
void BM_Trends_ArchiveMinute1000(benchmark::State& state)
{
    FormFixture f;
    QDateTime clock = kNow;
    f.db.exec("INSERT INTO object (name, id) VALUES ('CTP5', 5)");
    QString sql = "INSERT INTO main (slot, number, id, localarhiv, formula, value, `datetime`) VALUES ";
    for (int i = 0; i < 1000; ++i)
        sql += QStringLiteral("%1(%2, %3, %4, 1, 'x*1.5', %5, NOW())")
                   .arg(i ? "," : "")
                   .arg(i / 8 + 1)
                   .arg(i % 8 + 1)
                   .arg(i + 1)
                   .arg(20 + i % 50);
    f.db.exec(sql);
    TForm1& form = f.start();
    form.tUpdMnemo->stop();
    ArchiveWriter& writer = form.trends->writer();
    writer.stop();
    f.db.exec("UPDATE main SET `datetime` = '" + clock.toString("yyyy-MM-dd hh:mm:ss") + "'");
    form.panelClock = [&clock] { return clock; };
    qint64 written = 0;
    for (auto _ : state) {
        clock = clock.addSecs(60);
        state.PauseTiming();
        f.db.exec("UPDATE main SET `datetime` = '" + clock.toString("yyyy-MM-dd hh:mm:ss") + "'");
        state.ResumeTiming();
        writer.tick();
        ++written;
    }
    const qint64 rows = f.db.scalar("SELECT COUNT(*) FROM localarchive").toLongLong();
    if (rows != written * 1000)
        state.SkipWithError("a minute did not write its 1000 rows");
    state.counters["channels"] = 1000;
}

// Retention of one day of 1000 channels (1.44 million rows) as the running panel does it: statements on the
// maintenance thread, the window's event loop turning meanwhile. The figure is the wall time of the pass,
// `longest_stall_ms` the longest the event loop went without turning, `longest_step_ms` the longest single
// statement on the maintenance thread.
void BM_Trends_RetentionDay1000(benchmark::State& state)
{
    ArchiveDb a;
    // the day to go lies 401 days back; the summaries are up to date, as on a panel that ran all along
    const QString day = kNow.addDays(-401).toString(QStringLiteral("yyyy-MM-dd 00:00:00"));
    for (int from = 0; from < 1000; from += 100)
        a.db.exec(QStringLiteral("INSERT INTO localarchive (id, dt, value) SELECT c.seq, '%1' + INTERVAL m.seq MINUTE, "
                                 "m.seq FROM seq_0_to_1439 m, seq_%2_to_%3 c")
                      .arg(day)
                      .arg(from + 1)
                      .arg(from + 100));
    for (int level = 1; level < archive::kLevels; ++level)
        a.db.exec(QStringLiteral("INSERT INTO localarchive_minmax VALUES (%1, 1, '%2', 0, 0, '%2', '%2')")
                      .arg(level)
                      .arg(kNow.toString(QStringLiteral("yyyy-MM-dd 00:00:00"))));
    QDateTime clock = kNow;
    ArchiveWriter writer(*a.store, [c = a.connection] { return QSqlDatabase::database(c, false); },
                         [](const QVariant&, const QVariant&) { return std::optional<double>(); },
                         [&clock] { return clock; }, 400, {});
    qint64 longestStall = 0;
    for (auto _ : state) {
        writer.requestRetention();
        writer.tick(); // no channels: sets the minute the maintenance works from and schedules it
        QElapsedTimer turn;
        turn.start();
        QTimer probe;
        probe.setInterval(5);
        QEventLoop loop;
        QObject::connect(&probe, &QTimer::timeout, &loop, [&] {
            longestStall = qMax(longestStall, turn.restart());
            if (!writer.maintaining())
                loop.quit();
        });
        probe.start();
        loop.exec();
    }
    if (a.db.scalar("SELECT COUNT(*) FROM localarchive").toLongLong() != 0)
        state.SkipWithError("rows left behind");
    state.counters["longest_stall_ms"] = double(longestStall);
    state.counters["longest_step_ms"] = double(writer.longestStepMs());
}

qint64 residentKiB()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() > 1 ? parts[1].toLongLong() * 4 : 0;
}

// A panel with 8 charted channels and 30 days of their archive, summarised, its graphs screen ready.
struct GraphPanel {
    FormFixture f;
    QDateTime clock = kNow;
    GraphPanel()
    {
        f.db.exec("INSERT INTO object (name, id, password) VALUES ('CTP5', 5, '1111')");
        for (int i = 1; i <= kChannels; ++i)
            f.db.exec(QStringLiteral("INSERT INTO main (slot, number, id, chart, localarhiv, vivod, name, formula, "
                                     "value, `datetime`, `min`, `max`) VALUES (1, %1, %1, 1, 1, 0, 'T%1, °C', 'x', 50, "
                                     "NOW(), 45, 80)")
                          .arg(i));
        f.make();
        f.form->panelClock = [this] { return clock; };
        f.form->FormCreate();
        f.form->trends->writer().stop();
        f.form->tUpdMnemo->stop();
        fillArchive(f.db, kChannels, kDays);
        // the summaries the panel makes as the month goes by
        f.form->trends->writer().tick();
        while (f.form->trends->writer().maintenanceStep()) {
        }
        f.form->resize(kWidth, 800);
        f.form->show();
        QApplication::processEvents();
    }
    GraphScreen* open()
    {
        GraphScreen* screen = f.form->trends->screen();
        f.form->pnlGraf->show();
        QApplication::processEvents();
        if (screen->chosen().isEmpty()) {
            for (int i = 1; i <= kChannels; ++i)
                screen->toggleChannel(i);
        }
        return screen;
    }
};

// Resident memory the graphs screen adds, open over the last 30 days of 8 channels.
void BM_Trends_MemoryGraphsScreen(benchmark::State& state)
{
    GraphPanel g;
    const qint64 before = residentKiB();
    qint64 after = before;
    for (auto _ : state) {
        GraphScreen* screen = g.open();
        screen->setPreset(4);
        QImage frame(g.f.form->size(), QImage::Format_ARGB32_Premultiplied);
        g.f.form->render(&frame);
        after = residentKiB();
        g.f.form->pnlGraf->hide();
    }
    state.counters["graphs_screen_MiB"] = double(after - before) / 1024.0;
}

// A finger drag of a whole window over the 24-hour view, back a day and forward again: each one passes
// the loaded edge, reads the newly shown stretch and paints.
void BM_Trends_PanPastTheLoadedEdge(benchmark::State& state)
{
    GraphPanel g;
    GraphScreen* screen = g.open();
    screen->setPreset(2);
    TrendChart* chart = screen->chart();
    QImage frame(chart->size(), QImage::Format_ARGB32_Premultiplied);
    const int loads = screen->loads();
    const int extensions = screen->extensions();
    int dir = 1;
    for (auto _ : state) {
        const int w = chart->plotWidth();
        const QPoint at = chart->plotRect().topLeft() + QPoint(dir > 0 ? 0 : w, 40);
        QTest::mousePress(chart, Qt::LeftButton, {}, at);
        QTest::mouseMove(chart, at + QPoint(dir * 20, 0));
        QTest::mouseMove(chart, at + QPoint(dir * w, 0));
        QTest::mouseRelease(chart, Qt::LeftButton, {}, at + QPoint(dir * w, 0));
        chart->render(&frame);
        dir = -dir;
    }
    if (screen->loads() != loads)
        state.SkipWithError("a drag read the whole range again");
    state.counters["edge_reads"] = double(screen->extensions() - extensions);
}

} // namespace

BENCHMARK(BM_Trends_Draw30Days_Ours)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Trends_Draw30Days_QtChartsDecimated)->Unit(benchmark::kMillisecond)->MinTime(2.0);
BENCHMARK(BM_Trends_Draw30Days_NaiveQLineSeries)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_Trends_PanStep)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Trends_PanPastTheLoadedEdge)->Unit(benchmark::kMillisecond)->MinTime(1.0);
BENCHMARK(BM_Trends_ArchiveMinute1000)->Unit(benchmark::kMillisecond)->Iterations(60);
BENCHMARK(BM_Trends_RetentionDay1000)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_Trends_MemoryGraphsScreen)->Unit(benchmark::kMillisecond)->Iterations(1);
