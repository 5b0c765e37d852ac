#pragma once

#include <QByteArray>

#include <functional>

#include "fieldsim/sim_device.h"

namespace fieldsim {

// A bare line end for tests: keeps what the panel wrote and puts on the line whatever it is told.
class LineDevice : public SimDevice {
public:
    const char* kind() const override { return "line"; }
    void onBytes(const QByteArray& in) override
    {
        input += in;
        if (onInput)
            onInput(in);
    }
    void say(const QByteArray& bytes, int delayMs = 0) { reply(bytes, delayMs); }

    QByteArray input;
    std::function<void(const QByteArray&)> onInput;
};

} // namespace fieldsim
