#pragma once

#include <QByteArray>
#include <QList>

#include "fieldsim/sim_device.h"

namespace fieldsim {

// The watchdog module: takes carriage-return terminated commands and answers each with a line of text.
// "~013102FF" starts the watchdog, "~**" feeds it; anything else gets "?".
class WatchdogDevice : public SimDevice {
public:
    explicit WatchdogDevice(int replyDelayMs = 0) : replyDelayMs_(replyDelayMs) {}
    const char* kind() const override { return "wdt"; }
    void onBytes(const QByteArray& in) override;

    QList<QByteArray> commands() const { return commands_; }
    int starts() const { return starts_; }
    int feeds() const { return feeds_; }
    bool started() const { return starts_ > 0; }

private:
    int replyDelayMs_;
    QByteArray line_;
    QList<QByteArray> commands_;
    int starts_ = 0;
    int feeds_ = 0;
};

} // namespace fieldsim
