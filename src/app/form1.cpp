/*
 * Assembles the main window and owns its life from start-up to shutdown. The constructor makes the
 * database links first, then the tables on them, the widgets, and last the parts that are handed
 * the finished window. Afterwards control arrives in two ways: clicks pass through onClick() and
 * runGuarded(), which show a failure in a dialog, and timer ticks write theirs to the log through
 * toLog(). Closing stops the timers before the database work ends, and the destructor ends the
 * worker threads before it deletes what they may use.
 */
#include "app/form1.h"

#include <QAbstractButton>
#include <QApplication>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QCloseEvent>
#include <QKeyEvent>
#include <QResizeEvent>
#include <QLabel>
#include <QPushButton>
#include <QTabWidget>
#include <QTextBlock>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include <cstdio>

#include "app/confirm_box.h"
#include "alarms/alarm_board.h"
#include "app/local_db.h"
#include "app/log_view.h"
#include "db/db_grid_view.h"
#include "access/access_guard.h"
#include "audit/audit_log.h"
#include "db/db_probe.h"
#include "devices/rack_store.h"
#include "exchange/outbox.h"
#include "exchange/transfer_worker.h"
#include "exchange/server_link.h"
#include "fleet/fleet.h"
#include "fleet/fleet_panel.h"
#include "fleet/mqtt_link.h"
#include "health/health_monitor.h"
#include "reports/report_hooks.h"
#include "reports/reports.h"
#include "scheme/scheme_picture.h"
#include "touch/touch_sizes.h"
#include "trends/archive_writer.h"
#include "trends/trends.h"

namespace {
// Compares calendar dates, not hours: at any time on the 10th the right side is the 9th, so rows
// dated the 10th or later are listed, not the last 24 hours.
const char* const kAlarmSql =
    "SELECT * FROM alarm WHERE DATE(alarm.datetime) > DATE(NOW() - INTERVAL 1 day)\n"
    "ORDER BY alarm.datetime DESC";

// One name per window, so that tests may hold several windows in one process.
QString connectionName(const char* base, const void* owner)
{
    // The owner's address in hexadecimal differs for windows alive at the same time, and the base
    // name separates the two links of one window.
    return QStringLiteral("%1_%2").arg(QLatin1String(base)).arg(quintptr(owner), 0, 16);
}
} // namespace

