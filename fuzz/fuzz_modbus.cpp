// Modbus TCP requests from a client on the network: the stream is cut into frames and each is answered,
// as the server does; every answer must be a well-formed frame of its own.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include "fleet/modbus_codec.h"

namespace {

const modbus::Image& image()
{
    static const modbus::Image img = [] {
        modbus::Image i;
        for (int id = 1; id <= modbus::kMaxChannelId; id += 97)
            i.setChannel(id, id * 0.5, id % 3 == 0);
        i.setHealth(modbus::DatabaseUp, 1);
        return i;
    }();
    return img;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    size_t at = 0;
    while (at < size) {
        const modbus::Frame f = modbus::frameAt(data + at, size - at);
        if (f.status != modbus::FrameStatus::Complete)
            break;
        if (f.length < modbus::kHeaderSize + 1 || f.length > modbus::kMaxFrame || at + f.length > size)
            std::abort();
        const std::vector<uint8_t> out = modbus::reply(data + at, f.length, image());
        // an answer: the request's transaction, protocol and unit, a length that counts what follows,
        // and the function code as asked or with the exception bit
        if (out.size() < 9 || out.size() > 7 + 2 + 250)
            std::abort();
        if (out[0] != data[at] || out[1] != data[at + 1] || out[2] != 0 || out[3] != 0 || out[6] != data[at + 6])
            std::abort();
        if (size_t(out[4] << 8 | out[5]) != out.size() - 6)
            std::abort();
        if ((out[7] & 0x7f) != (data[at + 7] & 0x7f))
            std::abort();
        if (out[7] & 0x80 ? out.size() != 9 : out[8] != out.size() - 9)
            std::abort();
        at += f.length;
    }
    return 0;
}
