/*
 * Turns actions and table values into the texts that an audit record stores and exports. A column
 * value goes through shownValue(), which masks access codes before valueText() formats the rest;
 * rowText() builds whole rows on the same path. fitted() cuts a record to its column sizes, and
 * Outage reduces a run of failures to its start and its end.
 */
#include "audit/audit_rules.h"

#include "common/csv_writer.h"
#include "common/number_text.h"

namespace audit {

QString levelText(Level level)
{
    switch (level) {
    case Level::Operator: return QStringLiteral("оператор");
    case Level::Administrator: return QStringLiteral("администратор");
    case Level::None: break;
    }
    return QStringLiteral("нет");
}

Level levelFromText(const QString& text)
{
    // Compared with levelText() itself, so both directions stay in step; other wording or case
    // gives None.
    if (text == levelText(Level::Operator))
        return Level::Operator;
    if (text == levelText(Level::Administrator))
        return Level::Administrator;
    return Level::None;
}

QString cut(const QString& text, int maxChars)
{
    if (maxChars <= 0)
        return {};
    if (text.size() <= maxChars)
        return text;
    // One place is kept for the ellipsis: "abcdef" cut to 4 becomes "abc…". Dropping a split pair
    // makes the result one unit shorter still.
    QString out = text.left(maxChars - 1);
    // never leave half of a surrogate pair behind
    if (!out.isEmpty() && out.back().isHighSurrogate())
        out.chop(1);
    return out + QChar(0x2026);
}

Record fitted(Record r)
{
    r.actor = cut(r.actor, kActorChars);
    r.action = cut(r.action, kActionChars);
    r.object = cut(r.object, kObjectChars);
    r.oldValue = cut(r.oldValue, kValueChars);
    r.newValue = cut(r.newValue, kValueChars);
    r.result = cut(r.result, kResultChars);
    return r;
}

bool isSecret(const QString& table, const QString& column)
{
    return table.compare(QLatin1String("object"), Qt::CaseInsensitive) == 0 &&
           (column.compare(QLatin1String("password"), Qt::CaseInsensitive) == 0 ||
            column.compare(QLatin1String("adminpass"), Qt::CaseInsensitive) == 0);
}

QString valueText(const QVariant& v)
{
    if (!v.isValid() || v.isNull())
        return QStringLiteral("NULL");
    switch (v.typeId()) {
    case QMetaType::Double:
    case QMetaType::Float: return numtext::general(v.toDouble());
    case QMetaType::QDateTime: return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    case QMetaType::QDate: return v.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    default: return v.toString();
    }
}

QString shownValue(const QString& table, const QString& column, const QVariant& v)
{
    // NULL and an empty code both read "(пусто)", so clearing a code can be told from changing it,
    // and "***" does not show its length.
    if (isSecret(table, column))
        return (!v.isValid() || v.isNull() || v.toString().isEmpty()) ? QStringLiteral("(пусто)") : QStringLiteral("***");
    return valueText(v);
}

QString rowText(const QString& table, const QList<QPair<QString, QVariant>>& fields)
{
    QStringList parts;
    for (const auto& f : fields)
        parts << f.first + QLatin1Char('=') + shownValue(table, f.first, f.second);
    return parts.join(QStringLiteral("; "));
}

QDateTime retentionCutoff(const QDateTime& now, int days)
{
    if (days <= 0 || !now.isValid())
        return {};
    // With 30 days, 31 March gives 1 March.
    return now.addDays(-days);
}

QStringList csvHeader()
{
    return {QStringLiteral("Время"), QStringLiteral("Уровень"), QStringLiteral("Кто"), QStringLiteral("Действие"), QStringLiteral("Объект"),
            QStringLiteral("Было"), QStringLiteral("Стало"), QStringLiteral("Результат")};
}

QStringList csvRow(const Record& r)
{
    // Same order as csvHeader(); a column added to one has to be added to the other.
    return {csv::time(r.at), levelText(r.level), r.actor, r.action, r.object, r.oldValue, r.newValue, r.result};
}

// Two failures in a row return true, then false; the next success returns true from succeeded()
// and re-arms this.
bool Outage::failed()
{
    if (active_)
        return false;
    active_ = true;
    return true;
}

bool Outage::succeeded()
{
    if (!active_)
        return false;
    active_ = false;
    return true;
}

} // namespace audit
