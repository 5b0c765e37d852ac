/*
 * Checks the bkt7 codec without a line: CRC, request frames, the byte-by-byte receiver and the
 * decoders of reply data. Requests are hex texts that gain a CRC and become bytes behind a prefix.
 * Replies are built by framed() with a matching CRC, turned by bytesOf() into a list of attempts
 * and pushed by receive() through a ReplyReceiver until it wants no more. The decoders are given
 * data built by items() or written out as hex, so a failure there does not depend on the receiver.
 */
#include <QtTest>

#include "devices/bkt7_codec.h"

using bkt7::ReplyReceiver;

namespace {

QByteArray hexBytes(const char* hex)
{
    return QByteArray::fromHex(hex);
}

// A reply frame with a correct CRC.
QByteArray framed(int fc, const QByteArray& data)
{
    QByteArray f;
    f.append(char(0x01));
    f.append(char(fc));
    f.append(char(data.size()));
    f.append(data);
    // Taken before the CRC bytes are appended, since it covers the address, code, count and data.
    // It goes out low byte first: 0x4B37 would be sent as 37 4B.
    const quint16 crc = bkt7::CRC16(f);
    f.append(char(crc & 0xFF));
    f.append(char(crc >> 8));
    return f;
}

// Feed the receiver: -1 stands for a wait that ran out.
ReplyReceiver receive(int fc, const QList<int>& attempts)
{
    ReplyReceiver rx(fc);
    for (int a : attempts) {
        if (!rx.wantsMore())
            break;
        // A wait that ran out and a received zero byte look the same to the receiver: both are an
        // attempt with 0. The pause case in receiver_data rests on this.
        rx.attempt(a < 0 ? 0 : quint8(a));
    }
    // Ends because the receiver itself bounds its attempts; without that bound, an unanswered
    // request would loop here forever.
    while (rx.wantsMore())
        rx.attempt(0); // the line stays silent afterwards
    return rx;
}

// The cast to quint8 keeps bytes from 0x80 up positive. Where char is signed, a plain 0xFF would
// become -1, which receive() takes for a wait that ran out.
QList<int> bytesOf(const QByteArray& b)
{
    QList<int> out;
    for (char c : b)
        out << quint8(c);
    return out;
}

// Low byte first: 0x3F800000 becomes 00 00 80 3F.
QByteArray le32(quint32 v)
{
    QByteArray b;
    for (int i = 0; i < 4; ++i)
        b.append(char((v >> (8 * i)) & 0xFF));
    return b;
}

// Items of 6 bytes: four value bytes and two unused.
QByteArray items(const QList<quint32>& values)
{
    QByteArray d;
    // The filler is not zero, so a decoder that stepped by 4 bytes instead of 6 would get wrong
    // values from the second item on.
    for (quint32 v : values)
        d += le32(v) + QByteArray(2, '\x77');
    return d;
}

} // namespace

class Bkt7CodecTest : public QObject {
    Q_OBJECT
private slots:
    void crc16_modbusCheckValue_is4B37();
    void crcMy_requestBodies_data();
    void crcMy_requestBodies();
    void crcMy_malformedText_isEmpty_data();
    void crcMy_malformedText_isEmpty();
    void checkCrc_data();
    void checkCrc();
    void hexToSingle2_data();
    void hexToSingle2();
    void archiveDateBody_lastDayOf2024_endsWith1F0C1817();
    void archiveDateBody_outsideCarriedYears_isEmpty();
    void requestFrame_isPrefixBodyAndCrcLowFirst();
    void receiver_data();
    void receiver();
    void receiver_exceptionCode_endsAtOnce();
    void receiver_silence_givesUpAfter200Attempts();
    void receiver_byteCount_extendsAttempts();
    void replyData_lengthMustMatchCount_data();
    void replyData_lengthMustMatchCount();
    void decodeCurrent_floatsAndShortData();
    void decodeTotals_signedDividedInSinglePrecision();
    void decodeDaily_needs22Bytes();
    void decodeClock_data();
    void decodeClock();
    void toDateNumber_daysSince1899();
    void archiveDays_data();
    void archiveDays();
};

void Bkt7CodecTest::crc16_modbusCheckValue_is4B37()
{
    QCOMPARE(bkt7::CRC16(QByteArray("123456789")), quint16(0x4B37));
    // With no bytes to work on, the CRC stays at its starting value.
    QCOMPARE(bkt7::CRC16(QByteArray()), quint16(0xFFFF));
}

