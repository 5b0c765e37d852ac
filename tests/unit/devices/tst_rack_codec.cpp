/*
 * Checks the steps that turn the rack's bytes into numbers, each on its own. An Assembler collects
 * reads until a closing brace ends the message, carriage returns are taken out, and the payload of
 * a slot is found between markers such as <1< and >1>. That payload is cut into fields of equal
 * width, and each field is read as a number. The other direction is covered by the line of
 * setpoints sent to the rack and by the recognition of its request and echo.
 */
#include <QLocale>
#include <QtTest>

#include <clocale>

#include "devices/rack_codec.h"

// The rack's frame search, field cutting, setpoint texts and message collection, without ports or database.
class RackCodecTest : public QObject {
    Q_OBJECT
private slots:
    void poisk_data();
    void poisk();
    void slotMarkers_slot1NotFoundInsideSlot11();
    void slotPayload_firstFrameWins();
    void carriageReturns_removedBeforeSearch();
    void cutFields_data();
    void cutFields();
    void readField_data();
    void readField();
    void readField_ignoresTheSystemLocale();
    void setpointLine_data();
    void setpointLine();
    void setpointEcho_startsWithThePlus();
    void assembler_joinsReadsUntilTheBrace();
    void assembler_bytesAfterTheBraceStayInTheMessage();
    void assembler_overflowDropsWithoutBrace();
    void assembler_staleAfterIdleBound();
};

void RackCodecTest::poisk_data()
{
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("start");
    QTest::addColumn<QString>("end");
    QTest::addColumn<QString>("expected");
    QTest::newRow("frame") << "xx<1<+01.00+02.00>1>}" << "<1<" << ">1>" << "+01.00+02.00";
    QTest::newRow("empty payload") << "<3<>3>" << "<3<" << ">3>" << "";
    QTest::newRow("no start") << "<2<1>2>" << "<1<" << ">1>" << "";
    // The end is looked for behind the start marker, so an earlier one does not count.
    QTest::newRow("end only before start") << ">1>..<1<abc" << "<1<" << ">1>" << "";
    QTest::newRow("end before start, then after") << ">1><1<ab>1>" << "<1<" << ">1>" << "ab";
    // Behind the start marker the text goes on with 1<, which is already the end marker, so the
    // payload is empty.
    QTest::newRow("start marker not used for end") << "<1<1<x>1<" << "<1<" << "1<" << "";
    QTest::newRow("overlapping markers") << "aaa" << "aa" << "a" << "";
    QTest::newRow("same marker twice") << "|ab|cd|" << "|" << "|" << "ab";
    QTest::newRow("empty text") << "" << "<1<" << ">1>" << "";
    // An empty marker matches at position 0, so without a refusal this would return <1<a as the
    // payload.
    QTest::newRow("empty start") << "<1<a>1>" << "" << ">1>" << "";
    QTest::newRow("empty end") << "<1<a>1>" << "<1<" << "" << "";
}

void RackCodecTest::poisk()
{
    QFETCH(QString, text);
    QFETCH(QString, start);
    QFETCH(QString, end);
    QFETCH(QString, expected);
    QCOMPARE(rack::poisk(text, start, end), expected);
}

void RackCodecTest::slotMarkers_slot1NotFoundInsideSlot11()
{
    // The marker needs its leading bracket: 1< alone would also match inside <11<, and slot 1
    // would get the value of slot 11.
    const QString msg = QStringLiteral("<11<+11.00>11><1<+01.00>1>}");
    QCOMPARE(rack::slotPayload(msg, QStringLiteral("11")), QStringLiteral("+11.00"));
    QCOMPARE(rack::slotPayload(msg, QStringLiteral("1")), QStringLiteral("+01.00"));
    // Slot 1 alone in a message with only slot 11: nothing.
    QCOMPARE(rack::slotPayload(QStringLiteral("<11<+11.00>11>}"), QStringLiteral("1")), QString());
}

void RackCodecTest::slotPayload_firstFrameWins()
{
    const QString msg = QStringLiteral("<2<+1.0>2><2<+9.9>2>}");
    QCOMPARE(rack::slotPayload(msg, QStringLiteral("2")), QStringLiteral("+1.0"));
}

void RackCodecTest::carriageReturns_removedBeforeSearch()
{
    const QString msg = QStringLiteral("<2<+1.0\r+2.0>2>\r\n}");
    // A carriage return left in the payload would make it 9 characters instead of 8, and it could
    // no longer be cut into two fields of 4.
    QCOMPARE(rack::slotPayload(rack::withoutCarriageReturns(msg), QStringLiteral("2")), QStringLiteral("+1.0+2.0"));
}

