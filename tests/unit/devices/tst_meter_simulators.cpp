/*
 * Runs the simulated heat and energy meters against the codecs that read real replies, so that
 * both sides agree on the frames. capture() hooks a device's send callback and records each part
 * with its delay, with no waiting. For the heat meter, ask() sends one request and returns what
 * came at once, receivedGood() runs that through the receiver and dataOf() cuts out the data for a
 * decoder. The heat meter keeps state between requests: type and items have to be chosen before
 * the data request, and for the daily archive the date as well.
 */
#include <QtTest>

#include "devices/bkt7_codec.h"
#include "devices/vse_codec.h"
#include "fieldsim/energy_meter.h"
#include "fieldsim/heat_meter.h"

using fieldsim::EnergyMeter;
using fieldsim::HeatMeter;

namespace {

struct Sent {
    QByteArray bytes;
    int delayMs;
};

// Capture what a simulated device puts on the line.
void capture(fieldsim::SimDevice& d, QList<Sent>& line)
{
    // The callback keeps a reference to the list, so the list has to be alive whenever the device
    // sends.
    d.send = [&line](const QByteArray& b, int delay) { line.append({b, delay}); };
}

// Send one request byte by byte, as the panel does, and take what came back at once.
QByteArray ask(HeatMeter& m, QList<Sent>& line, const QString& body)
{
    // Cleared first, so after the call the list holds the parts for this request alone;
    // heatMeter_faults counts the delayed ones there.
    line.clear();
    for (char c : bkt7::requestFrame(body))
        m.onBytes(QByteArray(1, c));
    QByteArray now;
    for (const Sent& s : line)
        if (s.delayMs == 0)
            now += s.bytes;
    return now;
}

bool receivedGood(const QByteArray& reply, int fc)
{
    bkt7::ReplyReceiver rx(fc);
    for (char c : reply)
        rx.attempt(quint8(c));
    // Zeros stand for silence, so a missing or cut reply runs to the receiver's limit and is
    // judged like one on a dead line.
    while (rx.wantsMore())
        rx.attempt(0);
    return rx.good();
}

QByteArray dataOf(const QByteArray& reply)
{
    // A frame whose length does not fit its count becomes empty data, which the decoders then
    // refuse.
    return bkt7::replyData(reply).value_or(QByteArray());
}

} // namespace

class MeterSimulatorTest : public QObject {
    Q_OBJECT
private slots:
    void heatMeter_currentSequence_givesItsValues();
    void heatMeter_dailyArchive_missingDayIsAnException();
    void heatMeter_clock_carriesCurrentAndStart();
    void heatMeter_faults_data();
    void heatMeter_faults();
    void heatMeter_badRequestCrc_isIgnored();
    void energyMeter_answersEachGroup();
    void energyMeter_faults_data();
    void energyMeter_faults();
};

void MeterSimulatorTest::heatMeter_currentSequence_givesItsValues()
{
    HeatMeter m;
    QList<Sent> line;
    capture(m, line);
    // Writes are answered with code 0x10 and reads with 0x03, so each step names the code it
    // expects.
    for (const char* body : {bkt7::kOpening, bkt7::kTypeCurrent})
        QVERIFY(receivedGood(ask(m, line, body), 0x10));
    QVERIFY(receivedGood(ask(m, line, bkt7::kPrepare), 0x03));
    QVERIFY(receivedGood(ask(m, line, bkt7::kItemsCurrent), 0x10));
    const QByteArray data = ask(m, line, bkt7::kData);
    QVERIFY(receivedGood(data, 0x03));
    const auto v = bkt7::decodeCurrent(dataOf(data));
    QVERIFY(v);
    QCOMPARE((*v)[0], m.current[0]);
    QCOMPARE((*v)[2], m.current[2]);
    QCOMPARE(m.requests.size(), 5);
    QCOMPARE(m.requests.first(), QString::fromLatin1(bkt7::kOpening));

    // The same data request now brings totals: what it returns depends on the type and items
    // chosen last, not on the request itself.
    ask(m, line, bkt7::kTypeTotals);
    ask(m, line, bkt7::kItemsTotals);
    const auto t = bkt7::decodeTotals(dataOf(ask(m, line, bkt7::kData)));
    QVERIFY(t);
    QCOMPARE((*t)[0], float(m.totals[0x03]) / 100.0f);
    QCOMPARE((*t)[4], float(m.totals[0x12]));
}