void Bkt7CodecTest::crcMy_requestBodies_data()
{
    QTest::addColumn<QString>("body");
    // Written in the order of sending, low byte first: for the data request the CRC is 0x2E28 and
    // the text is 282E.
    QTest::addColumn<QString>("crc");
    // reference values from an independent CRC-16/MODBUS implementation
    QTest::newRow("opening") << bkt7::kOpening << "60A8";
    QTest::newRow("type current") << bkt7::kTypeCurrent << "7F82";
    QTest::newRow("type totals") << bkt7::kTypeTotals << "7E12";
    QTest::newRow("type daily") << bkt7::kTypeDaily << "7CD2";
    QTest::newRow("prepare") << bkt7::kPrepare << "89EE";
    QTest::newRow("items current") << bkt7::kItemsCurrent << "F4FE";
    QTest::newRow("items totals") << bkt7::kItemsTotals << "9C19";
    QTest::newRow("items daily") << bkt7::kItemsDaily << "05A1";
    QTest::newRow("data") << bkt7::kData << "282E";
    QTest::newRow("clock") << bkt7::kClock << "A9EC";
    QTest::newRow("date 2024-12-31") << "01103FFB0000041F0C1817" << "2492";
}

void Bkt7CodecTest::crcMy_requestBodies()
{
    QFETCH(QString, body);
    QFETCH(QString, crc);
    QCOMPARE(bkt7::CRC_my(body), body + crc);
    QVERIFY(bkt7::check_CRC(body + crc));
}

void Bkt7CodecTest::crcMy_malformedText_isEmpty_data()
{
    QTest::addColumn<QString>("hex");
    QTest::newRow("odd digits") << "01103";
    // Four characters long, so a check for an even length is not enough. QByteArray::fromHex skips
    // characters that are not hex digits and would turn this into bytes instead of refusing it.
    QTest::newRow("not hex") << "01G3";
    QTest::newRow("blank inside") << "01 3";
}

void Bkt7CodecTest::crcMy_malformedText_isEmpty()
{
    QFETCH(QString, hex);
    QVERIFY(bkt7::CRC_my(hex).isEmpty());
}

void Bkt7CodecTest::checkCrc_data()
{
    QTest::addColumn<QString>("hex");
    QTest::addColumn<bool>("good");
    QTest::newRow("good") << "01033FFE0000282E" << true;
    QTest::newRow("lower case digits") << "01033ffe0000282e" << true;
    QTest::newRow("crc bytes swapped") << "01033FFE00002E28" << false;
    QTest::newRow("data changed") << "01033FFE0001282E" << false;
    QTest::newRow("empty") << "" << false;
    // Two bytes could hold a CRC but leave nothing in front of it to check.
    QTest::newRow("address and code only") << "0103" << false;
    QTest::newRow("odd length") << "01033FFE0000282" << false;
}

void Bkt7CodecTest::checkCrc()
{
    QFETCH(QString, hex);
    QFETCH(bool, good);
    QCOMPARE(bkt7::check_CRC(hex), good);
}

void Bkt7CodecTest::hexToSingle2_data()
{
    QTest::addColumn<QString>("hex");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<float>("value");
    QTest::newRow("one") << "3F800000" << true << 1.0f;
    // The text has its high byte first, so C0 carries the sign; le32() writes the same number the
    // other way round for reply data.
    QTest::newRow("minus pi") << "C0490FDB" << true << -3.14159274f;
    QTest::newRow("lower case") << "42f60000" << true << 123.0f;
    QTest::newRow("seven digits") << "3F80000" << false << 0.0f;
    QTest::newRow("not hex") << "3F80000X" << false << 0.0f;
}

void Bkt7CodecTest::hexToSingle2()
{
    QFETCH(QString, hex);
    QFETCH(bool, ok);
    QFETCH(float, value);
    // Starts as the opposite of what is expected, so the test fails if HexToSingle2 leaves the
    // flag untouched.
    bool got = !ok;
    QCOMPARE(bkt7::HexToSingle2(hex, &got), value);
    QCOMPARE(got, ok);
}

void Bkt7CodecTest::archiveDateBody_lastDayOf2024_endsWith1F0C1817()
{
    // Day, month and years since 2000, one byte each: 31, 12, 24 give 1F 0C 18. The closing 17 is
    // the same for both dates tested here.
    const QString body = bkt7::archiveDateBody(QDate(2024, 12, 31));
    QCOMPARE(body, QStringLiteral("01103FFB0000041F0C1817"));
    QVERIFY(bkt7::requestFrame(body).endsWith(hexBytes("1F0C18172492")));
    QCOMPARE(bkt7::archiveDateBody(QDate(2025, 3, 5)), QStringLiteral("01103FFB00000405031917"));
}

