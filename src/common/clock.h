#pragma once

#include <QDateTime>
#include <QDeadlineTimer>

#include <functional>

// The panel's idea of "now", one seam for every subsystem: empty means the system clock, tests pin it.
using PanelClock = std::function<QDateTime()>;

inline QDateTime clockNow(const PanelClock& clock)
{
    return clock ? clock() : QDateTime::currentDateTime();
}

// How long something lasts is measured in milliseconds on the system's monotonic clock: nobody sets it,
// so a wall clock set back or forward neither holds nor drops anything.
inline qint64 monotonicMs()
{
    return QDeadlineTimer::current().deadline();
}

// The monotonic clock as a seam: empty means the system's, tests pin it to step the wall clock alone.
using SteadyClock = std::function<qint64()>;

inline qint64 steadyNow(const SteadyClock& clock)
{
    return clock ? clock() : monotonicMs();
}
