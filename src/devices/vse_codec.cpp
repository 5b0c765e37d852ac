/*
 * Builds meter requests and decodes replies without touching a port. A reply is matched to its
 * request by the group number echoed in its header, and only then are its values read.
 */
#include "devices/vse_codec.h"

#include <bit>
#include <cmath>

namespace vse {

namespace {

std::array<quint8, 4> fourAt(const QByteArray& bytes, int offset)
{
    return {quint8(bytes[offset]), quint8(bytes[offset + 1]), quint8(bytes[offset + 2]), quint8(bytes[offset + 3])};
}

// Each byte is widened to unsigned before shifting, so a top byte of 0x80 or more cannot overflow
// a signed int. Bytes 00 00 80 3F give 0x3F800000, which is 1.0 as a float.
quint32 le32(const std::array<quint8, 4>& b)
{
    return quint32(b[0]) | quint32(b[1]) << 8 | quint32(b[2]) << 16 | quint32(b[3]) << 24;
}

} // namespace

QByteArray request(int group)
{
    QByteArray r(6, '\0');
    r[0] = char(0x06);
    r[1] = char(0xE6);
    r[2] = char(group & 0xFF);
    r[3] = char((group >> 8) & 0xFF);
    r[4] = char(0x06);
    int sum = 0;
    for (int i = 0; i < 5; ++i)
        sum += quint8(r[i]);
    // For group 7359 the five bytes sum to 461, 205 modulo 256, so the check byte is 51. The mask
    // turns 256 into 0.
    r[5] = char((256 - sum % 256) & 0xFF);
    return r;
}

float BytesToFloat(const std::array<quint8, 4>& bytes)
{
    return std::bit_cast<float>(le32(bytes));
}

qint32 BytesToInt(const std::array<quint8, 4>& bytes)
{
    return qint32(le32(bytes));
}

std::optional<Reading> decodeReply(const QByteArray& reply, int group)
{
    if (reply.size() < kReplyLength)
        return std::nullopt;
    if (quint8(reply[0]) != 0x14 || quint8(reply[1]) != 0xE6 || quint8(reply[2]) != (group & 0xFF)
        || quint8(reply[3]) != ((group >> 8) & 0xFF) || quint8(reply[4]) != 0x06)
        return std::nullopt;
    Reading r;
    r.first = BytesToFloat(fourAt(reply, 5));
    r.second = BytesToInt(fourAt(reply, 9));
    r.third = BytesToFloat(fourAt(reply, 13));
    if (!std::isfinite(r.first) || !std::isfinite(r.third))
        return std::nullopt;
    return r;
}

} // namespace vse
