#include <benchmark/benchmark.h>

#include <QStringList>

#include "common/csv_writer.h"
#include "common/password_hash.h"

// What one recovery-code entry costs the window: one Argon2id check at the cost the panel writes.
static void BM_RecoveryCodeCheck(benchmark::State& state)
{
    const QString stored = pwhash::hash(QStringLiteral("654321"));
    for (auto _ : state)
        benchmark::DoNotOptimize(pwhash::verify(stored, QStringLiteral("123456")));
}
BENCHMARK(BM_RecoveryCodeCheck)->Unit(benchmark::kMillisecond)->Iterations(10);

// One export line of a 30-day trend (time and 16 readings, some negative) through the writer,
// formula guard included.
static void BM_CsvTrendLine(benchmark::State& state)
{
    QStringList fields{QStringLiteral("02.01.2026 03:04:05")};
    for (int i = 0; i < 16; ++i)
        fields << (i % 3 == 0 ? QStringLiteral("-%1,25").arg(i) : QStringLiteral("%1,5").arg(i * 7));
    for (auto _ : state)
        benchmark::DoNotOptimize(csv::line(fields));
}
BENCHMARK(BM_CsvTrendLine)->Unit(benchmark::kMicrosecond);
