#pragma once

#include <QtGlobal>

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// The panel's read-only Modbus TCP map and the handling of one request against it.
// No sockets: bytes in, bytes out, every length checked before a byte is read.
namespace modbus {

constexpr int kMaxChannelId = 32767;     // discrete input n-1 for the channel with id n
constexpr int kHealthBase = 65000;       // input registers of the panel's health
constexpr int kMaxRegisterChannelId = kHealthBase / 2; // higher ids would share registers with the health block

// Health registers, offsets from kHealthBase.
enum HealthRegister : int {
    UptimeHigh = 0,    // seconds since start, 32 bits, high word first
    UptimeLow = 1,
    DatabaseUp = 2,    // 1 = the local database is connected
    LinesUp = 3,       // open serial lines: bit 0 rack, 1 heat meter, 2 energy meter, 3 watchdog
    DataAge = 4,       // seconds since the map was last refreshed from the database (65535 at most)
    BrokerUp = 5,      // 1 = connected to the MQTT broker
    ChannelCount = 6,  // channels in the map
};

// Function codes and exception codes of the protocol.
enum : uint8_t {
    ReadDiscreteInputs = 0x02,
    ReadInputRegisters = 0x04,
    IllegalFunction = 0x01,
    IllegalDataAddress = 0x02,
    IllegalDataValue = 0x03,
};

constexpr int kMaxReadRegisters = 125;
constexpr int kMaxReadBits = 2000;
constexpr size_t kHeaderSize = 7;        // transaction, protocol, length, unit
constexpr size_t kMaxFrame = 6 + 254;    // the length field counts the unit and at most 253 PDU bytes

// Input registers and discrete inputs, the whole address range of each.
class Image {
public:
    Image();
    // Every channel register NaN, every alarm bit clear, the channel count 0.
    void clearChannels();
    // The channel with main.id = id: its value (NaN when none) and alarm bit; ids out of range are ignored.
    void setChannel(qint64 id, std::optional<double> value, bool inAlarm);
    void setHealth(int reg, uint16_t value) { registers_[kHealthBase + reg] = value; }
    uint16_t reg(int address) const { return registers_[size_t(address)]; }
    bool bit(int address) const { return bits_[size_t(address) >> 3] & (1u << (address & 7)); }

private:
    std::vector<uint16_t> registers_;
    std::vector<uint8_t> bits_;
    friend std::vector<uint8_t> reply(const uint8_t*, size_t, const Image&);
};

// The float of a channel as two registers, high word first.
std::array<uint16_t, 2> floatWords(std::optional<double> value);

enum class FrameStatus { Incomplete, Complete, Malformed };
struct Frame {
    FrameStatus status = FrameStatus::Incomplete;
    size_t length = 0; // bytes of the whole frame when complete
};
// The frame at the start of a stream: a wrong protocol id or a length no request can have is malformed.
Frame frameAt(const uint8_t* data, size_t size);

// The answer to one complete frame: data for reads, an exception for everything else (writes included).
std::vector<uint8_t> reply(const uint8_t* frame, size_t length, const Image& image);

} // namespace modbus
