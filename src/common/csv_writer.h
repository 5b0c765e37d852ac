#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

// The one CSV form of the panel's exports (journal, trends, audit): UTF-8 with a byte-order mark,
// fields separated by ";", decimal comma, as a spreadsheet in a Russian locale opens it directly.
namespace csv {

// One field: quoted (with doubled quotes) when it holds ';', '"', a line break or leading/trailing blanks.
// A text a spreadsheet would take for a formula (first character '=', '+', '-', '@', tab or CR) gets a
// leading "'" so it is shown as text; a plain number ("-15,3", "+7", "-1e-5") stays a number.
QString field(const QString& text);
// One line of fields, ended by CR LF.
QByteArray line(const QStringList& fields);
// A number with a decimal comma, at most `decimals` digits after it, trailing zeros dropped; empty for NaN.
QString number(double v, int decimals = 3);
// Local time as "dd.MM.yyyy hh:mm:ss".
QString time(const QDateTime& t);
// "<kind>_yyyyMMdd_hhmmss.csv" for an export made at `at`.
QString fileName(const QString& kind, const QDateTime& at);

// Writes header and rows to `path` in one piece: an interrupted write leaves no half file.
// False with a reason in `error` when the folder is missing, read-only or full.
bool writeFile(const QString& path, const QStringList& header, const QList<QStringList>& rows, QString* error = nullptr);

} // namespace csv