void Bkt7CodecTest::archiveDateBody_outsideCarriedYears_isEmpty()
{
    // The year has one byte counted from 2000, which covers 2000 to 2255. 1999 would be -1, and
    // 2256 would be 256, which wraps to 0 and would ask for the year 2000.
    QVERIFY(bkt7::archiveDateBody(QDate(1999, 12, 31)).isEmpty());
    QVERIFY(bkt7::archiveDateBody(QDate(2256, 1, 1)).isEmpty());
    QVERIFY(bkt7::archiveDateBody(QDate()).isEmpty());
}

void Bkt7CodecTest::requestFrame_isPrefixBodyAndCrcLowFirst()
{
    QCOMPARE(bkt7::requestFrame(bkt7::kClock), hexBytes("FFFF01033FF60000A9EC"));
    // A body that cannot be turned into bytes, or an empty one, gives no frame at all rather than
    // a bare prefix.
    QVERIFY(bkt7::requestFrame(QStringLiteral("010")).isEmpty());
    QVERIFY(bkt7::requestFrame(QString()).isEmpty());
}

void Bkt7CodecTest::receiver_data()
{
    const QByteArray reply = framed(0x03, hexBytes("0A0B0C0D"));
    QTest::addColumn<QList<int>>("attempts");
    QTest::addColumn<bool>("good");
    QTest::newRow("clean") << bytesOf(reply) << true;
    // The noise holds no 01, the address byte with which a reply begins.
    QTest::newRow("prefix FF FF and noise skipped") << bytesOf(hexBytes("FFFF55AA7E") + reply) << true;
    QTest::newRow("waits before the address") << (QList<int>{-1, -1, -1} + bytesOf(reply)) << true;
    QList<int> gap = bytesOf(reply);
    // The zero lands between 0B and 0C and counts as data: 0A 0B 00 0C fills the count of four, 0D
    // is then read as the first CRC byte, and the check fails.
    gap.insert(5, -1);
    QTest::newRow("pause inside the reply inserts a zero") << gap << false;
    QByteArray bad = reply;
    bad[bad.size() - 1] = char(bad[bad.size() - 1] ^ 1);
    QTest::newRow("bad crc") << bytesOf(bad) << false;
    // receive() goes on with silence, so a 0 stands where the last CRC byte should be.
    QTest::newRow("cut short") << bytesOf(reply.left(reply.size() - 1)) << false;
    // The function code then takes attempt 200, the last one allowed, so the count that would
    // extend the limit comes one attempt too late.
    QList<int> late(198, -1); // address byte at attempt 199
    QTest::newRow("late start at attempt 199") << (late + bytesOf(reply)) << false;
    QList<int> lateButInTime(197, -1); // address 198, code 199, count 200: the count still extends the limit
    QTest::newRow("start at attempt 198 still fits") << (lateButInTime + bytesOf(reply)) << true;
    QTest::newRow("never began") << QList<int>{0x55, 0x02} << false;
}

void Bkt7CodecTest::receiver()
{
    QFETCH(QList<int>, attempts);
    QFETCH(bool, good);
    QCOMPARE(receive(0x03, attempts).good(), good);
}

void Bkt7CodecTest::receiver_exceptionCode_endsAtOnce()
{
    // An exception reply carries the requested code with the top bit set: 0x90 answers 0x10 and
    // 0x83 answers 0x03. The mask gets back the code the receiver waits for. Two attempts, address
    // and code, settle it, and the three bytes after them are not taken.
    for (int code : {0x90, 0x83}) {
        const ReplyReceiver rx = receive(code & 0x7F, {0x01, code, 0x02, 0x12, 0x34});
        QVERIFY(rx.wrongCode());
        QVERIFY(!rx.good());
        QCOMPARE(rx.attempts(), 2);
    }
}

void Bkt7CodecTest::receiver_silence_givesUpAfter200Attempts()
{
    const ReplyReceiver rx = receive(0x10, {});
    QCOMPARE(rx.attempts(), 200);
    QVERIFY(!rx.begun());
    QVERIFY(!rx.good());
}

