/*
 * Checks the device simulator both as a separate program and as rack devices built inside the test
 * process. The program tests start it through QProcess, read the paths it prints, talk to its
 * devices through SerialPort, and look at exit codes, error text and the links it leaves. The rack
 * tests build devices from option text and compare whole messages byte for byte, with the swing
 * set to zero so the values stand still.
 */
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <csignal>

#include "devices/rack_codec.h"
#include "devices/serial_port.h"
#include "fieldsim/device_registry.h"
#include "fieldsim/rack.h"

// build/fieldsim as a program, and the rack device's options and faults.
class FieldsimTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void program_servesDevicesAndStopsCleanly_data();
    void program_servesDevicesAndStopsCleanly();
    void program_badArguments_failWithAReason_data();
    void program_badArguments_failWithAReason();
    void rackOptions_buildTheLayout();
    void rackFaults_showInTheMessage_data();
    void rackFaults_showInTheMessage();
    void rackValues_fitTheirWidth_data();
    void rackValues_fitTheirWidth();

private:
    // Taken from the test binary's own directory, so the working directory does not matter.
    static QString program() { return QCoreApplication::applicationDirPath() + QStringLiteral("/../fieldsim"); }
};

// "<kind> <path>" lines printed at start, by kind.
static QMap<QString, QString> readPaths(QProcess& sim, int expected)
{
    QMap<QString, QString> paths;
    QElapsedTimer t;
    t.start();
    // Gives up after five seconds and returns what it has, so the caller must check the keys. Two
    // devices of one kind would share a key and the count would not be reached.
    while (paths.size() < expected && t.elapsed() < 5000) {
        // Buffered lines are looked at first, as no new data may come after them. The short wait
        // lets the deadline be checked again.
        if (!sim.canReadLine() && !sim.waitForReadyRead(100))
            continue;
        while (sim.canReadLine()) {
            const QStringList parts = QString::fromUtf8(sim.readLine()).trimmed().split(QLatin1Char(' '));
            if (parts.size() == 2)
                paths.insert(parts[0], parts[1]);
        }
    }
    return paths;
}

// Stops at the byte that completes end, leaving whatever follows for the next read. On a timeout
// it returns the part that came, so the caller's own check fails.
static QByteArray readUntil(SerialPort& port, const QByteArray& end, int timeoutMs = 5000)
{
    QByteArray got;
    QElapsedTimer t;
    t.start();
    while (!got.contains(end) && t.elapsed() < timeoutMs) {
        bool ok = false;
        const quint8 b = port.RecvByte(50, &ok);
        // ok tells whether a byte came; its value cannot, since zero is a valid byte.
        if (ok)
            got += char(b);
    }
    return got;
}

void FieldsimTest::initTestCase()
{
    // Fills the registry of this process, which rackOptions_buildTheLayout needs. The started
    // program is a process of its own and gains nothing from it.
    fieldsim::registerBuiltinDevices();
    QVERIFY2(QFileInfo(program()).isExecutable(), qPrintable(program()));
}

void FieldsimTest::program_servesDevicesAndStopsCleanly_data()
{
    QTest::addColumn<int>("sig");
    QTest::newRow("SIGTERM") << int(SIGTERM);
    QTest::newRow("SIGINT") << int(SIGINT);
}

