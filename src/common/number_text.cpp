/*
 * Formats and parses doubles with "." as the decimal separator, whatever the system locale.
 */
#include "common/number_text.h"

#include <cmath>

namespace numtext {

QString general(double v)
{
    if (std::isnan(v))
        return QStringLiteral("NAN");
    if (std::isinf(v))
        return v > 0 ? QStringLiteral("INF") : QStringLiteral("-INF");
    return QString::number(v, 'g', 15);
}

QString oneDecimal(double v)
{
    const double r = std::round(v * 10.0) / 10.0;
    QString s = QString::number(r, 'f', 1);
    // A small negative such as -0.04 rounds to negative zero, which would print with its sign.
    if (s == QLatin1String("-0.0"))
        s = QStringLiteral("0.0");
    return s;
}

bool parse(const QString& text, double& out)
{
    const QString t = text.trimmed();
    if (t.isEmpty())
        return false;
    bool ok = false;
    const double d = t.toDouble(&ok); // QString::toDouble is locale-free
    if (!ok)
        return false;
    // Written only on success, so a failed parse leaves the caller's value alone.
    out = d;
    return true;
}

} // namespace numtext