void RackCodecTest::cutFields_data()
{
    QTest::addColumn<QString>("payload");
    QTest::addColumn<qint64>("dlina");
    QTest::addColumn<qint64>("count");
    QTest::addColumn<QStringList>("fields"); // empty list with "bad" = refused
    QTest::addColumn<bool>("ok");
    // The payload must be exactly as long as width times count, here 6 * 2 = 12; one character
    // less or more refuses all fields, since the cuts could no longer be relied on.
    QTest::newRow("two of six") << "+01.00+02.00" << qint64(6) << qint64(2) << QStringList{"+01.00", "+02.00"} << true;
    QTest::newRow("one of one") << "7" << qint64(1) << qint64(1) << QStringList{"7"} << true;
    QTest::newRow("one short") << "+01.00+02.0" << qint64(6) << qint64(2) << QStringList{} << false;
    QTest::newRow("one over") << "+01.00+02.000" << qint64(6) << qint64(2) << QStringList{} << false;
    QTest::newRow("empty") << "" << qint64(6) << qint64(2) << QStringList{} << false;
    // 0 * 2 matches the empty payload, so a zero width has to be refused on its own.
    QTest::newRow("zero length") << "" << qint64(0) << qint64(2) << QStringList{} << false;
    // -2 * -3 is 6, the length of this payload, so comparing the product alone would let it
    // through.
    QTest::newRow("negative both") << "abcdef" << qint64(-2) << qint64(-3) << QStringList{} << false;
    // 2^62 * 4 is 2^64, which is more than a qint64 holds, and signed overflow is undefined, so
    // the size has to be refused without relying on that product.
    QTest::newRow("product overflows") << "ab" << (qint64(1) << 62) << qint64(4) << QStringList{} << false;
}

void RackCodecTest::cutFields()
{
    QFETCH(QString, payload);
    QFETCH(qint64, dlina);
    QFETCH(qint64, count);
    QFETCH(QStringList, fields);
    QFETCH(bool, ok);
    const std::optional<QStringList> got = rack::cutFields(payload, dlina, count);
    QCOMPARE(got.has_value(), ok);
    if (ok)
        QCOMPARE(*got, fields);
}

void RackCodecTest::readField_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<bool>("ok");
    QTest::addColumn<double>("value");
    QTest::newRow("signed") << "+01.00" << true << 1.0;
    QTest::newRow("negative") << "-12.50" << true << -12.5;
    QTest::newRow("whole") << "000042" << true << 42.0;
    QTest::newRow("padded") << "  3.25" << true << 3.25;
    QTest::newRow("exponent") << "1.5e02" << true << 150.0;
    // A comma is neither a decimal point nor, in the next row, a group separator: 1,000 must not
    // be read as 1000.
    QTest::newRow("comma") << "+01,00" << false << 0.0;
    QTest::newRow("grouped") << "1,000" << false << 0.0;
    QTest::newRow("letters") << "xx.xx" << false << 0.0;
    QTest::newRow("blank") << "     " << false << 0.0;
    QTest::newRow("nan") << "   nan" << false << 0.0;
    QTest::newRow("inf") << "  +inf" << false << 0.0;
    QTest::newRow("two points") << "1.0.0" << false << 0.0;
}

void RackCodecTest::readField()
{
    QFETCH(QString, field);
    QFETCH(bool, ok);
    QFETCH(double, value);
    const std::optional<double> got = rack::readField(field);
    QCOMPARE(got.has_value(), ok);
    if (ok)
        QCOMPARE(*got, value);
}

void RackCodecTest::readField_ignoresTheSystemLocale()
{
    const QLocale before;
    QLocale::setDefault(QLocale(QLocale::Russian, QLocale::Russia));
    std::setlocale(LC_NUMERIC, "ru_RU.UTF-8"); // absent on some machines: then this line changes nothing
    const std::optional<double> point = rack::readField(QStringLiteral("+02.50"));
    const std::optional<double> comma = rack::readField(QStringLiteral("+02,50"));
    // Both locales are put back before the checks, because a failed QVERIFY leaves the function at
    // once and later tests would run with the Russian settings.
    QLocale::setDefault(before);
    std::setlocale(LC_NUMERIC, "C");
    QVERIFY(point);
    QCOMPARE(*point, 2.5);
    QVERIFY(!comma);
}

