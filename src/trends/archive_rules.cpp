/*
 * Decides which readings the archive keeps, under which minute, at which summary level and for how
 * long. Times are handled as whole wall seconds, which floorTo aligns to a period.
 */
#include "trends/archive_rules.h"

#include <QSet>

#include <cmath>

#include "alarms/alarm_rules.h"

namespace archive {

namespace {
constexpr qint64 kPeriods[kLevels] = {60, 300, 1800, 10800};
} // namespace

qint64 wallSeconds(const QDateTime& t)
{
    return t.date().toJulianDay() * kDay + t.time().msecsSinceStartOfDay() / 1000;
}

QDateTime fromWallSeconds(qint64 s)
{
    // Rounds towards earlier days, so -1 becomes day -1 with 86399 seconds left, not a negative
    // time of day.
    const qint64 day = s >= 0 ? s / kDay : -((-s + kDay - 1) / kDay);
    const qint64 rest = s - day * kDay;
    return QDateTime(QDate::fromJulianDay(day), QTime::fromMSecsSinceStartOfDay(int(rest * 1000)));
}

QString sqlDateTime(qint64 wall)
{
    return fromWallSeconds(wall).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

qint64 floorTo(qint64 wall, qint64 step)
{
    const qint64 r = wall % step;
    return r < 0 ? wall - r - step : wall - r;
}

qint64 archiveMinute(const QDateTime& now)
{
    // The added second makes 12:00:59 count as 12:01, while 12:00:58 still belongs to 12:00.
    return floorTo(wallSeconds(now) + 1, kMinute);
}

int msUntilMinuteAfter(const QDateTime& now, qint64 minute)
{
    const qint64 nowMs = wallSeconds(now) * 1000 + now.time().msec();
    const qint64 dueMs = (minute + kMinute) * 1000;
    // The upper bound limits the wait to two minutes if the clock has been set back.
    return int(qBound<qint64>(1, dueMs - nowMs, 2 * kMinute * 1000));
}

MinuteRows minuteRows(const QList<Reading>& readings, const QDateTime& now)
{
    MinuteRows out;
    QSet<qint64> seen;
    for (const Reading& r : readings) {
        if (r.id.isNull() || !r.id.isValid())
            continue;
        bool ok = false;
        const qint64 id = r.id.toLongLong(&ok);
        if (!ok || !r.value || !std::isfinite(*r.value))
            continue;
        const std::optional<qint64> age = alarmrules::ageSeconds(now, r.stamp);
        if (!age || *age > alarmrules::kMaxAgeSeconds)
            continue;
        if (seen.contains(id)) {
            if (!out.duplicateIds.contains(id))
                out.duplicateIds << id;
            continue;
        }
        // An id is claimed only after its reading passes the checks, so a stale first reading does
        // not block a good later one.
        seen.insert(id);
        out.rows << Row{id, *r.value};
    }
    return out;
}

qint64 levelPeriod(int level)
{
    return kPeriods[qBound(0, level, kLevels - 1)];
}

int levelFor(qint64 maxBucket)
{
    int level = 0;
    // Periods ascend, so the last match is the coarsest: 900 gives level 1.
    for (int l = 1; l < kLevels; ++l) {
        if (kPeriods[l] <= maxBucket)
            level = l;
    }
    return level;
}

qint64 retentionCutoff(const QDateTime& now, int days)
{
    // At least one day is kept, even for zero or negative days.
    return floorTo(wallSeconds(now), kMinute) - qint64(qMax(1, days)) * kDay;
}

int nextBatch(int batch, qint64 elapsedMs, int targetMs, int minBatch, int maxBatch)
{
    // With a target of 200 ms, 250 halves the batch, 40 doubles it, and 50 to 200 keeps it.
    if (elapsedMs > targetMs)
        batch /= 2;
    else if (elapsedMs * 4 < targetMs)
        batch *= 2;
    return qBound(minBatch, batch, maxBatch);
}

} // namespace archive