// The order of steps matters: tables take the connection by reference, trends are given a panel
// that buildWindow() creates, and layoutScreens() moves panels that must already exist. The fleet
// and the reports receive the whole window, so they start after everything is built.
TForm1::TForm1(const Settings& settings, const StartOptions& options, QWidget* parent)
    : QMainWindow(parent), settings_(settings), options_(options)
{
    setObjectName(QStringLiteral("Form1"));
    setWindowTitle(QStringLiteral("Панель ЦТП"));

    ZConNiz = std::make_unique<DbConnection>(connectionName("ZConNiz", this));
    DbConnection::Params local = localDbParams(settings_);
    // A statement waits no longer than a connect: a hung server costs the window one bounded wait, then
    // counts as an outage.
    local.readTimeoutS = settings_.connectTimeoutS;
    ZConNiz->setParams(local);
    // Losing the link only sets a flag and logs once; reconnecting is left to
    // checkLocalConnection() on the next tick of tUpdMnemo.
    ZConNiz->onLost = [this](const QString&) { localConnectionLost(); };
    rackStore = std::make_unique<RackStore>(connectionName("rack", this), local);
    // The rack's link breaking means the server is gone for the panel's link too.
    rackStore->connection().onLost = [this](const QString& why) { ZConNiz->markLost(why); };
    localProbe_ = std::make_unique<DbProbe>(local);

    ServerParams server;
    server.host = settings_.serverHost;
    server.port = settings_.serverDbPort;
    server.user = settings_.serverDbUser;
    server.password = settings_.serverDbPassword;
    server.database = settings_.serverDbName;
    server.connectTimeoutS = settings_.connectTimeoutS;
    server.tls = settings_.serverDbTls;
    server.caFile = settings_.serverDbCaFile;
    ZConServ = std::make_unique<ServerLink>(server);
    // Both clocks are passed as functions, so the time is read at each call instead of being fixed
    // when the outbox is built.
    outbox = new Outbox(*ZConNiz, *ZConServ, [this] { return clockNow(panelClock); }, [this] { return steadyNow(steadyClock); },
                        settings_.outboxDays, this);
    // The error flag is passed twice, so errors get a time stamp in the log and ordinary notes do
    // not.
    outbox->log = [this](const QString& text, bool isError) { toLog(text, isError, isError); };
    outbox->showError = [this](const QString& text) { showError(text); };
    transfers = std::make_unique<TransferWorker>();

    ZTdbtype = new DbTable(*ZConNiz, QStringLiteral("dbtype"), {QStringLiteral("number")}, this);
    ZTperemens = new DbTable(*ZConNiz, QStringLiteral("peremens"), {}, this);
    ZTdevice_type = new DbTable(*ZConNiz, QStringLiteral("device_type"), {QStringLiteral("device")}, this);
    ZTcorzina = new DbTable(*ZConNiz, QStringLiteral("corzina"), {QStringLiteral("num")}, this);
    ZTformuls = new DbTable(*ZConNiz, QStringLiteral("formuls"), {}, this);
    ZTmain = new DbTable(*ZConNiz, QStringLiteral("main"), {QStringLiteral("slot"), QStringLiteral("number")}, this);
    ZTmodem = new DbTable(*ZConNiz, QStringLiteral("modem"), {}, this);
    ZTobject = new DbTable(*ZConNiz, QStringLiteral("object"), {}, this);
    ZTbkt7_sutki = new DbTable(*ZConNiz, QStringLiteral("bkt7_sutki"), {}, this);
    // Opening or posting `peremens` rebuilds the formula variable list.
    ZTperemens->onAfterOpen = [this] { btnFormulsClick(); };
    // An exception must not leave a slot, so the rebuild after a post is guarded and its failure
    // shown in a dialog. The one after opening has no guard of its own.
    connect(ZTperemens, &DbTable::afterPost, this, [this] { runGuarded([this] { btnFormulsClick(); }); });
    ZQAlarm = new DbQueryModel(*ZConNiz, this);
    ZQAlarm->setSql(QString::fromUtf8(kAlarmSql));
    ZQuery13 = std::make_unique<DbQuery>(*ZConNiz);

    tUpdMnemo = new QTimer(this);
    tUpdMnemo->setInterval(5000);
    tAlarm = new QTimer(this);
    tAlarm->setInterval(10000);
    tSayParams = new QTimer(this);
    tSayParams->setInterval(300000);
    bkt7_current = new QTimer(this);
    bkt7_current->setInterval(10000);
    tVSE = new QTimer(this);
    tVSE->setInterval(15000);
    tWDT = new QTimer(this);
    tWDT->setInterval(10000);
    tReboot = new QTimer(this);
    // 72,000,000 ms is 20 hours.
    tReboot->setInterval(72000000);

    buildWindow();
    buildAdminSystem();
    buildScreens();
    buildGrids();
    createPorts();
    buildPortControls();
    buildRackControls();
    buildMeterControls();
    buildEditorPanel();
    buildJournal();
    buildInternetTab();
    connectTimers();
    // The database is handed over as a function that asks ZConNiz each time, so a handle from
    // before a reconnect need not be kept.
    trends = new Trends(pnlGraf,
                        {[this] { return ZConNiz->database(); },
                         [this](const QVariant& v, const QVariant& f) { return evalChannel(v, f); },
                         [this] { return clockNow(panelClock); },
                         [this](const QString& text) { toLog(text, true, true); }, settings_.archiveDays,
                         settings_.exportDirectory()},
                        this);
    layoutScreens();
    buildOversight();
    buildAlarmBoard();

    fleet = startFleet(*this);
    reports = startReports(*this);

    // This timer also carries checkLocalConnection(), so the link is watched from its first tick,
    // 5 seconds after the start.
    tUpdMnemo->start();
    tReboot->start();
    // Installed on the application, the filter sees the events of every widget in the process,
    // dialogs included; eventFilter() has to pick out those of this window.
    qApp->installEventFilter(this);
    // toLog() writes to SynEdit1, which buildAdminSystem() creates, so the problems found in the
    // settings cannot be reported any earlier.
    for (const QString& problem : settings_.problems)
        toLog(problem, true, true);
}

