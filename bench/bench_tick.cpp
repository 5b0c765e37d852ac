// The 5-second tick over N shown channels: the alarm pass alone, and the whole tick (scheme refresh
// + alarm pass) once the scheme refresh runs the pass. Steady state writes nothing; "all change"
// flips every row between a normal and an alarm state, so each pass writes several flags per row.
#include <QApplication>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include "form_fixture.h"

namespace {

// Every tenth channel has a setpoint row; kinds cycle through value label, indicator, gauge, indicator.
void fillChannels(TestDatabase& db, int shown, const QDateTime& stamp)
{
    db.exec("INSERT INTO object (name, id) VALUES ('CTP5', 5)");
    const QString at = stamp.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    const int chunk = 1000;
    for (int from = 0; from < shown; from += chunk) {
        QString sql = "INSERT INTO main (slot, number, id, vivod, type, name, formula, value, `datetime`, min, max, "
                      "ref_id, ref_minmax, `top`, `left`) VALUES ";
        for (int i = from; i < qMin(shown, from + chunk); ++i) {
            if (i > from)
                sql += ',';
            const int type = i % 4;
            const bool indicator = type == 1 || type == 3;
            sql += QStringLiteral("(%1, %2, %3, 1, %4, 'K%3', 'x', %5, '%6', %7, %8, %9, 2.5, %10, %11)")
                       .arg(i / 8 + 1).arg(i % 8 + 1).arg(i + 1).arg(type)
                       .arg(indicator ? 0 : 50)
                       .arg(at)
                       .arg(indicator ? 0 : 10).arg(indicator ? 1 : 90)
                       .arg(i % 10 == 0 ? 100000 + i : 0)
                       .arg((i * 7) % 700).arg((i * 13) % 1200);
        }
        db.exec(sql);
    }
    // the setpoint rows (not shown)
    QString sql = "INSERT INTO main (slot, number, id, vivod, type, ref) VALUES ";
    bool firstRow = true;
    for (int i = 0; i < shown; i += 10) {
        if (!firstRow)
            sql += ',';
        firstRow = false;
        sql += QStringLiteral("(11, %1, %2, 0, 7, 50)").arg(i / 10 + 1).arg(100000 + i);
    }
    db.exec(sql);
}

// Normal: values inside limits and setpoint, fresh; alarm: outside everything (type 3 at 1), stale.
void setAlarmState(TestDatabase& db, bool alarm)
{
    db.exec(alarm ? QStringLiteral("UPDATE main SET value = IF(type IN (1, 3), 1, 95) WHERE vivod=1")
                  : QStringLiteral("UPDATE main SET value = IF(type IN (1, 3), 0, 50) WHERE vivod=1"));
    if (alarm)
        db.exec(QStringLiteral("UPDATE main SET min=5, max=7 WHERE vivod=1 AND type=1"));
    else
        db.exec(QStringLiteral("UPDATE main SET min=0, max=1 WHERE vivod=1 AND type=1"));
}

struct TickFixture {
    std::unique_ptr<FormFixture> f;
    QDateTime clock;
    TForm1* form = nullptr;

    explicit TickFixture(int shown)
    {
        f = std::make_unique<FormFixture>();
        clock = QDateTime::currentDateTime();
        fillChannels(f->db, shown, clock);
        form = &f->start();
        form->tUpdMnemo->stop();
        form->panelClock = [this] { return clock; };
    }
};

qint64 journalCount(TickFixture& t)
{
    return t.f->db.scalar("SELECT COUNT(*) FROM alarm").toLongLong();
}

// Whether the tick runs an alarm pass: with the clock far ahead every channel turns stale.
bool tickRunsPass(TickFixture& t, void (TForm1::*tick)())
{
    const QDateTime fresh = t.clock;
    const qint64 before = journalCount(t);
    t.clock = fresh.addSecs(1000);
    (t.form->*tick)();
    t.clock = fresh;
    (t.form->*tick)();
    return journalCount(t) > before;
}

void runSteady(benchmark::State& state, void (TForm1::*tick)())
{
    TickFixture t(int(state.range(0)));
    if (!tickRunsPass(t, tick)) {
        state.SkipWithError("the tick runs no alarm pass yet");
        return;
    }
    const qint64 journal = journalCount(t);
    for (auto _ : state)
        (t.form->*tick)();
    if (journalCount(t) != journal)
        state.SkipWithError("steady state wrote flags");
    state.counters["channels"] = double(state.range(0));
}

void runAllChange(benchmark::State& state, void (TForm1::*tick)())
{
    TickFixture t(int(state.range(0)));
    if (!tickRunsPass(t, tick)) {
        state.SkipWithError("the tick runs no alarm pass yet");
        return;
    }
    const QDateTime fresh = t.clock;
    bool alarm = false;
    qint64 writes = 0;
    for (auto _ : state) {
        state.PauseTiming();
        alarm = !alarm;
        setAlarmState(t.f->db, alarm);
        t.clock = alarm ? fresh.addSecs(1000) : fresh;
        const qint64 before = journalCount(t);
        state.ResumeTiming();
        (t.form->*tick)();
        state.PauseTiming();
        writes += journalCount(t) - before;
        state.ResumeTiming();
    }
    state.counters["channels"] = double(state.range(0));
    state.counters["changes_per_pass"] = double(writes) / double(state.iterations());
}

} // namespace

static void BM_AlarmPass_Steady(benchmark::State& state) { runSteady(state, &TForm1::Button18Click); }
static void BM_AlarmPass_AllChange(benchmark::State& state) { runAllChange(state, &TForm1::Button18Click); }
static void BM_Tick_Steady(benchmark::State& state) { runSteady(state, &TForm1::tUpdMnemoTimer); }
static void BM_Tick_AllChange(benchmark::State& state) { runAllChange(state, &TForm1::tUpdMnemoTimer); }

BENCHMARK(BM_AlarmPass_Steady)->Arg(200)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_AlarmPass_AllChange)->Arg(200)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_Tick_Steady)->Arg(200)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Tick_AllChange)->Arg(200)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(6);

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::AddCustomContext("cores", std::to_string(QThread::idealThreadCount()));
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
