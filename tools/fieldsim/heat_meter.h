#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QMap>
#include <QStringList>

#include <array>

#include "fieldsim/sim_device.h"

namespace fieldsim {

// BKT7 heat meter: answers the panel's request sequences from its current values, totals, clock and
// daily archive; can be told to misbehave on some or all of its replies.
class HeatMeter : public SimDevice {
public:
    enum class Fault {
        None,
        Silence,    // no reply
        Noise,      // bytes before the address byte
        Exception,  // function code with the exception bit, one code byte
        BadCrc,     // last CRC byte flipped
        Gap,        // the reply's second half after gapMs
        LateStart,  // the whole reply after lateMs
        ShortReply, // a data reply with fewer data bytes than its items need (valid CRC)
    };
    // Which replies a fault touches.
    enum class Target { All, CurrentData, TotalsData, DailyData, Clock };

    struct Day {
        qint32 v1 = 0; // item 0x03, hundredths
        qint32 v2 = 0; // item 0x04, hundredths
        qint32 bhp = 0; // item 0x11
        qint32 boc = 0; // item 0x12
    };

    HeatMeter();
    const char* kind() const override { return "bkt"; }
    void onBytes(const QByteArray& in) override;

    void setFault(Fault f, Target t = Target::All)
    {
        fault = f;
        target = t;
    }

    // The meter's own state; tests and the simulator program set it freely.
    QDateTime clock;                    // current time (its day, month, year and hour go on the line)
    bool liveClock = false;             // the clock follows this computer's time instead
    QDateTime archiveStart;             // first day of the archive
    std::array<float, 3> current{};     // items 0x13, 0x14, 0x15
    QMap<int, qint32> totals;           // item -> signed value (0x03, 0x04, 0x05, 0x11, 0x12)
    QMap<QDate, Day> archive;           // days the meter can supply
    Fault fault = Fault::None;
    Target target = Target::All;
    int gapMs = 300; // the panel reads 100 ms after its request; a shorter pause is over before it looks
    int lateMs = 1500;

    // What the panel asked: every request body as uppercase hex, and the days of archive date requests.
    QStringList requests;
    QList<QDate> dayRequests;

    // Days from..to with made-up readings; every missingEvery-th day (counted from `from`) is left out.
    void fillArchive(const QDate& from, const QDate& to, int missingEvery = 0);

    // A reply frame: address, function code, byte count, data, CRC low first.
    static QByteArray frame(int functionCode, const QByteArray& data);
    // An exception reply: address, function code with bit 7 set, exception code 02, CRC.
    static QByteArray exceptionFrame(int functionCode);

private:
    void handle(const QByteArray& body);
    void answer(const QByteArray& reply, Target kind);

    QByteArray buffer_;
    int valueType_ = 0;
    QList<int> items_;
    QDate archiveDay_;
};

} // namespace fieldsim
