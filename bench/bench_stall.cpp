// The longest time the window goes without handling its events in normal operation: the demo plant,
// the rack sending every second, the heat meter, energy meter and watchdog polled by their timers, the
// scheme tick and the alarm pass every 5 s. A 2 ms heartbeat timer measures the gaps (goal ≤ 100 ms).
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <vector>

#include "../tests/integration/devices/threaded_host.h"
#include "devices/serial_port.h"
#include "fieldsim/energy_meter.h"
#include "fieldsim/heat_meter.h"
#include "fieldsim/rack.h"
#include "fieldsim/watchdog.h"
#include "form_fixture.h"

namespace {
constexpr int kBeatMs = 2;
constexpr int kRunMs = 31000; // three energy meter polls, three heat meter polls, six scheme ticks

struct Plant {
    FormFixture f;
    ThreadedHost rackLine{std::make_unique<fieldsim::RackDevice>(rackOptions())};
    ThreadedHost heatLine{std::make_unique<fieldsim::HeatMeter>()};
    ThreadedHost energyLine{std::make_unique<fieldsim::EnergyMeter>()};
    ThreadedHost wdtLine{std::make_unique<fieldsim::WatchdogDevice>()};
    TForm1* form = nullptr;

    static fieldsim::RackDevice::Options rackOptions()
    {
        fieldsim::RackDevice::Options o;
        o.layout = {{1, 8, 6, 60, 25}, {2, 8, 6, 4.5, 1.2}, {3, 8, 6, 50, 50}};
        o.askEvery = 5;
        return o;
    }

    Plant()
    {
        f.db.loadFile(sourcePath(QStringLiteral("sql/demo.sql")));
        f.db.exec(QStringLiteral("DELETE FROM modem"));
        f.db.exec(QStringLiteral("INSERT INTO modem (name, device) VALUES ('corzina', '%1'), ('bkt', '%2'), ('mkts', '%3'), "
                                 "('wdt', '%4')")
                      .arg(rackLine.path(), heatLine.path(), energyLine.path(), wdtLine.path()));
        // The archive is complete: the hourly check reads the meter's clock and nothing else.
        f.db.exec(QStringLiteral("UPDATE object SET bkt7_enable = 1, bkt7_dt_start = CURDATE()"));
        f.db.exec(QStringLiteral("INSERT INTO bkt7_sutki (dt, sended) VALUES (CONCAT(CURDATE(), ' 23:59:59'), 0)"));
        form = &f.start();
    }
    bool allOpen() const
    {
        for (SerialPort* p : {form->SSCorzina, form->SSBKT, form->SSVSE, form->SSWDT})
            if (!p->Active())
                return false;
        return true;
    }
};
} // namespace

static void BM_EventLoopStall(benchmark::State& state)
{
    Plant plant;
    if (!plant.allOpen()) {
        state.SkipWithError("a device port did not open");
        return;
    }
    std::vector<double> gaps;
    double worst = 0;
    for (auto _ : state) {
        QElapsedTimer since;
        QTimer beat;
        beat.setTimerType(Qt::PreciseTimer);
        beat.setInterval(kBeatMs);
        QObject::connect(&beat, &QTimer::timeout, [&] {
            if (since.isValid())
                gaps.push_back(double(since.nsecsElapsed()) / 1e6 - kBeatMs);
            since.start();
        });
        beat.start();
        QEventLoop run;
        QTimer::singleShot(kRunMs, &run, &QEventLoop::quit);
        run.exec();
        beat.stop();
    }
    if (gaps.empty()) {
        state.SkipWithError("no heartbeat");
        return;
    }
    std::sort(gaps.begin(), gaps.end());
    worst = gaps.back();
    const auto polled = plant.f.db.scalar(QStringLiteral("SELECT COUNT(*) FROM main WHERE id BETWEEN 8845 AND 8853 AND "
                                                         "`datetime` > NOW() - INTERVAL 1 MINUTE")).toInt();
    state.counters["max_stall_ms"] = worst;
    state.counters["p99_stall_ms"] = gaps[size_t(double(gaps.size() - 1) * 0.99)];
    state.counters["over_100ms"] = double(std::count_if(gaps.begin(), gaps.end(), [](double g) { return g > 100; }));
    state.counters["energy_rows_polled"] = polled;
}
BENCHMARK(BM_EventLoopStall)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(1);
