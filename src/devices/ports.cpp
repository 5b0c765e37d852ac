/*
 * Creates the four serial ports, builds the admin controls for them and opens or closes them on
 * request. createPorts must run before the click handlers, which use the port pointers unchecked.
 * The open buttons and the console all go through Open_port, which loads the line settings from a
 * row of `modem` and answers with a bool. Received data reaches the form by signal, except for
 * SSVSE, which is only watched for loss. The rack port also shares rackAssembler and
 * rackIdleTimer, so closing or reopening it must clear the half-collected message too.
 */
#include "app/form1.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include "devices/rack_codec.h"
#include "devices/serial_codes_rules.h"
#include "devices/serial_port.h"
#include "audit/audit_log.h"
#include "health/health_monitor.h"

namespace {
// `row` is the key handed to Open_port and the name written to the audit, read as Latin-1;
// `prefix` holds Cyrillic and is read as UTF-8.
struct ConsoleDevice {
    const char* row;
    const char* prefix;
};
// Console entries by the index of cbSerialDev: `modem` row and history prefix.
constexpr ConsoleDevice kConsole[] = {
    {"corzina", "Корзина: "},
    {"bkt", "ВКТ: "},
    {"wdt", "ВДТ: "},
    {"mkts", "ВСЕ: "},
};

// The port becomes a child of `owner`, which deletes it, and is not activated here. Device and the
// line codes are starting values: Open_port overwrites them from the database before it activates
// the port.
SerialPort* makePort(QObject* owner, const char* name, const QString& device, int baudCode)
{
    auto* p = new SerialPort(owner);
    p->setObjectName(QLatin1String(name));
    p->Device = device;
    p->BaudRate = baudCode;
    p->DataBits = 0;
    p->Parity = 0;
    p->StopBits = 0;
    p->FlowControl = 0;
    return p;
}
} // namespace

void TForm1::createPorts()
{
    SSCorzina = makePort(this, "SSCorzina", QStringLiteral("COM1"), 0);
    SSBKT = makePort(this, "SSBKT", QStringLiteral("COM1"), 0);
    SSWDT = makePort(this, "SSWDT", QStringLiteral("COM1"), 0);
    SSVSE = makePort(this, "SSVSE", QStringLiteral("/dev/ttyUSBmkts"), 5);

    // Receive handlers keep their errors to themselves; nothing may escape into the event loop.
    auto handle = [this](SerialPort* port, void (TForm1::*handler)()) {
        // Passing `this` as the context object cuts the connection when the form is destroyed, so
        // the lambda cannot call a dead form.
        connect(port, &SerialPort::OnRxData, this, [this, handler] {
            try {
                (this->*handler)();
            } catch (const std::exception&) {
            }
        });
    };
    handle(SSCorzina, &TForm1::SSCorzinaRxData);
    handle(SSBKT, &TForm1::SSBKTRxData);
    handle(SSWDT, &TForm1::SSWDTRxData);

    for (SerialPort* port : {SSCorzina, SSBKT, SSWDT, SSVSE})
        connect(port, &SerialPort::Lost, this, [this](SerialPort* p, const QString& why) {
            toLog(QStringLiteral("Устройство порта %1 (%2) пропало, порт закрыт: %3").arg(p->objectName(), p->Device, why), true,
                  true);
        });
}

