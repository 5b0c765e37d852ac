// The fleet's cost: the MQTT publish on the 5-second tick over 1000 named channels (steady, and a full
// refresh when every channel is due), and the Modbus server's requests per second for 100 registers from
// 1 and 10 clients with the longest event-loop stall meanwhile.
#include <QApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <modbus/modbus.h>

#include <atomic>
#include <thread>

#include "exchange_peers.h"
#include "fleet/fleet.h"
#include "fleet/fleet_text.h"
#include "fleet/modbus_server.h"
#include "fleet/mqtt_link.h"
#include "fleet_peers.h"
#include "form_fixture.h"

namespace {

void fillChannels(TestDatabase& db, int count)
{
    db.exec("INSERT INTO object (name, id) VALUES ('CTP5', 5)");
    QString sql = "INSERT INTO main (slot, number, id, vivod, type, name, formula, value, `datetime`, min, max) VALUES ";
    for (int i = 0; i < count; ++i) {
        if (i)
            sql += ',';
        sql += QStringLiteral("(%1, %2, %3, 1, 0, 'Канал %3', 'x*1.5', %4, NOW(), 0, 1000)")
                   .arg(i / 8 + 1).arg(i % 8 + 1).arg(i + 1).arg(20 + i % 50);
    }
    db.exec(sql);
}

struct FleetFixture {
    MqttBroker broker;
    std::unique_ptr<FormFixture> f;
    QDateTime clock = QDateTime::currentDateTime();
    TForm1* form = nullptr;

    explicit FleetFixture(int channels)
    {
        f = std::make_unique<FormFixture>();
        fillChannels(f->db, channels);
        broker.applyTo(f->settings);
        form = &f->start();
        form->tUpdMnemo->stop();
        form->panelClock = [this] { return clock; };
        form->fleet->afterTick();
        drain();
    }
    // Until the link has handed everything to the broker.
    void drain()
    {
        QElapsedTimer t;
        t.start();
        while ((!form->fleet->mqtt()->isConnected() || form->fleet->mqtt()->queued() > 0) && t.elapsed() < 30000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    }
};

void BM_FleetTick_Steady(benchmark::State& state)
{
    FleetFixture t(int(state.range(0)));
    for (auto _ : state)
        t.form->fleet->afterTick();
    state.counters["channels"] = double(state.range(0));
}

// Every channel due at once (the period has passed): the whole refresh on the window's thread.
void BM_FleetTick_FullRefresh(benchmark::State& state)
{
    FleetFixture t(int(state.range(0)));
    qint64 bytes = 0;
    qint64 messages = 0;
    const fleettext::Topics topics(QStringLiteral("substation"), QStringLiteral("CTP5"));
    for (const auto& s : t.form->fleet->samples()) {
        bytes += topics.channel(s.slot, s.number).size() + fleettext::channelPayload(s).size();
        ++messages;
    }
    qint64 drainMs = 0;
    for (auto _ : state) {
        state.PauseTiming();
        t.clock = t.clock.addSecs(10);
        state.ResumeTiming();
        t.form->fleet->afterTick();
        state.PauseTiming();
        QElapsedTimer d;
        d.start();
        t.drain();
        drainMs += d.elapsed();
        state.ResumeTiming();
    }
    state.counters["channels"] = double(state.range(0));
    state.counters["bytes_per_message"] = double(bytes) / double(qMax<qint64>(messages, 1));
    // How fast one link hands a refresh to a local broker (the last 100 may still await their QoS 1 answer).
    state.counters["broker_msgs_per_s"] = double(messages) * double(state.iterations()) * 1000.0 / double(qMax<qint64>(drainMs, 1));
}

// Requests of 100 registers from `clients` threads against the server on this thread's event loop.
void BM_ModbusRead100(benchmark::State& state)
{
    const int clients = int(state.range(0));
    const int port = closedPort();
    ModbusServer server(port, QString(), [](const QString&, bool) {});
    if (!server.listen()) {
        state.SkipWithError("no port");
        return;
    }
    for (int id = 1; id <= 1000; ++id)
        server.image().setChannel(id, id * 0.25, id % 7 == 0);
    server.mapRefreshed();

    constexpr int kPerClient = 2000;
    qint64 requests = 0;
    qint64 worstGap = 0;
    double seconds = 0;
    for (auto _ : state) {
        std::atomic<int> done{0};
        std::atomic<int> failed{0};
        QEventLoop loop;
        StallProbe probe;
        QElapsedTimer t;
        t.start();
        std::vector<std::thread> threads;
        for (int c = 0; c < clients; ++c)
            threads.emplace_back([&] {
                modbus_t* ctx = modbus_new_tcp("127.0.0.1", port);
                uint16_t regs[100];
                if (modbus_connect(ctx) != 0)
                    failed += kPerClient;
                else
                    for (int i = 0; i < kPerClient; ++i)
                        if (modbus_read_input_registers(ctx, (i * 100) % 1800, 100, regs) != 100)
                            ++failed;
                modbus_close(ctx);
                modbus_free(ctx);
                if (++done == clients)
                    QMetaObject::invokeMethod(&loop, "quit", Qt::QueuedConnection);
            });
        loop.exec();
        seconds += t.elapsed() / 1000.0;
        for (auto& th : threads)
            th.join();
        if (failed > 0) {
            state.SkipWithError("requests failed");
            return;
        }
        requests += qint64(clients) * kPerClient;
        worstGap = qMax(worstGap, probe.longestGapMs());
    }
    state.counters["clients"] = clients;
    state.counters["requests_per_s"] = double(requests) / seconds;
    // The probe's timer ticks every 20 ms: what lies beyond that is the loop held.
    state.counters["stall_ms"] = double(qMax<qint64>(0, worstGap - 20));
}

} // namespace

BENCHMARK(BM_FleetTick_Steady)->Arg(1000)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_FleetTick_FullRefresh)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_ModbusRead100)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(3)->UseRealTime();