void MeterSimulatorTest::heatMeter_dailyArchive_missingDayIsAnException()
{
    HeatMeter m;
    // Raw values as the meter holds them: 1050 is decoded as 10.5, while the last one, 8, stays
    // whole.
    m.archive[QDate(2024, 12, 30)] = {1050, 2000, 7, 8};
    QList<Sent> line;
    capture(m, line);
    ask(m, line, bkt7::kTypeDaily);
    ask(m, line, bkt7::kItemsDaily);
    ask(m, line, bkt7::archiveDateBody(QDate(2024, 12, 30)));
    const auto v = bkt7::decodeDaily(dataOf(ask(m, line, bkt7::kData)));
    QVERIFY(v);
    QCOMPARE((*v)[0], 10.5f);
    QCOMPARE((*v)[3], 8.0f);

    // The refusal shows at the data request, and the missing day is still logged in dayRequests.
    ask(m, line, bkt7::archiveDateBody(QDate(2024, 12, 29)));
    QVERIFY(!receivedGood(ask(m, line, bkt7::kData), 0x03));
    QCOMPARE(m.dayRequests, (QList<QDate>{QDate(2024, 12, 30), QDate(2024, 12, 29)}));
}

void MeterSimulatorTest::heatMeter_clock_carriesCurrentAndStart()
{
    HeatMeter m;
    m.clock = QDateTime(QDate(2025, 2, 3), QTime(7, 12, 40));
    m.archiveStart = QDateTime(QDate(2023, 6, 1), QTime(0, 0));
    QList<Sent> line;
    capture(m, line);
    const QByteArray data = dataOf(ask(m, line, bkt7::kClock));
    // The reply carries the hour but not the minutes, so 07:12:40 comes back as 07:59:00. In the
    // same way, the archive start of 00:00 becomes 00:59:59.
    QCOMPARE(bkt7::decodeClockCurrent(data).value_or(QDateTime()), QDateTime(QDate(2025, 2, 3), QTime(7, 59, 0)));
    QCOMPARE(bkt7::decodeClockStart(data).value_or(QDateTime()), QDateTime(QDate(2023, 6, 1), QTime(0, 59, 59)));
}

void MeterSimulatorTest::heatMeter_faults_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<bool>("goodNow"); // what arrives at once is still a good reply
    QTest::addColumn<int>("delayed");  // parts sent later
    QTest::newRow("silence") << int(HeatMeter::Fault::Silence) << false << 0;
    QTest::newRow("noise before the address") << int(HeatMeter::Fault::Noise) << true << 0;
    QTest::newRow("exception") << int(HeatMeter::Fault::Exception) << false << 0;
    QTest::newRow("bad crc") << int(HeatMeter::Fault::BadCrc) << false << 0;
    QTest::newRow("gap") << int(HeatMeter::Fault::Gap) << false << 1;
    QTest::newRow("late start") << int(HeatMeter::Fault::LateStart) << false << 1;
    // The frame and its CRC are in order and the receiver accepts it; the shortage shows when the
    // values are decoded.
    QTest::newRow("short data") << int(HeatMeter::Fault::ShortReply) << true << 0;
}