void TForm1::buildPortControls()
{
    auto* ports = new QGroupBox(QStringLiteral("Порты"));
    ports->setObjectName(QStringLiteral("gbPorts"));
    auto* portsLayout = new QVBoxLayout(ports);
    auto button = [&](const char* name, const QString& caption, void (TForm1::*handler)()) {
        auto* b = new QPushButton(caption);
        b->setObjectName(QLatin1String(name));
        portsLayout->addWidget(b);
        onClick(b, handler);
    };
    button("btnActiveCorzina", QStringLiteral("Подключение корзины"), &TForm1::btnActiveCorzinaClick);
    button("btnDisActiveCorzina", QStringLiteral("Закрыть порт корзины"), &TForm1::btnDisActiveCorzinaClick);
    button("btnActiveBKT", QStringLiteral("Подключение ВКТ"), &TForm1::btnActiveBKTClick);
    button("btnActiveWDT", QStringLiteral("Подключение WDT"), &TForm1::btnActiveWDTClick);
    button("btnActiveVSE", QStringLiteral("Подключение ВСЭ"), &TForm1::btnActiveVSEClick);

    auto* console = new QGroupBox(QStringLiteral("Ручное управление портом"));
    console->setObjectName(QStringLiteral("gbSerialConsole"));
    auto* consoleLayout = new QVBoxLayout(console);
    cbSerialDev = new QComboBox;
    cbSerialDev->setObjectName(QStringLiteral("cbSerialDev"));
    // The item order is the index into kConsole and into the port array of btnSerialSendClick:
    // item 1 must stay SSBKT with row "bkt". A new device needs an entry in all three and a wider
    // range check there.
    cbSerialDev->addItems({QStringLiteral("Корзина"), QStringLiteral("ВКТ"), QStringLiteral("ВДТ"), QStringLiteral("ВСЕ")});
    edtSerialComand = new QLineEdit;
    edtSerialComand->setObjectName(QStringLiteral("edtSerialComand"));
    auto* send = new QPushButton(QStringLiteral("Отправить"));
    send->setObjectName(QStringLiteral("btnSerialSend"));
    onClick(send, &TForm1::btnSerialSendClick);
    auto* row = new QHBoxLayout;
    row->addWidget(cbSerialDev);
    row->addWidget(edtSerialComand, 1);
    row->addWidget(send);
    lbComandHistory = new QListWidget;
    lbComandHistory->setObjectName(QStringLiteral("lbComandHistory"));
    connect(lbComandHistory, &QListWidget::itemDoubleClicked, this, [this] { runGuarded([this] { lbComandHistoryDblClick(); }); });
    consoleLayout->addLayout(row);
    consoleLayout->addWidget(lbComandHistory, 1);

    adminColumnDevices->addWidget(ports);
    adminColumnDevices->addWidget(console, 1);
}

