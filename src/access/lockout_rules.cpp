#include "access/lockout_rules.h"

#include <QStringList>

#include <algorithm>

namespace lockout {

Lockout::Lockout(Policy policy, LockoutState s) : policy_(policy), s_(std::move(s))
{
    s_.lockS = std::clamp(s_.lockS, 0, policy_.maxLockS);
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

bool Lockout::warm(qint64 nowMs) const
{
    return s_.lockS > 0 && nowMs - s_.lockedUntilMs < qint64(kWarmS) * 1000;
}

int Lockout::triesLeft(qint64 nowMs) const
{
    if (remainingS(nowMs) > 0)
        return 0;
    if (warm(nowMs))
        return 1;
    const qint64 from = nowMs - qint64(kWindowS) * 1000;
    const auto recent = std::count_if(s_.failures.begin(), s_.failures.end(), [&](qint64 t) { return t > from && t <= nowMs; });
    return std::max(0, kStrikes - int(recent));
}

int Lockout::fail(qint64 nowMs)
{
    if (warm(nowMs)) {
        s_.lockS = std::min(2 * s_.lockS, policy_.maxLockS);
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
    s_.lockS = policy_.firstLockS;
    s_.lockedUntilMs = nowMs + qint64(s_.lockS) * 1000;
    return s_.lockS;
}

LevelLocks::LevelLocks(LockoutState operatorState, LockoutState administratorState)
    : op_(kOperatorPolicy, std::move(operatorState)), admin_(kAdministratorPolicy, std::move(administratorState))
{
}

int LevelLocks::fail(Level level, qint64 nowMs)
{
    // While the administrator level is locked an operator entry does not try its code: no guess there.
    const int adminLock = level == Level::Administrator || admin_.remainingS(nowMs) == 0 ? admin_.fail(nowMs) : 0;
    if (level == Level::Administrator)
        return adminLock;
    return op_.fail(nowMs);
}

void LevelLocks::succeed(Level level)
{
    op_.succeed();
    if (level == Level::Administrator)
        admin_.succeed();
}

namespace {
LockoutState shifted(const LockoutState& s, qint64 fromNowMs, qint64 toNowMs)
{
    LockoutState out;
    out.lockS = s.lockS;
    for (qint64 t : s.failures)
        if (t <= fromNowMs)
            out.failures << toNowMs - (fromNowMs - t);
    if (s.lockS > 0) {
        // what is left, never more than the lock's own length; an ended lock keeps its end (the series' warmth)
        const qint64 left = std::min<qint64>(s.lockedUntilMs - fromNowMs, qint64(s.lockS) * 1000);
        out.lockedUntilMs = toNowMs + left;
    }
    return out;
}
} // namespace

LockoutState toWall(const LockoutState& steady, qint64 steadyNowMs, qint64 wallNowMs)
{
    return shifted(steady, steadyNowMs, wallNowMs);
}

LockoutState fromWall(const LockoutState& wall, qint64 wallNowMs, qint64 steadyNowMs)
{
    return shifted(wall, wallNowMs, steadyNowMs);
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

QString triesText(int tries)
{
    return QStringLiteral("Осталось попыток: %1").arg(tries);
}

bool idleExpired(qint64 lastTouchMs, qint64 nowMs, int timeoutS)
{
    return timeoutS > 0 && nowMs - lastTouchMs >= qint64(timeoutS) * 1000;
}

} // namespace lockout
