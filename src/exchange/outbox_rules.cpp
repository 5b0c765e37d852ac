/*
 * Turns queued readings and server error codes into SQL text, JSON text and yes-or-no answers; it
 * opens no connection itself, so callers run the statements and pass back what the server said.
 * Columns and values travel as two parallel lists, and a value missing from a shorter second list
 * counts as NULL. Known column names are looked up in lower case, while the spelling first seen is
 * kept for output. storedEquals() supplies the condition that heldAt() strings together for each
 * column.
 */
#include "exchange/outbox_rules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QRegularExpression>
#include <QSet>

#include <cmath>

#include "exchange/exchange_text.h"

namespace outbox {

namespace {
// 17 significant digits in the exponent form: a DOUBLE literal that reads back as the same double.
QString exactLiteral(double v)
{
    // One digit before the point and 16 after it: 0.1 becomes 1.0000000000000001e-01.
    return QString::number(v, 'e', 16);
}
} // namespace

void ServerTable::add(const QString& column, const QString& type)
{
    if (!has(column))
        columns << column;
    types.insert(column.toLower(), type);
}

void ServerTable::clear()
{
    columns.clear();
    types.clear();
}

QString encode(const QStringList& columns, const QList<std::optional<double>>& values)
{
    QJsonArray pairs;
    for (qsizetype i = 0; i < columns.size(); ++i) {
        const std::optional<double> v = i < values.size() ? values[i] : std::nullopt;
        // Two columns a, b with the single value 1.5 give [["a",1.5],["b",null]]; NaN and infinity
        // have no JSON form and are also written as null.
        pairs.append(QJsonArray{columns[i], v ? QJsonValue(*v) : QJsonValue()});
    }
    return QString::fromUtf8(QJsonDocument(pairs).toJson(QJsonDocument::Compact));
}

bool decode(const QString& text, QStringList& columns, QList<std::optional<double>>& values)
{
    // Cleared first and filled pair by pair: after a false return they may hold the pairs before
    // the bad one, so they are not to be used.
    columns.clear();
    values.clear();
    QJsonParseError error{};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8(), &error);
    if (error.error != QJsonParseError::NoError || !doc.isArray())
        return false;
    for (const QJsonValue& p : doc.array()) {
        const QJsonArray pair = p.toArray();
        if (pair.size() != 2 || !pair[0].isString() || !(pair[1].isDouble() || pair[1].isNull()))
            return false;
        columns << pair[0].toString();
        values << (pair[1].isNull() ? std::nullopt : std::optional<double>(pair[1].toDouble()));
    }
    return true;
}

QStringList missingColumns(const QStringList& serverColumns, const QList<Reading>& readings)
{
    QSet<QString> known;
    for (const QString& c : serverColumns)
        known.insert(c.toLower());
    QStringList missing;
    for (const Reading& r : readings)
        for (const QString& c : r.columns)
            if (!known.contains(c.toLower())) {
                // Marked as known at once, so T1 in one reading and t1 in the next ask for one new
                // column, spelled T1.
                known.insert(c.toLower());
                missing << c;
            }
    return missing;
}

QString addColumn(const QString& table, const QString& column)
{
    return QStringLiteral("ALTER TABLE ") + exchange::quoteIdent(table) + QStringLiteral(" ADD COLUMN ") +
           exchange::quoteIdent(column) + QStringLiteral(" DOUBLE");
}

Reading split(const Reading& reading, const std::function<bool(const QString&)>& keep, Reading* rest)
{
    // Both parts keep the id, the time and maybeHeld. `rest` must not point at `reading` itself,
    // whose lists would be emptied before the loop reads them.
    Reading kept = reading;
    kept.columns.clear();
    kept.values.clear();
    if (rest) {
        *rest = kept;
    }
    for (qsizetype i = 0; i < reading.columns.size(); ++i) {
        const std::optional<double> v = i < reading.values.size() ? reading.values[i] : std::nullopt;
        Reading* to = keep(reading.columns[i]) ? &kept : rest;
        if (!to)
            continue;
        to->columns << reading.columns[i];
        to->values << v;
    }
    return kept;
}

