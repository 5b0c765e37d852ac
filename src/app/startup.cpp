/*
 * Takes the panel from an empty window to running timers, and covers closing, rebooting and window
 * size. FormCreate() prepares the window and runs btnGetAllTablesClick(), which connects to the
 * local database, opens the tables, creates the objects, starts the devices and only then sets
 * StartupComplete. That sequence can be run again after an outage, and two scope objects keep its
 * flags right however it ends. Its waits go through MySleep(), which lets window events run, so
 * other handlers can be called in the middle of it.
 */
#include "app/form1.h"
#include "exchange/server_link.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QDir>
#include <QGuiApplication>
#include <QProcess>
#include <QScreen>
#include <QTableView>
#include <QThread>
#include <QTimer>

#include <fcntl.h>
#include <unistd.h>

#include "access/access_guard.h"
#include "access/commissioning.h"
#include "audit/audit_log.h"
#include "alarms/alarm_board.h"
#include "db/panel_schema.h"
#include "devices/rack_store.h"
#include "devices/serial_port.h"
#include "scheme/scheme_picture.h"
#include "reports/reports.h"
#include "trends/trends.h"

namespace {
// Write to an existing sysfs file without creating or truncating it; failures are ignored.
void writePinFile(const QString& path, const char* text)
{
    const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY);
    if (fd < 0)
        return;
    const ssize_t n = ::write(fd, text, strlen(text));
    (void)n;
    ::close(fd);
}
} // namespace

void TForm1::FormCreate()
{
    if (!options_.windowed) {
        setWindowFlag(Qt::FramelessWindowHint, true);
        if (QScreen* s = QGuiApplication::primaryScreen())
            setGeometry(QRect(QPoint(0, 0), s->size()));
        setWindowState(windowState() | Qt::WindowMaximized);
    }
    pnlPassPaint();
    // The original program also started "top -bcisSH" and never read it; nothing needs it here.
    if (!Image1->loadFile(QDir::currentPath() + QStringLiteral("/pic.jpg")))
        toLog(QStringLiteral("Загрузка картинки"), true, true);
    // Blocks the thread without handling events, unlike MySleep(), so no timer or button can act
    // before the first connection is tried.
    if (settings_.startupDelayMs > 0)
        QThread::msleep(static_cast<unsigned long>(settings_.startupDelayMs));
    // A failure here does not end the program: it is logged, and localOutage_ has been set on the
    // way out.
    try {
        btnGetAllTablesClick();
    } catch (const std::exception&) {
        toLog(QStringLiteral("Подключение к локальной БД"), true, true);
    }
}

namespace {
// A start-up that breaks off counts as an outage: the tick runs it again once the server answers, and its
// completion is logged as the end of the outage.
class StartupRun {
public:
    // Keeps references, not copies, so the destructor sees the flag as it stands when the run
    // ends.
    StartupRun(const bool& complete, bool& outage) : complete_(complete), outage_(outage) {}
    // Runs on an exception as well as on a normal return, so no step of the sequence has to mark
    // the outage itself.
    ~StartupRun()
    {
        if (!complete_)
            outage_ = true;
    }
    StartupRun(const StartupRun&) = delete;
    StartupRun& operator=(const StartupRun&) = delete;

private:
    const bool& complete_;
    bool& outage_;
};

// Holds a flag for a scope and gives it back as it was, so nested holders do not release it early.
class Hold {
public:
    // With two nested holders, the inner one finds true and puts true back; only the outer one
    // restores false.
    explicit Hold(bool& flag) : flag_(flag), was_(flag) { flag_ = true; }
    ~Hold() { flag_ = was_; }
    Hold(const Hold&) = delete;
    Hold& operator=(const Hold&) = delete;

private:
    bool& flag_;
    bool was_;
};
} // namespace

