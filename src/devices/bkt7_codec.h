#pragma once

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>

#include <array>
#include <optional>

// BKT7 heat meter: requests framed like Modbus RTU, replies taken byte by byte.
namespace bkt7 {

// Request bodies as hex text, sent exactly as the meter expects them.
inline constexpr char kOpening[] = "01103FFF0000CC80000000";
inline constexpr char kTypeCurrent[] = "01103FFD0000020400";
inline constexpr char kTypeTotals[] = "01103FFD0000020500";
inline constexpr char kTypeDaily[] = "01103FFD0000020100";
inline constexpr char kPrepare[] = "01033FFC0000";
inline constexpr char kItemsCurrent[] = "01103FFF000012130000400400140000400400150000400400";
inline constexpr char kItemsTotals[] = "01103FFF00001E030000400400040000400400050000400400110000400400120000400400";
inline constexpr char kItemsDaily[] = "01103FFF000018030000400400040000400400110000400400120000400400";
inline constexpr char kData[] = "01033FFE0000";
inline constexpr char kClock[] = "01033FF60000";

inline constexpr quint8 kAddress = 0x01;
inline constexpr int kWrite = 0x10;
inline constexpr int kRead = 0x03;

// CRC-16/MODBUS: initial 0xFFFF, reflected polynomial 0xA001, no final XOR.
quint16 CRC16(const quint8* data, int len);
quint16 CRC16(const QByteArray& data);
// The hex text with its CRC appended as four uppercase digits, low byte first; empty for odd or non-hex text.
QString CRC_my(const QString& hex);
// The text without its last four digits, given its CRC by CRC_my, equals the whole text.
bool check_CRC(const QString& hex);
// Eight hex digits taken as the bit pattern of a single-precision float; ok tells whether they were.
float HexToSingle2(const QString& hex, bool* ok = nullptr);

// "01103FFB000004", day, month, year - 2000, "17"; empty for a day the request cannot carry.
QString archiveDateBody(const QDate& day);
// FF FF, the body's bytes, its CRC low byte first; empty for a malformed body.
QByteArray requestFrame(const QString& body);

// One reply, taken one attempt at a time: 200 attempts, extended by the reply's byte count.
class ReplyReceiver {
public:
    static constexpr int kAttempts = 200;
    static constexpr int kMaxFrame = 3 + 255 + 2;

    explicit ReplyReceiver(int functionCode) : fc_(functionCode) {}

    bool wantsMore() const { return !wrongCode_ && attempt_ + 1 <= limit_; }
    // The byte of the next attempt; 0 when the wait ran out.
    void attempt(quint8 byte);

    bool begun() const { return !frame_.isEmpty(); }
    bool wrongCode() const { return wrongCode_; }
    // The frame began, carried the expected function code and passes its CRC.
    bool good() const;
    const QByteArray& frame() const { return frame_; }
    QString hex() const { return QString::fromLatin1(frame_.toHex().toUpper()); }
    int attempts() const { return attempt_; }

private:
    int fc_;
    int attempt_ = 0;
    int limit_ = kAttempts;
    bool wrongCode_ = false;
    QByteArray frame_;
};

// The N data bytes of a frame whose length matches its byte count and whose CRC passes.
std::optional<QByteArray> replyData(const QByteArray& frame);

// Item k lies in data bytes 6k to 6k + 3, least significant first.
std::optional<std::array<float, 3>> decodeCurrent(const QByteArray& data);
// Signed integers; items 0 to 2 divided by 100, items 3 and 4 by 1, in single precision.
std::optional<std::array<float, 5>> decodeTotals(const QByteArray& data);
// V1, V2 (divided by 100), BHP, BOC of one archive day.
std::optional<std::array<float, 4>> decodeDaily(const QByteArray& data);
// The meter's current time (data bytes 4..7) at minute 59 second 0.
std::optional<QDateTime> decodeClockCurrent(const QByteArray& data);
// The meter's archive start (data bytes 8..11) at minute 59 second 59.
std::optional<QDateTime> decodeClockStart(const QByteArray& data);

// Days since 30 December 1899, time of day as the fraction.
double toDateNumber(const QDateTime& dt);
// The calendar days of start, start + 1 day, … while before the meter's time.
QList<QDate> archiveDays(const QDateTime& start, const QDateTime& meterTime);

} // namespace bkt7
