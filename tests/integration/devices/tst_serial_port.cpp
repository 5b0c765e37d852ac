/*
 * Opens the port class on the slave end of a pseudo-terminal while a simulated device works the
 * master end, so settings, reads, writes and events are checked against a real tty. A test that
 * needs a line builds its own host, puts the slave path into Device and calls setActive(true),
 * which is the point where the setting codes take effect or are refused. Bytes the port writes are
 * gathered by the host; bytes the device says go out from the event loop. That is why most checks
 * retry while the loop runs instead of looking once.
 */
#include <QElapsedTimer>
#include <QFileInfo>
#include <QLockFile>
#include <QSerialPort>
#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <thread>
#include <termios.h>

#include "devices/serial_port.h"
#include "fieldsim/line_device.h"
#include "fieldsim/pty_host.h"

using fieldsim::LineDevice;
using fieldsim::PtyHost;

// The port class over real pseudo-terminals, without the window or the database.
class SerialPortTest : public QObject {
    Q_OBJECT
private slots:
    void codes_applyToTheLine_data();
    void codes_applyToTheLine();
    void codesOutOfRange_raiseAndStayClosed_data();
    void codesOutOfRange_raiseAndStayClosed();
    void missingDevice_raisesAndStaysClosed();
    void closedPort_readAndWriteRaise();
    void writeAndReadPending_passBytesUnchanged();
    void recvByte_waitsForALateByte_andGivesZeroWhenNoneCame();
    void recvBufferLen_collectsAcrossReads();
    void purge_dropsQueuedAndReadAheadBytes();
    void rxEvent_firesOnTheUiThreadAndIsNotReentered();
    void rxEvent_repeatsWhileBytesStayUnread();
    void vanishedDevice_closesThePort();
    void unreadFlood_staysBounded_andLaterBytesStillCome();
    void reopen_appliesNewSettings();
    void lockLetGoAMomentLater_opens_lockKept_refused();

private:
    // The caller owns the host and the host owns its device. Tests declare it before the port, so
    // the port is destroyed first; vanishedDevice_closesThePort resets it early on purpose.
    static std::unique_ptr<PtyHost> line() { return std::make_unique<PtyHost>(std::make_unique<LineDevice>()); }
};

// On Linux, asking the master side of a pty gives the settings of the slave side, so this shows
// what the port really set without opening the slave a second time.
static termios lineSettings(const PtyHost& host)
{
    termios t{};
    tcgetattr(host.masterFd(), &t);
    return t;
}

// Each row changes one field and leaves the others at their defaults. The code is an index into
// the tables of the test below, so code 5 for baud stands for 9600.
void SerialPortTest::codes_applyToTheLine_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("code");
    const int bauds[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
    for (int i = 0; i < 13; ++i)
        QTest::addRow("baud %d = %d", i, bauds[i]) << "baud" << i;
    for (int i = 0; i < 4; ++i)
        QTest::addRow("databits %d", i) << "databits" << i;
    for (int i = 0; i < 5; ++i)
        QTest::addRow("parity %d", i) << "parity" << i;
    for (int i = 0; i < 2; ++i)
        QTest::addRow("stopbits %d", i) << "stopbits" << i;
    for (int i = 0; i < 3; ++i)
        QTest::addRow("flow %d", i) << "flow" << i;
}

