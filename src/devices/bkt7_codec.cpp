/*
 * Turns request bodies written as hex text into frames for the line, and reply bytes into numbers
 * and times. requestFrame adds the CRC and two lead bytes; ReplyReceiver collects a reply and
 * learns from its third byte when to stop; replyData checks the finished frame and cuts out the
 * data for the decode functions. Malformed input gives an empty or failed result rather than an
 * exception, so callers must test it.
 */
#include "devices/bkt7_codec.h"

#include <QTime>

#include <bit>
#include <cmath>
#include <cstdlib>

namespace bkt7 {

namespace {

bool isHexDigit(QChar c)
{
    const char16_t u = c.unicode();
    return (u >= '0' && u <= '9') || (u >= 'A' && u <= 'F') || (u >= 'a' && u <= 'f');
}

bool isHexText(const QString& hex)
{
    for (QChar c : hex)
        if (!isHexDigit(c))
            return false;
    return true;
}

quint32 le32(const QByteArray& data, int offset)
{
    // The quint8 casts keep a byte above 0x7F from being sign-extended over the higher ones. Bytes
    // 10 27 00 00 give 0x2710, which is 10000.
    return quint32(quint8(data[offset])) | quint32(quint8(data[offset + 1])) << 8
        | quint32(quint8(data[offset + 2])) << 16 | quint32(quint8(data[offset + 3])) << 24;
}

// Item k needs data bytes 6k .. 6k + 3.
bool holdsItems(const QByteArray& data, int count)
{
    // The two bytes after the last item need not be there: 3 items need 16 bytes, 5 need 28.
    return data.size() >= 6 * (count - 1) + 4;
}

std::optional<QDateTime> clockAt(const QByteArray& data, int offset, int second)
{
    if (data.size() < offset + 4)
        return std::nullopt;
    const int day = quint8(data[offset]);
    const int month = quint8(data[offset + 1]);
    const int year = 2000 + quint8(data[offset + 2]);
    const int hour = quint8(data[offset + 3]);
    const QDate date(year, month, day);
    if (!date.isValid() || hour > 23)
        return std::nullopt;
    return QDateTime(date, QTime(hour, 59, second));
}

} // namespace

quint16 CRC16(const quint8* data, int len)
{
    quint16 crc = 0xFFFF;
    for (int i = 0; i < len; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc & 1) ? quint16((crc >> 1) ^ 0xA001) : quint16(crc >> 1);
    }
    return crc;
}

quint16 CRC16(const QByteArray& data)
{
    return CRC16(reinterpret_cast<const quint8*>(data.constData()), int(data.size()));
}

QString CRC_my(const QString& hex)
{
    // fromHex silently skips characters that are not hex, so they are refused here first.
    if (hex.size() % 2 != 0 || !isHexText(hex))
        return {};
    const quint16 crc = CRC16(QByteArray::fromHex(hex.toLatin1()));
    // 01030000000A has CRC 0xCDC5 and becomes 01030000000AC5CD. Only the CRC digits are made
    // uppercase, so check_CRC has to compare without regard to case.
    return hex + QStringLiteral("%1%2").arg(crc & 0xFF, 2, 16, QLatin1Char('0')).arg(crc >> 8, 2, 16, QLatin1Char('0')).toUpper();
}

bool check_CRC(const QString& hex)
{
    if (hex.size() < 4)
        return false;
    const QString withCrc = CRC_my(hex.left(hex.size() - 4));
    return !withCrc.isEmpty() && withCrc.compare(hex, Qt::CaseInsensitive) == 0;
}

float HexToSingle2(const QString& hex, bool* ok)
{
    bool good = hex.size() == 8 && isHexText(hex);
    quint32 bits = good ? hex.toUInt(&good, 16) : 0;
    if (ok)
        *ok = good;
    return good ? std::bit_cast<float>(bits) : 0.0f;
}

QString archiveDateBody(const QDate& day)
{
    // The year travels as one byte, year - 2000, so 2255 (FF) is the last that fits.
    if (!day.isValid() || day.year() < 2000 || day.year() > 2255)
        return {};
    auto two = [](int v) { return QStringLiteral("%1").arg(v, 2, 16, QLatin1Char('0')).toUpper(); };
    return QStringLiteral("01103FFB000004") + two(day.day()) + two(day.month()) + two(day.year() - 2000)
        + QStringLiteral("17");
}