TForm1::~TForm1()
{
    // Deleting widgets sends events, and the filter must not run on a window that is half taken
    // apart.
    qApp->removeEventFilter(this);
    endWorkers();
    transfers.reset(); // no transfer's outcome reaches a window being taken apart
    delete fleet; // says goodbye to the broker while the window's parts still stand
    fleet = nullptr;
    delete access; // its event filter goes before the widgets it watches
    access = nullptr;
    // Everything holding a database handle goes before the connections do.
    delete alarmBoard;
    alarmBoard = nullptr;
    delete trends;
    trends = nullptr;
    delete reports;
    reports = nullptr;
    // The tables are children of the window, and QObject would delete them only after the
    // unique_ptr members, the connections among them, are gone. Deleting them here puts them
    // first.
    for (DbTable* t : {ZTdbtype, ZTperemens, ZTdevice_type, ZTcorzina, ZTformuls, ZTmain, ZTmodem, ZTobject, ZTbkt7_sutki})
        delete t;
    delete ZQAlarm;
    ZQuery13.reset();
}

// Each worker thread is told to end before any is waited for, so their bounded waits overlap and the
// window goes within seconds whatever a broker, the central server or the local database does.
void TForm1::endWorkers()
{
    // Parts that may be absent are tested for null. ZConServ and transfers are not, because the
    // constructor always creates them; this must therefore run before the destructor resets
    // transfers.
    if (fleet && fleet->mqtt())
        fleet->mqtt()->finish();
    if (trends)
        trends->writer().finish();
    ZConServ->stop();
    transfers->stop();
    if (audit)
        audit->finish();
    if (reports)
        reports->finish();
}

// ---------------------------------------------------------------- dialogs

bool TForm1::askYesNo(const QString& text)
{
    // A hook that is set answers in place of the dialog, so no window opens and nothing blocks.
    if (questionHook)
        return questionHook(text);
    ConfirmBox box(this, windowTitle(), text);
    // exec() runs its own event loop, so timers keep ticking while the question is open and the
    // state may have changed by the time the answer comes. Escape or closing the box counts as no.
    return box.exec() == QDialog::Accepted;
}

void TForm1::showMessage(const QString& text)
{
    if (messageHook)
        return messageHook(text);
    ConfirmBox(this, windowTitle(), text, ConfirmBox::Kind::Notice).exec();
}

void TForm1::showError(const QString& text)
{
    // Errors use the same hook as plain messages, so a hook cannot tell the two apart.
    if (messageHook)
        return messageHook(text);
    ConfirmBox(this, windowTitle(), text, ConfirmBox::Kind::Notice).exec();
}

void TForm1::runGuarded(const std::function<void()>& handler)
{
    // Only exceptions derived from std::exception are caught, and their text is read as UTF-8;
    // anything else passes through to the caller.
    try {
        handler();
    } catch (const std::exception& e) {
        showError(QString::fromUtf8(e.what()));
    }
}

void TForm1::onClick(QAbstractButton* button, void (TForm1::*handler)())
{
    // The signal's checked flag is dropped, as handlers take no arguments. With the window as
    // context, the connection ends when either the button or the window is destroyed.
    connect(button, &QAbstractButton::clicked, this, [this, handler] { runGuarded([this, handler] { (this->*handler)(); }); });
}

// ---------------------------------------------------------------- event log