void FieldsimTest::program_servesDevicesAndStopsCleanly()
{
    QFETCH(int, sig);
    // Declared before sim so that it is destroyed after it: the process is gone before its link
    // directory is removed.
    QTemporaryDir links;
    QProcess sim;
    sim.start(program(), {QStringLiteral("--link"), links.path(), QStringLiteral("--device"),
                          QStringLiteral("rack:slot=1/2/6,period=100,ask=1"), QStringLiteral("--device"), QStringLiteral("wdt")});
    QVERIFY(sim.waitForStarted());
    const QMap<QString, QString> paths = readPaths(sim, 2);
    // QMap keeps its keys sorted, so the order in which the program printed the lines does not
    // matter.
    QCOMPARE(paths.keys(), (QStringList{"rack", "wdt"}));
    QCOMPARE(QFileInfo(links.filePath("wdt")).symLinkTarget(), paths["wdt"]);

    SerialPort wdt;
    wdt.Device = links.filePath(QStringLiteral("wdt")); // through the link, as a deployment would name it
    wdt.BaudRate = 5;
    wdt.setActive(true);
    wdt.WriteData("~013102FF\r");
    QVERIFY(readUntil(wdt, "\r").startsWith("!013102FF"));
    wdt.WriteData("~**\r");
    QVERIFY(readUntil(wdt, "\r").startsWith("!**"));

    SerialPort rackPort;
    rackPort.Device = paths["rack"];
    rackPort.setActive(true);
    // The rack sends without being asked, so bytes may already have piled up on the line.
    rackPort.Purge();
    const QByteArray msg = readUntil(rackPort, "}");
    QVERIFY2(msg.contains("$") && msg.endsWith("}"), msg.constData());
    // The 6 and 2 match slot=1/2/6 above: two values of six characters each.
    QCOMPARE(rack::cutFields(rack::slotPayload(QString::fromLatin1(msg), QStringLiteral("1")), 6, 2)->size(), 2);
    // The setting comes back with a plus in front, between the marks of 11. Reading up to the
    // closing mark passes over rack messages that arrive first.
    rackPort.WriteData("5,0,12\r");
    QVERIFY(readUntil(rackPort, ">11>").contains("ustavka = <11<+5,0,12>11>"));

    QVERIFY(sim.processId() > 0); // pid 0 would signal the whole process group, the test run with it
    ::kill(pid_t(sim.processId()), sig);
    QVERIFY(sim.waitForFinished(5000));
    // A process killed by the signal's default action would show as CrashExit, so this proves that
    // the program caught it and returned by itself.
    QCOMPARE(sim.exitStatus(), QProcess::NormalExit);
    QCOMPARE(sim.exitCode(), 0);
    // exists() follows a link and is false for a dangling one too, so isSymLink() is needed to
    // show that the link itself is gone.
    QVERIFY(!QFileInfo::exists(links.filePath("wdt")) && !QFileInfo(links.filePath("wdt")).isSymLink());
    QVERIFY(!QFileInfo(links.filePath("rack")).isSymLink());
    QTRY_VERIFY(!rackPort.Active()); // its line went with the program
}

void FieldsimTest::program_badArguments_failWithAReason_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no device") << QStringList{} << "usage:";
    QTest::newRow("unknown kind") << QStringList{"--device", "toaster"} << "unknown device kind \"toaster\"";
    QTest::newRow("bad slot") << QStringList{"--device", "rack:slot=1/2"} << "slot wants N/count/length";
    // The fourth and fifth parts are the slot's own middle and swing; here the swing is not a
    // number.
    QTest::newRow("bad slot swing") << QStringList{"--device", "rack:slot=1/2/6/5/x"} << "bad slot base/amp";
    QTest::newRow("bad fault") << QStringList{"--device", "rack:fault=smoke"} << "unknown fault \"smoke\"";
    QTest::newRow("unknown option") << QStringList{"--device", "wdt:speed=9"} << "bad option \"speed\"";
    QTest::newRow("stray argument") << QStringList{"--device", "wdt", "extra"} << "unexpected argument \"extra\"";
}

void FieldsimTest::program_badArguments_failWithAReason()
{
    QFETCH(QStringList, args);
    QFETCH(QString, reason);
    QProcess sim;
    sim.start(program(), args);
    QVERIFY(sim.waitForFinished(5000));
    QCOMPARE(sim.exitCode(), 2);
    const QString err = QString::fromUtf8(sim.readAllStandardError());
    QVERIFY2(err.contains(reason), qPrintable(err));
    QCOMPARE(sim.readAllStandardOutput(), QByteArray()); // no path printed for a half-made set
}