void RackCodecTest::setpointLine_data()
{
    QTest::addColumn<QStringList>("refs");
    QTest::addColumn<QByteArray>("line");
    QTest::newRow("three") << QStringList{"5", "0", "12"} << QByteArray("5,0,12\r");
    // An empty setpoint keeps its place between the commas, so 12 is still the third one.
    QTest::newRow("empty ref") << QStringList{"5", "", "12"} << QByteArray("5,,12\r");
    QTest::newRow("one") << QStringList{"-3"} << QByteArray("-3\r");
    QTest::newRow("none") << QStringList{} << QByteArray("\r");
}

void RackCodecTest::setpointLine()
{
    QFETCH(QStringList, refs);
    QFETCH(QByteArray, line);
    QCOMPARE(rack::setpointLine(refs), line);
}

void RackCodecTest::setpointEcho_startsWithThePlus()
{
    // Slot 11 markers alone do not make an echo, as the first refusal below shows: the word in
    // front is needed too. The plus stays in the result.
    const QString msg = QStringLiteral("<1<+01.00>1>ustavka = <11<+5,0,12>11>}");
    QVERIFY(rack::hasSetpointEcho(msg));
    QCOMPARE(rack::setpointEcho(msg), QStringLiteral("+5,0,12"));
    QVERIFY(!rack::hasSetpointEcho(QStringLiteral("<11<+5>11>}")));             // a frame, not an echo
    QVERIFY(!rack::hasSetpointEcho(QStringLiteral("ustavka = <11<+5,0,12}"))); // no end marker
    // The $ in front of the brace makes the message a request; the same message without it is
    // none.
    QVERIFY(rack::isSetpointRequest(QStringLiteral("<1<>1>$}")));
    QVERIFY(!rack::isSetpointRequest(QStringLiteral("<1<>1>}")));
}

void RackCodecTest::assembler_joinsReadsUntilTheBrace()
{
    rack::Assembler a;
    // The time is passed in by the caller, so the tests need no clock and no waiting.
    QCOMPARE(a.feed("<1<+01.", 0), rack::Assembler::Result::Incomplete);
    QCOMPARE(a.feed("", 10), rack::Assembler::Result::Incomplete);
    QCOMPARE(a.feed("00>1>", 20), rack::Assembler::Result::Incomplete);
    // 7 bytes from the first read and 5 from the third; the empty read added nothing.
    QCOMPARE(a.pending(), 12);
    QCOMPARE(a.feed("}", 30), rack::Assembler::Result::Complete);
    QCOMPARE(a.take(), QByteArray("<1<+01.00>1>}"));
    QCOMPARE(a.pending(), 0);
    QCOMPARE(a.take(), QByteArray()); // nothing carries over
}

void RackCodecTest::assembler_bytesAfterTheBraceStayInTheMessage()
{
    rack::Assembler a;
    // One read with two braces counts as a single message, and take() hands over all of it, tail
    // included.
    QCOMPARE(a.feed("<1<+1>1>}<2<+2>2>}tail", 0), rack::Assembler::Result::Complete);
    QCOMPARE(a.take(), QByteArray("<1<+1>1>}<2<+2>2>}tail"));
    QCOMPARE(a.feed("<3<", 5), rack::Assembler::Result::Incomplete);
    QCOMPARE(a.pending(), 3);
}

void RackCodecTest::assembler_overflowDropsWithoutBrace()
{
    rack::Assembler a(100, 5000);
    QCOMPARE(a.feed(QByteArray(60, 'x'), 0), rack::Assembler::Result::Incomplete);
    // 60 + 60 passes the limit of 100, so the old and the new bytes are dropped together, which is
    // why lastDropped() gives 120.
    QCOMPARE(a.feed(QByteArray(60, 'y'), 1), rack::Assembler::Result::Overflow);
    QCOMPARE(a.pending(), 0);
    QCOMPARE(a.lastDropped(), 120);
    // A following message stands on its own.
    QCOMPARE(a.feed("<1<+1>1>}", 2), rack::Assembler::Result::Complete);
    QCOMPARE(a.take(), QByteArray("<1<+1>1>}"));
}

void RackCodecTest::assembler_staleAfterIdleBound()
{
    rack::Assembler a(1000, 500);
    QVERIFY(!a.stale(100000)); // nothing pending is never stale
    a.feed("<1<", 1000);
    a.feed("+1", 1400); // each byte restarts the bound
    // The last byte came at 1400 and the bound is 500: at 1900 the message is just within it, at
    // 1901 it is stale.
    QVERIFY(!a.stale(1900));
    QVERIFY(a.stale(1901));
    // drop() returns how many bytes it discarded, 3 + 2; with nothing pending, the message is no
    // longer stale however late it gets.
    QCOMPARE(a.drop(), 5);
    QVERIFY(!a.stale(5000));
}

QTEST_MAIN(RackCodecTest)
#include "tst_rack_codec.moc"
