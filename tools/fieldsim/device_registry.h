#pragma once

#include <QString>
#include <QStringList>

#include <functional>
#include <memory>

#include "fieldsim/sim_device.h"

namespace fieldsim {

// Makes a device of one kind from its option text (what follows "kind:" on the command line).
// Throws std::invalid_argument with a readable reason on bad options.
using DeviceFactory = std::function<std::unique_ptr<SimDevice>(const QString& options)>;

// Device kinds by name, for the command line and for tests.
class DeviceRegistry {
public:
    static DeviceRegistry& instance();
    void add(const QString& kind, DeviceFactory factory, const QString& help = {});
    bool has(const QString& kind) const;
    QStringList kinds() const;
    QString help(const QString& kind) const;
    // "rack:slot=1/2/6" or "wdt": throws std::invalid_argument for an unknown kind or bad options.
    std::unique_ptr<SimDevice> make(const QString& spec) const;

private:
    struct Entry {
        QString kind;
        DeviceFactory factory;
        QString help;
    };
    std::vector<Entry> entries_;
};

// Registers every kind built into the simulator; safe to call more than once.
void registerBuiltinDevices();
// The heat meter "bkt" and the energy meter "mkts" (meter_devices.cpp).
void registerMeterDevices();

// Option text "a=1,b=x,slot=1/2/6,slot=2/8/6" as ordered pairs; a bare word gets an empty value.
QList<QPair<QString, QString>> parseOptions(const QString& options);

} // namespace fieldsim
