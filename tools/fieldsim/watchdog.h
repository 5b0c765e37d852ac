#pragma once

#include <QByteArray>
#include <QStringList>

#include "fieldsim/sim_device.h"

namespace fieldsim {

// Watchdog module: takes carriage-return terminated commands; answers the start command.
class Watchdog : public SimDevice {
public:
    const char* kind() const override { return "watchdog"; }
    void onBytes(const QByteArray& in) override;

    QStringList commands;           // every command received, without its carriage return
    QByteArray startAnswer = "!01\r";
    int splitAfterMs = 0;           // > 0: the answer's second half follows after this pause
    bool silent = false;

    int count(const QString& command) const { return int(commands.count(command)); }

private:
    QByteArray buffer_;
};

} // namespace fieldsim
