/*
 * Builds the texts of an exchange with a server: SQL for the readings, settings and master tables,
 * names fitted to server columns, and paths and URLs for file transfers. Nothing here connects or
 * keeps state; callers pass the results on. Table and column names given by the caller are quoted
 * as identifiers, while values are quoted as text, passed through a caller's literal function or
 * left as ? marks. The bound master statements have partner functions that list the values in the
 * order of the marks, so each pair must change together.
 */
#include "exchange/exchange_text.h"

#include <QCryptographicHash>
#include <QUrl>

#include "common/number_text.h"
#include "db/sql_text.h"
#include "exchange/object_name_rules.h"

namespace exchange {

// Rows without a name are left out, since the name becomes part of the server column. Number, slot
// and name are the three parts channelColumnName joins.
const char* const kReadingsLocalSql =
    "SELECT `number`, `slot`, `name`, `value` from main where `name` is not null and `name` !=\"\"";
const char* const kMasterLocalSql = "SELECT * from main where `name` != \"\" and `name` is not null";

// Number 12, slot 3 and name T give 12_3_T. The prefix keeps channels of the same name in
// different places apart.
QString channelColumnName(const QString& number, const QString& slot, const QString& name)
{
    return number + QLatin1Char('_') + slot + QLatin1Char('_') + name;
}

// A missing value gives an empty string, not zero; SQL builders must turn it into NULL themselves,
// as insertReadings does.
QString valueText(std::optional<double> value)
{
    return value ? numtext::general(*value) : QString();
}

QString quoteIdent(const QString& name)
{
    return sqltext::quoteIdent(name);
}

QString quoteText(const QString& text)
{
    return sqltext::quoteText(text);
}

// "_" and "%" would match other tables' names; the server reads "\_" as a plain "_".
QString likePattern(const QString& name)
{
    QString p;
    p.reserve(name.size() + 4);
    for (const QChar c : name) {
        // The backslash is escaped as well, otherwise one already in the name would act as an
        // escape for the character after it. The name a_1 becomes a\_1.
        if (c == QLatin1Char('\\') || c == QLatin1Char('_') || c == QLatin1Char('%'))
            p += QLatin1Char('\\');
        p += c;
    }
    return p;
}

// Two layers in a fixed order: first the wildcards are escaped for LIKE, then the whole pattern is
// quoted as an SQL string.
QString showTablesLike(const QString& table)
{
    return QStringLiteral("show tables like ") + quoteText(likePattern(table)) + QLatin1Char(';');
}

// The literal function must return the surrounding quotes too, because its result goes into the
// statement as it is.
QString showTablesLike(const QString& table, const std::function<QString(const QString&)>& literal)
{
    return QStringLiteral("show tables like ") + literal(likePattern(table)) + QLatin1Char(';');
}

// Names within the limit pass unchanged. A longer one keeps its beginning and gets an underscore
// and eight hex digits of the hash of the full name, so long names that differ only near the end
// still get different columns.
QString fitColumnName(const QString& name)
{
    if (name.size() <= kMaxColumnName)
        return name;
    const QByteArray hash = QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha1).toHex().left(8);
    // Nine characters are reserved for the underscore and the hash. The cut may fall inside a
    // surrogate pair, and the half left behind is dropped, which makes the result one shorter.
    QString cut = name.left(kMaxColumnName - 9);
    if (cut.back().isHighSurrogate())
        cut.chop(1);
    return cut + QLatin1Char('_') + QString::fromLatin1(hash);
}

// Returns the reason a name cannot be a server column, or an empty string when it can. The first
// bad character from the left decides; the ending is looked at only after the whole name has
// passed.
QString columnNameFault(const QString& name)
{
    for (qsizetype i = 0; i < name.size(); ++i) {
        if (name[i].unicode() == 0)
            return QStringLiteral("имя содержит нулевой символ");
        // A high surrogate is shown together with its second half, so the message holds the whole
        // character.
        if (name[i].isSurrogate())
            return QStringLiteral("имя содержит символ «%1», недопустимый в имени столбца сервера")
                .arg(name.mid(i, name[i].isHighSurrogate() ? 2 : 1));
    }
    // The server's own test: the ASCII blanks and line breaks at the end.
    if (!name.isEmpty() && QStringLiteral(" \t\n\v\f\r").contains(name.back()))
        return QStringLiteral("имя оканчивается пробелом, табуляцией или переводом строки");
    return {};
}

