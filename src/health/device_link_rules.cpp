/*
 * Fixed rules that tie each serial device to its name, alarm key, channel rows and silence limit,
 * as functions without shared state.
 */
#include "health/device_link_rules.h"

#include <algorithm>

namespace devicelink {

namespace {
constexpr qint64 kHeatMeterIds[] = {7691, 7697};
constexpr qint64 kEnergyMeterIds[] = {8845, 8853};
} // namespace

QString deviceName(Device d)
{
    switch (d) {
    case Device::Rack: return QStringLiteral("Корзина");
    case Device::HeatMeter: return QStringLiteral("Теплосчётчик ВКТ");
    case Device::Watchdog: return QStringLiteral("Сторож WDT");
    case Device::EnergyMeter: return QStringLiteral("Счётчик ВСЭ");
    }
    return {};
}

qint64 alarmKey(Device d)
{
    // Device values 0..3 become keys -1..-4; deviceOfKey undoes this, so -3 gives 2, the Watchdog.
    return -1 - qint64(d);
}

std::optional<Device> deviceOfKey(qint64 key)
{
    if (key >= 0 || key < -kDeviceCount)
        return std::nullopt;
    return Device(-1 - key);
}

// The meter ranges include both ends; the Watchdog owns no row.
bool owns(Device d, qint64 id, qint64 slot, const QSet<qint64>& rackSlots)
{
    switch (d) {
    case Device::Rack: return rackSlots.contains(slot);
    case Device::HeatMeter: return id >= kHeatMeterIds[0] && id <= kHeatMeterIds[1];
    case Device::EnergyMeter: return id >= kEnergyMeterIds[0] && id <= kEnergyMeterIds[1];
    case Device::Watchdog: break;
    }
    return false;
}

qint64 silentAfterMs(qint64 periodMs)
{
    // Periods of 1, 5 and 20 s give 15, 30 and 90 s; zero or less counts as 1 ms and gives the
    // minimum.
    return std::clamp<qint64>(6 * std::max<qint64>(1, periodMs), kSilentMinMs, kSilentMaxMs);
}

} // namespace devicelink
