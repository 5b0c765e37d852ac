/*
 * Pins the byte layout of the request and reply frames that belong to a group number. Requests are
 * compared with one literal frame, then checked over several groups for six bytes that sum to zero
 * modulo 256. Replies come from a local helper, are altered in one way per row and go to
 * decodeReply, which must yield three values or nothing. QtTest runs each _data slot first, then
 * its partner once per row.
 */
#include <QtTest>

#include "devices/vse_codec.h"

namespace {

// Five header bytes, group low byte first, then twelve value bytes; the defaults read as 1.0f, -2
// and 100.0f, which decodeReply() expects back.
QByteArray reply(int group, const char* values = "0000803F" "FEFFFFFF" "0000C842")
{
    QByteArray r;
    r.append(char(0x14));
    r.append(char(0xE6));
    r.append(char(group & 0xFF));
    r.append(char(group >> 8));
    r.append(char(0x06));
    return r + QByteArray::fromHex(values);
}

} // namespace

class VseCodecTest : public QObject {
    Q_OBJECT
private slots:
    void request_group7359_is06E6BF1C0633();
    void request_bytesSumToZero_data();
    void request_bytesSumToZero();
    void bytesTo_leastSignificantFirst();
    void decodeReply_data();
    void decodeReply();
};

void VseCodecTest::request_group7359_is06E6BF1C0633()
{
    // 7359 is 0x1CBF, sent as BF 1C. The sum 06+E6+BF+1C+06+33 is 0x200, so the last byte brings
    // it to zero modulo 256.
    QCOMPARE(vse::request(7359), QByteArray::fromHex("06E6BF1C0633"));
}

void VseCodecTest::request_bytesSumToZero_data()
{
    QTest::addColumn<int>("group");
    // 0x12345 needs more than two bytes: the frame must carry 45 23 and drop the rest.
    for (int g : {7360, 7362, 0, 0xFFFF, 0x12345})
        QTest::newRow(qPrintable(QString::number(g))) << g;
}

void VseCodecTest::request_bytesSumToZero()
{
    QFETCH(int, group);
    const QByteArray r = vse::request(group);
    QCOMPARE(r.size(), 6);
    int sum = 0;
    for (char c : r)
        sum += quint8(c);
    QCOMPARE(sum % 256, 0);
    QCOMPARE(quint8(r[2]), quint8(group & 0xFF));
    QCOMPARE(quint8(r[3]), quint8((group >> 8) & 0xFF));
}

void VseCodecTest::bytesTo_leastSignificantFirst()
{
    QCOMPARE(vse::BytesToFloat({0x00, 0x00, 0x80, 0x3F}), 1.0f);
    QCOMPARE(vse::BytesToFloat({0xDB, 0x0F, 0x49, 0xC0}), -3.14159274f);
    QCOMPARE(vse::BytesToInt({0x78, 0x56, 0x34, 0x12}), qint32(0x12345678));
    QCOMPARE(vse::BytesToInt({0xFF, 0xFF, 0xFF, 0xFF}), qint32(-1));
    QCOMPARE(vse::BytesToInt({0x00, 0x00, 0x00, 0x80}), qint32(INT32_MIN));
}

void VseCodecTest::decodeReply_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<bool>("ok");
    const QByteArray good = reply(7359);
    QTest::newRow("17 bytes") << good << true;
    QTest::newRow("bytes beyond the 17th ignored") << good + QByteArray::fromHex("5A00FFFF") << true;
    QTest::newRow("16 bytes") << good.left(16) << false;
    QTest::newRow("nothing") << QByteArray() << false;
    QTest::newRow("another group") << reply(7360) << false;
    for (int i : {0, 1, 4}) {
        QByteArray bad = good;
        bad[i] = char(bad[i] ^ 0x01);
        QTest::newRow(qPrintable(QStringLiteral("header byte %1 wrong").arg(i + 1))) << bad << false;
    }
    // The length is given because a plain C string would end at the zero byte.
    QTest::newRow("noise before the header") << QByteArray("\x00", 1) + good << false;
    // 0000C07F, low byte first, is 0x7FC00000, a NaN.
    QTest::newRow("first value not a number") << reply(7359, "0000C07F" "00000000" "00000000") << false;
}

void VseCodecTest::decodeReply()
{
    QFETCH(QByteArray, bytes);
    QFETCH(bool, ok);
    const auto r = vse::decodeReply(bytes, 7359);
    QCOMPARE(r.has_value(), ok);
    if (ok) {
        QCOMPARE(r->first, 1.0f);
        QCOMPARE(r->second, qint32(-2));
        QCOMPARE(r->third, 100.0f);
    }
}

QTEST_APPLESS_MAIN(VseCodecTest)
#include "tst_vse_codec.moc"
