// The meaning of a `modem` row's numeric codes, for any values the table may hold.
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "devices/serial_codes_rules.h"

namespace {
qint64 take(const uint8_t*& data, size_t& size)
{
    // Small values are the interesting ones: one byte gives -128..127, eight give the whole range.
    if (size >= 1 && size < 8) {
        const qint64 v = qint8(*data);
        ++data;
        --size;
        return v;
    }
    qint64 v = 0;
    if (size >= 8) {
        std::memcpy(&v, data, 8);
        data += 8;
        size -= 8;
    }
    return v;
}

bool inRange(qint64 v, qint64 count) { return v >= 0 && v < count; }
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    serialcodes::Codes c;
    c.baudRate = take(data, size);
    c.dataBits = take(data, size);
    c.parity = take(data, size);
    c.stopBits = take(data, size);
    c.flowControl = take(data, size);
    const qint64 rtsdts = take(data, size);

    const serialcodes::Mapping m = serialcodes::lineSettings(c);
    const bool valid = inRange(c.baudRate, 13) && inRange(c.dataBits, 4) && inRange(c.parity, 5) && inRange(c.stopBits, 2)
                       && inRange(c.flowControl, 3);
    // Exactly the codes of the table are accepted; every refusal says why.
    if (m.settings.has_value() != valid || m.error.isEmpty() == !valid)
        __builtin_trap();
    if (serialcodes::baudFromCode(c.baudRate).has_value() != inRange(c.baudRate, 13))
        __builtin_trap();
    if (m.settings) {
        const serialcodes::LineSettings& s = *m.settings;
        static constexpr int kBauds[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
        if (s.baud != kBauds[c.baudRate])
            __builtin_trap();
        if (s.dataBits != 8 - c.dataBits || s.stopBits != 1 + c.stopBits || int(s.parity) != c.parity
            || int(s.flow) != c.flowControl)
            __builtin_trap();
        if (serialcodes::rtsSettable(s.flow) == (c.flowControl == 2))
            __builtin_trap();
    }
    if (serialcodes::modemLinesOn(rtsdts) != (rtsdts == 1))
        __builtin_trap();
    return 0;
}
