#pragma once

#include <QDateTime>
#include <QList>
#include <QVariant>

#include <optional>

// What the local archive stores and when: one row per channel and minute, coarser min–max rows for long
// ranges, retention. No database, no widgets.
//
// Times are "wall seconds": the local date and time as the DATETIME columns hold them, counted in seconds
// without any time-zone arithmetic, so the panel and the database always agree on a minute's key.
namespace archive {

constexpr qint64 kMinute = 60;
constexpr qint64 kDay = 86400;
// Neighbouring points further apart than this are drawn apart: the channel had no fresh value between them.
constexpr qint64 kGapSeconds = 120;

qint64 wallSeconds(const QDateTime& t);
QDateTime fromWallSeconds(qint64 s);
// The text MariaDB reads as that DATETIME.
QString sqlDateTime(qint64 wall);
qint64 floorTo(qint64 wall, qint64 step);

// The minute a tick at `now` archives: a timer firing a moment early still stamps the coming minute.
qint64 archiveMinute(const QDateTime& now);
// Milliseconds from `now` to the start of the minute after `minute` (at least 1).
int msUntilMinuteAfter(const QDateTime& now, qint64 minute);

// One channel as the minute's query found it.
struct Reading {
    QVariant id;                  // main.id; NULL keeps the channel out
    std::optional<double> value;  // the evaluated value, none when the channel shows no number
    QDateTime stamp;              // main.datetime; invalid when NULL
};
struct Row {
    qint64 id = 0;
    double value = 0;
    bool operator==(const Row& o) const { return id == o.id && value == o.value; }
};
struct MinuteRows {
    QList<Row> rows;
    QList<qint64> duplicateIds; // ids met more than once: only the first such channel is archived
};
// The rows of one minute: channels with an id, a finite number and a value that is not stale at `now`
// (the alarm pass's limit), each id once.
MinuteRows minuteRows(const QList<Reading>& readings, const QDateTime& now);

// Min–max levels: 0 is the minute rows themselves, each further level summarises the one below it over a
// longer period. Every period divides a day, so buckets start at local midnight.
constexpr int kLevels = 4;
qint64 levelPeriod(int level); // 60, 300, 1800, 10800 s
// The coarsest level whose rows are still no wider than `maxBucket` seconds (so a screen column holds at
// most about one of them); 0 when even minutes are too coarse.
int levelFor(qint64 maxBucket);

// Everything before this wall second goes: `days` whole days before the minute of `now`.
qint64 retentionCutoff(const QDateTime& now, int days);

// How many rows the next delete or summary step may take so that one statement stays near `targetMs`.
int nextBatch(int batch, qint64 elapsedMs, int targetMs, int minBatch, int maxBatch);

} // namespace archive