void TForm1::toLog(const QString& text, bool isError, bool withTime)
{
    // With both flags set, the text "x" at 12:05:09 becomes "[12:05:09][ERR]: x"; with neither it
    // is "[INF]: x".
    QString line;
    if (withTime)
        line += QLatin1Char('[') + QTime::currentTime().toString(QStringLiteral("hh:mm:ss")) + QLatin1Char(']');
    line += isError ? QStringLiteral("[ERR]: ") : QStringLiteral("[INF]: ");
    line += text;
    SynEdit1->appendPlainText(line);
    // The health monitor gets the bare text without stamp or prefix. The null test lets errors be
    // logged while there is no monitor.
    if (isError && health)
        health->noteError(text);
    if (options_.echoLog) {
        std::fputs(line.toUtf8().constData(), stdout);
        std::fputc('\n', stdout);
        // Flushed after each line, so that a program reading the output through a pipe sees it at
        // once.
        std::fflush(stdout);
    }
}

void TForm1::btnClearErrorsClick()
{
    SynEdit1->clear();
}

QStringList TForm1::logLines() const
{
    QStringList lines;
    // An empty document still holds one empty block; without this test a cleared log would come
    // back as one blank line.
    if (SynEdit1->document()->isEmpty())
        return lines;
    for (QTextBlock b = SynEdit1->document()->begin(); b.isValid(); b = b.next())
        lines << b.text();
    return lines;
}

// ---------------------------------------------------------------- window frame

void TForm1::buildWindow()
{
    // The panels are siblings on a central widget without a layout. They share the same area, so
    // layoutScreens() sets their place and stacking by hand, and which of them is hidden decides
    // what the operator sees.
    auto* central = new QWidget(this);
    central->setObjectName(QStringLiteral("central"));
    setCentralWidget(central);

    pnlGeneral = new QWidget(central);
    pnlGeneral->setObjectName(QStringLiteral("pnlGeneral"));
    Image1 = new SchemePicture(pnlGeneral);
    Image1->setObjectName(QStringLiteral("Image1"));

    pnlGraf = new QWidget(central);
    pnlGraf->setObjectName(QStringLiteral("pnlGraf"));
    pnlGraf->setAutoFillBackground(true);
    pnlGraf->hide();

    pnlAdmin = new QTabWidget(central);
    pnlAdmin->setObjectName(QStringLiteral("pnlAdmin"));
    pnlAdmin->setAutoFillBackground(true);
    pnlAdmin->hide();

    pnlEditor = new QWidget(central);
    pnlEditor->setObjectName(QStringLiteral("pnlEditor"));
    pnlEditor->setAutoFillBackground(true);
    pnlEditor->hide();

    Panel1 = new QWidget(central);
    Panel1->setObjectName(QStringLiteral("Panel1"));
    Panel1->setAutoFillBackground(true);

    pnlPass = new QWidget(central);
    pnlPass->setObjectName(QStringLiteral("pnlPass"));
    pnlPass->setAutoFillBackground(true);
    pnlPass->resize(280, 500);
    pnlPass->hide();

    auto page = [](const char* name) {
        auto* w = new QWidget;
        w->setObjectName(QLatin1String(name));
        // A layout constructed with a widget installs itself there and belongs to it, so the
        // pointer need not be kept. Code that fills a page later reaches it through layout().
        new QVBoxLayout(w);
        return w;
    };
    pcSettings = new QTabWidget;
    pcSettings->setObjectName(QStringLiteral("pcSettings"));
    pcTables = new QTabWidget;
    pcTables->setObjectName(QStringLiteral("pcTables"));
    tsMain = page("tsMain");
    tsFormuls = page("tsFormuls");
    tsPeremens = page("tsPeremens");
    tsDbtype = page("tsDbtype");
    tsAlarm = page("tsAlarm");
    tsDeviceType = page("tsDeviceType");
    tsCorzinaTable = page("tsCorzinaTable");
    tsObject = page("tsObject");
    pcTables->addTab(tsMain, QStringLiteral("Основная"));
    pcTables->addTab(tsFormuls, QStringLiteral("Формулы"));
    pcTables->addTab(tsPeremens, QStringLiteral("Переменные"));
    pcTables->addTab(tsDbtype, QStringLiteral("Тип кнопок"));
    pcTables->addTab(tsAlarm, QStringLiteral("Аварии"));
    pcTables->addTab(tsDeviceType, QStringLiteral("Виды слотов"));
    pcTables->addTab(tsCorzinaTable, QStringLiteral("Корзина"));
    pcTables->addTab(tsObject, QStringLiteral("Объект"));
    tsDevices = page("tsDevices");
    pcSettings->addTab(pcTables, QStringLiteral("Таблица"));
    pcSettings->addTab(tsDevices, QStringLiteral("Устройства"));

    tsAdmin = new QWidget;
    tsAdmin->setObjectName(QStringLiteral("tsAdmin"));
    // The three columns are filled by later build steps. Spare width is shared 0 : 1 : 2, so the
    // log column gets two thirds of it and the system column stays at its natural width.
    auto* adminRow = new QHBoxLayout(tsAdmin);
    adminColumnSystem = new QVBoxLayout;
    adminColumnDevices = new QVBoxLayout;
    adminColumnLog = new QVBoxLayout;
    adminRow->addLayout(adminColumnSystem, 0);
    adminRow->addLayout(adminColumnDevices, 1);
    adminRow->addLayout(adminColumnLog, 2);
    tsCorzina = page("tsCorzina");
    tsInternet = page("tsInternet");

    pnlAdmin->addTab(pcSettings, QStringLiteral("Настройки"));
    pnlAdmin->addTab(tsAdmin, QStringLiteral("Админ"));
    pnlAdmin->addTab(tsCorzina, QStringLiteral("Корзина"));
    pnlAdmin->addTab(tsInternet, QStringLiteral("Интернет"));
    pnlAdmin->setCurrentWidget(tsAdmin);

    // toolbar of the page "Основная"
    auto* bar = new QHBoxLayout;
    btnFormuls = new QPushButton(QStringLiteral("Формулы"));
    btnFormuls->setObjectName(QStringLiteral("btnFormuls"));
    btnGetAllTables = new QPushButton(QStringLiteral("Подключение"));
    btnGetAllTables->setObjectName(QStringLiteral("btnGetAllTables"));
    btnDBDisconnect = new QPushButton(QStringLiteral("Отключение от БД"));
    btnDBDisconnect->setObjectName(QStringLiteral("btnDBDisconnect"));
    bar->addWidget(btnFormuls);
    bar->addWidget(btnGetAllTables);
    bar->addWidget(btnDBDisconnect);
    bar->addStretch();
    // The cast holds because page() gave tsMain a QVBoxLayout; another layout type there would
    // make it undefined behaviour.
    static_cast<QVBoxLayout*>(tsMain->layout())->addLayout(bar);
    onClick(btnFormuls, &TForm1::btnFormulsClick);
    onClick(btnGetAllTables, &TForm1::btnGetAllTablesClick);
    onClick(btnDBDisconnect, &TForm1::btnDBDisconnectClick);
}

