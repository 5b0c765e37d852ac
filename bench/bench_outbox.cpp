// Outbox: a 30-day backlog (8,640 readings of 100 channels) drained into a MariaDB server, with the
// longest event-loop stall meanwhile; one healthy 5-minute upload through the outbox against the
// direct upload (connect, listing, insert) on the same link, in turns; the catch-up after a restart
// of 8,640 kept readings against a central table of 1,000,000 rows (goal ≥ 100 readings/s); and the
// window's longest stall while the central server is hostile (goal ≤ 100 ms).
#include <QApplication>
#include <QElapsedTimer>

#include <benchmark/benchmark.h>

#include <atomic>
#include <thread>

#include "db/panel_schema.h"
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
                rows << QStringLiteral("('%1', %2, 0, %3)").arg(outbox::timeText(start.addSecs(300 * i)), reading).arg(i * 300);
            p.f.db.exec(QStringLiteral("INSERT INTO outbox (datesend, reading, begun, queue_s) VALUES ") + rows.join(','));
        }
        StallProbe stall;
        IdleReference reference;
        QElapsedTimer clock;
        state.ResumeTiming();
        clock.start();
        p.form().outbox->send(QStringLiteral("CTP5"), p.columns, false, true);
        p.settle();
        const double seconds = clock.elapsed() / 1000.0;
        const qint64 stallMs = stall.longestGapMs();
        state.PauseTiming();
        const int arrived = p.server.db.scalar("SELECT COUNT(*) FROM CTP5").toInt();
        if (arrived != readings) {
            state.SkipWithError("not every reading arrived");
            break;
        }
        state.counters["readings_per_s"] = readings / seconds;
        state.counters["stall_ms"] = double(stallMs);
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

// A central table of 1,000,000 readings of 20 channels (one every 5 minutes from 2020 on), made once
// for every run.
constexpr int kCentralChannels = 20;
constexpr int kCentralRows = 1000000;
struct Central {
    Central()
    {
        for (int i = 1; i <= kCentralChannels; ++i)
            columns << QStringLiteral("%1_1_C%1").arg(i);
        server.db.exec(exchange::createReadingsTable(QStringLiteral("CTP5"), columns));
        QStringList values;
        for (int i = 1; i <= kCentralChannels; ++i)
            values << QStringLiteral("seq * 0.25 + %1").arg(i);
        QStringList names;
        for (const QString& c : columns)
            names << exchange::quoteIdent(c);
        for (int from = 1; from <= kCentralRows; from += 100000)
            server.db.exec(QStringLiteral("INSERT INTO CTP5 (datesend, %1) SELECT '2020-01-01 00:00:00' + INTERVAL seq * 5 MINUTE, %2 "
                                          "FROM seq_%3_to_%4")
                               .arg(names.join(','), values.join(','))
                               .arg(from)
                               .arg(from + 99999));
    }
    ServerDatabase server;
    QStringList columns;
};
Central* central = nullptr;