void TForm1::btnGetAllTablesClick()
{
    StartupComplete = false;
    operatorDisconnected_ = false;
    startupAttempted_ = true;
    // Remembered before the run, since it decides at the end whether a restored connection is
    // logged.
    const bool wasDown = localOutage_;
    StartupRun run(StartupComplete, localOutage_);
    // The sequence lets window events run: a tick meanwhile must not start it again inside itself.
    Hold busy(linkBusy_);
    // After an outage, everything that uses the connection lets go of it before it is closed and
    // opened again.
    if (localOutage_) {
        // A connection the server dropped is renewed, not reused.
        releaseLocalTables(true);
        rackStore->close();
        ZConNiz->disconnect();
    }
    DSAlarm = ZQAlarm;
    if (rxdbgAlarm && rxdbgAlarm->model() != DSAlarm)
        rxdbgAlarm->setModel(DSAlarm);
    ZConNiz->connect();
    QString schemaError;
    // Runs before the tables are opened. A failure is logged and the start-up goes on.
    if (!panelschema::ensure(ZConNiz->database(), &schemaError))
        toLog(QStringLiteral("Создание таблиц панели: ") + schemaError, true, true);
    MySleep(settings_.startupSettleMs);
    // There is no try block here: a table that cannot be opened ends the run and leaves
    // StartupComplete false. The later steps catch their own errors and cost only their own part.
    for (DbTable* t : {ZTdbtype, ZTperemens, ZTdevice_type, ZTcorzina, ZTformuls, ZTmain, ZTmodem, ZTobject})
        t->open();
    ZQAlarm->open();
    MySleep(settings_.startupSettleMs);

    try {
        ZTobject->first();
        ObjectName = ZTobject->asString(QStringLiteral("name"));
        ZTobject->asInt(QStringLiteral("id"));
    } catch (const std::exception&) {
        toLog(QStringLiteral("Ошибка таблицы \"Объект\""), true, true);
    }

    try {
        createObj_izBase();
    } catch (const std::exception&) {
        toLog(QStringLiteral("Ошибка создания компонентов"), true, true);
    }

    try {
        ZTobject->first();
        if (ZTobject->asInt(QStringLiteral("bkt7_enable")) == 1) {
            // The date is read before either member is set, so a bad date leaves both as they
            // were.
            const QDateTime start = ZTobject->asDateTime(QStringLiteral("bkt7_dt_start"));
            Bkt7Enabled = true;
            Bkt7StartDate = start;
        } else {
            Bkt7Enabled = false;
        }
    } catch (const std::exception&) {
        // the flags keep what they had
    }

    // The rows of this table choose which devices are started, in table order. A name not listed
    // below is passed over.
    const int rows = ZTmodem->recordCount();
    ZTmodem->first();
    for (int i = 0; i < rows; ++i) {
        ZTmodem->setPosition(i);
        const QString name = ZTmodem->asString(QStringLiteral("name"));
        if (name == QLatin1String("corzina"))
            btnActiveCorzinaClick();
        else if (name == QLatin1String("wdt"))
            btnActiveWDTClick();
        else if (name == QLatin1String("bkt")) {
            // Depends on the flag read from the object table just above, so that step must come
            // first.
            if (Bkt7Enabled)
                btnActiveBKTClick();
        } else if (name == QLatin1String("mkts"))
            btnActiveVSEClick();
    }

    CheckBox2->setChecked(true);
    // Called directly, because a box that is already checked sends no change signal; the timer
    // must be running in either case.
    CheckBox2Change();
    if (alarmBoard)
        alarmBoard->connected();
    // Set only after every step that can break the run off, because the StartupRun destructor goes
    // by it.
    StartupComplete = true;
    // The flag is tested again because events handled during the waits may have set it since the
    // run began.
    if (wasDown || localOutage_) {
        localOutage_ = false;
        toLog(QStringLiteral("Соединение с локальной БД восстановлено"), false, false);
    }
    trends->start();
    QString markError;
    // This mark is what makes the admin button ask for a code in later runs, even before their
    // start-up completes. Failing to write it is only logged.
    if (!commissioning::mark(settings_.programDirectory(), clockNow(panelClock), &markError))
        toLog(QStringLiteral("Отметка о завершённом запуске не записана (%1): %2")
                  .arg(commissioning::markPath(settings_.programDirectory()), markError),
              true, true);
    if (access)
        access->startupCompleted();
    if (reports)
        reports->start();
}

