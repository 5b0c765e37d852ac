#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtNumeric>

#include "fieldsim/plant.h"
#include "fieldsim/sim_device.h"

namespace fieldsim {

// The I/O rack: sends, on its own, messages of slot frames "<N<values>N>" closed by "}",
// asks for setpoints with "$" and echoes the last setpoint line it got as "ustavka = <11<+…>11>".
class RackDevice : public SimDevice {
public:
    struct Slot {
        int slot = 1;
        int count = 8;  // channels of the module
        int dlina = 6;  // characters per value
        double base = qQNaN();      // own middle and swing; NaN: the device's
        double amplitude = qQNaN();
    };
    enum class Fault {
        None,
        CarriageReturn, // a carriage return inside the first frame's payload
        WrongLength,    // the first frame's payload one character short
        NotANumber,     // the first field of the first frame is not a number
        MissingBrace,   // the message has no closing "}"
    };
    struct Options {
        QList<Slot> layout{{1, 8, 6}, {2, 8, 6}};
        int periodMs = 1000;   // 0: messages only through sendMessage()
        int askEvery = 0;      // every n-th message carries "$" (0: never)
        int chunks = 1;        // a message goes out in this many pieces ...
        int chunkDelayMs = 30; // ... this far apart
        Fault fault = Fault::None;
        int faultEvery = 1;    // the fault hits every n-th message
        double base = 50.0;
        double amplitude = 10.0;
        bool plant = false;    // slots 1..3 carry the demo plant's values at this computer's time
    };

    RackDevice();
    explicit RackDevice(Options options);
    // Options from the command line: "slot=1/8/6,slot=11/3/6,period=1000,ask=5,chunks=3,fault=cr,faultevery=4".
    static Options parse(const QString& text);
    static Fault faultFromName(const QString& name);

    const char* kind() const override { return "rack"; }
    void onBytes(const QByteArray& in) override;
    void tick(qint64 nowMs) override;

    // The value channel `channel` (0-based) of a slot shows in message number `message`.
    double valueAt(int slotIndex, int channel, qint64 message) const;
    // A value written as exactly `dlina` characters with sign and "." (clamped to what fits).
    static QByteArray formatValue(double v, int dlina);
    // The next message as the rack would send it now (advances the message count).
    QByteArray nextMessage();
    // Build and send the next message, in pieces if asked.
    void sendMessage();
    // Send any text, split into `chunks` pieces `chunkDelayMs` apart.
    void sendRaw(const QByteArray& bytes, int chunks = 1, int chunkDelayMs = 30);

    Options& options() { return options_; }
    qint64 messagesSent() const { return sent_; }
    // Setpoint lines received from the panel, without their carriage return.
    QList<QByteArray> setpointLines() const { return lines_; }
    QByteArray lastSetpoints() const { return lines_.isEmpty() ? QByteArray() : lines_.last(); }
    void askNext() { askNext_ = true; }

private:
    Options options_;
    DemoPlant plant_;
    qint64 sent_ = 0;
    qint64 nextDueMs_ = -1;
    bool askNext_ = false;
    bool echoPending_ = false;
    QByteArray line_;
    QList<QByteArray> lines_;
};

} // namespace fieldsim
