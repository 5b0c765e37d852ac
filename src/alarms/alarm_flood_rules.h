#pragma once

#include <QHash>
#include <QList>

#include "alarms/alarm_rules.h"

// Flood control on top of the flag writes of one row: an on-delay before a raise and a deadband
// before a limit flag clears. With both at zero the writes pass unchanged.
namespace alarmflood {

struct Settings {
    int onDelayS = 0;     // a condition must hold this long before its flag rises
    double deadband = 0;  // a limit flag clears only this far back inside the limit
    bool isOff() const { return onDelayS <= 0 && deadband <= 0; }
};

// When each condition of one row was first seen holding without its flag raised yet, in milliseconds of
// the monotonic clock: a wall clock set back or forward neither stretches nor skips the delay.
using Pending = QHash<int, qint64>; // condition code -> first seen

// The writes to make for the row now; `pending` carries the on-delay from pass to pass.
QList<alarmrules::FlagWrite> filter(const QList<alarmrules::FlagWrite>& writes, const alarmrules::RowState& row,
                                    const Settings& s, Pending& pending, qint64 steadyMs);

} // namespace alarmflood
