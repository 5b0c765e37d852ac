// The alarm pass with the alarm board (states, flood control, banner, marks, list) against the same pass
// without it, side by side in one run: two panels on two databases with the same channels see the same
// changes, each iteration times one pass of each. 10% of the channels are in alarm; "flood" flips every
// channel between normal and alarm at each pass. And the banner, list and marks brought up to date for
// 500 alarms that all change.
#include <QApplication>
#include <QElapsedTimer>
#include <QThread>
#include <QTimer>

#include <algorithm>
#include <vector>

#include <benchmark/benchmark.h>

#include "alarms/alarm_board.h"
#include "form_fixture.h"

namespace {

void fillChannels(TestDatabase& db, int shown, const QDateTime& stamp)
{
    db.exec("INSERT INTO object (name, id, password, adminpass) VALUES ('CTP5', 5, '1111', '2222')");
    const QString at = stamp.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    const int chunk = 1000;
    for (int from = 0; from < shown; from += chunk) {
        QString sql = "INSERT INTO main (slot, number, id, vivod, type, name, formula, value, `datetime`, min, max, "
                      "`top`, `left`) VALUES ";
        for (int i = from; i < qMin(shown, from + chunk); ++i) {
            if (i > from)
                sql += ',';
            sql += QStringLiteral("(%1, %2, %3, 1, 0, 'K%3', 'x', %4, '%5', 10, 90, %6, %7)")
                       .arg(i / 8 + 1).arg(i % 8 + 1).arg(i + 1)
                       .arg(i % 10 == 0 ? 95 : 50)
                       .arg(at)
                       .arg((i * 7) % 700).arg((i * 13) % 1200);
        }
        db.exec(sql);
    }
}

// All channels in alarm or all normal: every channel's flag changes at the next pass.
void setAll(TestDatabase& db, bool alarm)
{
    db.exec(QStringLiteral("UPDATE main SET value=%1 WHERE vivod=1").arg(alarm ? 95 : 50));
}

struct Panel {
    std::unique_ptr<FormFixture> f;
    TForm1* form = nullptr;
    AlarmBoard* board = nullptr;
    QDateTime clock;

    Panel(int shown, bool withBoard)
    {
        f = std::make_unique<FormFixture>();
        clock = QDateTime::currentDateTime();
        fillChannels(f->db, shown, clock);
        form = &f->make();
        form->panelClock = [this] { return clock; };
        form->tUpdMnemo->stop();
        form->FormCreate();
        board = form->alarmBoard;
        if (!withBoard)
            form->alarmBoard = nullptr; // the pass as it was before alarm management
        form->Button18Click();
    }
    ~Panel()
    {
        if (form)
            form->alarmBoard = board;
    }
    double passMs()
    {
        QElapsedTimer t;
        t.start();
        form->Button18Click();
        return double(t.nsecsElapsed()) / 1e6;
    }
};

void sideBySide(benchmark::State& state, bool flood)
{
    const int shown = int(state.range(0));
    Panel today(shown, false);
    Panel managed(shown, true);
    if (!managed.board || managed.board->counts().active != (shown + 9) / 10) {
        state.SkipWithError("the board did not take up the alarms");
        return;
    }
    std::vector<double> todayMs;
    std::vector<double> managedMs;
    bool alarm = false;
    for (auto _ : state) {
        if (flood) {
            alarm = !alarm;
            setAll(today.f->db, alarm);
            setAll(managed.f->db, alarm);
        }
        // in turns, so a busy moment of the machine falls on both alike
        const bool todayFirst = todayMs.size() % 2 == 0;
        const double a = todayFirst ? today.passMs() : 0;
        const double b = managed.passMs();
        todayMs.push_back(todayFirst ? a : today.passMs());
        managedMs.push_back(b);
        state.SetIterationTime(b / 1000.0);
    }
    const auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    const double t = median(todayMs);
    const double m = median(managedMs);
    state.counters["channels"] = shown;
    state.counters["today_ms"] = t; // medians
    state.counters["board_ms"] = m;
    state.counters["added_pct"] = t > 0 ? 100.0 * (m - t) / t : 0;
    state.counters["unacked"] = managed.board->counts().unacked;
}

// 500 alarms all rising or all returning: states stored, banner, list and scheme marks redrawn.
void boardUpdate(benchmark::State& state)
{
    Panel p(500, true);
    p.form->show();
    p.board->showList();
    QApplication::processEvents();
    QList<alarmboard::Reading> readings;
    for (const QVariantList& row : p.f->db.rows("SELECT autoinc FROM main ORDER BY autoinc")) {
        alarmboard::Reading r;
        r.autoinc = row[0].toLongLong();
        r.name = QStringLiteral("K%1").arg(r.autoinc);
        r.value = 95;
        r.min = 10;
        r.max = 90;
        r.stamp = p.clock;
        readings << r;
    }
    bool alarm = false;
    for (auto _ : state) {
        alarm = !alarm;
        for (alarmboard::Reading& r : readings)
            r.flags.alarmMax = alarm ? 1 : 0;
        QElapsedTimer t;
        t.start();
        p.board->applyPass(readings);
        QApplication::processEvents(); // layout and paint of the banner, the list and the marks
        state.SetIterationTime(double(t.nsecsElapsed()) / 1e9);
    }
    state.counters["alarms"] = double(readings.size());
    state.counters["list_rows"] = p.board->ledger().listRows().size();
}

} // namespace

static void BM_AlarmStates_Steady(benchmark::State& state) { sideBySide(state, false); }
static void BM_AlarmStates_Flood(benchmark::State& state) { sideBySide(state, true); }
static void BM_AlarmBoard_Update500(benchmark::State& state) { boardUpdate(state); }

BENCHMARK(BM_AlarmStates_Steady)->Arg(1000)->Arg(5000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_AlarmStates_Flood)->Arg(1000)->Arg(5000)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(8);
BENCHMARK(BM_AlarmBoard_Update500)->UseManualTime()->Unit(benchmark::kMillisecond)->Iterations(20);
