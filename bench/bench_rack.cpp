// Rack messages: one 16-slot × 8-channel message decoded and stored, against the mariadb client running
// the same 128 updates in one transaction; and decoding alone.
#include <QApplication>
#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryFile>

#include <benchmark/benchmark.h>

#include "devices/rack_codec.h"
#include "devices/rack_store.h"
#include "fieldsim/rack.h"
#include "form_fixture.h"

namespace {
constexpr int kSlots = 16;
constexpr int kChannels = 8;
constexpr int kWidth = 6;

QByteArray message(qint64 n)
{
    fieldsim::RackDevice::Options o;
    o.layout.clear();
    for (int s = 1; s <= kSlots; ++s)
        o.layout.append({s, kChannels, kWidth});
    fieldsim::RackDevice dev(o);
    for (qint64 i = 0; i < n; ++i)
        dev.nextMessage();
    return dev.nextMessage();
}

void fillRack(TestDatabase& db)
{
    db.exec(QStringLiteral("INSERT INTO device_type (device, count, dlina) VALUES ('AI8', %1, %2)").arg(kChannels).arg(kWidth));
    QStringList slots_, rows;
    for (int s = 1; s <= kSlots; ++s) {
        slots_ << QStringLiteral("(%1, 'AI8')").arg(s);
        for (int k = 1; k <= kChannels; ++k)
            rows << QStringLiteral("(%1, %2)").arg(s).arg(k);
    }
    db.exec(QStringLiteral("INSERT INTO corzina (num, dev) VALUES ") + slots_.join(','));
    db.exec(QStringLiteral("INSERT INTO main (slot, number) VALUES ") + rows.join(','));
}

// The same 128 updates as the panel makes for a message, as SQL text in one transaction.
QByteArray clientTransaction(const QByteArray& msg)
{
    const QString cleaned = rack::withoutCarriageReturns(QString::fromLatin1(msg));
    const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    QByteArray sql = "START TRANSACTION;\n";
    for (int s = 1; s <= kSlots; ++s) {
        const QStringList fields = *rack::cutFields(rack::slotPayload(cleaned, QString::number(s)), kWidth, kChannels);
        for (int k = 0; k < kChannels; ++k)
            sql += QStringLiteral("UPDATE main SET main.value=%1,main.datetime='%2' WHERE main.slot=%3 and main.number=%4;\n")
                       .arg(fields[k].trimmed(), now)
                       .arg(s)
                       .arg(k + 1)
                       .toLatin1();
    }
    return sql + "COMMIT;\n";
}

// The same 128 updates as one multi-row statement: the floor of storing a message.
QByteArray clientStatement(const QByteArray& msg)
{
    const QString cleaned = rack::withoutCarriageReturns(QString::fromLatin1(msg));
    const QByteArray now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toLatin1();
    QVector<RackStore::Update> batch;
    for (int s = 1; s <= kSlots; ++s) {
        const QStringList fields = *rack::cutFields(rack::slotPayload(cleaned, QString::number(s)), kWidth, kChannels);
        for (int k = 0; k < kChannels; ++k)
            batch.append({s, k + 1, *rack::readField(fields[k]), now});
    }
    return RackStore::updateSql(batch) + ";\n";
}

// Messages with drifting values, so that every update really changes its row.
QList<QByteArray> messages(int n)
{
    QList<QByteArray> out;
    for (int i = 0; i < n; ++i)
        out << message(i);
    return out;
}

// Wall time of one mariadb client process running a script.
double clientSeconds(const TestDatabase& db, const QString& scriptFile)
{
    QProcess p;
    p.setStandardInputFile(scriptFile);
    QElapsedTimer t;
    t.start();
    p.start(QStringLiteral("mariadb"), {QStringLiteral("--no-defaults"), QStringLiteral("--socket=") + TestDatabase::socket(),
                                         QStringLiteral("-u") + TestDatabase::user(),
                                         QStringLiteral("-p") + TestDatabase::password(), db.name()});
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        return -1;
    return double(t.nsecsElapsed()) / 1e9;
}

constexpr int kPerProcess = 20; // transactions per client process, so its start-up hardly counts

// The client's time for one 128-update transaction: (one process running kPerProcess of them, minus one
// process doing nothing) / kPerProcess.
struct ClientReference {
    explicit ClientReference(const TestDatabase& db, QByteArray (*script)(const QByteArray&) = clientTransaction) : db_(db)
    {
        work_.open();
        for (const QByteArray& m : messages(kPerProcess))
            work_.write(script(m));
        work_.flush();
        empty_.open();
        empty_.write("SELECT 1;\n");
        empty_.flush();
    }
    double perTransaction()
    {
        const double w = clientSeconds(db_, work_.fileName());
        const double e = clientSeconds(db_, empty_.fileName());
        if (w < 0 || e < 0)
            return -1;
        return qMax(0.0, w - e) / kPerProcess;
    }
    const TestDatabase& db_;
    QTemporaryFile work_;
    QTemporaryFile empty_;
};

struct PanelRig {
    PanelRig()
    {
        fillRack(f.db);
        TForm1& form = f.make();
        form.ZConNiz->connect();
        form.ZTcorzina->open();
        for (const QByteArray& m : messages(kPerProcess))
            texts << QString::fromLatin1(m);
    }
    bool allStored()
    {
        return f.db.scalar(QStringLiteral("SELECT COUNT(*) FROM main WHERE datetime IS NOT NULL")).toInt() == kSlots * kChannels;
    }
    FormFixture f;
    QStringList texts;
};
} // namespace

