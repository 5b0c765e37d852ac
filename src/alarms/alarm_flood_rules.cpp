#include "alarms/alarm_flood_rules.h"

namespace alarmflood {

using alarmrules::Condition;
using alarmrules::FlagWrite;

namespace {
// Still outside the band that a limit flag must come back through before it clears.
bool insideDeadband(const FlagWrite& w, const alarmrules::RowState& row, double band)
{
    if (band <= 0 || w.raise)
        return false;
    if (w.condition == Condition::BelowMin)
        return row.value < double(row.min) + band;
    if (w.condition == Condition::AboveMax)
        return row.value > double(row.max) - band;
    return false;
}
} // namespace

QList<FlagWrite> filter(const QList<FlagWrite>& writes, const alarmrules::RowState& row, const Settings& s,
                        Pending& pending, qint64 steadyMs)
{
    if (s.isOff()) {
        pending.clear();
        return writes;
    }
    QList<FlagWrite> out;
    QList<int> waiting;
    for (const FlagWrite& w : writes) {
        if (insideDeadband(w, row, s.deadband))
            continue;
        if (w.raise && s.onDelayS > 0) {
            const int code = int(w.condition);
            waiting << code;
            auto it = pending.find(code);
            if (it == pending.end())
                it = pending.insert(code, steadyMs);
            if (steadyMs - it.value() < qint64(s.onDelayS) * 1000)
                continue;
        }
        out << w;
    }
    // A condition that stopped holding (or has risen) starts its delay afresh next time.
    for (auto it = pending.begin(); it != pending.end();) {
        if (!waiting.contains(it.key()))
            it = pending.erase(it);
        else
            ++it;
    }
    for (const FlagWrite& w : out)
        if (w.raise)
            pending.remove(int(w.condition));
    return out;
}

} // namespace alarmflood