// Makes control characters readable: a tab becomes \t and code 1 becomes \x01. A backslash in the
// name is not doubled, so the result is for display and cannot be turned back reliably.
QString visibleName(const QString& name)
{
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        switch (c.unicode()) {
        case 0: out += QStringLiteral("\\0"); break;
        case '\t': out += QStringLiteral("\\t"); break;
        case '\n': out += QStringLiteral("\\n"); break;
        case '\r': out += QStringLiteral("\\r"); break;
        default:
            if (c.unicode() < 0x20 || c.unicode() == 0x7f)
                out += QStringLiteral("\\x%1").arg(c.unicode(), 2, 16, QLatin1Char('0'));
            else
                out += c;
        }
    }
    return out;
}

// The server titles the result column of SHOW TABLES LIKE with the database and the pattern, so
// this must use the same likePattern as showTablesLike or the field would not be found by name.
QString listingField(const QString& database, const QString& table)
{
    return QStringLiteral("Tables_in_") + database + QStringLiteral(" (") + likePattern(table) + QLatin1Char(')');
}

// ---------------------------------------------------------------- readings upload

QString createReadingsTable(const QString& objectName, const QStringList& columns)
{
    // The id fills itself and datesend may not be null, so the insert builders omit the first and
    // always supply the second. Channel columns accept NULL, which is how a missing reading is
    // stored.
    QString sql = QStringLiteral("CREATE TABLE ") + quoteIdent(objectName) +
                  QStringLiteral(" ( id INT(11) NOT NULL AUTO_INCREMENT,") + QStringLiteral(" datesend datetime NOT NULL, ");
    for (const QString& c : columns)
        sql += quoteIdent(c) + QStringLiteral(" DOUBLE, ") + QLatin1Char('\n');
    sql += QStringLiteral(" CONSTRAINT id_pk PRIMARY KEY (id)") + QStringLiteral(");");
    return sql;
}