// Checks each code twice: in Qt's view of the port and in the terminal settings of the line. The
// baud row with code 9, for example, must give 115200 from Qt and B115200 from termios.
void SerialPortTest::codes_applyToTheLine()
{
    QFETCH(QString, field);
    QFETCH(int, code);
    auto host = line();
    SerialPort port;
    port.Device = host->slavePath();
    if (field == "baud")
        port.BaudRate = code;
    else if (field == "databits")
        port.DataBits = code;
    else if (field == "parity")
        port.Parity = code;
    else if (field == "stopbits")
        port.StopBits = code;
    else
        port.FlowControl = code;
    port.setActive(true);
    QVERIFY(port.Active());
    const termios t = lineSettings(*host);
    QSerialPort* q = port.port();

    if (field == "baud") {
        const int bauds[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
        // A separate table is needed because the B constants of termios are codes on Linux, not
        // the rates themselves.
        const speed_t speeds[] = {B300, B600, B1200, B2400, B4800, B9600, B19200, B38400, B57600, B115200, B230400, B460800, B921600};
        QCOMPARE(q->baudRate(), bauds[code]);
        QCOMPARE(cfgetospeed(&t), speeds[code]);
        QCOMPARE(cfgetispeed(&t), speeds[code]);
    } else if (field == "databits") {
        // The codes count down from eight bits: 0 is 8 bits, 3 is 5 bits.
        const QSerialPort::DataBits bits[] = {QSerialPort::Data8, QSerialPort::Data7, QSerialPort::Data6, QSerialPort::Data5};
        QCOMPARE(q->dataBits(), bits[code]);
        // A pty always reports 8 data bits and no parity, whatever was set.
        QCOMPARE(t.c_cflag & CSIZE, tcflag_t(CS8));
    } else if (field == "parity") {
        const QSerialPort::Parity parities[] = {QSerialPort::NoParity, QSerialPort::OddParity, QSerialPort::EvenParity,
                                                QSerialPort::MarkParity, QSerialPort::SpaceParity};
        QCOMPARE(q->parity(), parities[code]);
        // The pty drops PARENB, but the kind of parity still shows: mark is sticky odd, space sticky even.
        const bool odd = t.c_cflag & PARODD;
        // The two flags together single out three of the five codes: 1 sets odd alone, 3 sets
        // both, 4 sets stick alone. Codes 0 and 2 leave both clear, so only the check of
        // q->parity() tells none from even.
        const bool stick = t.c_cflag & CMSPAR;
        QCOMPARE(stick, code >= 3);
        QCOMPARE(odd, code == 1 || code == 3);
    } else if (field == "stopbits") {
        // The code is not the number of stop bits: 0 means one, 1 means two.
        QCOMPARE(q->stopBits(), code == 0 ? QSerialPort::OneStop : QSerialPort::TwoStop);
        QCOMPARE(bool(t.c_cflag & CSTOPB), code == 1);
    } else {
        const QSerialPort::FlowControl flows[] = {QSerialPort::NoFlowControl, QSerialPort::SoftwareControl,
                                                  QSerialPort::HardwareControl};
        QCOMPARE(q->flowControl(), flows[code]);
        // Both flags are checked in each row, so swapped codes 1 and 2 would fail, and code 0 must
        // leave both clear.
        QCOMPARE(bool(t.c_cflag & CRTSCTS), code == 2);
        QCOMPARE(bool(t.c_iflag & IXON), code == 1);
    }
}

void SerialPortTest::codesOutOfRange_raiseAndStayClosed_data()
{
    QTest::addColumn<QString>("field");
    QTest::addColumn<int>("code");
    // The valid baud codes are 0 to 12, so 13 is the first one past the end. The other fields are
    // tried at their first bad code too.
    QTest::newRow("baud 13") << "baud" << 13;
    QTest::newRow("baud -1") << "baud" << -1;
    QTest::newRow("databits 4") << "databits" << 4;
    QTest::newRow("parity 5") << "parity" << 5;
    QTest::newRow("stopbits 2") << "stopbits" << 2;
    QTest::newRow("flow 3") << "flow" << 3;
}

// The chained conditional yields the field itself, so the bad code lands in exactly one field.
// Assigning it raises nothing; the error comes from the next setActive(true).
void SerialPortTest::codesOutOfRange_raiseAndStayClosed()
{
    QFETCH(QString, field);
    QFETCH(int, code);
    auto host = line();
    SerialPort port;
    port.Device = host->slavePath();
    port.setActive(true); // open first: a bad code must also close what was open
    (field == "baud" ? port.BaudRate : field == "databits" ? port.DataBits : field == "parity" ? port.Parity
     : field == "stopbits"                                 ? port.StopBits
                                                           : port.FlowControl) = code;
    QVERIFY_THROWS_EXCEPTION(SerialError, port.setActive(true));
    QVERIFY(!port.Active());
}

void SerialPortTest::missingDevice_raisesAndStaysClosed()
{
    SerialPort port;
    port.Device = QStringLiteral("/dev/pts/no-such-line");
    QVERIFY_THROWS_EXCEPTION(SerialError, port.setActive(true));
    QVERIFY(!port.Active());
}

void SerialPortTest::closedPort_readAndWriteRaise()
{
    SerialPort port;
    // Each call must raise at once, RecvByte included: its timeout applies only to an open port.
    QVERIFY_THROWS_EXCEPTION(SerialError, port.ReadData());
    QVERIFY_THROWS_EXCEPTION(SerialError, port.WriteData("x"));
    QVERIFY_THROWS_EXCEPTION(SerialError, port.RecvByte(10));
    QVERIFY_THROWS_EXCEPTION(SerialError, port.WaitingData());
    port.Purge(); // nothing to purge: no error
    port.setActive(false);
}

// Sends all 256 byte values each way. A tty left in its usual line mode would change or swallow
// some of them, such as turning 13 into 10 or acting on 3 and 4.
void SerialPortTest::writeAndReadPending_passBytesUnchanged()
{
    auto host = line();
    SerialPort port;
    port.Device = host->slavePath();
    port.setActive(true);
    QByteArray all;
    // The counter is an int because an eight-bit one could never reach 256 and end the loop.
    for (int b = 0; b < 256; ++b)
        all += char(b);
    QCOMPARE(port.WriteData(all), qint64(all.size()));
    QTRY_COMPARE(host->received(), all);

    auto* dev = host->deviceAs<LineDevice>();
    dev->say(all);
    QByteArray got;
    // One read may return only part of the bytes, so each retry adds to what came before. The
    // macro evaluates its expression repeatedly, which is harmless here as an empty read adds
    // nothing.
    QTRY_VERIFY((got += port.ReadData()).size() >= all.size());
    QCOMPARE(got, all);
    QCOMPARE(port.ReadData(), QByteArray()); // nothing waiting: empty, no error
}

void SerialPortTest::recvByte_waitsForALateByte_andGivesZeroWhenNoneCame()
{
    auto host = line();
    SerialPort port;
    port.Device = host->slavePath();
    port.setActive(true);
    auto* dev = host->deviceAs<LineDevice>();

    // The device's send goes out from the event loop; the wait itself must let the byte in.
    dev->say("\x5A", 0);
    QCoreApplication::processEvents();
    bool got = false;
    QCOMPARE(port.RecvByte(1000, &got), quint8(0x5A));
    QVERIFY(got);

    QElapsedTimer t;
    t.start();
    // A returned zero could also be a real zero byte; only the flag tells the two apart. It is
    // still true from the call above, so the port has to clear it.
    QCOMPARE(port.RecvByte(80, &got), quint8(0));
    QVERIFY(!got);
    // The lower bound leaves 10 ms of slack under the 80 ms timeout, and the upper one allows for
    // a slow machine.
    QVERIFY2(t.elapsed() >= 70 && t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
}

void SerialPortTest::recvBufferLen_collectsAcrossReads()
{
    auto host = line();
    SerialPort port;
    port.Device = host->slavePath();
    port.setActive(true);
    auto* dev = host->deviceAs<LineDevice>();
    dev->say("abc");
    dev->say("defgh", 40);
    // Both pieces are due from the event loop; spin it while they go out.
    QTRY_COMPARE(port.WaitingData(), 8);
    // The five bytes span both sends, "abc" and "de" of "defgh". The remaining three must stay
    // queued for the next call, which asks for ten and gives up after its timeout.
    QCOMPARE(port.RecvBufferLen(5, 100), QByteArray("abcde"));
    QCOMPARE(port.WaitingData(), 3);
    QCOMPARE(port.RecvBufferLen(10, 50), QByteArray("fgh")); // fewer came: what there is
}

void SerialPortTest::purge_dropsQueuedAndReadAheadBytes()
{
    auto host = line();
    SerialPort port;
    port.Device = host->slavePath();
    port.setActive(true);
    host->deviceAs<LineDevice>()->say("0123456789");
    // Purging before all ten bytes are in would let the late ones arrive afterwards and fail the
    // checks below.
    QTRY_COMPARE(port.WaitingData(), 10); // now read ahead by the port
    port.Purge();
    QCOMPARE(port.WaitingData(), 0);
    // Starts as true so that the check fails unless RecvByte clears it.
    bool got = true;
    port.RecvByte(30, &got);
    QVERIFY(!got);
    QCOMPARE(port.ReadData(), QByteArray());
}

void SerialPortTest::rxEvent_firesOnTheUiThreadAndIsNotReentered()
{
    auto host = line();
    SerialPort port;
    port.Device = host->slavePath();
    port.setActive(true);
    auto* dev = host->deviceAs<LineDevice>();

    int depth = 0;
    int maxDepth = 0;
    int calls = 0;
    QByteArray seen;
    connect(&port, &SerialPort::OnRxData, this, [&](SerialPort* p) {
        QCOMPARE(QThread::currentThread(), qApp->thread());
        QCOMPARE(p, &port);
        ++calls;
        // Counts the handlers now on the stack. A nested event during the loop below would raise
        // the maximum to 2.
        maxDepth = qMax(maxDepth, ++depth);
        seen += p->ReadData();
        if (calls == 1) {
            // More bytes arrive while this handler lets the event loop run.
            dev->say("second");
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < 200)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        }
        --depth;
    });
    dev->say("first");
    QTRY_COMPARE(seen, QByteArray("firstsecond"));
    QCOMPARE(maxDepth, 1);
    // The bytes sent during the first call are not read there, so a further event must follow once
    // that handler has returned.
    QVERIFY(calls >= 2);
}

void SerialPortTest::rxEvent_repeatsWhileBytesStayUnread()
{
    auto host = line();
    SerialPort port;
    port.Device = host->slavePath();
    port.setActive(true);
    QSignalSpy spy(&port, &SerialPort::OnRxData);
    host->deviceAs<LineDevice>()->say("unread");
    QTRY_VERIFY(spy.count() >= 3); // nobody reads: the event comes back
    port.ReadData();
    // Lets an event that was already on its way arrive before the count is taken; the second wait
    // must then add none.
    QTest::qWait(300);
    const int after = spy.count();
    QTest::qWait(300);
    QCOMPARE(spy.count(), after);
}

void SerialPortTest::vanishedDevice_closesThePort()
{
    auto host = line();
    SerialPort port;
    port.Device = host->slavePath();
    port.setActive(true);
    host.reset();
    // The port learns of the loss through the event loop, so closing is awaited, not expected at
    // once.
    QTRY_VERIFY(!port.Active());
    QVERIFY_THROWS_EXCEPTION(SerialError, port.ReadData());
}

void SerialPortTest::unreadFlood_staysBounded_andLaterBytesStillCome()
{
    auto host = line();
    SerialPort port;
    port.Device = host->slavePath();
    port.setActive(true);
    auto* dev = host->deviceAs<LineDevice>();
    // About a megabyte offered while nobody reads, as a meter's line between polls or with its poll off.
    for (int i = 0; i < 32; ++i) {
        dev->say(QByteArray(32 * 1024, 'x'));
        QTest::qWait(20);
    }
    QTest::qWait(200);
    // 32 pieces of 32 KiB make 1 MiB offered, yet the port may hold at most 64 KiB of it.
    QVERIFY2(port.port()->bytesAvailable() <= 64 * 1024, qPrintable(QString::number(port.port()->bytesAvailable())));
    QByteArray got;
    // Reading makes room for bytes the host still holds back. Only when it has none left to send
    // is "fresh" sure to be the last thing on the line.
    QTRY_VERIFY((got += port.ReadData()).size() > 0 && !host->sendPending());
    dev->say("fresh");
    QTRY_VERIFY_WITH_TIMEOUT((got += port.ReadData()).endsWith("fresh"), 10000);
}

void SerialPortTest::reopen_appliesNewSettings()
{
    auto host = line();
    SerialPort port;
    port.Device = host->slavePath();
    port.BaudRate = 5;
    port.setActive(true);
    // The cast binds the returned temporary to a const reference so its address can be taken; it
    // lives until the comparison is done.
    QCOMPARE(cfgetospeed(&(const termios&)lineSettings(*host)), speed_t(B9600));
    port.BaudRate = 9;
    port.Parity = 2;
    // Called on a port that is already open: it must take the new codes over, not return early
    // because Active() is true.
    port.setActive(true);
    QVERIFY(port.Active());
    const termios t = lineSettings(*host);
    QCOMPARE(cfgetospeed(&t), speed_t(B115200));
    QCOMPARE(port.port()->parity(), QSerialPort::EvenParity);
    port.WriteData("ok");
    QTRY_COMPARE(host->received(), QByteArray("ok"));
}

// Another holder of the device's lock (the serial lock file Qt's port takes, here held by this process
// from a second thread) that lets go a moment later does not cost the open; one that keeps it does.
void SerialPortTest::lockLetGoAMomentLater_opens_lockKept_refused()
{
    if (!QFileInfo(QStringLiteral("/var/lock")).isWritable())
        QSKIP("no writable /var/lock: the serial port takes its lock elsewhere");
    auto host = line();
    // Drops "/dev/" and flattens the rest, so /dev/pts/3 gives LCK..pts_3. The name must match the
    // one Qt's port uses or the two would not compete.
    const QString lockPath = QStringLiteral("/var/lock/LCK..") + host->slavePath().mid(5).replace('/', '_');
    QLockFile lock(lockPath);
    // Zero keeps the lock from ever counting as stale by its age.
    lock.setStaleLockTime(0);
    QVERIFY(lock.tryLock());
    SerialPort port;
    port.Device = host->slavePath();
    std::thread letGo([&lock] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        lock.unlock();
    });
    QString refused;
    // The error is caught and kept because leaving this scope with the thread not yet joined would
    // end the whole program. For the same reason the join comes before the first QVERIFY, which
    // returns on failure.
    try {
        port.setActive(true);
    } catch (const SerialError& e) {
        refused = QString::fromUtf8(e.what());
    }
    letGo.join();
    QVERIFY2(port.Active(), qPrintable(refused));
    port.setActive(false);

    // Succeeds only if closing the port released its own lock.
    QVERIFY(lock.tryLock());
    QElapsedTimer t;
    t.start();
    QVERIFY_THROWS_EXCEPTION(SerialError, port.setActive(true));
    QVERIFY(!port.Active());
    QVERIFY2(t.elapsed() < 1000, qPrintable(QString::number(t.elapsed())));
    lock.unlock();
}

QTEST_MAIN(SerialPortTest)
#include "tst_serial_port.moc"
