/*
 * Turns database values into cell text and typed text back into values, and compares values for
 * the grid. kindOf() sorts a column's type into a kind with its integer range; parse() checks
 * typed text against that kind, and need() words the requirement for a refusal. The functions keep
 * no state between calls.
 */
#include "db/grid_text.h"

#include <QDateTime>
#include <QMetaType>

#include <cmath>
#include <limits>

#include "common/number_text.h"

namespace gridtext {

namespace {
// parse() tries this same format first, so a date shown in a cell reads back to the same second.
const char* const kShownDateTime = "dd.MM.yyyy hh:mm:ss";

bool isIntegerType(int id)
{
    switch (id) {
    case QMetaType::Bool:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::Long:
    case QMetaType::ULong:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        return true;
    default:
        return false;
    }
}

bool isFloatType(int id)
{
    return id == QMetaType::Double || id == QMetaType::Float;
}
} // namespace

Kind kindOf(int id)
{
    // The kind starts as Text with a range of 0 to 0; only the integer cases fill in the bounds.
    Kind k;
    switch (id) {
    case QMetaType::Bool: k = {Kind::Integer, 0, 1}; break;
    case QMetaType::Char:
    case QMetaType::SChar: k = {Kind::Integer, -128, 127}; break;
    case QMetaType::UChar: k = {Kind::Integer, 0, 255}; break;
    case QMetaType::Short: k = {Kind::Integer, -32768, 32767}; break;
    case QMetaType::UShort: k = {Kind::Integer, 0, 65535}; break;
    case QMetaType::Int: k = {Kind::Integer, std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max()}; break;
    case QMetaType::UInt: k = {Kind::Integer, 0, std::numeric_limits<quint32>::max()}; break;
    case QMetaType::Long:
    case QMetaType::LongLong: k = {Kind::Integer, std::numeric_limits<qint64>::min(), std::numeric_limits<qint64>::max()}; break;
    // The bounds are stored as qint64 and parse() reads with toLongLong(), so the upper limit is
    // the signed maximum, not the unsigned one.
    case QMetaType::ULong:
    case QMetaType::ULongLong: k = {Kind::Integer, 0, std::numeric_limits<qint64>::max()}; break;
    case QMetaType::Double:
    case QMetaType::Float: k.type = Kind::Float; break;
    case QMetaType::QDateTime:
    case QMetaType::QDate: k.type = Kind::DateTime; break;
    default: k.type = Kind::Text; break;
    }
    return k;
}

QString display(const QVariant& v)
{
    if (v.isNull() || !v.isValid())
        return {};
    const int id = v.typeId();
    if (isIntegerType(id))
        return QString::number(v.toLongLong()); // a TINYINT arrives as a char and would show as one
    if (isFloatType(id))
        return numtext::general(v.toDouble());
    if (id == QMetaType::QDateTime)
        return v.toDateTime().toString(QLatin1String(kShownDateTime));
    if (id == QMetaType::QDate)
        return v.toDate().toString(QStringLiteral("dd.MM.yyyy"));
    return v.toString();
}

QString editText(const QVariant& v)
{
    return display(v);
}

// `out` is written only when the result is true; a refused text leaves it as it was.
bool parse(const QString& text, const Kind& kind, QVariant& out)
{
    const QString t = text.trimmed();
    // Text is stored untrimmed, and an empty text stays an empty string. For the other kinds a
    // blank entry becomes an invalid QVariant, which stands for NULL.
    if (kind.type == Kind::Text) {
        out = text;
        return true;
    }
    if (t.isEmpty()) {
        out = QVariant();
        return true;
    }
    switch (kind.type) {
    case Kind::Integer: {
        bool ok = false;
        const qint64 i = t.toLongLong(&ok);
        // `ok` is false for letters and also for numbers beyond 64 bits; the range then narrows it
        // to the column. For a signed char column "200" converts but is refused, as the limit is
        // 127.
        if (!ok || i < kind.min || i > kind.max)
            return false;
        out = i;
        return true;
    }
    case Kind::Float: {
        QString s = t;
        // A comma counts as the decimal sign only when it is single and no point is present:
        // "21,5" becomes "21.5", while "1,234.5" goes on unchanged.
        if (s.count(QLatin1Char(',')) == 1 && !s.contains(QLatin1Char('.')))
            s.replace(QLatin1Char(','), QLatin1Char('.'));
        double d = 0;
        // Infinity and NaN are refused even if the parser accepts them.
        if (!numtext::parse(s, d) || !std::isfinite(d))
            return false;
        out = d;
        return true;
    }
    case Kind::DateTime: {
        // Each format has to match the whole text, so "31.12.2024 23:59" fails the first one and
        // is taken by the second, with seconds at zero.
        for (const char* f : {kShownDateTime, "dd.MM.yyyy hh:mm", "yyyy-MM-dd hh:mm:ss", "yyyy-MM-dd hh:mm",
                              "yyyy-MM-ddThh:mm:ss"}) {
            const QDateTime dt = QDateTime::fromString(t, QLatin1String(f));
            if (dt.isValid()) {
                out = dt;
                return true;
            }
        }
        for (const char* f : {"dd.MM.yyyy", "yyyy-MM-dd"}) {
            const QDate d = QDate::fromString(t, QLatin1String(f));
            if (d.isValid()) {
                // A date alone becomes the first moment of that day, so `out` holds a QDateTime
                // here too.
                out = d.startOfDay();
                return true;
            }
        }
        return false;
    }
    case Kind::Text:
        break;
    }
    return false;
}

QString need(const Kind& kind)
{
    switch (kind.type) {
    case Kind::Integer:
        return QStringLiteral("нужно целое число от %1 до %2").arg(kind.min).arg(kind.max);
    case Kind::Float:
        return QStringLiteral("нужно число");
    case Kind::DateTime:
        return QStringLiteral("нужны дата и время вида 31.12.2024 23:59:00");
    case Kind::Text:
        break;
    }
    return QStringLiteral("нужен текст");
}

bool flagOn(const QVariant& v)
{
    if (v.isNull() || !v.isValid())
        return false;
    // Integers skip the text route below, where a 1 stored as a char would turn into a character
    // instead of the digit. For other types "2" is on, while "0.0" and "yes" are off.
    if (isIntegerType(v.typeId()))
        return v.toLongLong() != 0;
    bool ok = false;
    const double d = v.toString().trimmed().toDouble(&ok);
    return ok && d != 0;
}

// The comparisons run from strict to loose. Two integers are compared as 64-bit values, because a
// double cannot tell neighbours apart above 2^53; an integer and a float meet as doubles, so 5
// equals 5.0. Pairs left over are compared by their text.
bool sameValue(const QVariant& a, const QVariant& b)
{
    const bool an = a.isNull() || !a.isValid();
    const bool bn = b.isNull() || !b.isValid();
    // an editor opened on a NULL text shows it as empty; leaving it so is no change
    const auto emptyText = [](const QVariant& v) { return v.typeId() == QMetaType::QString && v.toString().isEmpty(); };
    if (an || bn)
        return an == bn || (an && emptyText(b)) || (bn && emptyText(a));
    const int ai = a.typeId();
    const int bi = b.typeId();
    if (isIntegerType(ai) && isIntegerType(bi))
        return a.toLongLong() == b.toLongLong();
    if ((isIntegerType(ai) || isFloatType(ai)) && (isIntegerType(bi) || isFloatType(bi)))
        return a.toDouble() == b.toDouble();
    if (ai == QMetaType::QDateTime && bi == QMetaType::QDateTime)
        return a.toDateTime() == b.toDateTime();
    return a.toString() == b.toString();
}

} // namespace gridtext
