#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The store-and-forward queue's rules, apart from any database: how a reading is kept, which
// columns the server's table must gain, which refusals set a reading or a column aside, and how
// far the queue may grow.
namespace outbox {

// One reading as queued: its own time, its channel columns and raw values in step.
struct Reading {
    qint64 id = 0;
    QDateTime made;
    QStringList columns;
    QList<std::optional<double>> values;
    bool maybeHeld = false; // a send of it may have begun before: the server may already hold it
};

// The server table's columns as the panel knows them: names in the server's order, types by lower-case name.
struct ServerTable {
    QStringList columns;
    QHash<QString, QString> types;
    bool has(const QString& column) const { return types.contains(column.toLower()); }
    void add(const QString& column, const QString& type);
    void clear();
};

// The reading's columns and values as one text (a JSON array of [column, value] pairs, null for no value).
QString encode(const QStringList& columns, const QList<std::optional<double>>& values);
// False when the text is not such an array.
bool decode(const QString& text, QStringList& columns, QList<std::optional<double>>& values);

// Columns the readings name that the server's table lacks, in first-seen order; the server compares
// column names without regard to case.
QStringList missingColumns(const QStringList& serverColumns, const QList<Reading>& readings);
QString addColumn(const QString& table, const QString& column);
// The reading cut to the columns `keep` accepts; the rest go to `rest` (columns and values in step).
Reading split(const Reading& reading, const std::function<bool(const QString&)>& keep, Reading* rest);

// The server already holds this reading: a row of its time with each of its values as the column
// stores it (NULL where it has none); one row at most. A reading of the same second with other
// values is another reading. `types` are the columns' own types (SHOW COLUMNS) by lower-case name.
QString heldAt(const QString& table, const Reading& reading, const QHash<QString, QString>& types = {});
// The condition "this column holds `value` as a column of `type` stores it": DOUBLE exactly, FLOAT at
// single precision, DECIMAL(M,D) as the server converts to it, integers rounded, a fixed number of
// decimals within half its last place. Any other type compares as DOUBLE.
QString storedEquals(const QString& quotedColumn, const QString& type, std::optional<double> value);

// Whether the object's table has an index led by `datesend`, from its SHOW INDEX rows; and the one the panel adds.
bool hasTimeIndex(const QList<QStringList>& showIndexRows);
QString addTimeIndex(const QString& table);

// A refusal that concerns the reading's own values (it is set aside); any other refusal concerns the
// table, the rights or the link and is tried again later.
bool refusesReading(unsigned int serverCode);
// The server's table lacks a column it was thought to have: its columns are read again.
bool columnsChanged(unsigned int serverCode);
// A column the server will not add (a name it refuses, no right to alter the table…): that column's
// values are set aside and the rest goes. False for what concerns the table or the moment (table
// gone, locks, a read-only server): the batch is tried again later.
bool refusesColumn(unsigned int serverCode);
// Someone else added the column meanwhile.
bool columnExists(unsigned int serverCode);

// "2024-05-01 12:00:00", the server's datetime text.
QString timeText(const QDateTime& t);

// ---- how far the queue may grow
constexpr int kReadingsPerDay = 24 * 12;
// At most this many readings are kept (waiting or set aside).
qint64 maxReadings(int keepDays);
// The queue's own clock for a reading kept now, in seconds: the last reading's plus the time that
// passed since, measured on the monotonic clock while the panel runs (`monotonicGapS`), else
// (first reading of a run) by the wall clock, never backwards. A clock stepped forward or back
// while the panel runs ages nothing; an empty queue starts from the wall clock.
qint64 queueClock(std::optional<qint64> lastQueueS, std::optional<qint64> monotonicGapS, const QDateTime& lastMade,
                  const QDateTime& now);

} // namespace outbox
