// Outbox: a 30-day backlog (8,640 readings of 100 channels) drained into a MariaDB server, with the
// longest event-loop stall meanwhile; and one healthy 5-minute upload through the outbox against the
// direct upload (connect, listing, insert) on the same link, in turns.
#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "exchange/exchange_text.h"
#include "exchange/outbox.h"
#include "exchange/outbox_rules.h"
#include "exchange/server_link.h"
#include "exchange_peers.h"
#include "form_fixture.h"

namespace {
constexpr int kChannels = 100;

struct Plant {
    Plant()
    {
        server.applyTo(f.settings);
        QStringList rows;
        for (int i = 1; i <= kChannels; ++i) {
            rows << QStringLiteral("(%1, 1, 'C%1', %2)").arg(i).arg(i * 1.5);
            columns << QStringLiteral("%1_1_C%1").arg(i);
        }
        f.db.exec(QStringLiteral("INSERT INTO main (number, slot, name, value) VALUES ") + rows.join(','));
        server.db.exec(exchange::createReadingsTable(QStringLiteral("CTP5"), columns));
        f.make();
        form().ZConNiz->connect();
        form().ObjectName = QStringLiteral("CTP5");
    }
    TForm1& form() { return *f.form; }
    void settle()
    {
        while (!form().ZConServ->idle() || form().outbox->sending())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    }
    ServerDatabase server;
    FormFixture f;
    QStringList columns;
};

// The machine's own share of a stall: a thread that only sleeps 20 ms at a time and notes how late it
// wakes, run alongside the window's probe so the load of other processes shows as its own figure.
class IdleReference {
public:
    IdleReference()
        : thread_([this] {
              QElapsedTimer clock;
              clock.start();
              qint64 last = 0;
              while (!stop_) {
                  std::this_thread::sleep_for(std::chrono::milliseconds(20));
                  const qint64 now = clock.elapsed();
                  longest_ = qMax(longest_.load(), now - last);
                  last = now;
              }
          })
    {
    }
    ~IdleReference()
    {
        stop_ = true;
        thread_.join();
    }
    qint64 longestGapMs() const { return longest_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<qint64> longest_{0};
    std::thread thread_;
};

void BM_OutboxDrain30Days(benchmark::State& state)
{
    const int readings = int(state.range(0));
    for (auto _ : state) {
        state.PauseTiming();
        Plant p;
        QList<std::optional<double>> values;
        for (int i = 0; i < kChannels; ++i)
            values << 20.0 + i;
        const QString reading = dbconv::quoteText(outbox::encode(p.columns, values));
        p.form().outbox->store(p.columns, values); // makes the table
        p.f.db.exec("DELETE FROM outbox");
        const QDateTime start(QDate(2024, 5, 1), QTime(0, 0));
        for (int at = 0; at < readings; at += 500) {
            QStringList rows;
            for (int i = at; i < qMin(readings, at + 500); ++i)
                rows << QStringLiteral("('%1', %2)").arg(outbox::timeText(start.addSecs(300 * i)), reading);
            p.f.db.exec(QStringLiteral("INSERT INTO outbox (datesend, reading) VALUES ") + rows.join(','));
        }
        StallProbe stall;
        IdleReference reference;
        QElapsedTimer clock;
        state.ResumeTiming();
        clock.start();
        p.form().outbox->send(QStringLiteral("CTP5"), p.columns, false, true);
        p.settle();
        const double seconds = clock.elapsed() / 1000.0;
        state.PauseTiming();
        const int arrived = p.server.db.scalar("SELECT COUNT(*) FROM CTP5").toInt();
        if (arrived != readings)
            state.SkipWithError("not every reading arrived");
        state.counters["readings_per_s"] = readings / seconds;
        state.counters["stall_ms"] = double(stall.longestGapMs());
        state.counters["idle_ref_stall_ms"] = double(reference.longestGapMs());
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OutboxDrain30Days)->Arg(8640)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// Today's upload without the queue: channels read here, connect, listing and insert on the link.
void directUpload(Plant& p)
{
    QStringList columns;
    QVariantList values;
    DbQuery local(*p.form().ZConNiz);
    local.open(QString::fromUtf8(exchange::kReadingsLocalSql));
    for (local.first(); !local.eof(); local.next()) {
        columns << exchange::fitColumnName(exchange::channelColumnName(local.asString("number"), local.asString("slot"), local.asString("name")));
        values << local.asFloat("value");
    }
    p.form().ZConServ->post([columns, values](ServerLink::Work& w) {
        w.session.connect();
        auto literal = [&w](const QString& t) { return w.session.literal(t); };
        if (w.session.firstValue(exchange::showTablesLike(QStringLiteral("CTP5"), literal)).value_or(QString()) == QStringLiteral("CTP5"))
            w.session.execBound(exchange::insertReadingsBound(QStringLiteral("CTP5"), columns), values);
    });
    p.settle();
}

// The two uploads in turns on one panel, so the machine's mood weighs on both alike.
void BM_HealthyUpload(benchmark::State& state)
{
    Plant p;
    int tick = 0;
    const QDateTime start(QDate(2024, 5, 1), QTime(0, 0));
    p.form().panelClock = [&] { return start.addSecs(300 * tick); };
    qint64 viaOutboxNs = 0;
    qint64 directNs = 0;
    QElapsedTimer clock;
    for (auto _ : state) {
        ++tick;
        clock.start();
        p.form().btnSayParamsClick();
        p.settle();
        viaOutboxNs += clock.nsecsElapsed();
        clock.start();
        directUpload(p);
        directNs += clock.nsecsElapsed();
    }
    if (!p.form().logLines().isEmpty())
        state.SkipWithError(qPrintable(p.form().logLines().join('\n')));
    const double n = double(state.iterations());
    state.counters["outbox_ms"] = viaOutboxNs / n / 1e6;
    state.counters["direct_ms"] = directNs / n / 1e6;
    state.counters["ratio"] = directNs > 0 ? double(viaOutboxNs) / double(directNs) : 0.0;
}
BENCHMARK(BM_HealthyUpload)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(6.0);
} // namespace

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