void TForm1::FormActivate()
{
    // The order matters: the kernel creates the gpio17 folder, with its direction file, only once
    // the pin has been exported.
    writePinFile(settings_.gpioRoot + QStringLiteral("/export"), "17");
    writePinFile(settings_.gpioRoot + QStringLiteral("/gpio17/direction"), "out");
}

void TForm1::FormClose()
{
    writePinFile(settings_.gpioRoot + QStringLiteral("/unexport"), "17");
    MySleep(1000);
    for (SerialPort* p : {SSVSE, SSCorzina}) {
        if (!p)
            continue;
        // Each port has its own try block, so a failure on the first still lets the second be
        // closed.
        try {
            p->setActive(false);
        } catch (const std::exception&) {
        }
    }
}

void TForm1::btnCloseClick()
{
    ZConNiz->disconnect();
    ZConServ->disconnect();
    close();
}

void TForm1::btnRebootClick()
{
    QProcess p;
    // Run through the shell, so the setting may hold a whole command line with arguments. The call
    // waits up to 60 seconds and handles no window events meanwhile.
    p.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), settings_.rebootCommand});
    // bounded, so a command that never returns cannot hold the panel
    if (!p.waitForFinished(60000))
        p.kill();
}

void TForm1::tRebootTimer()
{
    // The record is written and flushed before the command starts, because nothing after it is
    // sure to run.
    if (audit) {
        audit->record(audit::Level::None, QStringLiteral("Перезагрузка"), QStringLiteral("таймер 20 ч"), QString(), QString(),
                      QStringLiteral("выполняется"));
        audit->flush(2000); // the process ends with the reboot
    }
    btnRebootClick();
}

static QSize screenSize()
{
    if (QScreen* s = QGuiApplication::primaryScreen())
        return s->size();
    // Used when no screen is reported.
    return {1024, 768};
}

void TForm1::btnMaxClick()
{
    // The maximized state is dropped first, because the window manager would otherwise keep its
    // own size over the one set here.
    setWindowState(Qt::WindowNoState);
    const QSize s = screenSize();
    setGeometry(0, 0, s.width(), s.height());
}

void TForm1::btnMax_50Click()
{
    setWindowState(Qt::WindowNoState);
    const QSize s = screenSize();
    // Leaves a strip of 50 pixels free at the bottom: on a screen 768 high, the window is 718
    // high.
    setGeometry(0, 0, s.width(), s.height() - 50);
}

// The keys call the same handlers as the bar buttons, so they lead to the same code question. An
// exception from a handler ends here and is not logged.
void TForm1::FormKeyDown(int key)
{
    try {
        switch (key) {
        case 112: btnShowGeneralClick(); break;
        case 113: btnShowRefClick(); break;
        case 114: btnShowGrafClick(); break;
        case 121: btnShowEditorClick(); break;
        case 123: btnShowAdminClick(); break;
        default: break; // F8 and the rest do nothing
        }
    } catch (const std::exception&) {
    }
}

// Waits while the window stays alive, in steps of 2 ms: 1000 gives 500 rounds. Time spent in event
// handlers comes on top, so the wait can last longer. Below 2 there is no round at all and no
// event is handled. Callers must expect timers and buttons to act during the wait.
void TForm1::MySleep(int ms)
{
    for (int i = 0; i < ms / 2; ++i) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QThread::msleep(2);
    }
}

static void follow(QCheckBox* box, QTimer* timer)
{
    if (box->isChecked()) {
        // Starting a running timer would begin its interval again, so repeated calls could keep it
        // from ever firing.
        if (!timer->isActive())
            timer->start();
    } else {
        timer->stop();
    }
}

// Each of these boxes is the switch of one timer. Code that sets a box can call its handler
// afterwards without harm, since follow() changes nothing when the timer already agrees.
void TForm1::CheckBox1Change() { follow(CheckBox1, tAlarm); }
void TForm1::CheckBox2Change() { follow(CheckBox2, tSayParams); }
void TForm1::CheckBox5Change() { follow(CheckBox5, bkt7_current); }
void TForm1::CheckBox6Change() { follow(CheckBox6, tVSE); }
void TForm1::CheckBox7Change() { follow(CheckBox7, tWDT); }
