#pragma once

#include <QByteArray>

#include <array>
#include <optional>

// Energy meter: six-byte requests for one register group, byte-coded replies.
namespace vse {

inline constexpr int kGroups[] = {7359, 7360, 7362};
// Header (5 bytes) and three four-byte values; later bytes are not examined.
inline constexpr int kReplyLength = 17;

// 06 E6, group low, group high, 06, and a check byte making the six bytes sum to 0 modulo 256.
QByteArray request(int group);

// Four bytes, least significant first, taken as the bit image of the result.
float BytesToFloat(const std::array<quint8, 4>& bytes);
qint32 BytesToInt(const std::array<quint8, 4>& bytes);

struct Reading {
    float first = 0;
    qint32 second = 0;
    float third = 0;
};

// The three values of a reply to the request for group, or nothing for a short reply, a wrong header,
// another group's reply or a value that is not a number.
std::optional<Reading> decodeReply(const QByteArray& reply, int group);

} // namespace vse
