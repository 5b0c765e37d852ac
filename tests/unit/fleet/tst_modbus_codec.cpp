/*
 * Checks the Modbus TCP codec on plain byte vectors, with no socket involved. One test fills an
 * Image and reads back registers and alarm bits. A table feeds byte prefixes to frameAt, which
 * must tell a whole request from one still arriving and from a broken header. Another table wraps
 * a PDU with request(), passes it to reply() with a small Image, and compares the answer with its
 * 7-byte header stripped. Each table row runs on its own, so no state passes between rows.
 */
#include <QtTest>

#include <cstring>
#include <vector>

#include "fleet/modbus_codec.h"

using namespace modbus;
using Bytes = std::vector<uint8_t>;
// QFETCH and addColumn carry values through QVariant, which needs the byte vector registered as a
// metatype.
Q_DECLARE_METATYPE(Bytes)

namespace {

// A request with transaction id 0x1234, protocol 0 and unit 0x11 around the given PDU.
Bytes request(const Bytes& pdu)
{
    // The length field counts the unit byte plus the PDU, hence size + 1, high byte first. A
    // 5-byte PDU gives length 6 and a frame of 6 + 6 = 12 bytes.
    Bytes out = {0x12, 0x34, 0x00, 0x00, uint8_t((pdu.size() + 1) >> 8), uint8_t((pdu.size() + 1) & 0xff), 0x11};
    out.insert(out.end(), pdu.begin(), pdu.end());
    return out;
}

// Drops the 7 header bytes. The answer must hold at least 7 bytes, which reply_table checks before
// calling this.
Bytes pduOf(const Bytes& answer)
{
    return Bytes(answer.begin() + 7, answer.end());
}

// Joins two registers with the high word first: 0x3f80 and 0x0000 make 0x3f800000, which is 1.0f.
// memcpy moves the bits without breaking the aliasing rules.
float floatOf(uint16_t high, uint16_t low)
{
    const uint32_t u = uint32_t(high) << 16 | low;
    float f;
    std::memcpy(&f, &u, sizeof f);
    return f;
}

} // namespace

class ModbusCodecTest : public QObject {
    Q_OBJECT
private slots:
    void image_channelsAtTwoRegistersEach_alarmBits_healthApart();
    void frameAt_table_data();
    void frameAt_table();
    void reply_table_data();
    void reply_table();
};

void ModbusCodecTest::image_channelsAtTwoRegistersEach_alarmBits_healthApart()
{
    Image img;
    img.setHealth(DatabaseUp, 1);
    img.setChannel(1, 95.3, true);
    img.setChannel(2, std::nullopt, false);
    // Channel n occupies registers 2(n-1) and 2(n-1)+1, so this is the last channel whose pair
    // fits below the health block.
    img.setChannel(kMaxRegisterChannelId, -7.5, false);
    img.setChannel(kMaxRegisterChannelId + 1, 1.0, true); // would land on the health block: bit only
    img.setChannel(kMaxChannelId, 2.0, true);
    img.setChannel(0, 3.0, true);                     // out of range: ignored
    img.setChannel(kMaxChannelId + 1, 3.0, true);

    QCOMPARE(floatOf(img.reg(0), img.reg(1)), 95.3f);
    // NaN is unequal to itself, so the raw words are compared instead of the float.
    QCOMPARE(img.reg(2), uint16_t(0x7fc0)); // no number: NaN
    QCOMPARE(img.reg(3), uint16_t(0));
    QCOMPARE(floatOf(img.reg(2 * (kMaxRegisterChannelId - 1)), img.reg(2 * (kMaxRegisterChannelId - 1) + 1)), -7.5f);
    QVERIFY(std::isnan(floatOf(img.reg(10), img.reg(11)))); // a channel that is not there
    QCOMPARE(img.reg(kHealthBase + DatabaseUp), uint16_t(1));
    // Five accepted ids count, including the one without a number and the two that have just a
    // bit. Ids 0 and kMaxChannelId + 1 do not.
    QCOMPARE(img.reg(kHealthBase + ChannelCount), uint16_t(5));
    QVERIFY(img.bit(0));
    QVERIFY(!img.bit(1));
    // Alarm bit n-1 belongs to channel n, so this is channel kMaxRegisterChannelId + 1, whose
    // value had no registers.
    QVERIFY(img.bit(kMaxRegisterChannelId));
    QVERIFY(img.bit(kMaxChannelId - 1));
    QVERIFY(!img.bit(kMaxChannelId));

    img.setChannel(1, 1.0, false); // a bit clears again
    QVERIFY(!img.bit(0));
    img.clearChannels();
    QVERIFY(!img.bit(kMaxChannelId - 1));
    QCOMPARE(img.reg(0), uint16_t(0x7fc0));
    QCOMPARE(img.reg(kHealthBase + DatabaseUp), uint16_t(1)); // health is not a channel
}

