// The fleet's cost: the MQTT publish on the 5-second tick over 1000 named channels (steady, and a full
// refresh when every channel is due), and the Modbus server's requests per second for 100 registers from
// 1 and 10 clients with the longest event-loop stall meanwhile, against a plain libmodbus server in turns.
#include <QApplication>
#include <QEventLoop>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>
#include <modbus/modbus.h>

#include <sys/select.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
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

// `clients` threads each asking 2000 times for 100 input registers; true when every answer came. `loop` runs
// until they are done (the server under test answers on this thread's event loop).
constexpr int kPerClient = 2000;
bool askAll(int port, int clients)
{
    std::atomic<int> done{0};
    std::atomic<int> failed{0};
    QEventLoop loop;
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
    for (auto& th : threads)
        th.join();
    return failed == 0;
}

// The anchor: a plain libmodbus server on a thread of its own, one select() loop of modbus_receive and
// modbus_reply over the same number of input registers, as libmodbus's own examples serve many clients.
class PlainModbusServer {
public:
    explicit PlainModbusServer(int port) : ctx_(modbus_new_tcp("127.0.0.1", port)), map_(modbus_mapping_new(0, 0, 0, 2000))
    {
        for (int i = 0; i < 2000; ++i)
            map_->tab_input_registers[i] = uint16_t(i * 3);
        listener_ = modbus_tcp_listen(ctx_, 32);
        if (listener_ >= 0)
            thread_ = std::thread([this] { serve(); });
    }
    ~PlainModbusServer()
    {
        stop_ = true;
        if (thread_.joinable())
            thread_.join();
        if (listener_ >= 0)
            ::close(listener_);
        modbus_mapping_free(map_);
        modbus_free(ctx_);
    }
    bool listening() const { return listener_ >= 0; }

private:
    void serve()
    {
        fd_set all;
        FD_ZERO(&all);
        FD_SET(listener_, &all);
        int top = listener_;
        uint8_t query[MODBUS_TCP_MAX_ADU_LENGTH];
        while (!stop_) {
            fd_set ready = all;
            timeval wait{0, 50000};
            if (::select(top + 1, &ready, nullptr, nullptr, &wait) <= 0)
                continue;
            for (int fd = 0; fd <= top; ++fd) {
                if (!FD_ISSET(fd, &ready))
                    continue;
                if (fd == listener_) {
                    const int client = ::accept(listener_, nullptr, nullptr);
                    if (client >= 0) {
                        FD_SET(client, &all);
                        top = std::max(top, client);
                    }
                    continue;
                }
                modbus_set_socket(ctx_, fd);
                const int n = modbus_receive(ctx_, query);
                if (n > 0) {
                    modbus_reply(ctx_, query, n, map_);
                } else if (n == -1) {
                    ::close(fd);
                    FD_CLR(fd, &all);
                }
            }
        }
        for (int fd = 0; fd <= top; ++fd)
            if (fd != listener_ && FD_ISSET(fd, &all))
                ::close(fd);
    }
    modbus_t* ctx_;
    modbus_mapping_t* map_;
    int listener_ = -1;
    std::atomic<bool> stop_{false};
    std::thread thread_;
};

// Requests of 100 registers from `clients` threads against the server on this thread's event loop, and
// against the plain libmodbus server in turns (same client, same register count): ratio = ours / plain.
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
    const int plainPort = closedPort();
    PlainModbusServer plain(plainPort);
    if (!plain.listening()) {
        state.SkipWithError("no port for the plain server");
        return;
    }

    qint64 requests = 0;
    qint64 worstGap = 0;
    double seconds = 0;
    double plainSeconds = 0;
    for (auto _ : state) {
        StallProbe probe;
        QElapsedTimer t;
        t.start();
        if (!askAll(port, clients)) {
            state.SkipWithError("requests failed");
            return;
        }
        seconds += t.elapsed() / 1000.0;
        worstGap = qMax(worstGap, probe.longestGapMs());
        state.PauseTiming();
        t.restart();
        if (!askAll(plainPort, clients)) {
            state.SkipWithError("requests to the plain server failed");
            return;
        }
        plainSeconds += t.elapsed() / 1000.0;
        state.ResumeTiming();
        requests += qint64(clients) * kPerClient;
    }
    state.counters["clients"] = clients;
    state.counters["requests_per_s"] = double(requests) / seconds;
    state.counters["plain_libmodbus_requests_per_s"] = double(requests) / plainSeconds;
    state.counters["ratio_to_plain"] = plainSeconds / seconds;
    // The probe's timer ticks every 20 ms: what lies beyond that is the loop held.
    state.counters["stall_ms"] = double(qMax<qint64>(0, worstGap - 20));
}

} // namespace

BENCHMARK(BM_FleetTick_Steady)->Arg(1000)->Unit(benchmark::kMillisecond)->MinTime(2);
BENCHMARK(BM_FleetTick_FullRefresh)->Arg(1000)->Unit(benchmark::kMillisecond)->Iterations(30);
BENCHMARK(BM_ModbusRead100)->Arg(1)->Arg(10)->Unit(benchmark::kMillisecond)->Iterations(5)->UseRealTime();
