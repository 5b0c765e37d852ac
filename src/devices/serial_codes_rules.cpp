/*
 * Turns the numeric codes of a line's settings into real values by using each code as an index
 * into a fixed table. All lookups go through one bounds-checked helper. Speed has an entry point
 * of its own that reads the same table as the full mapping, so the two cannot disagree.
 */
#include "devices/serial_codes_rules.h"

#include <cstddef>

namespace serialcodes {

namespace {
// The position is the code, so 5 gives 9600; inserting or reordering entries would change the
// meaning of codes already stored.
constexpr int kBauds[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
constexpr int kDataBits[] = {8, 7, 6, 5};
constexpr Parity kParities[] = {Parity::None, Parity::Odd, Parity::Even, Parity::Mark, Parity::Space};
constexpr int kStopBits[] = {1, 2};
constexpr Flow kFlows[] = {Flow::None, Flow::XonXoff, Flow::RtsCts};

template <class T, std::size_t N>
std::optional<T> pick(const T (&table)[N], qint64 code)
{
    // The test runs on the full 64-bit code before indexing; kStopBits has two entries, so code 2
    // gives nothing.
    if (code < 0 || code >= qint64(N))
        return std::nullopt;
    return table[code];
}

// The text is UTF-8 and needs a %1 for the code.
Mapping fail(const char* what, qint64 code)
{
    return {std::nullopt, QString::fromUtf8(what).arg(code)};
}
} // namespace

std::optional<int> baudFromCode(qint64 code)
{
    return pick(kBauds, code);
}

Mapping lineSettings(const Codes& codes)
{
    LineSettings s;
    const auto baud = pick(kBauds, codes.baudRate);
    if (!baud)
        return fail("Неверный код скорости: %1", codes.baudRate);
    const auto dataBits = pick(kDataBits, codes.dataBits);
    if (!dataBits)
        return fail("Неверный код битов данных: %1", codes.dataBits);
    const auto parity = pick(kParities, codes.parity);
    if (!parity)
        return fail("Неверный код чётности: %1", codes.parity);
    const auto stopBits = pick(kStopBits, codes.stopBits);
    if (!stopBits)
        return fail("Неверный код стоповых битов: %1", codes.stopBits);
    const auto flow = pick(kFlows, codes.flowControl);
    if (!flow)
        return fail("Неверный код управления потоком: %1", codes.flowControl);
    s.baud = *baud;
    s.dataBits = *dataBits;
    s.parity = *parity;
    s.stopBits = *stopBits;
    s.flow = *flow;
    return {s, {}};
}

} // namespace serialcodes
