#pragma once

#include <QByteArray>
#include <QList>
#include <QMap>

#include "fieldsim/sim_device.h"

namespace fieldsim {

// Energy meter: answers a six-byte request for a register group with that group's three values.
class EnergyMeter : public SimDevice {
public:
    enum class Fault {
        None,
        Silence,     // no reply
        Noise,       // bytes before the reply's first byte
        ShortReply,  // the reply cut after 12 bytes
        WrongHeader, // first byte not 0x14
        OtherGroup,  // the reply names the next group
        LateStart,   // the reply after lateMs
    };

    struct Values {
        float first = 0;
        qint32 second = 0;
        float third = 0;
    };

    EnergyMeter();
    const char* kind() const override { return "mkts"; }
    void onBytes(const QByteArray& in) override;

    // group 0 = every group
    void setFault(Fault f, int onGroup = 0)
    {
        fault = f;
        faultGroup = onGroup;
    }

    QMap<int, Values> groups;
    Fault fault = Fault::None;
    int faultGroup = 0;
    int lateMs = 1500;
    QList<int> requests; // groups asked for, in order

    // 14 E6, group low and high, 06, the three values, and two trailing bytes the panel does not read.
    static QByteArray replyFor(int group, const Values& v);

private:
    void answer(int group);
    QByteArray buffer_;
};

} // namespace fieldsim
