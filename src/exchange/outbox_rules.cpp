#include "exchange/outbox_rules.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QSet>

#include <cmath>

#include "exchange/exchange_text.h"

namespace outbox {

QString encode(const QStringList& columns, const QList<std::optional<double>>& values)
{
    QJsonArray pairs;
    for (qsizetype i = 0; i < columns.size(); ++i) {
        const std::optional<double> v = i < values.size() ? values[i] : std::nullopt;
        pairs.append(QJsonArray{columns[i], v ? QJsonValue(*v) : QJsonValue()});
    }
    return QString::fromUtf8(QJsonDocument(pairs).toJson(QJsonDocument::Compact));
}

bool decode(const QString& text, QStringList& columns, QList<std::optional<double>>& values)
{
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

QString timeText(const QDateTime& t)
{
    return t.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

QString heldAt(const QString& table, const Reading& reading)
{
    QString sql = QStringLiteral("SELECT 1 FROM ") + exchange::quoteIdent(table) + QStringLiteral(" WHERE `datesend` = '") +
                  timeText(reading.made) + QLatin1Char('\'');
    for (qsizetype i = 0; i < reading.columns.size(); ++i) {
        const std::optional<double> v = i < reading.values.size() ? reading.values[i] : std::nullopt;
        // 17 significant digits in the exponent form: a DOUBLE literal that reads back as the same double.
        sql += QStringLiteral(" AND ") + exchange::quoteIdent(reading.columns[i]) + QStringLiteral(" <=> ") +
               (v && std::isfinite(*v) ? QString::number(*v, 'e', 16) : QStringLiteral("NULL"));
    }
    return sql + QStringLiteral(" LIMIT 1");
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

} // namespace outbox