void Bkt7CodecTest::receiver_byteCount_extendsAttempts()
{
    // 255 data bytes starting at attempt 150 run past 200 attempts and are all taken
    const QByteArray data(255, '\x42');
    const QByteArray reply = framed(0x03, data);
    // The address takes attempt 150 and the count attempt 152, then 255 data bytes and 2 CRC bytes
    // follow, ending at attempt 409. The frame of 260 bytes is the longest a one-byte count
    // allows.
    const ReplyReceiver rx = receive(0x03, QList<int>(149, -1) + bytesOf(reply));
    QVERIFY(rx.good());
    QCOMPARE(rx.frame(), reply);
    QCOMPARE(rx.attempts(), 149 + int(reply.size()));
    QVERIFY(rx.frame().size() <= ReplyReceiver::kMaxFrame);
}

void Bkt7CodecTest::replyData_lengthMustMatchCount_data()
{
    const QByteArray good = framed(0x03, hexBytes("0102030405"));
    QTest::addColumn<QByteArray>("frame");
    QTest::addColumn<bool>("ok");
    QTest::newRow("good") << good << true;
    QTest::newRow("empty data") << framed(0x10, {}) << true;
    // The count says 5, but only three bytes follow it.
    QTest::newRow("count larger than the frame") << good.left(6) << false;
    QByteArray longer = good;
    longer.insert(3, '\x09');
    QTest::newRow("frame longer than its count") << longer << false;
    // The shortest frame has five bytes: address, code, a zero count and two CRC bytes.
    QTest::newRow("four bytes") << good.left(4) << false;
    QTest::newRow("nothing") << QByteArray() << false;
}

void Bkt7CodecTest::replyData_lengthMustMatchCount()
{
    QFETCH(QByteArray, frame);
    QFETCH(bool, ok);
    const auto data = bkt7::replyData(frame);
    QCOMPARE(data.has_value(), ok);
    // Without quint8, a count above 127 would be negative where char is signed.
    if (ok)
        QCOMPARE(*data, frame.mid(3, quint8(frame[2])));
}

void Bkt7CodecTest::decodeCurrent_floatsAndShortData()
{
    const QByteArray data = items({0x42F70000, 0xC0490FDB, 0x3F800000}); // 123.5, -pi, 1
    const auto v = bkt7::decodeCurrent(data);
    QVERIFY(v);
    QCOMPARE((*v)[0], 123.5f);
    QCOMPARE((*v)[1], -3.14159274f);
    QCOMPARE((*v)[2], 1.0f);
    // The third value starts at byte 12 and ends at byte 16, so 16 bytes are enough and 15 cut
    // into it.
    QVERIFY(bkt7::decodeCurrent(data.left(16))); // the last item's unused bytes may be missing
    QVERIFY(!bkt7::decodeCurrent(data.left(15)));
    // One value that is not a number refuses the whole set, even though the other two are valid.
    QVERIFY(!bkt7::decodeCurrent(items({0x7FC00000, 0, 0}))); // not a number
}

void Bkt7CodecTest::decodeTotals_signedDividedInSinglePrecision()
{
    const auto v = bkt7::decodeTotals(items({123456789u, quint32(-250), 1, quint32(-7), 2147483647u}));
    QVERIFY(v);
    // 123456789 does not fit the 24 significant bits of a float and becomes 123456792. Divided by
    // 100 that is 1234567.92, and the nearest float, in steps of 0.125, is 1234567.875.
    QCOMPARE((*v)[0], 1234567.875f); // not 1234567.89: the division is in single precision
    QCOMPARE((*v)[1], -2.5f);
    QCOMPARE((*v)[2], 0.01f);
    // The first three totals are hundredths; the last two are taken undivided.
    QCOMPARE((*v)[3], -7.0f);
    QCOMPARE((*v)[4], 2147483648.0f);
    // Five items need 4 * 6 + 4 = 28 bytes.
    QVERIFY(!bkt7::decodeTotals(items({1, 2, 3, 4, 5}).left(27)));
}

void Bkt7CodecTest::decodeDaily_needs22Bytes()
{
    const QByteArray data = items({1050, quint32(-1), 300, 24});
    // Three full items and the four value bytes of the last: 3 * 6 + 4 = 22. Here the first two
    // values are hundredths and the last two whole.
    const auto v = bkt7::decodeDaily(data.left(22));
    QVERIFY(v);
    QCOMPARE((*v)[0], 10.5f);
    QCOMPARE((*v)[1], -0.01f);
    QCOMPARE((*v)[2], 300.0f);
    QCOMPARE((*v)[3], 24.0f);
    QVERIFY(!bkt7::decodeDaily(data.left(21)));
}

