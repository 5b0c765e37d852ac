#pragma once

#include <QByteArray>

#include <functional>

namespace fieldsim {

// One simulated field device on the far end of a pseudo-terminal.
// The host (a pty in this process or in build/fieldsim) feeds it the panel's bytes and carries its answers.
class SimDevice {
public:
    virtual ~SimDevice() = default;
    virtual const char* kind() const = 0;
    // Bytes the panel wrote to the line.
    virtual void onBytes(const QByteArray& in) = 0;
    // Called about every 50 ms, for devices that talk on their own.
    virtual void tick(qint64 nowMs) { (void)nowMs; }

    // Set by the host: put bytes on the line after delayMs (0 = now). Calls keep their order.
    std::function<void(const QByteArray& bytes, int delayMs)> send;

protected:
    void reply(const QByteArray& bytes, int delayMs = 0)
    {
        if (send)
            send(bytes, delayMs);
    }
};

} // namespace fieldsim