void ModbusCodecTest::frameAt_table_data()
{
    QTest::addColumn<Bytes>("bytes");
    // The enum travels as int, so it needs no metatype of its own.
    QTest::addColumn<int>("status");
    QTest::addColumn<int>("length");
    const Bytes read = request({0x04, 0x00, 0x00, 0x00, 0x02});
    QTest::newRow("empty") << Bytes{} << int(FrameStatus::Incomplete) << 0;
    QTest::newRow("five header bytes") << Bytes(read.begin(), read.begin() + 5) << int(FrameStatus::Incomplete) << 0;
    QTest::newRow("body short by one") << Bytes(read.begin(), read.end() - 1) << int(FrameStatus::Incomplete) << 0;
    QTest::newRow("whole") << read << int(FrameStatus::Complete) << 12;
    Bytes two = read;
    two.insert(two.end(), read.begin(), read.end());
    QTest::newRow("two back to back") << two << int(FrameStatus::Complete) << 12;
    QTest::newRow("protocol 1") << Bytes{0, 1, 0, 1, 0, 6, 1, 4} << int(FrameStatus::Malformed) << 0;
    QTest::newRow("length 1: no function") << Bytes{0, 1, 0, 0, 0, 1, 1} << int(FrameStatus::Malformed) << 0;
    // A bad length is refused from the first six bytes, without waiting for a body. At 254 the
    // same six bytes are merely incomplete; the largest frame is thus 6 + 254 = 260 bytes.
    QTest::newRow("length 255") << Bytes{0, 1, 0, 0, 0, 255} << int(FrameStatus::Malformed) << 0;
    QTest::newRow("length 254 is the largest") << Bytes{0, 1, 0, 0, 0, 254} << int(FrameStatus::Incomplete) << 0;
}

void ModbusCodecTest::frameAt_table()
{
    QFETCH(Bytes, bytes);
    QFETCH(int, status);
    QFETCH(int, length);
    const Frame f = frameAt(bytes.data(), bytes.size());
    QCOMPARE(int(f.status), status);
    QCOMPARE(int(f.length), length);
}