void TForm1::buildAdminSystem()
{
    // Returns the plain QWidget pointer, so each caller casts back to the very type it has just
    // created.
    auto named = [](QWidget* w, const char* name) {
        w->setObjectName(QLatin1String(name));
        return w;
    };
    auto* sys = new QGroupBox(QStringLiteral("Система"));
    auto* sysLayout = new QVBoxLayout(sys);
    btnMax = static_cast<QPushButton*>(named(new QPushButton(QStringLiteral("Max")), "btnMax"));
    btnMax_50 = static_cast<QPushButton*>(named(new QPushButton(QStringLiteral("Max - 50")), "btnMax_50"));
    btnClose = static_cast<QPushButton*>(named(new QPushButton(QStringLiteral("Закрыть")), "btnClose"));
    btnReboot = static_cast<QPushButton*>(named(new QPushButton(QStringLiteral("Перезагрузка")), "btnReboot"));
    for (auto* b : {btnMax, btnMax_50, btnClose, btnReboot})
        sysLayout->addWidget(b);
    onClick(btnMax, &TForm1::btnMaxClick);
    onClick(btnMax_50, &TForm1::btnMax_50Click);
    onClick(btnClose, &TForm1::btnCloseClick);
    onClick(btnReboot, &TForm1::btnRebootClick);

    auto* timers = new QGroupBox(QStringLiteral("Таймеры"));
    auto* timersLayout = new QVBoxLayout(timers);
    CheckBox1 = static_cast<QCheckBox*>(named(new QCheckBox(QStringLiteral("Таймер Alarm")), "CheckBox1"));
    CheckBox2 = static_cast<QCheckBox*>(named(new QCheckBox(QStringLiteral("Таймер передачи показаний")), "CheckBox2"));
    CheckBox5 = static_cast<QCheckBox*>(named(new QCheckBox(QStringLiteral("Таймер BKT7")), "CheckBox5"));
    CheckBox6 = static_cast<QCheckBox*>(named(new QCheckBox(QStringLiteral("Таймер ВСЭ")), "CheckBox6"));
    CheckBox7 = static_cast<QCheckBox*>(named(new QCheckBox(QStringLiteral("Таймер WDT")), "CheckBox7"));
    for (auto* c : {CheckBox1, CheckBox2, CheckBox5, CheckBox6, CheckBox7})
        timersLayout->addWidget(c);
    adminColumnSystem->addWidget(sys);
    adminColumnSystem->addWidget(timers);

    auto* logLabel = new QLabel(QStringLiteral("Исключения"));
    auto* panel2 = new QWidget;
    panel2->setObjectName(QStringLiteral("Panel2"));
    auto* panel2Layout = new QVBoxLayout(panel2);
    panel2Layout->setContentsMargins(0, 0, 0, 0);
    SynEdit1 = new LogView(panel2);
    SynEdit1->setObjectName(QStringLiteral("SynEdit1"));
    SynEdit1->setMaximumBlockCount(20000); // oldest lines go first, so detail lines cannot exhaust memory
    panel2Layout->addWidget(SynEdit1);
    auto* logBar = new QHBoxLayout;
    btnClearErrors = new QPushButton(QStringLiteral("Очистить"));
    btnClearErrors->setObjectName(QStringLiteral("btnClearErrors"));
    CheckBox10 = new QCheckBox(QStringLiteral("Показывать ошибки"));
    CheckBox10->setObjectName(QStringLiteral("CheckBox10"));
    cbErrorCorzina = new QCheckBox(QStringLiteral("Расшифровка корзины"));
    cbErrorCorzina->setObjectName(QStringLiteral("cbErrorCorzina"));
    logBar->addWidget(btnClearErrors);
    logBar->addWidget(CheckBox10);
    logBar->addWidget(cbErrorCorzina);
    logBar->addStretch();
    adminColumnLog->addWidget(logLabel);
    adminColumnLog->addWidget(panel2, 1);
    adminColumnLog->addLayout(logBar);
    onClick(btnClearErrors, &TForm1::btnClearErrorsClick);
}