// Returns true only when exactly one `modem` row carries this name and every step ran without a
// std::exception. A wrong row count is logged here; an exception becomes false without a log line,
// which leaves the message to the caller.
bool TForm1::Open_port(SerialPort* port, const QString& name)
{
    try {
        DbQuery q(*ZConNiz);
        q.open(QStringLiteral("SELECT * FROM modem WHERE modem.name = %1").arg(dbconv::quoteText(name)));
        if (q.recordCount() != 1) {
            // Nothing was opened, and the handlers must not say it was: the port is left closed.
            port->setActive(false);
            // buildRackControls makes the timer right after the assembler, so testing the
            // assembler covers both. The timer is stopped because the message it was watching is
            // dropped.
            if (port == SSCorzina && rackAssembler) {
                rackIdleTimer->stop();
                rackAssembler->drop();
            }
            toLog(q.recordCount() == 0
                      ? QStringLiteral("Нет строки «%1» в таблице modem: порт не открыт").arg(name)
                      : QStringLiteral("Строка «%1» в таблице modem не одна (строк: %2): порт не открыт")
                            .arg(name)
                            .arg(q.recordCount()),
                  true, true);
            return false;
        }
        q.first();
        // Closed first, so that a port already open takes the new row's settings when it is
        // activated again.
        port->setActive(false);
        port->BaudRate = int(q.asInt(QStringLiteral("baudrate")));
        port->DataBits = int(q.asInt(QStringLiteral("databits")));
        port->StopBits = int(q.asInt(QStringLiteral("stopbits")));
        port->Parity = int(q.asInt(QStringLiteral("parity")));
        port->FlowControl = int(q.asInt(QStringLiteral("flowcontrol")));
        port->Device = q.asString(QStringLiteral("device"));
        const bool lines = serialcodes::modemLinesOn(q.asInt(QStringLiteral("rtsdts")));
        port->DTR = lines;
        port->RTS = lines;
        port->setActive(true);
        port->Purge();
        // Part of a rack message collected before the reopening belongs to the old line.
        if (port == SSCorzina && rackAssembler)
            rackAssembler->drop();
        q.close();
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

void TForm1::btnActiveCorzinaClick()
{
    try {
        if (Open_port(SSCorzina, QStringLiteral("corzina")))
            toLog(QStringLiteral("Порт корзины открыт"), false, false);
        else
            toLog(QStringLiteral("Порт корзины закрыт"), false, false);
    } catch (const std::exception&) {
        toLog(QStringLiteral("Ошибка открытия порта корзины"), true, true);
    }
}

// CheckBox5 follows the result of the click on each path, the catch included; btnActiveWDTClick
// and btnActiveVSEClick do the same with CheckBox7 and CheckBox6.
void TForm1::btnActiveBKTClick()
{
    try {
        if (Open_port(SSBKT, QStringLiteral("bkt"))) {
            CheckBox5->setChecked(true);
            toLog(QStringLiteral("Порт btk открыт"), false, false);
        } else {
            CheckBox5->setChecked(false);
            toLog(QStringLiteral("Порт btk закрыт"), false, false);
        }
    } catch (const std::exception&) {
        toLog(QStringLiteral("Ошибка подключения к BKT"), true, true);
        CheckBox5->setChecked(false);
    }
}

void TForm1::btnActiveWDTClick()
{
    try {
        if (Open_port(SSWDT, QStringLiteral("wdt"))) {
            // Sent on every successful opening, before the box is ticked: an exception from the
            // write goes to the catch, which clears the box.
            SSWDT->WriteData(QByteArrayLiteral("~013102FF\r"));
            CheckBox7->setChecked(true);
            toLog(QStringLiteral("Порт wdt открыт"), false, false);
        } else {
            CheckBox7->setChecked(false);
            toLog(QStringLiteral("Порт wdt закрыт"), false, false);
        }
    } catch (const std::exception&) {
        toLog(QStringLiteral("Ошибка подключения к WDT"), true, true);
        CheckBox7->setChecked(false);
    }
}

void TForm1::btnActiveVSEClick()
{
    try {
        // The row is keyed "mkts", unlike the port's own name; kConsole uses the same key, so both
        // ways of opening read the same settings.
        if (Open_port(SSVSE, QStringLiteral("mkts"))) {
            toLog(QStringLiteral("Порт ВСЭ открыт"), false, false);
            CheckBox6->setChecked(true);
        } else {
            CheckBox6->setChecked(false);
            toLog(QStringLiteral("Порт ВСЭ закрыт"), false, false);
        }
    } catch (const std::exception&) {
        toLog(QStringLiteral("Ошибка подключения к ВСЭ"), true, true);
        CheckBox6->setChecked(false);
    }
}

// Needs buildRackControls to have run, since the timer and the assembler are used unchecked here,
// unlike in Open_port.
void TForm1::btnDisActiveCorzinaClick()
{
    SSCorzina->setActive(false);
    if (health)
        health->lineOff(HealthMonitor::Rack);
    // Half a message of a line closed on purpose is no fault worth a line later.
    rackIdleTimer->stop();
    rackAssembler->drop();
    toLog(QStringLiteral("Порт корзины закрыт"), true, true);
}

// An open port gets the text at once. With a closed one the click only offers to open it: the text
// stays in the field and takes another click to send.
void TForm1::btnSerialSendClick()
{
    const int index = cbSerialDev->currentIndex();
    SerialPort* const ports[] = {SSCorzina, SSBKT, SSWDT, SSVSE};
    if (index < 0 || index > 3)
        return;
    SerialPort* port = ports[index];
    const ConsoleDevice& dev = kConsole[index];
    if (port->Active()) {
        const QString text = edtSerialComand->text();
        // The bytes go out as typed, in UTF-8, with no carriage return or other ending added.
        port->WriteData(text.toUtf8());
        lbComandHistory->addItem(QString::fromUtf8(dev.prefix) + text);
        if (audit)
            audit->record(QStringLiteral("Команда в порт"), QString::fromLatin1(dev.row) + QStringLiteral(" (") + port->Device + QLatin1Char(')'),
                          QString(), text, QStringLiteral("отправлено"));
        return;
    }
    if (askYesNo(QStringLiteral("Порт закрыт") + QLatin1Char('\r') + QStringLiteral("Хотите открыть порт?"))) {
        const bool opened = Open_port(port, QString::fromLatin1(dev.row));
        // The audit asks for both the result and Active(), so it says open only if the port is
        // active at that moment, while the message to the user goes by `opened` alone.
        if (audit)
            audit->record(QStringLiteral("Открытие порта"), QString::fromLatin1(dev.row) + QStringLiteral(" (консоль)"), QString(), QString(),
                          opened && port->Active() ? QStringLiteral("порт открыт") : QStringLiteral("порт закрыт"));
        if (opened)
            showMessage(QStringLiteral("Порт отурыт"));
        else
            showMessage(QStringLiteral("Не удалось отткрыть порт"));
    }
}

void TForm1::lbComandHistoryDblClick()
{
    // Null when the list has no current item; an item can also be current without being selected,
    // hence the second test.
    QListWidgetItem* item = lbComandHistory->currentItem();
    if (item && item->isSelected())
        edtSerialComand->setText(item->text());
}
