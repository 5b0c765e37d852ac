#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The store-and-forward queue's rules, apart from any database: how a reading is kept, which
// columns the server's table must gain, which refusals set a reading aside.
namespace outbox {

// One reading as queued: its own time, its channel columns and raw values in step.
struct Reading {
    qint64 id = 0;
    QDateTime made;
    QStringList columns;
    QList<std::optional<double>> values;
    bool maybeHeld = false; // a send of it may have begun before: the server may already hold it
};

// The reading's columns and values as one text (a JSON array of [column, value] pairs, null for no value).
QString encode(const QStringList& columns, const QList<std::optional<double>>& values);
// False when the text is not such an array.
bool decode(const QString& text, QStringList& columns, QList<std::optional<double>>& values);

// Columns the readings name that the server's table lacks, in first-seen order; the server compares
// column names without regard to case.
QStringList missingColumns(const QStringList& serverColumns, const QList<Reading>& readings);
QString addColumn(const QString& table, const QString& column);
// The server already holds this reading: a row of its time with each of its values (NULL where it has
// none); one row at most. A reading of the same second with other values is another reading.
QString heldAt(const QString& table, const Reading& reading);

// A refusal that concerns the reading's own values (it is set aside); any other refusal concerns the
// table, the rights or the link and is tried again later.
bool refusesReading(unsigned int serverCode);
// The server's table lacks a column it was thought to have: its columns are read again.
bool columnsChanged(unsigned int serverCode);

// "2024-05-01 12:00:00", the server's datetime text.
QString timeText(const QDateTime& t);

} // namespace outbox