QByteArray requestFrame(const QString& body)
{
    const QString withCrc = CRC_my(body);
    // CRC_my returns FFFF for an empty text, so an empty body needs its own test.
    if (withCrc.isEmpty() || body.isEmpty())
        return {};
    return QByteArray("\xFF\xFF", 2) + QByteArray::fromHex(withCrc.toLatin1());
}

void ReplyReceiver::attempt(quint8 byte)
{
    if (!wantsMore())
        return;
    ++attempt_;
    if (frame_.isEmpty()) {
        // Anything before the address byte is line noise.
        if (byte == kAddress)
            frame_.append(char(byte));
        return;
    }
    frame_.append(char(byte));
    // The third byte is the count of data bytes, which two CRC bytes follow. The limit is in
    // attempts, noise included: a count of 4 on attempt 6 sets it to 12.
    if (frame_.size() == 2 && byte != fc_)
        wrongCode_ = true;
    else if (frame_.size() == 3)
        limit_ = attempt_ + byte + 2;
}

bool ReplyReceiver::good() const
{
    // Zeros appended after a complete frame still pass, since the CRC over a frame and its own CRC
    // is 0 and stays 0. The exact length is tested in replyData.
    return begun() && !wrongCode_ && check_CRC(hex());
}

std::optional<QByteArray> replyData(const QByteArray& frame)
{
    if (frame.size() < 5)
        return std::nullopt;
    const int n = quint8(frame[2]);
    if (frame.size() != 3 + n + 2)
        return std::nullopt;
    if (!check_CRC(QString::fromLatin1(frame.toHex())))
        return std::nullopt;
    return frame.mid(3, n);
}

std::optional<std::array<float, 3>> decodeCurrent(const QByteArray& data)
{
    if (!holdsItems(data, 3))
        return std::nullopt;
    std::array<float, 3> out{};
    for (int k = 0; k < 3; ++k) {
        out[k] = std::bit_cast<float>(le32(data, 6 * k));
        // One NaN or infinity refuses the whole set.
        if (!std::isfinite(out[k]))
            return std::nullopt;
    }
    return out;
}

std::optional<std::array<float, 5>> decodeTotals(const QByteArray& data)
{
    if (!holdsItems(data, 5))
        return std::nullopt;
    std::array<float, 5> out{};
    for (int k = 0; k < 5; ++k) {
        // Taken as signed before the division: FF FF FF FF in items 0 to 2 is -1 and gives -0.01.
        const float v = float(qint32(le32(data, 6 * k)));
        out[k] = k < 3 ? v / 100.0f : v;
    }
    return out;
}

std::optional<std::array<float, 4>> decodeDaily(const QByteArray& data)
{
    if (!holdsItems(data, 4))
        return std::nullopt;
    std::array<float, 4> out{};
    for (int k = 0; k < 4; ++k) {
        const float v = float(qint32(le32(data, 6 * k)));
        out[k] = k < 2 ? v / 100.0f : v;
    }
    return out;
}

std::optional<QDateTime> decodeClockCurrent(const QByteArray& data)
{
    return clockAt(data, 4, 0);
}

std::optional<QDateTime> decodeClockStart(const QByteArray& data)
{
    return clockAt(data, 8, 59);
}

double toDateNumber(const QDateTime& dt)
{
    // With this epoch, noon on 1 January 1900 gives 2.5.
    static const QDate epoch(1899, 12, 30);
    return double(epoch.daysTo(dt.date())) + dt.time().msecsSinceStartOfDay() / 86400000.0;
}

QList<QDate> archiveDays(const QDateTime& start, const QDateTime& meterTime)
{
    QList<QDate> days;
    if (!start.isValid() || !meterTime.isValid())
        return days;
    // The time of day counts: from 1 March 10:00, a meter time of 3 March 09:59 gives 1 and 2
    // March, while 10:59 adds the 3rd.
    for (QDateTime d = start; d < meterTime; d = d.addDays(1))
        days << d.date();
    return days;
}

} // namespace bkt7
