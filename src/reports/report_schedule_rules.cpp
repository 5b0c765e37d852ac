#include "reports/report_schedule_rules.h"

namespace reportschedule {

QTime dueTime(Kind k)
{
    return k == Kind::Heat ? QTime(3, 0) : QTime(0, 10);
}

Period latest(Kind k, const QDateTime& now)
{
    // Before the due time the day counts as the one before it.
    const QDate d = now.time() < dueTime(k) ? now.date().addDays(-1) : now.date();
    if (k == Kind::Heat) {
        const QDate first = QDate(d.year(), d.month(), 1).addMonths(-1);
        return {first, first.addMonths(1).addDays(-1)};
    }
    const QDate last = d.addDays(-1);
    return {last.addDays(-(kAlarmDays - 1)), last};
}

Period next(Kind k, const Period& p)
{
    if (k == Kind::Heat) {
        const QDate first = p.to.addDays(1);
        return {first, QDate(first.year(), first.month(), 1).addMonths(1).addDays(-1)};
    }
    return {p.from.addDays(1), p.to.addDays(1)};
}

QList<Period> due(Kind k, std::optional<QDate> lastEnd, const QDateTime& now, const QDate& oldest, int limit)
{
    const Period newest = latest(k, now);
    if (!lastEnd)
        return {newest};
    QList<Period> out;
    if (*lastEnd >= newest.to)
        return out; // made already (or the clock was set back)
    // Start from the period that ended on lastEnd, rebuilt from its end day.
    Period p = k == Kind::Heat ? Period{QDate(lastEnd->year(), lastEnd->month(), 1), *lastEnd}
                               : Period{lastEnd->addDays(-(kAlarmDays - 1)), *lastEnd};
    for (p = next(k, p); p.to <= newest.to; p = next(k, p)) {
        if (p.to >= oldest)
            out << p;
        if (limit > 0 && out.size() > limit)
            out.removeFirst();
    }
    return out;
}

} // namespace reportschedule
