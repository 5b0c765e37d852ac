// Scheme: building the elements of the shown channels, refreshing their live values, and the memory
// the panel holds with 1000 elements after 100 ticks.
#include <QApplication>
#include <QElapsedTimer>
#include <QFile>

#include <benchmark/benchmark.h>

#include <memory>
#include <unistd.h>

#include "form_fixture.h"

namespace {

// Shown channels cycling through value label, indicator, gauge and alarm indicator.
void fillChannels(TestDatabase& db, int shown)
{
    db.exec("INSERT INTO object (name, id, password, adminpass) VALUES ('CTP5', 5, '1111', '2222')");
    for (int start = 0; start < shown; start += 1000) {
        QString sql = "INSERT INTO main (slot, number, vivod, type, name, formula, value, datetime, color0, color1, "
                      "`top`, `left`, width, height) VALUES ";
        for (int i = start; i < qMin(shown, start + 1000); ++i) {
            if (i > start)
                sql += ',';
            sql += QStringLiteral("(%1, %2, 1, %3, 'K%4', 'x*2', %5, NOW(), 255, 65280, %6, %7, 60, 20)")
                       .arg(i / 8 + 1)
                       .arg(i % 8 + 1)
                       .arg(i % 4)
                       .arg(i)
                       .arg((i % 100) * 0.5)
                       .arg((i * 7) % 700)
                       .arg((i * 13) % 1200);
        }
        db.exec(sql);
    }
}

std::unique_ptr<FormFixture> startedPanel(int shown)
{
    auto f = std::make_unique<FormFixture>();
    fillChannels(f->db, shown);
    f->start();
    return f;
}

double residentMiB()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = statm.readAll().split(' ');
    if (fields.size() < 2)
        return 0;
    return fields.at(1).toDouble() * double(sysconf(_SC_PAGESIZE)) / (1024.0 * 1024.0);
}

} // namespace

// createObj_izBase as the start-up runs it: every element of the shown rows built from nothing.
static void BM_BuildShownChannels(benchmark::State& state)
{
    auto f = std::make_unique<FormFixture>();
    fillChannels(f->db, int(state.range(0)));
    TForm1& form = f->make();
    form.ZConNiz->connect();
    for (auto _ : state) {
        form.createObj_izBase();
        state.PauseTiming();
        form.Obj_del();
        QCoreApplication::processEvents();
        state.ResumeTiming();
    }
    state.counters["channels"] = double(state.range(0));
}
BENCHMARK(BM_BuildShownChannels)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(10);

// Obj_del over every element: linear, so the time per element stays flat from 1000 to 5000 elements.
static void BM_TeardownShownChannels(benchmark::State& state)
{
    auto f = std::make_unique<FormFixture>();
    fillChannels(f->db, int(state.range(0)));
    TForm1& form = f->make();
    form.ZConNiz->connect();
    qint64 ns = 0;
    for (auto _ : state) {
        state.PauseTiming();
        form.createObj_izBase();
        QCoreApplication::processEvents();
        state.ResumeTiming();
        QElapsedTimer t;
        t.start();
        form.Obj_del();
        ns += t.nsecsElapsed();
    }
    state.counters["channels"] = double(state.range(0));
    state.counters["us_per_element"] = double(ns) / 1e3 / double(state.range(0)) / double(state.iterations());
}
BENCHMARK(BM_TeardownShownChannels)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(5);

// The refresh half of the tick with the values standing still.
static void BM_RefreshSteady(benchmark::State& state)
{
    auto f = startedPanel(int(state.range(0)));
    TForm1& form = *f->form;
    form.BitBtn5Click();
    for (auto _ : state)
        form.BitBtn5Click();
    state.counters["channels"] = double(state.range(0));
}
BENCHMARK(BM_RefreshSteady)->Arg(200)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->MinTime(2.0);

// The refresh when every value moved since the last tick: every caption, colour and gauge changes.
static void BM_RefreshAllChange(benchmark::State& state)
{
    auto f = startedPanel(int(state.range(0)));
    TForm1& form = *f->form;
    int round = 0;
    for (auto _ : state) {
        state.PauseTiming();
        f->db.exec(QStringLiteral("UPDATE main SET value=%1 + (autoinc % 50)").arg(round++ % 2 ? 1 : 51));
        state.ResumeTiming();
        form.BitBtn5Click();
    }
    state.counters["channels"] = double(state.range(0));
}
BENCHMARK(BM_RefreshAllChange)->Arg(200)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(20);

// Resident size with 1000 elements after 100 ticks, and its growth over the last 90 of them.
static void BM_MemoryAfterTicks(benchmark::State& state)
{
    for (auto _ : state) {
        auto f = startedPanel(1000);
        TForm1& form = *f->form;
        double afterTen = 0;
        for (int tick = 1; tick <= 100; ++tick) {
            form.tUpdMnemoTimer();
            QCoreApplication::processEvents();
            if (tick == 10)
                afterTen = residentMiB();
        }
        state.counters["rss_MiB"] = residentMiB();
        state.counters["growth_10_to_100_MiB"] = residentMiB() - afterTen;
    }
}
BENCHMARK(BM_MemoryAfterTicks)->Unit(benchmark::kMillisecond)->Iterations(1);
