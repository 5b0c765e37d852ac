#pragma once

#include <QDateTime>

#include <functional>

// The panel's idea of "now", one seam for every subsystem: empty means the system clock, tests pin it.
using PanelClock = std::function<QDateTime()>;

inline QDateTime clockNow(const PanelClock& clock)
{
    return clock ? clock() : QDateTime::currentDateTime();
}