void ModbusCodecTest::reply_table_data()
{
    QTest::addColumn<Bytes>("pdu");
    QTest::addColumn<Bytes>("answer");
    // registers 0..3 hold channel 1 = 1.0 and channel 2 = NaN; bits: channel 1 and 3 in alarm
    QTest::newRow("read registers") << Bytes{0x04, 0x00, 0x00, 0x00, 0x04}
                                    << Bytes{0x04, 0x08, 0x3f, 0x80, 0x00, 0x00, 0x7f, 0xc0, 0x00, 0x00};
    QTest::newRow("read health") << Bytes{0x04, 0xfd, 0xea, 0x00, 0x01} << Bytes{0x04, 0x02, 0x00, 0x01};
    QTest::newRow("read last register") << Bytes{0x04, 0xff, 0xff, 0x00, 0x01} << Bytes{0x04, 0x02, 0x00, 0x00};
    // Ten bits need two bytes. Bits 0 and 2 are set and the first bit goes lowest, giving 0x05,
    // then 0x00.
    QTest::newRow("read bits") << Bytes{0x02, 0x00, 0x00, 0x00, 0x0a} << Bytes{0x02, 0x02, 0x05, 0x00};
    // Packing restarts at the requested address, so bit 2 arrives as the lowest bit.
    QTest::newRow("read bits from 2") << Bytes{0x02, 0x00, 0x02, 0x00, 0x01} << Bytes{0x02, 0x01, 0x01};
    // An empty answer is a marker: reply_table then checks the total size alone.
    QTest::newRow("125 registers is the most") << Bytes{0x04, 0x00, 0x00, 0x00, 0x7d} << Bytes{};
    QTest::newRow("126 registers") << Bytes{0x04, 0x00, 0x00, 0x00, 0x7e} << Bytes{0x84, 0x03};
    QTest::newRow("no registers") << Bytes{0x04, 0x00, 0x00, 0x00, 0x00} << Bytes{0x84, 0x03};
    // Addresses end at 65535, so two registers from there are one too many. A bad address gives
    // code 2, a bad count code 3.
    QTest::newRow("past the end") << Bytes{0x04, 0xff, 0xff, 0x00, 0x02} << Bytes{0x84, 0x02};
    QTest::newRow("2001 bits") << Bytes{0x02, 0x00, 0x00, 0x07, 0xd1} << Bytes{0x82, 0x03};
    // 65520 + 17 = 65537, one past the 65536 addresses.
    QTest::newRow("bits past the end") << Bytes{0x02, 0xff, 0xf0, 0x00, 0x11} << Bytes{0x82, 0x02};
    QTest::newRow("read with a byte too many") << Bytes{0x04, 0x00, 0x00, 0x00, 0x01, 0x00} << Bytes{0x84, 0x03};
    QTest::newRow("read cut short") << Bytes{0x04, 0x00, 0x00} << Bytes{0x84, 0x03};
    // A refused function comes back with its top bit set: 0x06 becomes 0x86, followed by code 1.
    QTest::newRow("write register") << Bytes{0x06, 0x00, 0x01, 0x00, 0x03} << Bytes{0x86, 0x01};
    QTest::newRow("write registers") << Bytes{0x10, 0x00, 0x01, 0x00, 0x01, 0x02, 0x00, 0x07} << Bytes{0x90, 0x01};
    QTest::newRow("write coil") << Bytes{0x05, 0x00, 0x01, 0xff, 0x00} << Bytes{0x85, 0x01};
    QTest::newRow("write coils") << Bytes{0x0f, 0x00, 0x01, 0x00, 0x01, 0x01, 0x01} << Bytes{0x8f, 0x01};
    QTest::newRow("read/write registers") << Bytes{0x17, 0, 0, 0, 1, 0, 0, 0, 1, 2, 0, 1} << Bytes{0x97, 0x01};
    QTest::newRow("holding registers are not served") << Bytes{0x03, 0x00, 0x00, 0x00, 0x01} << Bytes{0x83, 0x01};
    QTest::newRow("function alone") << Bytes{0x2b} << Bytes{0xab, 0x01};
}

void ModbusCodecTest::reply_table()
{
    QFETCH(Bytes, pdu);
    QFETCH(Bytes, answer);
    Image img;
    img.setChannel(1, 1.0, true);
    img.setChannel(2, std::nullopt, false);
    img.setChannel(3, 5.0, true);
    img.setHealth(DatabaseUp, 1);
    const Bytes req = request(pdu);
    const Bytes out = reply(req.data(), req.size(), img);
    // The shortest answer is an exception: 7 header bytes, function and code. This check also
    // guards the indexing below.
    QVERIFY(out.size() >= 9);
    // header: transaction, protocol and unit as asked, length of what follows
    QCOMPARE(Bytes(out.begin(), out.begin() + 4), Bytes(req.begin(), req.begin() + 4));
    QCOMPARE(size_t(out[4] << 8 | out[5]), out.size() - 6);
    QCOMPARE(out[6], uint8_t(0x11));
    if (answer.empty()) // only the size is of interest
        QCOMPARE(out.size(), size_t(7 + 2 + 2 * 125));
    else
        QCOMPARE(pduOf(out), answer);
}

// No application object is needed. The moc include below must stay, because the Q_OBJECT class is
// defined in this source file.
QTEST_APPLESS_MAIN(ModbusCodecTest)
#include "tst_modbus_codec.moc"
