/*
 * Gathers incoming bytes into a line, across calls if need be, and at each carriage return records
 * the command, counts starts and feeds, and replies after the configured delay.
 */
#include "fieldsim/watchdog.h"

namespace fieldsim {

namespace {
constexpr qsizetype kLineCap = 256; // a line that never ends is thrown away, as the module's buffer would
}

void WatchdogDevice::onBytes(const QByteArray& in)
{
    for (char c : in) {
        if (c != '\r') {
            if (c != '\n')
                line_ += c;
            if (line_.size() > kLineCap)
                line_.clear();
            continue;
        }
        const QByteArray cmd = line_;
        line_.clear();
        // Unknown and empty commands are recorded too; an empty one gets just the question mark.
        commands_ << cmd;
        if (cmd == "~013102FF") {
            ++starts_;
            reply("!013102FF WDT START\r", replyDelayMs_);
        } else if (cmd == "~**") {
            ++feeds_;
            reply("!** WDT OK\r", replyDelayMs_);
        } else {
            reply("?" + cmd + "\r", replyDelayMs_);
        }
    }
}

} // namespace fieldsim