// 8,640 readings kept before a restart; the first `begun` of them had their send begun (half of those
// reached the server before the answer was lost). The panel starts afresh and sends them all.
void BM_OutboxCatchUpAfterRestart(benchmark::State& state)
{
    const int readings = 8640;
    const int begun = int(state.range(0));
    if (!central)
        central = new Central;
    const QString table = QStringLiteral("CTP5");
    for (auto _ : state) {
        state.PauseTiming();
        FormFixture f;
        central->server.applyTo(f.settings);
        QStringList rows;
        for (int i = 1; i <= kCentralChannels; ++i)
            rows << QStringLiteral("(%1, 1, 'C%1', %2)").arg(i).arg(i * 1.5);
        f.db.exec(QStringLiteral("INSERT INTO main (number, slot, name, value) VALUES ") + rows.join(','));
        central->server.db.exec(QStringLiteral("DELETE FROM CTP5 WHERE id > %1").arg(kCentralRows));
        // The index the panel's first send after the upgrade added (that one statement is timed on its own).
        if (central->server.db.scalar("SELECT COUNT(*) FROM information_schema.statistics WHERE table_schema = DATABASE() AND "
                                      "table_name = 'CTP5' AND index_name = 'datesend_idx'").toInt() > 0)
            central->server.db.exec("ALTER TABLE CTP5 DROP INDEX datesend_idx");
        QElapsedTimer index;
        index.start();
        central->server.db.exec(outbox::addTimeIndex(table));
        state.counters["index_add_ms"] = double(index.elapsed());
        f.make();
        TForm1& form = *f.form;
        form.ZConNiz->connect();
        form.ObjectName = table;
        QString schemaError;
        if (!panelschema::ensure(form.ZConNiz->database(), &schemaError)) {
            state.SkipWithError(qPrintable(schemaError));
            break;
        }
        const QDateTime start(QDate(2024, 5, 1), QTime(0, 0));
        QStringList held;
        for (int at = 0; at < readings; at += 500) {
            QStringList kept;
            for (int i = at; i < qMin(readings, at + 500); ++i) {
                QList<std::optional<double>> values;
                for (int c = 0; c < kCentralChannels; ++c)
                    values << 1000.0 + i + c / 8.0;
                const QString t = outbox::timeText(start.addSecs(300 * i));
                kept << QStringLiteral("('%1', %2, %3, %4)")
                            .arg(t, dbconv::quoteText(outbox::encode(central->columns, values)))
                            .arg(i < begun ? 1 : 0)
                            .arg(start.toSecsSinceEpoch() + 300 * i);
                if (i < begun / 2) {
                    QStringList v;
                    for (const auto& x : values)
                        v << QString::number(*x, 'g', 17);
                    held << QStringLiteral("('%1', %2)").arg(t, v.join(','));
                }
            }
            f.db.exec(QStringLiteral("INSERT INTO outbox (datesend, reading, begun, queue_s) VALUES ") + kept.join(','));
        }
        QStringList names;
        for (const QString& c : central->columns)
            names << exchange::quoteIdent(c);
        for (int at = 0; at < held.size(); at += 500)
            central->server.db.exec(QStringLiteral("INSERT INTO CTP5 (datesend, %1) VALUES ").arg(names.join(',')) +
                                    held.mid(at, 500).join(','));
        StallProbe stall;
        IdleReference reference;
        QElapsedTimer clock;
        state.ResumeTiming();
        clock.start();
        form.outbox->send(table, central->columns, false, true);
        while (!form.ZConServ->idle() || form.outbox->sending())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        const double seconds = clock.elapsed() / 1000.0;
        const qint64 stallMs = stall.longestGapMs();
        const qint64 machineMs = reference.longestGapMs();
        state.PauseTiming();
        const int arrived = central->server.db.scalar(QStringLiteral("SELECT COUNT(*) FROM CTP5 WHERE id > %1").arg(kCentralRows)).toInt();
        if (arrived != readings || !form.logLines().filter(QStringLiteral("[ERR]")).isEmpty()) { // those held are not sent twice
            state.SkipWithError(qPrintable(QStringLiteral("%1 rows arrived; %2").arg(arrived).arg(form.logLines().join('\n'))));
            break;
        }
        // One reading looked for without the index, as every reading was before: a scan of the whole table.
        central->server.db.exec("ALTER TABLE CTP5 DROP INDEX datesend_idx");
        QElapsedTimer scan;
        scan.start();
        central->server.db.scalar(QStringLiteral("SELECT 1 FROM CTP5 WHERE datesend = '2024-05-01 00:00:00' AND `1_1_C1` = 1 LIMIT 1"));
        state.counters["scan_lookup_ms"] = double(scan.elapsed());
        state.counters["readings_per_s"] = readings / seconds;
        state.counters["stall_ms"] = double(stallMs);
        state.counters["idle_ref_stall_ms"] = double(machineMs);
        state.ResumeTiming();
    }
}
BENCHMARK(BM_OutboxCatchUpAfterRestart)->ArgName("begun")->Arg(100)->Arg(8640)->Iterations(1)->Unit(benchmark::kMillisecond)->UseRealTime();

// The window's longest stall from the click "Передать показания" to the outcome while the central server
// answers a byte at a time or sends rows without end (the second click of a run, the first having made
// sure of the panel's tables), beside the machine's own (goal ≤ 100 ms).
void BM_HostileServerStall(benchmark::State& state)
{
    const QString mode = state.range(0) == 0 ? QStringLiteral("mysql-drip") : QStringLiteral("mysql-rows");
    qint64 longest = 0;
    qint64 machine = 0;
    for (auto _ : state) {
        state.PauseTiming();
        FaultPeer hostile({mode});
        FormFixture f;
        hostile.applyTo(f.settings);
        TForm1& form = f.make();
        form.ZConNiz->connect();
        form.ObjectName = QStringLiteral("CTP5");
        f.db.exec("INSERT INTO main (number, slot, name, value) VALUES (4, 3, 'T1', 21.5), (5, 3, 'T2', -3)");
        // The first upload of a run makes sure of the panel's tables: the steady outage is measured.
        form.btnSayParamsClick();
        while (!form.ZConServ->idle() || form.outbox->sending())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        StallProbe stall;
        IdleReference reference;
        state.ResumeTiming();
        form.btnSayParamsClick();
        while (!form.ZConServ->idle() || form.outbox->sending())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        state.PauseTiming();
        longest = qMax(longest, stall.longestGapMs());
        machine = qMax(machine, reference.longestGapMs());
        state.ResumeTiming();
    }
    state.SetLabel(mode.toStdString());
    state.counters["stall_ms"] = double(longest);
    state.counters["idle_ref_stall_ms"] = double(machine);
}
BENCHMARK(BM_HostileServerStall)->Arg(0)->Arg(1)->Iterations(3)->Unit(benchmark::kMillisecond)->UseRealTime();
} // namespace
