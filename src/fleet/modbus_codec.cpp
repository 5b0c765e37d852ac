/*
 * Answers Modbus requests from an in-memory Image. A caller finds a frame with frameAt, then
 * passes exactly that length to reply, which checks the request and copies registers or bits out
 * of the Image. Channels are refreshed by clearChannels followed by one setChannel per channel;
 * without the clearing, removed channels would keep their values and the channel count would go on
 * growing.
 */
#include "fleet/modbus_codec.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace modbus {

namespace {

constexpr size_t kAddressSpace = 65536;

uint16_t be16(const uint8_t* p)
{
    return uint16_t(p[0] << 8 | p[1]);
}

void put16(std::vector<uint8_t>& out, uint16_t v)
{
    out.push_back(uint8_t(v >> 8));
    out.push_back(uint8_t(v & 0xff));
}

// MBAP header of an answer with `pduSize` bytes after the unit id.
std::vector<uint8_t> answer(const uint8_t* request, size_t pduSize)
{
    std::vector<uint8_t> out;
    out.reserve(kHeaderSize + pduSize);
    out.insert(out.end(), request, request + 4); // transaction and protocol id, as asked
    // The length field also counts the unit id, hence one more than the PDU.
    put16(out, uint16_t(pduSize + 1));
    out.push_back(request[6]);
    return out;
}

std::vector<uint8_t> exception(const uint8_t* request, uint8_t function, uint8_t code)
{
    std::vector<uint8_t> out = answer(request, 2);
    // The high bit marks an exception: a refused function 0x06 comes back as 0x86.
    out.push_back(uint8_t(function | 0x80));
    out.push_back(code);
    return out;
}

} // namespace

Image::Image() : registers_(kAddressSpace, 0), bits_(kAddressSpace / 8, 0)
{
    clearChannels();
}

void Image::clearChannels()
{
    const auto nan = floatWords(std::nullopt);
    // Covers registers 0 to 64999 and ends just below the health block, whose other registers keep
    // their values.
    for (size_t i = 0; i < size_t(kMaxRegisterChannelId) * 2; i += 2) {
        registers_[i] = nan[0];
        registers_[i + 1] = nan[1];
    }
    std::fill(bits_.begin(), bits_.end(), 0);
    registers_[kHealthBase + ChannelCount] = 0;
}

void Image::setChannel(qint64 id, std::optional<double> value, bool inAlarm)
{
    if (id < 1 || id > kMaxChannelId)
        return;
    // Id 3 gives n = 2: registers 4 and 5, and bit 2 of the first byte. Ids above 32500 have only
    // the alarm bit.
    const size_t n = size_t(id - 1);
    if (id <= kMaxRegisterChannelId) {
        const auto w = floatWords(value);
        registers_[2 * n] = w[0];
        registers_[2 * n + 1] = w[1];
    }
    if (inAlarm)
        bits_[n >> 3] |= uint8_t(1u << (n & 7));
    else
        bits_[n >> 3] &= uint8_t(~(1u << (n & 7)));
    // Counts calls rather than distinct ids, and stops at 65535 instead of wrapping to 0.
    uint16_t& count = registers_[kHealthBase + ChannelCount];
    if (count < std::numeric_limits<uint16_t>::max())
        ++count;
}

std::array<uint16_t, 2> floatWords(std::optional<double> value)
{
    // For example 1.0 is 0x3F800000 and yields the words 0x3F80 and 0x0000.
    const float f = value ? float(*value) : std::numeric_limits<float>::quiet_NaN();
    uint32_t u = 0;
    std::memcpy(&u, &f, sizeof u);
    if (std::isnan(f))
        u = 0x7fc00000u; // one NaN for every "no number"
    return {uint16_t(u >> 16), uint16_t(u & 0xffff)};
}

Frame frameAt(const uint8_t* data, size_t size)
{
    // The length field ends at byte 6; until then nothing can be judged and the caller waits for
    // more.
    if (size < 6)
        return {};
    const uint16_t protocol = be16(data + 2);
    const uint16_t length = be16(data + 4);
    // The length covers at least the unit id and a function code, and at most 254 bytes.
    if (protocol != 0 || length < 2 || length > kMaxFrame - 6)
        return {FrameStatus::Malformed, 0};
    // A read request has length 6: unit id, function, start and count. The whole frame is then 12
    // bytes.
    const size_t total = 6 + size_t(length);
    if (size < total)
        return {};
    return {FrameStatus::Complete, total};
}

std::vector<uint8_t> reply(const uint8_t* frame, size_t length, const Image& image)
{
    // frameAt guarantees the header and a function code; a caller that skipped it gets nothing.
    if (length < kHeaderSize + 1 || length > kMaxFrame || size_t(be16(frame + 4)) + 6 != length)
        return {};
    const uint8_t function = frame[kHeaderSize];
    const uint8_t* pdu = frame + kHeaderSize;
    const size_t pduSize = length - kHeaderSize;

    // The function is checked first, because the size and count rules below hold only for the two
    // supported reads.
    if (function != ReadInputRegisters && function != ReadDiscreteInputs)
        return exception(frame, function, IllegalFunction);
    if (pduSize != 5)
        return exception(frame, function, IllegalDataValue);
    const size_t start = be16(pdu + 1);
    const size_t count = be16(pdu + 3);
    const size_t max = function == ReadInputRegisters ? kMaxReadRegisters : kMaxReadBits;
    if (count < 1 || count > max)
        return exception(frame, function, IllegalDataValue);
    // Start 65535 with count 1 is the last valid read; count 2 is refused. The sum is made in
    // size_t, so it cannot wrap at 16 bits.
    if (start + count > kAddressSpace)
        return exception(frame, function, IllegalDataAddress);

    if (function == ReadInputRegisters) {
        std::vector<uint8_t> out = answer(frame, 2 + 2 * count);
        out.push_back(function);
        // The byte count fits its single byte: 125 registers make 250, and 2000 bits also make
        // 250.
        out.push_back(uint8_t(2 * count));
        for (size_t i = 0; i < count; ++i)
            put16(out, image.registers_[start + i]);
        return out;
    }
    // Rounded up: 10 inputs need 2 bytes, and the 6 spare bits stay 0.
    const size_t bytes = (count + 7) / 8;
    std::vector<uint8_t> out = answer(frame, 2 + bytes);
    out.push_back(function);
    out.push_back(uint8_t(bytes));
    const size_t dataAt = out.size();
    out.resize(dataAt + bytes, 0);
    // The first requested input lands in the lowest bit of the first byte, whatever its address.
    for (size_t i = 0; i < count; ++i)
        if (image.bit(int(start + i)))
            out[dataAt + i / 8] |= uint8_t(1u << (i % 8));
    return out;
}

} // namespace modbus
