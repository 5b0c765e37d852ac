#pragma once

#include <QString>

#include <optional>

// What the numeric codes of a `modem` row mean for the line, apart from any port class.
namespace serialcodes {

enum class Parity { None, Odd, Even, Mark, Space };
enum class Flow { None, XonXoff, RtsCts };

// The codes as a row holds them: speed 0..12, data bits 0..3, parity 0..4, stop bits 0..1, flow 0..2.
struct Codes {
    qint64 baudRate = 0;
    qint64 dataBits = 0;
    qint64 parity = 0;
    qint64 stopBits = 0;
    qint64 flowControl = 0;
};

struct LineSettings {
    int baud = 300;
    int dataBits = 8; // 8, 7, 6 or 5
    Parity parity = Parity::None;
    int stopBits = 1; // 1 or 2
    Flow flow = Flow::None;
};

// 300 … 921600 bit/s, or nothing for a code outside 0..12.
std::optional<int> baudFromCode(qint64 code);

// Every code checked, in the order speed, data bits, parity, stop bits, flow; the first bad one
// gives its reason (Russian, for the log) instead of settings.
struct Mapping {
    std::optional<LineSettings> settings;
    QString error;
};
Mapping lineSettings(const Codes& codes);

// `rtsdts` = 1 switches DTR and RTS on, any other value both off.
inline bool modemLinesOn(qint64 rtsdts) { return rtsdts == 1; }
// Under RTS/CTS the driver owns RTS, so the row's state is not applied to it.
inline bool rtsSettable(Flow flow) { return flow != Flow::RtsCts; }

} // namespace serialcodes
