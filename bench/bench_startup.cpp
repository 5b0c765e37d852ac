// Start-up: from the window's creation with no start-up delay to StartupComplete.
#include <QApplication>
#include <QFile>

#include <benchmark/benchmark.h>

#include "form_fixture.h"

// Times FormCreate on a form whose database is filled beforehand, once with generated channel rows
// and once with the demo SQL script. Each iteration builds its own fixture, loads the rows, calls
// make() and only then lets the clock run, so every measured start-up begins from a new form and
// database.
static void fillChannels(TestDatabase& db, int shown)
{
    db.exec("INSERT INTO object (name, id, password, adminpass) VALUES ('CTP5', 5, '1111', '2222')");
    QString sql = "INSERT INTO main (slot, number, vivod, type, name, formula, value, `top`, `left`) VALUES ";
    for (int i = 0; i < shown; ++i) {
        if (i)
            sql += ',';
        // For i = 9 this gives slot 2, number 2, type 1, name K9, value 4.5, top 63 and left 117;
        // the slot and number pair never repeats.
        sql += QStringLiteral("(%1, %2, 1, %3, 'K%4', 'x*2', %5, %6, %7)")
                   .arg(i / 8 + 1).arg(i % 8 + 1).arg(i % 4).arg(i).arg(i * 0.5).arg((i * 7) % 700).arg((i * 13) % 1200);
    }
    db.exec(sql);
}

static void BM_StartupShownChannels(benchmark::State& state)
{
    for (auto _ : state) {
        state.PauseTiming();
        auto f = std::make_unique<FormFixture>();
        fillChannels(f->db, int(state.range(0)));
        f->make();
        state.ResumeTiming();
        f->form->FormCreate();
        state.PauseTiming();
        if (!f->form->StartupComplete)
            state.SkipWithError("start-up did not complete");
        // Teardown happens while the clock is stopped, so it stays out of the figure.
        f.reset();
        state.ResumeTiming();
    }
}
// The fixed count keeps the library from repeating the untimed set-up to reach a minimum time.
BENCHMARK(BM_StartupShownChannels)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(5);

static void BM_StartupDemo(benchmark::State& state)
{
    const QString demo = sourcePath("sql/demo.sql");
    if (!QFile::exists(demo)) {
        state.SkipWithError("sql/demo.sql missing");
        return;
    }
    for (auto _ : state) {
        state.PauseTiming();
        auto f = std::make_unique<FormFixture>();
        f->db.loadFile(demo);
        f->make();
        state.ResumeTiming();
        f->form->FormCreate();
        state.PauseTiming();
        if (!f->form->StartupComplete)
            state.SkipWithError("start-up did not complete");
        f.reset();
        state.ResumeTiming();
    }
}
BENCHMARK(BM_StartupDemo)->Unit(benchmark::kMillisecond)->Iterations(5);