// The panel: Zapis on a message of 16 slots × 8 channels into a real MariaDB (decode + 16 counts + 128 updates).
static void BM_RackStoreMessage(benchmark::State& state)
{
    PanelRig rig;
    qsizetype i = 0;
    for (auto _ : state)
        rig.f.form->Zapis(rig.texts[i++ % rig.texts.size()]);
    if (!rig.allStored())
        state.SkipWithError("not every channel was stored");
}
BENCHMARK(BM_RackStoreMessage)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The reference alone: the mariadb client's time for the same 128 updates in one transaction.
static void BM_RackMariadbClient128(benchmark::State& state)
{
    FormFixture f;
    fillRack(f.db);
    ClientReference client(f.db);
    for (auto _ : state) {
        const double s = client.perTransaction();
        if (s < 0) {
            state.SkipWithError("mariadb client failed");
            return;
        }
        state.SetIterationTime(s);
    }
}
BENCHMARK(BM_RackMariadbClient128)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(10);

// Both in turns on the same server, so a busy machine weighs on both alike; ratio = panel / client (goal ≤ 1.5).
static void BM_RackStoreVsClient(benchmark::State& state)
{
    PanelRig rig;
    ClientReference client(rig.f.db);
    double panel = 0;
    double reference = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        for (const QString& text : rig.texts)
            rig.f.form->Zapis(text);
        panel += double(t.nsecsElapsed()) / 1e9 / rig.texts.size();
        const double c = client.perTransaction();
        if (c < 0) {
            state.SkipWithError("mariadb client failed");
            return;
        }
        reference += c;
    }
    if (!rig.allStored())
        state.SkipWithError("not every channel was stored");
    state.counters["panel_ms"] = 1000 * panel / double(state.iterations());
    state.counters["client_ms"] = 1000 * reference / double(state.iterations());
    state.counters["ratio"] = reference > 0 ? panel / reference : 0;
}
BENCHMARK(BM_RackStoreVsClient)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// The floor: the mariadb client running the same 128 updates as one multi-row statement, and the panel
// and the 128 single updates against it, in turns; ratio = panel / floor (goal ≤ 2).
static void BM_RackStoreVsFloor(benchmark::State& state)
{
    PanelRig rig;
    ClientReference single(rig.f.db);
    ClientReference floor(rig.f.db, clientStatement);
    double panel = 0, singles = 0, multi = 0;
    for (auto _ : state) {
        QElapsedTimer t;
        t.start();
        for (const QString& text : rig.texts)
            rig.f.form->Zapis(text);
        panel += double(t.nsecsElapsed()) / 1e9 / rig.texts.size();
        const double m = floor.perTransaction();
        const double s = single.perTransaction();
        if (m < 0 || s < 0) {
            state.SkipWithError("mariadb client failed");
            return;
        }
        multi += m;
        singles += s;
    }
    if (!rig.allStored())
        state.SkipWithError("not every channel was stored");
    const double n = double(state.iterations());
    state.counters["panel_ms"] = 1000 * panel / n;
    state.counters["floor_ms"] = 1000 * multi / n;
    state.counters["client_128_ms"] = 1000 * singles / n;
    state.counters["ratio_to_floor"] = multi > 0 ? panel / multi : 0;
    state.counters["client_128_over_floor"] = multi > 0 ? singles / multi : 0;
}
BENCHMARK(BM_RackStoreVsFloor)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);

// Decoding alone: frame search, field cutting and number reading of one message; items = messages.
static void BM_RackDecodeMessage(benchmark::State& state)
{
    const QString text = QString::fromLatin1(message(0));
    double sum = 0;
    for (auto _ : state) {
        const QString cleaned = rack::withoutCarriageReturns(text);
        for (int s = 1; s <= kSlots; ++s) {
            const std::optional<QStringList> fields = rack::cutFields(rack::slotPayload(cleaned, QString::number(s)), kWidth, kChannels);
            for (const QString& field : *fields)
                sum += *rack::readField(field);
        }
        benchmark::DoNotOptimize(sum);
    }
    state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_RackDecodeMessage);