QString timeText(const QDateTime& t)
{
    return t.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

QString storedEquals(const QString& quotedColumn, const QString& type, std::optional<double> value)
{
    // An equals sign never matches NULL, so a missing or non-finite value needs its own test.
    if (!value || !std::isfinite(*value))
        return quotedColumn + QStringLiteral(" IS NULL");
    const double v = *value;
    // decimal(10,2) unsigned yields decimal, 10 and 2; a type with quoted arguments, such as
    // enum('a'), does not match and falls through to the DOUBLE comparison at the end.
    static const QRegularExpression shape(QStringLiteral(R"(^\s*([a-z ]+?)\s*(?:\(\s*(\d+)\s*(?:,\s*(\d+)\s*)?\))?(?:\s+(?:unsigned|signed|zerofill))*\s*$)"));
    const QRegularExpressionMatch m = shape.match(type.toLower());
    const QString base = m.hasMatch() ? m.captured(1) : QString();
    const bool hasScale = m.hasMatch() && !m.captured(3).isEmpty();
    const int scale = hasScale ? m.captured(3).toInt() : 0;
    if (base == QLatin1String("decimal") || base == QLatin1String("numeric") || base == QLatin1String("dec") ||
        base == QLatin1String("fixed")) {
        // The server's own conversion, the one it applied when it stored the value.
        const QString precision = m.captured(2).isEmpty() ? QStringLiteral("10") : m.captured(2);
        return quotedColumn + QStringLiteral(" = CAST(%1 AS DECIMAL(%2,%3))").arg(exactLiteral(v), precision).arg(scale);
    }
    if (base == QLatin1String("tinyint") || base == QLatin1String("smallint") || base == QLatin1String("mediumint") ||
        base == QLatin1String("int") || base == QLatin1String("integer") || base == QLatin1String("bigint")) {
        // In the default rounding mode a tie goes to the even neighbour: 2.5 is looked for as 2,
        // 3.5 as 4.
        return quotedColumn + QStringLiteral(" = ") + QString::number(std::nearbyint(v), 'f', 0);
    }
    const bool single = base == QLatin1String("float");
    if ((single || base == QLatin1String("double") || base == QLatin1String("real") ||
         base == QLatin1String("double precision")) && hasScale) {
        // Rounded to its decimals when stored: anything within half the last place (and the
        // single precision's own step) is that value.
        const double half = 0.5 * std::pow(10.0, -scale);
        // For double(8,2) and 1.234 the half is 0.005, so the stored 1.23 lies between about 1.229
        // and 1.239.
        const double slack = half + (single ? std::abs(v) * 1.2e-7 : std::abs(v) * 4e-16);
        return quotedColumn + QStringLiteral(" BETWEEN %1 AND %2").arg(exactLiteral(v - slack), exactLiteral(v + slack));
    }
    // The column's value is widened to double for the comparison, so the literal goes through
    // float too: 0.1 must be written 1.0000000149011612e-01 to match.
    if (single)
        return quotedColumn + QStringLiteral(" = ") + exactLiteral(double(float(v)));
    return quotedColumn + QStringLiteral(" = ") + exactLiteral(v);
}

QString heldAt(const QString& table, const Reading& reading, const QHash<QString, QString>& types)
{
    QString sql = QStringLiteral("SELECT 1 FROM ") + exchange::quoteIdent(table) + QStringLiteral(" WHERE `datesend` = '") +
                  timeText(reading.made) + QLatin1Char('\'');
    for (qsizetype i = 0; i < reading.columns.size(); ++i) {
        const std::optional<double> v = i < reading.values.size() ? reading.values[i] : std::nullopt;
        sql += QStringLiteral(" AND ") +
               storedEquals(exchange::quoteIdent(reading.columns[i]), types.value(reading.columns[i].toLower()), v);
    }
    return sql + QStringLiteral(" LIMIT 1");
}

// Only the first column of an index counts: datesend in second place cannot serve a search by time
// alone.
bool hasTimeIndex(const QList<QStringList>& showIndexRows)
{
    // Table, Non_unique, Key_name, Seq_in_index, Column_name, …
    for (const QStringList& row : showIndexRows)
        if (row.size() > 4 && row[3] == QLatin1String("1") && row[4].compare(QLatin1String("datesend"), Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QString addTimeIndex(const QString& table)
{
    return QStringLiteral("ALTER TABLE ") + exchange::quoteIdent(table) + QStringLiteral(" ADD INDEX `datesend_idx` (`datesend`)");
}

bool refusesReading(unsigned int serverCode)
{
    switch (serverCode) {
    case 1048: // a column that cannot be NULL
    case 1064: // no column at all: the statement cannot be read
    case 1110: // a column named twice
    case 1136: // values and columns out of step
    case 1264: // out of range
    case 1292: // a value the column cannot read
    case 1366: // an incorrect value
    case 1406: // too long
    case 1690: // out of range
    case 4025: // a check constraint
        return true;
    default:
        return false;
    }
}

bool columnsChanged(unsigned int serverCode)
{
    return serverCode == 1054; // unknown column
}

bool refusesColumn(unsigned int serverCode)
{
    switch (serverCode) {
    case 1036: // the table is read-only
    case 1099: // the table is locked for reading
    case 1146: // the table is gone
    case 1205: // lock wait timeout
    case 1213: // deadlock
    case 1290: // the server runs read-only
    case 1317: // interrupted
    case 1927: // the connection was killed
    case 1969: // statement timeout
        return false;
    // Unlisted codes count against the column, 1060 among them, so columnExists() has to be asked
    // first.
    default:
        return true;
    }
}

bool columnExists(unsigned int serverCode)
{
    return serverCode == 1060; // duplicate column name
}

qint64 maxReadings(int keepDays)
{
    // Zero or negative days count as one, 288 readings; 30 days allow 8640. Widened before the
    // product, which stays in 64 bits.
    return qint64(qMax(1, keepDays)) * kReadingsPerDay;
}

qint64 queueClock(std::optional<qint64> lastQueueS, std::optional<qint64> monotonicGapS, const QDateTime& lastMade,
                  const QDateTime& now)
{
    if (!lastQueueS)
        return now.toSecsSinceEpoch();
    // From 1000 with a gap of 300 the clock reads 1300, whatever the wall clock did.
    if (monotonicGapS)
        return *lastQueueS + qMax<qint64>(0, *monotonicGapS);
    // A last reading dated an hour after `now` gives -3600, which the line below turns into no
    // progress.
    const qint64 wallGap = lastMade.isValid() ? lastMade.secsTo(now) : 0;
    return *lastQueueS + qMax<qint64>(0, wallGap);
}

} // namespace outbox