void MeterSimulatorTest::heatMeter_faults()
{
    QFETCH(int, fault);
    QFETCH(bool, goodNow);
    QFETCH(int, delayed);
    HeatMeter m;
    QList<Sent> line;
    capture(m, line);
    ask(m, line, bkt7::kTypeCurrent);
    ask(m, line, bkt7::kItemsCurrent);
    // Set after type and items are chosen, and aimed at the reply with current data, which is why
    // the prepare request below still gets a good answer.
    m.setFault(HeatMeter::Fault(fault), HeatMeter::Target::CurrentData);
    QVERIFY(receivedGood(ask(m, line, bkt7::kPrepare), 0x03)); // other replies are untouched
    const QByteArray now = ask(m, line, bkt7::kData);
    QCOMPARE(receivedGood(now, 0x03), goodNow);
    int later = 0;
    for (const Sent& s : line)
        later += s.delayMs > 0;
    QCOMPARE(later, delayed);
    // Holds for the noise row too: the receiver skips the noise, but dataOf() gets the raw bytes
    // with the noise in front and finds no matching count.
    QVERIFY(!bkt7::decodeCurrent(dataOf(now)));
}

void MeterSimulatorTest::heatMeter_badRequestCrc_isIgnored()
{
    HeatMeter m;
    QList<Sent> line;
    capture(m, line);
    QByteArray bad = bkt7::requestFrame(bkt7::kClock);
    bad[bad.size() - 1] = char(bad[bad.size() - 1] ^ 1);
    // Stray bytes, the prefix and a frame with one CRC bit flipped arrive in one piece; the meter
    // has to drop them and still find the start of the next request.
    m.onBytes(QByteArray("\x55\xFF", 2) + bad);
    QVERIFY(line.isEmpty());
    QVERIFY(receivedGood(ask(m, line, bkt7::kClock), 0x03)); // and the next good request is served
}

void MeterSimulatorTest::energyMeter_answersEachGroup()
{
    EnergyMeter m;
    QList<Sent> line;
    capture(m, line);
    for (int g : vse::kGroups) {
        line.clear();
        m.onBytes(vse::request(g));
        QCOMPARE(line.size(), 1);
        const QByteArray r = line.first().bytes;
        // The reply is longer than kReplyLength, and decodeReply has to accept it with the extra
        // bytes.
        QVERIFY(r.size() > vse::kReplyLength);
        const auto v = vse::decodeReply(r, g);
        QVERIFY(v);
        QCOMPARE(v->first, m.groups[g].first);
        QCOMPARE(v->second, m.groups[g].second);
        QCOMPARE(v->third, m.groups[g].third);
    }
    // The log follows the order of vse::kGroups, the order in which the loop asked.
    QCOMPARE(m.requests, (QList<int>{7359, 7360, 7362}));
}

void MeterSimulatorTest::energyMeter_faults_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("delayMs");
    QTest::newRow("noise") << int(EnergyMeter::Fault::Noise) << 0;
    QTest::newRow("short") << int(EnergyMeter::Fault::ShortReply) << 0;
    QTest::newRow("wrong header") << int(EnergyMeter::Fault::WrongHeader) << 0;
    QTest::newRow("other group") << int(EnergyMeter::Fault::OtherGroup) << 0;
    QTest::newRow("late") << int(EnergyMeter::Fault::LateStart) << 1500;
}

void MeterSimulatorTest::energyMeter_faults()
{
    QFETCH(int, fault);
    QFETCH(int, delayMs);
    EnergyMeter m;
    // The fault is tied to group 7360, so group 7359 below is answered normally while it is still
    // set.
    m.setFault(EnergyMeter::Fault(fault), 7360);
    QList<Sent> line;
    capture(m, line);
    m.onBytes(vse::request(7360));
    QCOMPARE(line.size(), 1);
    QCOMPARE(line.first().delayMs, delayMs);
    // For a late reply only the delay is checked, not its content.
    if (delayMs == 0)
        QVERIFY(!vse::decodeReply(line.first().bytes, 7360));
    line.clear();
    m.onBytes(vse::request(7359));
    QVERIFY(vse::decodeReply(line.first().bytes, 7359)); // the other groups answer normally
}

QTEST_APPLESS_MAIN(MeterSimulatorTest)
#include "tst_meter_simulators.moc"
