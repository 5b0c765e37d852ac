/*
 * Checks how rows of table modem become settings of real serial ports, what the connect handlers
 * log and tick, and what the manual console puts on the wire. Most tests insert a row that points
 * at the slave side of a pty, run a handler or Open_port on the form, and then read the port's
 * state, the last log line or the bytes received at the far end. The row has to be there before
 * the handler runs, because the handler takes the settings from it at each connect. One table of
 * four devices feeds the data-driven tests by index.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QSerialPort>
#include <QtTest>

#include <memory>

#include "devices/serial_port.h"
#include "fieldsim/line_device.h"
#include "fieldsim/pty_host.h"
#include "fieldsim/watchdog.h"
#include "form_fixture.h"

using fieldsim::LineDevice;
using fieldsim::PtyHost;

// Port configuration from table `modem`, the connect handlers and the manual console, over real ptys.
class PortsTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void formDefaults_allClosed();
    void modemCodes_reachThePort_data();
    void modemCodes_reachThePort();
    void openPort_noRowOrTwoRows_reportedClosed_data();
    void openPort_noRowOrTwoRows_reportedClosed();
    void connectHandler_opens_logsAndChecksBox_data();
    void connectHandler_opens_logsAndChecksBox();
    void connectHandler_deviceMissing_logsClosedAndClearsBox_data();
    void connectHandler_deviceMissing_logsClosedAndClearsBox();
    void connectHandler_badCodes_portClosedAndLogged_data();
    void connectHandler_badCodes_portClosedAndLogged();
    void connectHandler_onOpenPort_reappliesRowAndResendsStart();
    void rtsdts_onlyOneSwitchesLinesOn();
    void closeRackButton_closesAndLogsError();
    void console_sendsExactlyWhatWasTyped_data();
    void console_sendsExactlyWhatWasTyped();
    void console_historyCopiedBackAndResentWithPrefix();
    void console_closedPort_asksAndOpensWithoutSending_data();
    void console_closedPort_asksAndOpensWithoutSending();
    void console_closedPortAnsweredNo_doesNothing();
    void startup_opensPortsOfModem_data();
    void startup_opensPortsOfModem();

private:
    // Gathers what belongs to one device so that a single test body can serve all four through
    // pointers to members: form.*d.port is its port and (form.*d.handler)() its connect click. The
    // opened, closed and prefix texts hold Cyrillic and are turned into QString with fromUtf8.
    struct Device {
        const char* row;
        SerialPort* TForm1::*port;
        void (TForm1::*handler)();
        QCheckBox* TForm1::*box; // nullptr: the rack has no timer box
        const char* opened;
        const char* closed;
        const char* prefix;
    };
    static const Device& device(int i);
    static void addDeviceRows();
    static void modemRow(FormFixture& f, const QString& name, const QString& device, const QString& extra = {});
    static std::unique_ptr<PtyHost> line() { return std::make_unique<PtyHost>(std::make_unique<LineDevice>()); }

    // One window and line for the long table of codes; each row rewrites the `modem` row.
    std::unique_ptr<FormFixture> shared_;
    std::unique_ptr<PtyHost> sharedLine_;
};

// Only modemCodes_reachThePort uses this window. The other tests build their own, so log lines,
// history and questions start out fresh. After make() a test that needs the tables connects the
// database itself.
void PortsTest::initTestCase()
{
    shared_ = std::make_unique<FormFixture>();
    shared_->make();
    shared_->form->ZConNiz->connect();
    sharedLine_ = line();
}

// The form goes first, while the line its port is open on still exists.
void PortsTest::cleanupTestCase()
{
    shared_.reset();
    sharedLine_.reset();
}

// The order matters beyond this table: the console tests use the same index for cbSerialDev, where
// 2 is the watchdog as well. A device inserted in the middle would make them type to the wrong
// port. The array is static, so the returned reference stays valid.
const PortsTest::Device& PortsTest::device(int i)
{
    static const Device devices[] = {
        {"corzina", &TForm1::SSCorzina, &TForm1::btnActiveCorzinaClick, nullptr, "Порт корзины открыт",
         "Порт корзины закрыт", "Корзина: "},
        {"bkt", &TForm1::SSBKT, &TForm1::btnActiveBKTClick, &TForm1::CheckBox5, "Порт btk открыт", "Порт btk закрыт",
         "ВКТ: "},
        {"wdt", &TForm1::SSWDT, &TForm1::btnActiveWDTClick, &TForm1::CheckBox7, "Порт wdt открыт", "Порт wdt закрыт",
         "ВДТ: "},
        {"mkts", &TForm1::SSVSE, &TForm1::btnActiveVSEClick, &TForm1::CheckBox6, "Порт ВСЭ открыт", "Порт ВСЭ закрыт",
         "ВСЕ: "},
    };
    return devices[i];
}

// The bound 4 must follow the length of the table in device().
void PortsTest::addDeviceRows()
{
    QTest::addColumn<int>("dev");
    for (int i = 0; i < 4; ++i)
        QTest::newRow(device(i).row) << i;
}

// Code 5 is 9600 baud, and the zeros mean 8 data bits, one stop bit, no parity and no flow
// control, so a test names only what it changes. extra goes into UPDATE ... SET as it stands, for
// example "parity = 2", and reaches all rows of that name, not just the one inserted here.
void PortsTest::modemRow(FormFixture& f, const QString& name, const QString& dev, const QString& extra)
{
    f.db.exec(QStringLiteral("INSERT INTO modem (name, device, baudrate, databits, stopbits, parity, flowcontrol, rtsdts) "
                             "VALUES ('%1', '%2', 5, 0, 0, 0, 0, 0)")
                  .arg(name, dev));
    if (!extra.isEmpty())
        f.db.exec(QStringLiteral("UPDATE modem SET %1 WHERE name = '%2'").arg(extra, name));
}

// These are the settings before any modem row has been read. BaudRate holds a code, not a speed,
// so it is translated with baudFromCode before the comparison.
void PortsTest::formDefaults_allClosed()
{
    FormFixture f;
    TForm1& form = f.make();
    for (SerialPort* p : {form.SSCorzina, form.SSBKT, form.SSWDT}) {
        QCOMPARE(p->Device, QStringLiteral("COM1"));
        QCOMPARE(SerialPort::baudFromCode(p->BaudRate), 300);
    }
    QCOMPARE(form.SSVSE->Device, QStringLiteral("/dev/ttyUSBmkts"));
    QCOMPARE(SerialPort::baudFromCode(form.SSVSE->BaudRate), 9600);
    for (SerialPort* p : {form.SSCorzina, form.SSBKT, form.SSWDT, form.SSVSE}) {
        QVERIFY(!p->Active());
        QCOMPARE(p->DataBits, 0);
        QCOMPARE(p->Parity, 0);
        QCOMPARE(p->StopBits, 0);
        QCOMPARE(p->FlowControl, 0);
    }
    QCOMPARE(form.cbSerialDev->count(), 4);
    QCOMPARE(form.cbSerialDev->itemText(2), QStringLiteral("ВДТ"));
    for (const char* b : {"btnActiveCorzina", "btnActiveBKT", "btnActiveWDT", "btnActiveVSE", "btnDisActiveCorzina",
                          "btnSerialSend"})
        QVERIFY2(form.findChild<QPushButton*>(QLatin1String(b)), b);
}

// Fixes the meaning of the codes stored in modem. A baud rate, data bits or parity code is the
// index into its array here; data bits count down, 0 being 8 bits and 3 being 5. The expected
// values are stored as int, so that one column can hold speeds and QSerialPort enums alike.
void PortsTest::modemCodes_reachThePort_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<int>("code");
    QTest::addColumn<QVariant>("expected");
    const int bauds[] = {300, 600, 1200, 2400, 4800, 9600, 19200, 38400, 57600, 115200, 230400, 460800, 921600};
    for (int i = 0; i < 13; ++i)
        QTest::addRow("baudrate %d", i) << "baudrate" << i << QVariant(bauds[i]);
    const QSerialPort::DataBits bits[] = {QSerialPort::Data8, QSerialPort::Data7, QSerialPort::Data6, QSerialPort::Data5};
    for (int i = 0; i < 4; ++i)
        QTest::addRow("databits %d", i) << "databits" << i << QVariant(int(bits[i]));
    const QSerialPort::Parity parities[] = {QSerialPort::NoParity, QSerialPort::OddParity, QSerialPort::EvenParity,
                                            QSerialPort::MarkParity, QSerialPort::SpaceParity};
    for (int i = 0; i < 5; ++i)
        QTest::addRow("parity %d", i) << "parity" << i << QVariant(int(parities[i]));
    QTest::newRow("stopbits 0") << "stopbits" << 0 << QVariant(int(QSerialPort::OneStop));
    QTest::newRow("stopbits 1") << "stopbits" << 1 << QVariant(int(QSerialPort::TwoStop));
    QTest::newRow("flowcontrol 0") << "flowcontrol" << 0 << QVariant(int(QSerialPort::NoFlowControl));
    QTest::newRow("flowcontrol 1") << "flowcontrol" << 1 << QVariant(int(QSerialPort::SoftwareControl));
    QTest::newRow("flowcontrol 2") << "flowcontrol" << 2 << QVariant(int(QSerialPort::HardwareControl));
}

void PortsTest::modemCodes_reachThePort()
{
    QFETCH(QString, column);
    QFETCH(int, code);
    QFETCH(QVariant, expected);
    FormFixture& f = *shared_;
    TForm1& form = *f.form;
    // The shared window still has its port open from the previous data row; closing it makes each
    // code go through a fresh open.
    form.SSCorzina->setActive(false);
    f.db.exec(QStringLiteral("DELETE FROM modem"));
    modemRow(f, QStringLiteral("corzina"), sharedLine_->slavePath(), QStringLiteral("%1 = %2").arg(column).arg(code));
    QVERIFY(form.Open_port(form.SSCorzina, QStringLiteral("corzina")));
    QVERIFY(form.SSCorzina->Active());
    QCOMPARE(form.SSCorzina->Device, sharedLine_->slavePath());
    QSerialPort* q = form.SSCorzina->port();
    // Read back from QSerialPort and not from the wrapper's own fields, which would only show the
    // code. A column that the chain does not name falls through to flow control.
    const int actual = column == "baudrate" ? q->baudRate()
                       : column == "databits" ? int(q->dataBits())
                       : column == "parity"   ? int(q->parity())
                       : column == "stopbits" ? int(q->stopBits())
                                              : int(q->flowControl());
    QCOMPARE(actual, expected.toInt());
}

void PortsTest::openPort_noRowOrTwoRows_reportedClosed_data()
{
    QTest::addColumn<int>("rows");
    QTest::addColumn<QString>("line");
    QTest::newRow("no row") << 0 << "[ERR]: Нет строки «bkt» в таблице modem: порт не открыт";
    QTest::newRow("two rows") << 2 << "[ERR]: Строка «bkt» в таблице modem не одна (строк: 2): порт не открыт";
}

// A port name must match exactly one row. With none or two, Open_port returns false, closes a port
// that was open and logs the reason with a time stamp. The handler then adds its usual closed
// line, without a stamp, as the last one.
void PortsTest::openPort_noRowOrTwoRows_reportedClosed()
{
    QFETCH(int, rows);
    QFETCH(QString, line);
    FormFixture f;
    TForm1& form = f.make();
    form.ZConNiz->connect();
    // The fetched QString line hides the static function of that name, hence the qualified call.
    auto host = PortsTest::line();
    modemRow(f, QStringLiteral("bkt"), host->slavePath());
    form.btnActiveBKTClick(); // open on its row first: what follows must not leave it open
    QVERIFY(form.SSBKT->Active());
    f.db.exec(QStringLiteral("DELETE FROM modem"));
    // Both copies name the same working pty, so it is the double row and not the device that
    // prevents opening.
    for (int i = 0; i < rows; ++i)
        modemRow(f, QStringLiteral("bkt"), host->slavePath());

    QVERIFY(!form.Open_port(form.SSBKT, QStringLiteral("bkt")));
    QVERIFY(!form.SSBKT->Active());
    QCOMPARE(form.logLines().last().mid(10), line); // after the time stamp

    // Ticked by hand, so that finding it clear afterwards shows that the handler did it.
    form.CheckBox5->setChecked(true);
    form.btnActiveBKTClick();
    QCOMPARE(form.logLines().last(), QStringLiteral("[INF]: Порт btk закрыт"));
    QVERIFY(!form.CheckBox5->isChecked());
    QVERIFY(!form.SSBKT->Active());
}

void PortsTest::connectHandler_opens_logsAndChecksBox_data()
{
    addDeviceRows();
}

// Each device gets a window and a line of its own, and the handler must leave the port open, its
// own text last in the log and its check box ticked. The rack has no box, so that check is left
// out for it.
void PortsTest::connectHandler_opens_logsAndChecksBox()
{
    QFETCH(int, dev);
    const Device& d = device(dev);
    FormFixture f;
    TForm1& form = f.make();
    form.ZConNiz->connect();
    auto host = line();
    modemRow(f, QLatin1String(d.row), host->slavePath());
    (form.*d.handler)();
    QVERIFY((form.*d.port)->Active());
    QCOMPARE(form.logLines().last(), QStringLiteral("[INF]: ") + QString::fromUtf8(d.opened));
    if (d.box)
        QVERIFY((form.*d.box)->isChecked());
    // The watchdog alone is greeted with its start command.
    const QByteArray expected = QByteArray(d.row) == "wdt" ? QByteArray("~013102FF\r") : QByteArray();
    // A fixed wait instead of a retrying comparison: for the three devices that expect nothing, a
    // retry would succeed at once, before a stray byte could arrive.
    QTest::qWait(50);
    QCOMPARE(host->received(), expected);
}

void PortsTest::connectHandler_deviceMissing_logsClosedAndClearsBox_data()
{
    addDeviceRows();
}

// Runs the handler twice, first with a path that does not exist and then with an impossible pty
// number. Both must end like a normal refusal: port closed, closed line logged, box cleared.
void PortsTest::connectHandler_deviceMissing_logsClosedAndClearsBox()
{
    QFETCH(int, dev);
    const Device& d = device(dev);
    FormFixture f;
    TForm1& form = f.make();
    form.ZConNiz->connect();
    // A pty number past the kernel's limit: a freed number would soon belong to another test's line,
    // and opening it here would lock or read that line.
    QFile maxFile(QStringLiteral("/proc/sys/kernel/pty/max"));
    QVERIFY(maxFile.open(QIODevice::ReadOnly));
    // With a limit of 4096, for example, this gives /dev/pts/4097.
    const QString vanished = QStringLiteral("/dev/pts/%1").arg(maxFile.readAll().trimmed().toInt() + 1);
    modemRow(f, QLatin1String(d.row), f.db.gpioRoot() + QStringLiteral("/no-such-tty"));
    if (d.box)
        (form.*d.box)->setChecked(true);
    (form.*d.handler)();
    QVERIFY(!(form.*d.port)->Active());
    QCOMPARE(form.logLines().last(), QStringLiteral("[INF]: ") + QString::fromUtf8(d.closed));
    if (d.box)
        QVERIFY(!(form.*d.box)->isChecked());

    // A pty that is not there (any more) behaves the same.
    f.db.exec(QStringLiteral("UPDATE modem SET device = '%1'").arg(vanished));
    form.btnClearErrorsClick();
    (form.*d.handler)();
    QVERIFY(!(form.*d.port)->Active());
    QCOMPARE(form.logLines().last(), QStringLiteral("[INF]: ") + QString::fromUtf8(d.closed));
}

// Each value lies just outside its valid codes, which are 0 to 12 for baud rate, 0 to 3 for data
// bits, 0 to 1 for stop bits, 0 to 4 for parity and 0 to 2 for flow control.
void PortsTest::connectHandler_badCodes_portClosedAndLogged_data()
{
    QTest::addColumn<QString>("change");
    QTest::newRow("baudrate 13") << "baudrate = 13";
    QTest::newRow("baudrate -1") << "baudrate = -1";
    QTest::newRow("databits 4") << "databits = 4";
    QTest::newRow("stopbits 2") << "stopbits = 2";
    QTest::newRow("parity 5") << "parity = 5";
    QTest::newRow("flowcontrol 3") << "flowcontrol = 3";
}

// The port is first opened on a good row, so the test covers the harder case of a bad code meeting
// an open port. Open_port is called directly for its return value, then the handler for the log
// line and the check box.
void PortsTest::connectHandler_badCodes_portClosedAndLogged()
{
    QFETCH(QString, change);
    FormFixture f;
    TForm1& form = f.make();
    form.ZConNiz->connect();
    auto host = line();
    modemRow(f, QStringLiteral("mkts"), host->slavePath());
    form.btnActiveVSEClick();
    QVERIFY(form.SSVSE->Active());
    f.db.exec(QStringLiteral("UPDATE modem SET ") + change);
    QVERIFY(!form.Open_port(form.SSVSE, QStringLiteral("mkts")));
    form.btnActiveVSEClick();
    QVERIFY(!form.SSVSE->Active()); // the open port was closed, not left on the old settings
    QCOMPARE(form.logLines().last(), QStringLiteral("[INF]: Порт ВСЭ закрыт"));
    QVERIFY(!form.CheckBox6->isChecked());
}

// A click on an open port is not ignored: the row is read again and the port comes up with the new
// settings, code 9 giving 115200 baud and stop code 1 two stop bits. The watchdog gets its start
// command on each connect, so two clicks make two.
void PortsTest::connectHandler_onOpenPort_reappliesRowAndResendsStart()
{
    FormFixture f;
    TForm1& form = f.make();
    form.ZConNiz->connect();
    auto host = std::make_unique<PtyHost>(std::make_unique<fieldsim::WatchdogDevice>());
    modemRow(f, QStringLiteral("wdt"), host->slavePath());
    form.btnActiveWDTClick();
    QCOMPARE(form.SSWDT->port()->baudRate(), 9600);
    f.db.exec(QStringLiteral("UPDATE modem SET baudrate = 9, stopbits = 1"));
    form.btnActiveWDTClick();
    QVERIFY(form.SSWDT->Active());
    QCOMPARE(form.SSWDT->port()->baudRate(), 115200);
    QCOMPARE(form.SSWDT->port()->stopBits(), QSerialPort::TwoStop);
    // Waiting for the second start also makes sure that both commands have arrived before the
    // bytes are compared.
    QTRY_COMPARE(host->deviceAs<fieldsim::WatchdogDevice>()->starts(), 2);
    QCOMPARE(host->received(), QByteArray("~013102FF\r~013102FF\r"));
}

// Only the value 1 turns DTR and RTS on; 2 counts as off, just like 0. The test reads the flags
// kept by the port object, since the pty cannot show the lines themselves.
void PortsTest::rtsdts_onlyOneSwitchesLinesOn()
{
    // A pty has no modem lines: asking for them must not stop the port from opening.
    for (const char* value : {"1", "2", "0"}) {
        FormFixture f;
        TForm1& form = f.make();
        form.ZConNiz->connect();
        auto host = line();
        modemRow(f, QStringLiteral("corzina"), host->slavePath(), QStringLiteral("rtsdts = %1").arg(value));
        QVERIFY(form.Open_port(form.SSCorzina, QStringLiteral("corzina")));
        QVERIFY2(form.SSCorzina->Active(), value);
        QCOMPARE(form.SSCorzina->DTR, QByteArray(value) == "1");
        QCOMPARE(form.SSCorzina->RTS, QByteArray(value) == "1");
    }
}

// Presses the real button, so its connection to the handler is covered too. The time in the stamp
// varies, so only its opening bracket and the text from its closing bracket on are compared.
void PortsTest::closeRackButton_closesAndLogsError()
{
    FormFixture f;
    TForm1& form = f.make();
    form.ZConNiz->connect();
    auto host = line();
    modemRow(f, QStringLiteral("corzina"), host->slavePath());
    form.btnActiveCorzinaClick();
    QVERIFY(form.SSCorzina->Active());
    form.findChild<QPushButton*>(QStringLiteral("btnDisActiveCorzina"))->click();
    QVERIFY(!form.SSCorzina->Active());
    const QString last = form.logLines().last();
    QVERIFY2(last.startsWith(QLatin1Char('[')) && last.endsWith(QStringLiteral("][ERR]: Порт корзины закрыт")), qPrintable(last));
}

// The rows cover what a well-meant change could alter: an empty command, a missing line end,
// leading and trailing blanks, and text outside ASCII.
void PortsTest::console_sendsExactlyWhatWasTyped_data()
{
    QTest::addColumn<int>("dev");
    QTest::addColumn<QString>("typed");
    QTest::newRow("rack") << 0 << "<1<+01.00>1>}";
    QTest::newRow("heat meter, empty") << 1 << "";
    QTest::newRow("watchdog, no line end added") << 2 << "~**";
    QTest::newRow("energy meter, blanks kept") << 3 << "  a b  ";
    QTest::newRow("cyrillic as UTF-8") << 0 << "Привет";
}

// The wire gets the typed text as UTF-8 with nothing added or trimmed, while the history shows it
// behind the device prefix. For the watchdog, "~**" sends three bytes and is listed as "ВДТ: ~**".
// An empty command sends nothing but still makes a history entry.
void PortsTest::console_sendsExactlyWhatWasTyped()
{
    QFETCH(int, dev);
    QFETCH(QString, typed);
    const Device& d = device(dev);
    FormFixture f;
    TForm1& form = f.make();
    form.ZConNiz->connect();
    auto host = line();
    modemRow(f, QLatin1String(d.row), host->slavePath());
    (form.*d.handler)();
    QTest::qWait(30);
    // Discards what connecting itself sent, which is the watchdog's start command, after 30 ms for
    // it to arrive.
    host->clearReceived();
    form.cbSerialDev->setCurrentIndex(dev);
    form.edtSerialComand->setText(typed);
    form.findChild<QPushButton*>(QStringLiteral("btnSerialSend"))->click();
    QTest::qWait(50);
    QCOMPARE(host->received(), typed.toUtf8());
    QCOMPARE(form.lbComandHistory->count(), 1);
    QCOMPARE(form.lbComandHistory->item(0)->text(), QString::fromUtf8(d.prefix) + typed);
    QVERIFY(f.questions.isEmpty());
}

// A history entry is copied back whole, and the prefix is not removed when it is sent again.
// Resending "ВДТ: ~**" therefore puts the prefix on the wire and lists the command with the prefix
// twice.
void PortsTest::console_historyCopiedBackAndResentWithPrefix()
{
    FormFixture f;
    TForm1& form = f.make();
    form.ZConNiz->connect();
    auto host = line();
    modemRow(f, QStringLiteral("wdt"), host->slavePath());
    form.btnActiveWDTClick();
    QTest::qWait(30);
    host->clearReceived();
    form.cbSerialDev->setCurrentIndex(2);
    form.edtSerialComand->setText(QStringLiteral("~**"));
    form.btnSerialSendClick();
    form.edtSerialComand->setText(QStringLiteral("other"));
    form.btnSerialSendClick();

    form.lbComandHistory->clearSelection();
    form.lbComandHistoryDblClick(); // nothing selected: the field keeps its text
    QCOMPARE(form.edtSerialComand->text(), QStringLiteral("other"));

    QListWidgetItem* first = form.lbComandHistory->item(0);
    const QRect r = form.lbComandHistory->visualItemRect(first);
    form.show();
    // The click selects the entry and the double click copies the selected text into the field.
    QTest::mouseClick(form.lbComandHistory->viewport(), Qt::LeftButton, {}, r.center());
    QTest::mouseDClick(form.lbComandHistory->viewport(), Qt::LeftButton, {}, r.center());
    QCOMPARE(form.edtSerialComand->text(), QStringLiteral("ВДТ: ~**"));

    form.btnSerialSendClick();
    QTest::qWait(50);
    // The first two commands come out joined as "~**other" because nothing is sent between them.
    QCOMPARE(host->received(), QByteArray("~**other") + QStringLiteral("ВДТ: ~**").toUtf8());
    QCOMPARE(form.lbComandHistory->item(2)->text(), QStringLiteral("ВДТ: ВДТ: ~**"));
}

void PortsTest::console_closedPort_asksAndOpensWithoutSending_data()
{
    QTest::addColumn<int>("dev");
    QTest::addColumn<bool>("deviceThere");
    QTest::newRow("rack, opens") << 0 << true;
    QTest::newRow("energy meter, opens") << 3 << true;
    QTest::newRow("heat meter, cannot open") << 1 << false;
}

// Sending on a closed port asks whether to open it and stops there, even when opening succeeds: no
// byte goes out and the history stays empty. No answer is queued in this test, and the fixture
// then answers yes.
void PortsTest::console_closedPort_asksAndOpensWithoutSending()
{
    QFETCH(int, dev);
    QFETCH(bool, deviceThere);
    const Device& d = device(dev);
    FormFixture f;
    TForm1& form = f.make();
    form.ZConNiz->connect();
    auto host = line();
    modemRow(f, QLatin1String(d.row), deviceThere ? host->slavePath() : f.db.gpioRoot() + QStringLiteral("/gone"));
    form.cbSerialDev->setCurrentIndex(dev);
    form.edtSerialComand->setText(QStringLiteral("X"));
    form.findChild<QPushButton*>(QStringLiteral("btnSerialSend"))->click();
    QCOMPARE(f.questions, QStringList{QStringLiteral("Порт закрыт\rХотите открыть порт?")});
    QCOMPARE(f.messages, QStringList{deviceThere ? QStringLiteral("Порт отурыт") : QStringLiteral("Не удалось отткрыть порт")});
    QCOMPARE((form.*d.port)->Active(), deviceThere);
    // Gives a byte sent by mistake time to arrive before the comparison with nothing.
    QTest::qWait(50);
    QCOMPARE(host->received(), QByteArray()); // the operator presses "Отправить" again
    QCOMPARE(form.lbComandHistory->count(), 0);
}

// The modem row names a working line, so the port stays closed because of the queued "no" and not
// because opening failed. With index -1 the second click returns before asking, which leaves the
// count of questions at 1.
void PortsTest::console_closedPortAnsweredNo_doesNothing()
{
    FormFixture f;
    TForm1& form = f.make();
    form.ZConNiz->connect();
    auto host = line();
    modemRow(f, QStringLiteral("corzina"), host->slavePath());
    f.answers.push_back(false);
    form.btnSerialSendClick();
    QCOMPARE(f.questions.size(), 1);
    QVERIFY(f.messages.isEmpty());
    QVERIFY(!form.SSCorzina->Active());
    form.cbSerialDev->setCurrentIndex(-1); // no device chosen: nothing at all
    form.btnSerialSendClick();
    QCOMPARE(f.questions.size(), 1);
}

// Names must match to the letter: a capital C or a trailing blank opens nothing. For bkt the row
// alone is not enough, as bkt7_enable in table object must be 1 too.
void PortsTest::startup_opensPortsOfModem_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<int>("bkt7Enable");
    QTest::addColumn<QString>("opens"); // which port ends up open, or empty
    QTest::newRow("corzina") << "corzina" << 0 << "SSCorzina";
    QTest::newRow("Corzina") << "Corzina" << 0 << "";
    QTest::newRow("corzina with a trailing blank") << "corzina " << 0 << "";
    QTest::newRow("wdt") << "wdt" << 0 << "SSWDT";
    QTest::newRow("mkts") << "mkts" << 0 << "SSVSE";
    QTest::newRow("bkt, heat meter on") << "bkt" << 1 << "SSBKT";
    QTest::newRow("bkt, heat meter off") << "bkt" << 0 << "";
}

// Unlike the other tests this one uses f.start(), which runs the whole startup, so the object and
// modem rows have to be inserted before it. StartupComplete is checked first, because ports left
// closed by a startup that broke off would look like a correct result in the rows that expect none
// open.
void PortsTest::startup_opensPortsOfModem()
{
    QFETCH(QString, name);
    QFETCH(int, bkt7Enable);
    QFETCH(QString, opens);
    FormFixture f;
    auto host = line();
    f.db.exec(QStringLiteral("INSERT INTO object (name, id, bkt7_enable, bkt7_dt_start) VALUES ('CTP', 1, %1, NOW())").arg(bkt7Enable));
    modemRow(f, name, host->slavePath());
    TForm1& form = f.start();
    QVERIFY(form.StartupComplete);
    // All four ports are compared, not only the expected one, so a row that opens a second port by
    // mistake fails as well.
    for (SerialPort* p : {form.SSCorzina, form.SSBKT, form.SSWDT, form.SSVSE})
        QCOMPARE(p->Active(), p->objectName() == opens);
}

QTEST_MAIN(PortsTest)
#include "tst_ports.moc"