void TForm1::connectTimers()
{
    // Errors of ticks go to the event log: a message box every few seconds would bury the panel.
    auto tick = [this](QTimer* t, void (TForm1::*handler)()) {
        // Every handler gets its own try block, so a failure in one does not keep the others on
        // the same timer from running.
        connect(t, &QTimer::timeout, this, [this, handler] {
            try {
                (this->*handler)();
            } catch (const std::exception& e) {
                toLog(QString::fromUtf8(e.what()), true, true);
            }
        });
    };
    // Slots run in the order they are connected: the link is checked and perhaps restored first,
    // then the scheme is updated, then the grid below repeats the new values. Changing the order
    // of these connects would show values from before the check.
    tick(tUpdMnemo, &TForm1::checkLocalConnection);
    tick(tUpdMnemo, &TForm1::tUpdMnemoTimer);
    tick(tAlarm, &TForm1::tAlarmTimer);
    tick(tSayParams, &TForm1::tSayParamsTimer);
    tick(bkt7_current, &TForm1::bkt7_currentTimer);
    tick(tVSE, &TForm1::tVSETimer);
    tick(tWDT, &TForm1::tWDTTimer);
    tick(tReboot, &TForm1::tRebootTimer);
    // The channel grid follows the values the tick just showed, in the rows nobody is editing.
    connect(tUpdMnemo, &QTimer::timeout, this, [this] {
        if (rxdbgMain)
            rxdbgMain->refreshShownValues();
    });

    auto box = [this](QCheckBox* c, void (TForm1::*handler)()) {
        // toggled also fires when code changes the box, not only on a click, so setting a box from
        // code runs its handler too.
        connect(c, &QCheckBox::toggled, this, [this, handler] { (this->*handler)(); });
    };
    box(CheckBox1, &TForm1::CheckBox1Change);
    box(CheckBox2, &TForm1::CheckBox2Change);
    box(CheckBox5, &TForm1::CheckBox5Change);
    box(CheckBox6, &TForm1::CheckBox6Change);
    box(CheckBox7, &TForm1::CheckBox7Change);
}