void FieldsimTest::rackOptions_buildTheLayout()
{
    auto dev = fieldsim::DeviceRegistry::instance().make(QStringLiteral("rack:slot=3/2/5,slot=11/1/4,period=0,base=1,amp=0"));
    auto* rackDev = dynamic_cast<fieldsim::RackDevice*>(dev.get());
    QVERIFY(rackDev);
    // The same value 1 is written to each slot's width: five characters give +01.0 and four give
    // +1.0.
    QCOMPARE(rackDev->nextMessage(), QByteArray("<3<+01.0+01.0>3>\r\n<11<+1.0>11>\r\n}"));
    // A slot's own middle and swing win over the device's.
    dev = fieldsim::DeviceRegistry::instance().make(QStringLiteral("rack:slot=1/1/6/-7.5/0,slot=2/1/6,period=0,base=3,amp=0"));
    // Cast anew, because the assignment above destroyed the device rackDev points to. Slot 1 shows
    // its own -7.5, while slot 2 names no middle and falls back to base=3.
    QCOMPARE(dynamic_cast<fieldsim::RackDevice*>(dev.get())->nextMessage(), QByteArray("<1<-07.50>1>\r\n<2<+03.00>2>\r\n}"));
}

void FieldsimTest::rackFaults_showInTheMessage_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QByteArray>("message");
    QTest::newRow("carriage return") << "cr" << QByteArray("<1<+2.0\r+2.0>1>\r\n}");
    // Seven characters where two values of four need eight.
    QTest::newRow("wrong length") << "len" << QByteArray("<1<+2.0+2.>1>\r\n}");
    // The bad value keeps its width of four, so the payload length is still right and just the
    // content is wrong.
    QTest::newRow("not a number") << "nan" << QByteArray("<1<xxxx+2.0>1>\r\n}");
    QTest::newRow("missing brace") << "nobrace" << QByteArray("<1<+2.0+2.0>1>\r\n");
}

void FieldsimTest::rackFaults_showInTheMessage()
{
    QFETCH(QString, fault);
    QFETCH(QByteArray, message);
    fieldsim::RackDevice::Options o = fieldsim::RackDevice::parse(QStringLiteral("slot=1/2/4,base=2,amp=0,faultevery=2,fault=") + fault);
    fieldsim::RackDevice dev(o);
    QCOMPARE(dev.nextMessage(), QByteArray("<1<+2.0+2.0>1>\r\n}")); // every second message is hit
    QCOMPARE(dev.nextMessage(), message);
}

void FieldsimTest::rackValues_fitTheirWidth_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("dlina");
    QTest::addColumn<QByteArray>("text");
    // Six characters hold the sign, two whole digits, the point and two decimals.
    QTest::newRow("6") << 1.0 << 6 << QByteArray("+01.00");
    QTest::newRow("negative") << -12.345 << 6 << QByteArray("-12.35");
    // A value too large for its width becomes the largest that fits, as one more character would
    // shift the fields after it.
    QTest::newRow("too big clamps") << 12345.0 << 6 << QByteArray("+99.99");
    // One decimal is left at this width, so 49.96 rounds up to 50.0.
    QTest::newRow("5") << 49.96 << 5 << QByteArray("+50.0");
    QTest::newRow("4") << 2.0 << 4 << QByteArray("+2.0");
    QTest::newRow("3") << 7.4 << 3 << QByteArray("+07");
    // A single character has no room for the sign.
    QTest::newRow("1") << 7.4 << 1 << QByteArray("7");
}

void FieldsimTest::rackValues_fitTheirWidth()
{
    QFETCH(double, value);
    QFETCH(int, dlina);
    QFETCH(QByteArray, text);
    QCOMPARE(fieldsim::RackDevice::formatValue(value, dlina), text);
    // The panel's own codec must be able to read what the simulator writes, the signless single
    // digit included.
    QVERIFY(rack::readField(QString::fromLatin1(text)).has_value());
}

QTEST_MAIN(FieldsimTest)
#include "tst_fieldsim.moc"
