// Rack messages: one 16-slot × 8-channel message decoded and stored, against the mariadb client running
// the same 128 updates in one transaction; and decoding alone.
#include <QApplication>
#include <QCheckBox>
#include <QProcess>
#include <QTemporaryFile>

#include <benchmark/benchmark.h>

#include "devices/rack_codec.h"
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

// The same 128 updates as the panel makes, as one SQL script.
QByteArray clientScript(const QByteArray& msg, bool transaction)
{
    const QString cleaned = rack::withoutCarriageReturns(QString::fromLatin1(msg));
    const QString now = QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    QByteArray sql = transaction ? "START TRANSACTION;\n" : "";
    for (int s = 1; s <= kSlots; ++s) {
        const QStringList fields = *rack::cutFields(rack::slotPayload(cleaned, QString::number(s)), kWidth, kChannels);
        for (int k = 0; k < kChannels; ++k)
            sql += QStringLiteral("UPDATE main SET main.value=%1,main.datetime='%2' WHERE main.slot=%3 and main.number=%4;\n")
                       .arg(fields[k].trimmed(), now)
                       .arg(s)
                       .arg(k + 1)
                       .toLatin1();
    }
    if (transaction)
        sql += "COMMIT;\n";
    return sql;
}

void runClient(benchmark::State& state, const QByteArray& script)
{
    FormFixture f;
    fillRack(f.db);
    QTemporaryFile file;
    if (!file.open()) {
        state.SkipWithError("no temporary file");
        return;
    }
    file.write(script);
    file.flush();
    for (auto _ : state) {
        QProcess p;
        p.setStandardInputFile(file.fileName());
        p.start(QStringLiteral("mariadb"), {QStringLiteral("--no-defaults"), QStringLiteral("--socket=") + TestDatabase::socket(),
                                             QStringLiteral("-u") + TestDatabase::user(),
                                             QStringLiteral("-p") + TestDatabase::password(), f.db.name()});
        if (!p.waitForFinished(60000) || p.exitCode() != 0) {
            state.SkipWithError("mariadb client failed");
            return;
        }
    }
}
} // namespace

// The panel: Zapis on a message of 16 slots × 8 channels into a real MariaDB (decode + 16 counts + 128 updates).
static void BM_RackStoreMessage(benchmark::State& state)
{
    FormFixture f;
    fillRack(f.db);
    TForm1& form = f.make();
    form.ZConNiz->connect();
    form.ZTcorzina->open();
    const QByteArray msg = message(0);
    const QString text = QString::fromLatin1(msg);
    for (auto _ : state)
        form.Zapis(text);
    if (f.db.scalar(QStringLiteral("SELECT COUNT(*) FROM main WHERE datetime IS NOT NULL")).toInt() != kSlots * kChannels)
        state.SkipWithError("not every channel was stored");
    state.counters["updates"] = kSlots * kChannels;
}
BENCHMARK(BM_RackStoreMessage)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// The reference: the mariadb client, one process per run, the 128 updates in one transaction.
static void BM_RackMariadbClient128(benchmark::State& state)
{
    runClient(state, clientScript(message(0), true));
}
BENCHMARK(BM_RackMariadbClient128)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

// What the client costs with no work (start, connect, quit): subtract it for the client's own SQL time.
static void BM_RackMariadbClientEmpty(benchmark::State& state)
{
    runClient(state, "SELECT 1;\n");
}
BENCHMARK(BM_RackMariadbClientEmpty)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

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

int main(int argc, char** argv)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