void TForm1::layoutScreens()
{
    QWidget* c = centralWidget();
    const int w = c->width();
    const int h = c->height();
    const int barH = touch::kBarHeight;
    // A window lower than the bar gives 0 here instead of a negative height.
    const int above = qMax(0, h - barH);
    pnlGeneral->setGeometry(0, 0, w, above);
    Image1->setGeometry(0, 0, w, above);
    pnlGraf->setGeometry(0, 0, w, above);
    pnlAdmin->setGeometry(0, 0, w, above);
    // The editor strip keeps its 170 pixels at the right edge: in a window 1024 wide it starts at
    // 854, and in one narrower than 170 it starts at 0.
    pnlEditor->setGeometry(qMax(0, w - 170), 0, 170, above);
    Panel1->setGeometry(0, above, w, barH);
    // Each raise() puts a panel above those raised before it, so the order of these calls is the
    // stacking order: the scheme at the bottom, pnlPass on top of everything, the bar included.
    pnlGeneral->lower();
    pnlGraf->raise();
    pnlAdmin->raise();
    pnlEditor->raise();
    Panel1->raise();
    pnlPass->raise();
    pnlPassPaint();
}

void TForm1::resizeEvent(QResizeEvent* e)
{
    QMainWindow::resizeEvent(e);
    layoutScreens();
}

void TForm1::changeEvent(QEvent* e)
{
    QMainWindow::changeEvent(e);
    // The event comes both on gaining and on losing activation, hence the second test.
    // FormActivate() can run many times, for example whenever a dialog closes and the window
    // becomes active again.
    if (e->type() == QEvent::ActivationChange && isActiveWindow())
        FormActivate();
}

void TForm1::closeEvent(QCloseEvent* e)
{
    // The flag is set before any work, so a second close event, even one raised from within
    // FormClose(), skips the shutdown and goes straight to the base class.
    if (!closing_) {
        closing_ = true;
        // No tick starts a statement during the way out: one on a frozen database would hold it.
        for (QTimer* t : {tUpdMnemo, tAlarm, tSayParams, bkt7_current, tVSE, tWDT, tReboot})
            t->stop();
        if (trends)
            trends->writer().stop();
        FormClose();
    }
    QMainWindow::closeEvent(e);
}

bool TForm1::eventFilter(QObject* watched, QEvent* event)
{
    // Function keys reach the window whichever control has the focus.
    if (event->type() == QEvent::KeyPress) {
        // Qt delivers a key to the native window object before the widget, and the filter sees
        // both. The cast skips the first, so a key is handled once; the window test leaves keys
        // typed in dialogs alone.
        auto* w = qobject_cast<QWidget*>(watched);
        if (w && w->window() == this) {
            const int key = static_cast<QKeyEvent*>(event)->key();
            if (key >= Qt::Key_F1 && key <= Qt::Key_F12) {
                // Qt numbers the function keys in sequence, so F1 gives 112, F5 gives 116 and F12
                // gives 123. Returning true then keeps the key from the focused control.
                FormKeyDown(112 + (key - Qt::Key_F1));
                return true;
            }
        }
    }
    return QMainWindow::eventFilter(watched, event);
}
