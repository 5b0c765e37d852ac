#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

// The texts of the server exchange: column names, value texts, SQL statements, transfer paths.
// Names reach SQL only as quoted identifiers, texts only as escaped literals.
namespace exchange {

// Column of a channel on the server: number, "_", slot, "_", name (texts as read, NULL empty).
QString channelColumnName(const QString& number, const QString& slot, const QString& name);
// Raw value as sent: general number format, at most 15 significant digits, "." always; NULL is empty.
QString valueText(std::optional<double> value);

QString quoteIdent(const QString& name);
QString quoteText(const QString& text);

// The existence test: "show tables like" with the name as a literal pattern (wildcards escaped),
// and the heading of the listing's one column, which the server builds from that pattern.
QString showTablesLike(const QString& table);
QString listingField(const QString& database, const QString& table);
// The same listing with the pattern quoted by `literal` (the connection's own escaping).
QString showTablesLike(const QString& table, const std::function<QString(const QString&)>& literal);
QString likePattern(const QString& name);

// Why the server cannot take this channel name as part of a column name (it refuses a name ending in a
// blank, tab or line break, holding NUL, or holding a character beyond the Basic Multilingual Plane);
// empty when it can. Length is not a fault: a long name is fitted (fitColumnName).
QString columnNameFault(const QString& name);
// A name for a message: control characters shown as \r, \n, \t, \0 or \xNN, so the line shows them.
QString visibleName(const QString& name);

// The server's limit on a column name, in characters.
constexpr int kMaxColumnName = 64;
// A channel column name as the server can hold it: unchanged when it fits; else cut, with "_" and
// 8 hex digits of the whole name's SHA-1 appended, so two long names stay apart and each always
// gives the same column.
QString fitColumnName(const QString& name);

// ---- readings upload
extern const char* const kReadingsLocalSql;
QString createReadingsTable(const QString& objectName, const QStringList& columns);
// values: one per column; a missing value (NULL) is written as SQL NULL.
QString insertReadings(const QString& objectName, const QStringList& columns,
                       const QList<std::optional<double>>& values);
// The same insert with one "?" per value; `datesend` is NOW() or, with `ownTime`, one more "?" first.
QString insertReadingsBound(const QString& objectName, const QStringList& columns, bool ownTime = false);

// ---- master table
extern const char* const kMasterLocalSql;
QString masterTableName(const QString& objectName);
// One channel: name, top, left, height, width, fontsize, type, color0, color1, formula.
struct MasterRecord {
    QString name;
    QString top, left, height, width, fontsize, type, color0, color1, formula;
};
// A field of the master record: an empty text becomes "0".
QString masterField(const QString& text);
QString createMasterTable(const QString& masterName);
QString selectSettings(const QString& objectName);
QString insertSettings(const QString& objectName);
QString insertMaster(const QString& masterName, const MasterRecord& r);
QString updateMaster(const QString& masterName, const MasterRecord& r);
// The same statements with "?" for every value, and the values in placeholder order.
QString selectSettings(const QString& objectName, const std::function<QString(const QString&)>& literal);
QString insertSettingsBound();
QString insertMasterBound(const QString& masterName);
QStringList insertMasterValues(const MasterRecord& r);
QString updateMasterBound(const QString& masterName);
QStringList updateMasterValues(const MasterRecord& r);
// Widths of the master table's text columns.
constexpr int kMasterNameWidth = 30;
constexpr int kMasterFormulaWidth = 120;
// Cuts name and formula to their columns; gives the names of the fields it cut.
QStringList fitMasterRecord(MasterRecord& r);

// ---- file transfers
// A name fit for a remote file: not empty, no "/" or "\", not "." or "..", no control characters.
bool isPlainFileName(const QString& name);
QString percentEncoded(const QString& text);
QString httpUrl(const QString& host, int port, const QString& path);
QString dbArchivePath(const QString& objectName);   // "/niz/<name>.zip", the name percent-encoded
QString picturePath(const QString& objectName);     // "/images/<name>.jpg", the name percent-encoded
QString vncPath(int osIndex);                       // empty for no valid choice
QString programBuildPath(int osIndex);              // empty for no valid choice
// Remote path of an upload: kind 1 the scheme picture, kind 0 the database archive; empty when the
// name is not a plain file name.
QString uploadPath(int kind, const QString& objectName);
// ftp:// URL of an absolute remote path (the leading "/" kept as "%2F").
QString ftpUrl(const QString& host, int port, const QString& absolutePath);
// Entry name in the archive: the path without its leading "/".
QString zipEntryName(const QString& path);

// Expected bytes of a GET from the HEAD's header lines (as held, without line breaks): the digits
// of the first line containing "content-length" plus the header text length (each line + 1); -1
// when no such line or no usable number.
qint64 expectedSize(const QStringList& headerLines);
// Bytes a held header line counts for: its text and one line break.
inline qint64 headerLineBytes(const QString& line) { return line.size() + 1; }

} // namespace exchange
