#include "access/lockout_rules.h"

#include <QStringList>

#include <algorithm>

namespace lockout {

Lockout::Lockout(LockoutState s) : s_(std::move(s))
{
    s_.lockS = std::clamp(s_.lockS, 0, kMaxLockS);
    if (s_.lockS == 0)
        s_.lockedUntilMs = 0;
}

int Lockout::remainingS(qint64 nowMs) const
{
    if (s_.lockedUntilMs <= nowMs)
        return 0;
    // Bounded by the lockout's own length, so a clock set back cannot lock the keypad for hours.
    const qint64 left = std::min<qint64>(s_.lockedUntilMs - nowMs, qint64(s_.lockS) * 1000);
    return int((left + 999) / 1000);
}

int Lockout::fail(qint64 nowMs)
{
    const bool warm = s_.lockS > 0 && nowMs - s_.lockedUntilMs < qint64(kMaxLockS) * 1000;
    if (warm) {
        s_.lockS = std::min(2 * s_.lockS, kMaxLockS);
        s_.lockedUntilMs = nowMs + qint64(s_.lockS) * 1000;
        s_.failures.clear();
        return s_.lockS;
    }
    if (s_.lockS > 0) {
        s_.lockS = 0; // the series cooled down: start counting afresh
        s_.lockedUntilMs = 0;
    }
    const qint64 from = nowMs - qint64(kWindowS) * 1000;
    s_.failures.erase(std::remove_if(s_.failures.begin(), s_.failures.end(), [&](qint64 t) { return t <= from || t > nowMs; }),
                      s_.failures.end());
    s_.failures.append(nowMs);
    if (s_.failures.size() < kStrikes)
        return 0;
    s_.failures.clear();
    s_.lockS = kFirstLockS;
    s_.lockedUntilMs = nowMs + qint64(kFirstLockS) * 1000;
    return s_.lockS;
}

QString encodeFailures(const QList<qint64>& failures)
{
    QStringList parts;
    for (qint64 t : failures)
        parts << QString::number(t);
    // never a null text: the database takes a null as NULL, which the column refuses
    return failures.isEmpty() ? QStringLiteral("") : parts.join(QLatin1Char(','));
}

QList<qint64> decodeFailures(const QString& text)
{
    QList<qint64> out;
    for (const QString& part : text.split(QLatin1Char(','), Qt::SkipEmptyParts)) {
        bool ok = false;
        const qint64 t = part.trimmed().toLongLong(&ok);
        if (ok && t > 0)
            out << t;
    }
    std::sort(out.begin(), out.end());
    // a damaged row cannot lock the keypad by itself: only the last few count
    while (out.size() > Lockout::kStrikes)
        out.removeFirst();
    return out;
}

QString lockText(int seconds)
{
    return QStringLiteral("Блокировка: %1 с").arg(seconds);
}

bool idleExpired(qint64 lastTouchMs, qint64 nowMs, int timeoutS)
{
    return timeoutS > 0 && nowMs - lastTouchMs >= qint64(timeoutS) * 1000;
}

} // namespace lockout
