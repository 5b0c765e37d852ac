/*
 * Simulates an energy meter on a byte stream. Incoming bytes collect in a buffer until a valid
 * six-byte request is found; its group is logged, looked up and answered, with the chosen fault
 * applied to the reply on the way out.
 */
#include "fieldsim/energy_meter.h"

#include <bit>

#include "devices/vse_codec.h"

namespace fieldsim {

namespace {

void appendLe32(QByteArray& out, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xFF));
}

} // namespace

EnergyMeter::EnergyMeter()
{
    groups = {{7359, {230.5f, 120345, 0.98f}}, {7360, {231.25f, -42, 49.75f}}, {7362, {229.75f, 7, 12.5f}}};
}

QByteArray EnergyMeter::replyFor(int group, const Values& v)
{
    QByteArray r;
    r.append(char(0x14));
    r.append(char(0xE6));
    r.append(char(group & 0xFF));
    r.append(char((group >> 8) & 0xFF));
    r.append(char(0x06));
    appendLe32(r, std::bit_cast<quint32>(v.first));
    appendLe32(r, quint32(v.second));
    appendLe32(r, std::bit_cast<quint32>(v.third));
    int sum = 0;
    for (char c : r)
        sum += quint8(c);
    // Brings the sum of the bytes so far to a multiple of 256: a sum of 1000 leaves 232, so 24 is
    // added. The mask turns 256 into 0 when nothing is missing.
    r.append(char((256 - sum % 256) & 0xFF));
    r.append(char(0x00));
    return r;
}

void EnergyMeter::onBytes(const QByteArray& in)
{
    buffer_.append(in);
    for (;;) {
        // Drops bytes up to the next 06 E6. A single last byte is kept, as it may be the start of
        // a request still arriving.
        while (buffer_.size() >= 2 && !(quint8(buffer_[0]) == 0x06 && quint8(buffer_[1]) == 0xE6))
            buffer_.remove(0, 1);
        if (buffer_.size() < 6)
            return;
        const QByteArray req = buffer_.left(6);
        int sum = 0;
        for (char c : req)
            sum += quint8(c);
        if (sum % 256 != 0 || quint8(req[4]) != 0x06) {
            // One byte goes, not six, so a real request beginning inside the rejected bytes is
            // still found.
            buffer_.remove(0, 1);
            continue;
        }
        buffer_.remove(0, 6);
        const int group = quint8(req[2]) | quint8(req[3]) << 8;
        requests << group;
        answer(group);
    }
}

void EnergyMeter::answer(int group)
{
    if (!groups.contains(group))
        return; // a meter without the group stays silent
    QByteArray r = replyFor(group, groups.value(group));
    const bool hit = fault != Fault::None && (faultGroup == 0 || faultGroup == group);
    if (!hit) {
        reply(r);
        return;
    }
    switch (fault) {
    case Fault::None:
        reply(r);
        break;
    case Fault::Silence:
        break;
    case Fault::Noise:
        reply(QByteArray("\x00\x55", 2) + r);
        break;
    case Fault::ShortReply:
        reply(r.left(12));
        break;
    case Fault::WrongHeader:
        r[0] = char(0x15);
        reply(r);
        break;
    case Fault::OtherGroup:
        reply(replyFor(group + 1, groups.value(group)));
        break;
    case Fault::LateStart:
        reply(r, lateMs);
        break;
    }
}

} // namespace fieldsim
