/*
 * Simulates a heat meter that is read through registers. Bytes are gathered into requests, checked
 * by CRC and handed to handle(), which either stores a choice or builds a reply; answer() then
 * sends it, changed by the active fault if the kind of reply matches. Reads of values depend on
 * earlier writes: the value type, the item list and, for daily values, the day must be written
 * before register 3FFE is read.
 */
#include "fieldsim/heat_meter.h"

#include <bit>

#include "devices/bkt7_codec.h"

namespace fieldsim {

namespace {

void appendLe32(QByteArray& out, quint32 v)
{
    for (int i = 0; i < 4; ++i)
        out.append(char((v >> (8 * i)) & 0xFF));
}

// The register number comes high byte first, unlike the CRC and the values, which are sent low
// byte first.
quint16 reg(const QByteArray& body)
{
    return quint16(quint8(body[2]) << 8 | quint8(body[3]));
}

} // namespace

QByteArray HeatMeter::exceptionFrame(int functionCode)
{
    QByteArray e;
    e.append(char(bkt7::kAddress));
    e.append(char(functionCode | 0x80));
    e.append(char(0x02));
    const quint16 crc = bkt7::CRC16(e);
    e.append(char(crc & 0xFF));
    e.append(char(crc >> 8));
    return e;
}

HeatMeter::HeatMeter()
    : clock(QDateTime(QDate(2024, 12, 31), QTime(10, 20))), archiveStart(QDateTime(QDate(2024, 1, 1), QTime(0, 0)))
{
    current = {61.5f, 43.25f, 18.25f};
    totals = {{0x03, 1234567}, {0x04, -250}, {0x05, 99}, {0x11, 4321}, {0x12, 17}};
}

void HeatMeter::fillArchive(const QDate& from, const QDate& to, int missingEvery)
{
    int n = 0;
    for (QDate d = from; d.isValid() && d <= to; d = d.addDays(1), ++n) {
        // With missingEvery = 3 the days at n = 2, 5, 8 and so on are left out; 0 leaves no gaps.
        // A skipped day is not erased if it was already in the archive.
        if (missingEvery > 0 && n % missingEvery == missingEvery - 1)
            continue;
        // volumes in hundredths and hours of operation and of standstill that add up to a day
        const int seed = int(d.toJulianDay() % 97);
        archive[d] = {120000 + seed * 37, 118000 + seed * 29, 24 - seed % 3, seed % 3};
    }
}

QByteArray HeatMeter::frame(int functionCode, const QByteArray& data)
{
    QByteArray f;
    f.append(char(bkt7::kAddress));
    f.append(char(functionCode));
    // The length is a single byte, so data must stay within 255 bytes.
    f.append(char(data.size()));
    f.append(data);
    const quint16 crc = bkt7::CRC16(f);
    f.append(char(crc & 0xFF));
    f.append(char(crc >> 8));
    return f;
}

void HeatMeter::onBytes(const QByteArray& in)
{
    buffer_.append(in);
    for (;;) {
        // A request is FF FF, the body from the address byte on, and the body's CRC.
        while (buffer_.size() >= 3
               && !(quint8(buffer_[0]) == 0xFF && quint8(buffer_[1]) == 0xFF && quint8(buffer_[2]) == bkt7::kAddress))
            buffer_.remove(0, 1);
        if (buffer_.size() < 4)
            return;
        const int fc = quint8(buffer_[3]);
        int bodyLen = 0;
        if (fc == bkt7::kRead) {
            bodyLen = 6;
        } else if (fc == bkt7::kWrite) {
            // Byte 8 holds the payload length of a write, so the size of the request is unknown
            // until it has arrived.
            if (buffer_.size() < 9)
                return;
            // The opening request has CC where other writes have their length. Read as a length it
            // would mean 204 more bytes and the meter would wait for them, so its size is fixed
            // here.
            const bool opening = quint8(buffer_[4]) == 0x3F && quint8(buffer_[5]) == 0xFF && quint8(buffer_[8]) == 0xCC;
            bodyLen = opening ? 11 : 7 + quint8(buffer_[8]);
        } else {
            buffer_.remove(0, 1);
            continue;
        }
        if (buffer_.size() < 2 + bodyLen + 2)
            return;
        const QByteArray body = buffer_.mid(2, bodyLen);
        const quint16 crc = quint16(quint8(buffer_[2 + bodyLen]) | quint8(buffer_[3 + bodyLen]) << 8);
        // The request leaves the buffer before the CRC is compared, so one with a wrong CRC is
        // dropped whole and gets no reply.
        buffer_.remove(0, 2 + bodyLen + 2);
        if (crc == bkt7::CRC16(body))
            handle(body);
    }
}

void HeatMeter::handle(const QByteArray& body)
{
    requests << QString::fromLatin1(body.toHex().toUpper());
    const int fc = quint8(body[1]);
    const quint16 r = reg(body);
    const QByteArray ack = frame(bkt7::kWrite, body.mid(2, 2));

    if (fc == bkt7::kWrite) {
        const QByteArray payload = body.mid(7);
        if (r == 0x3FFD && payload.size() >= 1) {
            valueType_ = quint8(payload[0]);
        } else if (r == 0x3FFF && quint8(body[6]) != 0xCC) {
            // A new list replaces the old one. Entries are six bytes long and only the first byte
            // is kept; an incomplete entry at the end is ignored.
            items_.clear();
            for (int i = 0; i + 6 <= payload.size(); i += 6)
                items_ << quint8(payload[i]);
        } else if (r == 0x3FFB && payload.size() >= 3) {
            // The bytes are day, month and year since 2000: 31, 12, 24 is 31 December 2024.
            archiveDay_ = QDate(2000 + quint8(payload[2]), quint8(payload[1]), quint8(payload[0]));
            dayRequests << archiveDay_;
        }
        answer(ack, Target::All);
        return;
    }

    if (r == 0x3FFC) {
        answer(frame(bkt7::kRead, QByteArray(2, '\0')), Target::All);
    } else if (r == 0x3FF6) {
        const QDateTime now = liveClock ? QDateTime::currentDateTime() : clock;
        QByteArray d;
        d.append(char(now.time().minute()));
        d.append(char(now.time().second()));
        d.append(QByteArray(2, '\0'));
        // Twelve bytes in all. With the default clock and archive start they are 20 0 0 0, then 31
        // 12 24 10, then 1 1 24 0; the minute and second are sent for the clock alone.
        for (const QDateTime& t : {now, archiveStart}) {
            d.append(char(t.date().day()));
            d.append(char(t.date().month()));
            d.append(char(t.date().year() - 2000));
            d.append(char(t.time().hour()));
        }
        answer(frame(bkt7::kRead, d), Target::Clock);
    } else if (r == 0x3FFE) {
        QByteArray d;
        Target kind = Target::All;
        if (valueType_ == 0x04) {
            kind = Target::CurrentData;
            for (int item : items_) {
                // Items 0x13 to 0x15 map to the three current values, so 0x14 gives 43.25. Any
                // other item is sent as 0, which keeps the reply at six bytes per requested item.
                const int k = item - 0x13;
                appendLe32(d, std::bit_cast<quint32>(k >= 0 && k < 3 ? current[k] : 0.0f));
                d.append(QByteArray(2, '\0'));
            }
        } else if (valueType_ == 0x05) {
            kind = Target::TotalsData;
            for (int item : items_) {
                appendLe32(d, quint32(totals.value(item)));
                d.append(QByteArray(2, '\0'));
            }
        } else if (valueType_ == 0x01) {
            kind = Target::DailyData;
            if (!archive.contains(archiveDay_)) {
                // a day the archive does not hold
                answer(exceptionFrame(bkt7::kRead), kind);
                return;
            }
            const Day day = archive.value(archiveDay_);
            for (int item : items_) {
                const qint32 v = item == 0x03 ? day.v1 : item == 0x04 ? day.v2 : item == 0x11 ? day.bhp
                               : item == 0x12 ? day.boc : 0;
                appendLe32(d, quint32(v));
                d.append(QByteArray(2, '\0'));
            }
        }
        answer(frame(bkt7::kRead, d), kind);
    } else {
        answer(exceptionFrame(bkt7::kRead), Target::All);
    }
}

void HeatMeter::answer(const QByteArray& reply, Target kind)
{
    // A target of All hits every reply, whereas a specific target leaves acknowledgements and
    // other replies of kind All untouched.
    const bool hit = fault != Fault::None && (target == Target::All || target == kind);
    if (!hit) {
        this->reply(reply);
        return;
    }
    const int fc = quint8(reply[1]);
    switch (fault) {
    case Fault::None:
        break;
    case Fault::Silence:
        return;
    case Fault::Noise:
        this->reply(QByteArray("\xFF\xFF\x55\xAA\x00\x7E", 6) + reply);
        return;
    case Fault::Exception:
        this->reply(exceptionFrame(fc));
        return;
    case Fault::BadCrc: {
        QByteArray bad = reply;
        // Flips bits in the last CRC byte, so the length and data stay right and only the check
        // fails.
        bad[bad.size() - 1] = char(quint8(bad[bad.size() - 1]) ^ 0x5A);
        this->reply(bad);
        return;
    }
    case Fault::Gap: {
        const int half = int(reply.size()) / 2;
        this->reply(reply.left(half));
        this->reply(reply.mid(half), gapMs);
        return;
    }
    case Fault::LateStart:
        this->reply(reply, lateMs);
        return;
    case Fault::ShortReply: {
        const QByteArray data = reply.mid(3, quint8(reply[2]));
        // Takes up to 8 bytes off the data and frames it again, so length and CRC are valid and
        // only the content is too short: 12 clock bytes become 4.
        this->reply(frame(fc, data.left(qMax(0, int(data.size()) - 8))));
        return;
    }
    }
    this->reply(reply);
}

} // namespace fieldsim
