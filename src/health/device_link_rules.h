#pragma once

#include <QDateTime>
#include <QSet>
#include <QString>

#include <array>
#include <optional>

// The serial devices as the alarm board and the health strip see them: which line is lost, and which
// channel rows each device writes. No widgets, no database.
namespace devicelink {

// In the strip's order.
enum class Device { Rack, HeatMeter, Watchdog, EnergyMeter };
constexpr int kDeviceCount = 4;

// What the panel knows of one line now.
struct Link {
    bool on = false;   // switched on (its timer, the rack its port)
    bool lost = false; // it failed: port gone or closed under it, no answer, silent
    QString cause;
    QDateTime since;   // lost since
    bool operator==(const Link& o) const { return on == o.on && lost == o.lost && cause == o.cause && since == o.since; }
};
using Links = std::array<Link, kDeviceCount>;

// "Корзина", "Теплосчётчик ВКТ", …
QString deviceName(Device d);
// The alarm of a device is keyed like a channel's, by a number no row of main has.
qint64 alarmKey(Device d);
std::optional<Device> deviceOfKey(qint64 key);

// The rows a device writes: the rack its configured slots, each meter its fixed ids.
bool owns(Device d, qint64 id, qint64 slot, const QSet<qint64>& rackSlots);

// After a line comes back its channels' stale alarms stay suppressed this long: the first poll and the
// next pass renew the values, and only a value still stale then is a fault of its own.
constexpr qint64 kReleaseMs = 30'000;

// A line with no good data for this long (six periods, within these bounds) is silent: lost before any of
// its values reaches the stale age of the alarms.
constexpr qint64 kSilentMinMs = 15'000;
constexpr qint64 kSilentMaxMs = 90'000;
qint64 silentAfterMs(qint64 periodMs);

} // namespace devicelink
