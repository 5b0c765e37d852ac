/*
 * Pure rules that map a row's type to an element kind and selector items, round live values for
 * gauges, and take element names apart.
 */
#include "scheme/scheme_rules.h"

#include <cmath>

namespace scheme {

ElementKind kindForType(qint64 type)
{
    switch (type) {
    case 0: return ElementKind::Label;
    case 1:
    case 3: return ElementKind::Shape;
    case 2: return ElementKind::Gauge;
    case 4:
    case 5:
    case 6:
    case 9: return ElementKind::RadioGroup;
    case 7: return ElementKind::SpinEdit;
    default: return ElementKind::None;
    }
}

QStringList selectorItems(qint64 type)
{
    int numbered = 0;
    switch (type) {
    case 4: numbered = 3; break;
    case 5: numbered = 2; break;
    case 6: numbered = 1; break;
    case 9: numbered = 4; break;
    default: return {};
    }
    // Item positions equal the setpoint numbers: type 5 gives "Выкл", "1", "2" at indexes 0, 1 and
    // 2.
    QStringList items{QStringLiteral("Выкл")};
    for (int i = 1; i <= numbered; ++i)
        items << QString::number(i);
    return items;
}

int gaugeProgress(double value)
{
    // NaN fails every ordered comparison, so without its own test it would reach the int
    // conversion below, which is undefined for it.
    if (std::isnan(value) || value <= 0.0)
        return 0;
    if (value >= 100.0)
        return 100;
    const double whole = std::floor(value);
    const double frac = value - whole;
    const int n = int(whole);
    if (frac > 0.5)
        return n + 1;
    if (frac < 0.5)
        return n;
    // 42.5 stays at 42, while 43.5 becomes 44.
    return (n % 2 == 0) ? n : n + 1; // a half goes to the even neighbour

}

bool isElementName(const QString& name)
{
    if (name.size() < 2)
        return false;
    const QChar first = name.at(0).toLower();
    if (first != QLatin1Char('l') && first != QLatin1Char('c'))
        return false;
    for (qsizetype i = 1; i < name.size(); ++i)
        if (name.at(i) < QLatin1Char('0') || name.at(i) > QLatin1Char('9'))
            return false;
    return true;
}

bool autoincOfName(const QString& name, qint64& autoinc)
{
    if (name.size() < 2)
        return false;
    bool ok = false;
    // The first character is not checked here; isElementName does that. Text that is no number or
    // overflows qint64 leaves autoinc unchanged.
    const qint64 v = name.mid(1).toLongLong(&ok);
    if (!ok)
        return false;
    autoinc = v;
    return true;
}

} // namespace scheme
