// The 5-second tick over N shown channels: the alarm pass alone, and the whole tick (scheme refresh
// + alarm pass) once the scheme refresh runs the pass. Steady state writes nothing; "all change"
// flips every row between a normal and an alarm state, so each pass writes several flags per row.
#include <QApplication>
#include <QElapsedTimer>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include "form_fixture.h"
#include "reference_paths.h"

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

// Statements the server has been sent so far (the bench's server serves this process alone).
qint64 questions(TickFixture& t)
{
    return t.f->db.rows(QStringLiteral("SHOW GLOBAL STATUS LIKE 'Questions'")).value(0).value(1).toLongLong();
}

double msOf(const std::function<void()>& work)
{
    QElapsedTimer e;
    e.start();
    work();
    return double(e.nsecsElapsed()) / 1e6;
}

// What the server needs at least for a tick: the shown rows with the columns the tick uses, read once.
void floorRead(TickFixture& t)
{
    QSqlQuery q(t.form->ZConNiz->database());
    q.setForwardOnly(true);
    q.exec(QStringLiteral("SELECT autoinc, value, formula, name, slot, number, type, min, max, datetime, alarm_min, "
                          "alarm_max, alarm_dt, alarm, alarm_ref, ref_id, ref_minmax, color0, color1 "
                          "FROM main WHERE vivod=1 ORDER BY slot"));
    double sum = 0;
    while (q.next())
        sum += q.value(1).toDouble();
    benchmark::DoNotOptimize(sum);
}

// ... and for a flood: that read, every shown row's flags changed by one statement, and `records` journal
// records made by the server itself, in one transaction.
void floorFlood(TickFixture& t, qint64 records, int shown)
{
    floorRead(t);
    QSqlDatabase db = t.form->ZConNiz->database();
    db.transaction();
    QSqlQuery q(db);
    q.exec(QStringLiteral("UPDATE main SET alarm_min=1-IFNULL(alarm_min,0), alarm_max=1-IFNULL(alarm_max,0), "
                          "alarm_dt=1-IFNULL(alarm_dt,0), alarm_time=NOW() WHERE vivod=1"));
    for (qint64 left = records; left > 0; left -= shown)
        q.exec(QStringLiteral("INSERT INTO alarm (alarm, `datetime`, `type`, color) SELECT CONCAT(name, ': выше максимума'), "
                              "NOW(), 2, 255 FROM main WHERE vivod=1 LIMIT %1")
                   .arg(qMin<qint64>(left, shown)));
    db.commit();
}

void referenceTick(TForm1& form)
{
    form.BitBtn5Click();
    reference::alarmPass(form);
}

} // namespace

// The tick, its floor and the tick with the pass as first built (one statement per lookup, write and record),
// in turns on the same server; ratio = tick / floor.
static void BM_TickVsFloor_Steady(benchmark::State& state)
{
    const int shown = int(state.range(0));
    TickFixture t(shown);
    t.form->tUpdMnemoTimer();
    const qint64 journal = journalCount(t);
    double tick = 0, floor = 0, today = 0;
    qint64 statements = 0;
    for (auto _ : state) {
        const qint64 before = questions(t);
        tick += msOf([&] { t.form->tUpdMnemoTimer(); });
        statements += questions(t) - before - 1;
        floor += msOf([&] { floorRead(t); });
        today += msOf([&] { referenceTick(*t.form); });
    }
    if (journalCount(t) != journal)
        state.SkipWithError("steady state wrote flags");
    const double n = double(state.iterations());
    state.counters["channels"] = shown;
    state.counters["tick_ms"] = tick / n;
    state.counters["floor_ms"] = floor / n;
    state.counters["old_path_ms"] = today / n;
    state.counters["ratio_to_floor"] = tick / floor;
    state.counters["old_over_new"] = today / tick;
    state.counters["statements_per_tick"] = double(statements) / n;
}
BENCHMARK(BM_TickVsFloor_Steady)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(10);

static void BM_TickVsFloor_Flood(benchmark::State& state)
{
    const int shown = int(state.range(0));
    TickFixture t(shown);
    t.form->tUpdMnemoTimer();
    const QDateTime fresh = t.clock;
    double tick = 0, floor = 0, today = 0;
    qint64 records = 0;
    bool alarm = false;
    auto flip = [&] {
        alarm = !alarm;
        setAlarmState(t.f->db, alarm);
        t.clock = alarm ? fresh.addSecs(1000) : fresh;
    };
    qint64 i = 0;
    for (auto _ : state) {
        // Turn about, so that each path raises as often as it clears.
        if (i++ % 2)
            flip(), today += msOf([&] { referenceTick(*t.form); });
        flip();
        const qint64 before = journalCount(t);
        tick += msOf([&] { t.form->tUpdMnemoTimer(); });
        const qint64 made = journalCount(t) - before;
        records += made;
        floor += msOf([&] { floorFlood(t, made, shown); });
        if (i % 2)
            flip(), today += msOf([&] { referenceTick(*t.form); });
    }
    const double n = double(state.iterations());
    state.counters["channels"] = shown;
    state.counters["records_per_tick"] = double(records) / n;
    state.counters["tick_ms"] = tick / n;
    state.counters["floor_ms"] = floor / n;
    state.counters["old_path_ms"] = today / n;
    state.counters["ratio_to_floor"] = tick / floor;
    state.counters["old_over_new"] = today / tick;
}
BENCHMARK(BM_TickVsFloor_Flood)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(4);

static void BM_AlarmPass_Steady(benchmark::State& state) { runSteady(state, &TForm1::Button18Click); }
static void BM_AlarmPass_AllChange(benchmark::State& state) { runAllChange(state, &TForm1::Button18Click); }
static void BM_Tick_Steady(benchmark::State& state) { runSteady(state, &TForm1::tUpdMnemoTimer); }
static void BM_Tick_AllChange(benchmark::State& state) { runAllChange(state, &TForm1::tUpdMnemoTimer); }

BENCHMARK(BM_AlarmPass_Steady)->Arg(200)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_AlarmPass_AllChange)->Arg(200)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(6);
BENCHMARK(BM_Tick_Steady)->Arg(200)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_Tick_AllChange)->Arg(200)->Arg(1000)->Arg(5000)->Unit(benchmark::kMillisecond)->Iterations(6);