// Values are matched to columns by position alone, so both lists must have the same length and
// order; nothing here checks it.
QString insertReadings(const QString& objectName, const QStringList& columns, const QList<std::optional<double>>& values)
{
    QStringList names;
    names.reserve(columns.size());
    for (const QString& c : columns)
        names << quoteIdent(c);
    QStringList texts;
    texts.reserve(values.size());
    for (const auto& v : values)
        texts << (v ? quoteText(valueText(v)) : QStringLiteral("NULL")); // '' is refused by a DOUBLE column
    return QStringLiteral("INSERT INTO ") + quoteIdent(objectName) + QStringLiteral(" (`datesend`, ") +
           names.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (NOW(), ") + texts.join(QStringLiteral(", ")) +
           QStringLiteral(");");
}

// With ownTime the first mark is the time, so two columns need three values bound, time first.
// Without it the server's clock is used and only the two readings are bound.
QString insertReadingsBound(const QString& objectName, const QStringList& columns, bool ownTime)
{
    QStringList names;
    QStringList marks;
    for (const QString& c : columns) {
        names << quoteIdent(c);
        marks << QStringLiteral("?");
    }
    // With no channel the statement reads as it always did, and the server refuses it.
    return QStringLiteral("INSERT INTO ") + quoteIdent(objectName) + QStringLiteral(" (`datesend`, ") +
           names.join(QStringLiteral(", ")) + QStringLiteral(") VALUES (") +
           (ownTime ? QStringLiteral("?") : QStringLiteral("NOW()")) + QStringLiteral(", ") + marks.join(QStringLiteral(", ")) +
           QStringLiteral(");");
}

// ---------------------------------------------------------------- master table

QString masterTableName(const QString& objectName)
{
    return objectName + QLatin1String(kMasterSuffix);
}

// Gives an empty field the text 0, which an int column can take as a number.
QString masterField(const QString& text)
{
    return text.isEmpty() ? QStringLiteral("0") : text;
}

QString createMasterTable(const QString& masterName)
{
    return QStringLiteral("CREATE TABLE ") + quoteIdent(masterName) +
           QStringLiteral(" ( id INT(11) NOT NULL AUTO_INCREMENT,"
                          " `name` varchar(30) NOT NULL, "
                          " `formula` varchar(120) NOT NULL, "
                          " `top` int, "
                          " `left` int, "
                          " `height` int, "
                          " `width` int, "
                          " `fontsize` int, "
                          " `type` int, "
                          " `color0` int, "
                          " `color1` int, "
                          " CONSTRAINT id_pk PRIMARY KEY (id)"
                          ");");
}

QString selectSettings(const QString& objectName)
{
    return QStringLiteral("SELECT * FROM `settings` WHERE `obj` = ") + quoteText(objectName);
}

QString insertSettings(const QString& objectName)
{
    return QStringLiteral("INSERT INTO `settings` (obj) VALUES (") + quoteText(objectName) + QStringLiteral(");");
}

QString insertMaster(const QString& masterName, const MasterRecord& r)
{
    QStringList v;
    // The order must follow the column list written out below; the same order is repeated in
    // insertMasterBound and insertMasterValues.
    for (const QString* f : {&r.name, &r.formula, &r.top, &r.left, &r.height, &r.width, &r.fontsize, &r.type,
                             &r.color0, &r.color1})
        v << quoteText(*f);
    return QStringLiteral("INSERT INTO ") + quoteIdent(masterName) +
           QStringLiteral(" (`name`, `formula`, `top`, `left`,") +
           QStringLiteral(" `height`, `width`, `fontsize`, `type`, `color0`, `color1`) VALUES ") + QLatin1Char('(') +
           v.join(QStringLiteral(", ")) + QStringLiteral(");");
}

// The name is the key and is never changed by the update; every row carrying it is updated.
QString updateMaster(const QString& masterName, const MasterRecord& r)
{
    const std::pair<const char*, const QString*> sets[] = {
        {"top", &r.top},       {"left", &r.left}, {"height", &r.height}, {"width", &r.width},   {"fontsize", &r.fontsize},
        {"type", &r.type},     {"color0", &r.color0}, {"color1", &r.color1}, {"formula", &r.formula}};
    QStringList parts;
    for (const auto& [column, value] : sets)
        parts << quoteIdent(QLatin1String(column)) + QStringLiteral(" = ") + quoteText(*value);
    return QStringLiteral("UPDATE ") + quoteIdent(masterName) + QStringLiteral(" SET ") + parts.join(QStringLiteral(", ")) +
           QStringLiteral("   WHERE `name` = ") + quoteText(r.name) + QLatin1Char(';');
}

QString selectSettings(const QString& objectName, const std::function<QString(const QString&)>& literal)
{
    return QStringLiteral("SELECT * FROM `settings` WHERE `obj` = ") + literal(objectName);
}

QString insertSettingsBound()
{
    return QStringLiteral("INSERT INTO `settings` (obj) VALUES (?);");
}

QString insertMasterBound(const QString& masterName)
{
    return QStringLiteral("INSERT INTO ") + quoteIdent(masterName) + QStringLiteral(" (`name`, `formula`, `top`, `left`,") +
           QStringLiteral(" `height`, `width`, `fontsize`, `type`, `color0`, `color1`) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?);");
}

QStringList insertMasterValues(const MasterRecord& r)
{
    return {r.name, r.formula, r.top, r.left, r.height, r.width, r.fontsize, r.type, r.color0, r.color1};
}

// The marks run from top to formula, with the name's mark last in WHERE. updateMasterValues
// returns its values in exactly this order, which differs from the insert, where name and formula
// come first.
QString updateMasterBound(const QString& masterName)
{
    QStringList parts;
    for (const char* column : {"top", "left", "height", "width", "fontsize", "type", "color0", "color1", "formula"})
        parts << quoteIdent(QLatin1String(column)) + QStringLiteral(" = ?");
    return QStringLiteral("UPDATE ") + quoteIdent(masterName) + QStringLiteral(" SET ") + parts.join(QStringLiteral(", ")) +
           QStringLiteral("   WHERE `name` = ?;");
}

QStringList updateMasterValues(const MasterRecord& r)
{
    return {r.top, r.left, r.height, r.width, r.fontsize, r.type, r.color0, r.color1, r.formula, r.name};
}

// Shortens name and formula in place and returns the fields that were cut, so the caller can
// report them. The name is also the key of the update, so a record has to be fitted before any
// statement is built from it; otherwise the update would look for a longer name than the one
// stored.
QStringList fitMasterRecord(MasterRecord& r)
{
    QStringList cut;
    auto fit = [&cut](QString& text, int width, const char* field) {
        if (text.size() <= width)
            return;
        text.truncate(width);
        // Truncating can split a surrogate pair; the lone half is removed.
        if (text.back().isHighSurrogate())
            text.chop(1);
        cut << QLatin1String(field);
    };
    fit(r.name, kMasterNameWidth, "name");
    fit(r.formula, kMasterFormulaWidth, "formula");
    return cut;
}

// ---------------------------------------------------------------- file transfers

bool isPlainFileName(const QString& name)
{
    if (name.isEmpty() || name == QLatin1String(".") || name == QLatin1String(".."))
        return false;
    for (const QChar c : name) {
        if (c == QLatin1Char('/') || c == QLatin1Char('\\'))
            return false;
        // The category test adds the control characters from 0x80 to 0x9F to the ASCII ones.
        if (c.unicode() < 0x20 || c.unicode() == 0x7f || c.category() == QChar::Other_Control)
            return false;
    }
    // Two dots in a row are refused anywhere, so a..b fails too.
    return !name.contains(QLatin1String(".."));
}

// Encodes a slash as well, so it takes one part of a path at a time, not a whole path.
QString percentEncoded(const QString& text)
{
    return QString::fromLatin1(QUrl::toPercentEncoding(text));
}

QString httpUrl(const QString& host, int port, const QString& path)
{
    // A colon in the host marks an IPv6 address, which needs brackets so that its colons are not
    // taken for the start of the port. The path is added as given and must already be encoded and
    // begin with a slash.
    const QString h = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    return QStringLiteral("http://") + h + QLatin1Char(':') + QString::number(port) + path;
}

QString dbArchivePath(const QString& objectName)
{
    return QStringLiteral("/niz/") + percentEncoded(objectName) + QStringLiteral(".zip");
}

QString picturePath(const QString& objectName)
{
    return QStringLiteral("/images/") + percentEncoded(objectName) + QStringLiteral(".jpg");
}

QString vncPath(int osIndex)
{
    switch (osIndex) {
    case 0: return QStringLiteral("/myprog/vnc-win.exe");
    case 1: return QStringLiteral("/myprog/vnc-pi.deb");
    case 2: return QStringLiteral("/myprog/vnc-lnx32.deb");
    case 3: return QStringLiteral("/myprog/vnc-lnx64.deb");
    // An unknown index gives an empty path, which the caller has to test before building a URL;
    // programBuildPath answers the same way.
    default: return {};
    }
}

QString programBuildPath(int osIndex)
{
    switch (osIndex) {
    case 0: return QStringLiteral("/myprog/pultix-vin");
    case 1: return QStringLiteral("/myprog/pultix");
    case 2: return QStringLiteral("/myprog/pultix-lnx");
    case 3: return QStringLiteral("/myprog/pultix-lnx64");
    default: return {};
    }
}

// The name goes in unencoded, unlike in the download paths, because ftpUrl encodes each part
// itself and a second pass would turn %20 into %2520. A name that is not a plain file name gives
// an empty path. Any kind other than 1 means the archive.
QString uploadPath(int kind, const QString& objectName)
{
    if (!isPlainFileName(objectName))
        return {};
    return kind == 1 ? QStringLiteral("/images/") + objectName + QStringLiteral(".jpg")
                     : QStringLiteral("/niz/") + objectName + QStringLiteral(".zip");
}

QString ftpUrl(const QString& host, int port, const QString& absolutePath)
{
    const QString h = host.contains(QLatin1Char(':')) ? QLatin1Char('[') + host + QLatin1Char(']') : host;
    QString path = absolutePath;
    if (path.startsWith(QLatin1Char('/')))
        path.remove(0, 1);
    // Splitting before encoding keeps the slashes as separators: /niz/a b.zip becomes
    // niz/a%20b.zip.
    QStringList parts = path.split(QLatin1Char('/'));
    for (QString& p : parts)
        p = percentEncoded(p);
    // The encoded slash makes the path start at the server's root; without it FTP clients would
    // take it relative to the login directory.
    return QStringLiteral("ftp://") + h + QLatin1Char(':') + QString::number(port) + QStringLiteral("/%2F") +
           parts.join(QLatin1Char('/'));
}

// Entry names in an archive are relative, so every leading slash goes: //a/b becomes a/b.
QString zipEntryName(const QString& path)
{
    QString name = path;
    while (name.startsWith(QLatin1Char('/')))
        name.remove(0, 1);
    return name;
}

// Adds the announced body length to the size of all header lines, so a length of 2048 with 150
// bytes of headers gives 2198. The first line mentioning content-length decides; without one the
// result is -1.
qint64 expectedSize(const QStringList& headerLines)
{
    for (const QString& line : headerLines) {
        if (!line.toLower().contains(QLatin1String("content-length")))
            continue;
        QString digits;
        for (const QChar c : line)
            if (c >= QLatin1Char('0') && c <= QLatin1Char('9'))
                digits += c;
        // Up to 15 digits fit a 64-bit number with ample room for the header bytes added below, so
        // neither the conversion nor the sum overflows.
        if (digits.isEmpty() || digits.size() > 15)
            return -1;
        qint64 total = digits.toLongLong();
        for (const QString& l : headerLines)
            total += headerLineBytes(l);
        return total;
    }
    return -1;
}

} // namespace exchange