void Bkt7CodecTest::decodeClock_data()
{
    QTest::addColumn<QByteArray>("data");
    QTest::addColumn<QDateTime>("current");
    QTest::addColumn<QDateTime>("start");
    const QByteArray head = hexBytes("2A1D0000");
    // After four leading bytes come two times of four bytes each: day, month, years since 2000,
    // hour. 1F 0C 18 0A is 31.12.2024, hour 10. Minutes and seconds are not carried: the decoders
    // fill in 59:00 for the current time and 59:59 for the start.
    QTest::newRow("both") << head + hexBytes("1F0C180A") + hexBytes("05031700")
                          << QDateTime(QDate(2024, 12, 31), QTime(10, 59, 0))
                          << QDateTime(QDate(2023, 3, 5), QTime(0, 59, 59));
    // 31 February. The two times are decoded apart, so a bad one does not spoil the other.
    QTest::newRow("impossible current date") << head + hexBytes("1F02180A") + hexBytes("05031700") << QDateTime()
                                             << QDateTime(QDate(2023, 3, 5), QTime(0, 59, 59));
    QTest::newRow("hour 24") << head + hexBytes("01011818") + hexBytes("01011700") << QDateTime()
                             << QDateTime(QDate(2023, 1, 1), QTime(0, 59, 59));
    QTest::newRow("only the current time") << head + hexBytes("1F0C180A")
                                           << QDateTime(QDate(2024, 12, 31), QTime(10, 59, 0)) << QDateTime();
    QTest::newRow("seven bytes") << head + hexBytes("1F0C18") << QDateTime() << QDateTime();
}

void Bkt7CodecTest::decodeClock()
{
    QFETCH(QByteArray, data);
    QFETCH(QDateTime, current);
    QFETCH(QDateTime, start);
    // A refused time becomes an invalid QDateTime, which is how the table writes a refusal.
    QCOMPARE(bkt7::decodeClockCurrent(data).value_or(QDateTime()), current);
    QCOMPARE(bkt7::decodeClockStart(data).value_or(QDateTime()), start);
}

void Bkt7CodecTest::toDateNumber_daysSince1899()
{
    QCOMPARE(bkt7::toDateNumber(QDateTime(QDate(1899, 12, 30), QTime(0, 0))), 0.0);
    QCOMPARE(bkt7::toDateNumber(QDateTime(QDate(2024, 12, 31), QTime(12, 0))), 45657.5);
    // 10:59 is 659 minutes of the day's 1440; the fraction is the part of the day gone by.
    QCOMPARE(bkt7::toDateNumber(QDateTime(QDate(2024, 12, 31), QTime(10, 59, 0))), 45657.0 + (10 * 60 + 59) / 1440.0);
}

void Bkt7CodecTest::archiveDays_data()
{
    QTest::addColumn<QDateTime>("start");
    QTest::addColumn<QDateTime>("meter");
    QTest::addColumn<QList<QDate>>("days");
    const QDate d(2024, 3, 5);
    QTest::newRow("start at 00:00, meter 10:59 the same day")
        << QDateTime(d, QTime(0, 0)) << QDateTime(d, QTime(10, 59)) << QList<QDate>{d};
    QTest::newRow("start after the meter's time") << QDateTime(d.addDays(1), QTime(0, 0)) << QDateTime(d, QTime(10, 59))
                                                 << QList<QDate>{};
    // The start's time of day counts: stepping from it by whole days reaches 12:00 on the meter's
    // day, which is later than 10:59, so two days remain.
    QTest::newRow("start at 12:00 leaves the meter's day out")
        << QDateTime(d.addDays(-2), QTime(12, 0)) << QDateTime(d, QTime(10, 59))
        << QList<QDate>{d.addDays(-2), d.addDays(-1)};
    QTest::newRow("no start date") << QDateTime() << QDateTime(d, QTime(10, 59)) << QList<QDate>{};
}

void Bkt7CodecTest::archiveDays()
{
    QFETCH(QDateTime, start);
    QFETCH(QDateTime, meter);
    QFETCH(QList<QDate>, days);
    QCOMPARE(bkt7::archiveDays(start, meter), days);
}

QTEST_APPLESS_MAIN(Bkt7CodecTest)
#include "tst_bkt7_codec.moc"
