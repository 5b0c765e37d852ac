#pragma once

#include <QDateTime>
#include <QElapsedTimer>
#include <QMainWindow>
#include <QPointer>
#include <QSet>

#include <functional>
#include <memory>
#include <optional>

#include "app/settings.h"
#include "common/clock.h"
#include "db/db.h"

class QAbstractButton;
class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QListWidget;
class QPlainTextEdit;
class QSqlQuery;
class QPushButton;
class QSpinBox;
class QTabWidget;
class QTableView;
class QTimer;
class QVBoxLayout;
class QWidget;

class AlarmBoard;
class AccessGuard;
class Accounts;
class AuditLog;
class ColorProgress;
class DbGridView;
class DbProbe;
class DbQueryModel;
class Fleet;
class FormulaEngine;
class HealthMonitor;
class LogView;
class Outbox;
class RackStore;
class Reports;
class SchemeElements;
class SchemePicture;
class SerialPort;
class Trends;
class ServerLink;
class TransferWorker;
namespace rack { class Assembler; }

// Start options from the command line.
struct StartOptions {
    bool echoLog = false;
    bool windowed = false;
};

// The panel's one window: owns every component and carries every operation.
// Member functions are defined in the folder of their subsystem.
class TForm1 : public QMainWindow {
    Q_OBJECT
public:
    explicit TForm1(const Settings& settings, const StartOptions& options = {}, QWidget* parent = nullptr);
    ~TForm1() override;

    const Settings& settings() const { return settings_; }

    // ---- dialogs: one seam, so tests can answer questions and read messages
    std::function<bool(const QString&)> questionHook; // Yes = true
    std::function<void(const QString&)> messageHook;
    bool askYesNo(const QString& text);
    void showMessage(const QString& text);
    // What an uncaught error in a handler does: its message is shown to the operator.
    void showError(const QString& text);
    // Run a handler; an error escaping it is shown like the toolkit would.
    void runGuarded(const std::function<void()>& handler);

    // ================================================================ application core (src/app)
    void FormCreate();
    void btnGetAllTablesClick();
    void FormActivate();
    void FormClose();
    void btnCloseClick();
    void btnRebootClick();
    void tRebootTimer();
    void btnMaxClick();
    void btnMax_50Click();
    void FormKeyDown(int key);
    void MySleep(int ms);
    void CheckBox1Change();
    void CheckBox2Change();
    void CheckBox5Change();
    void CheckBox6Change();
    void CheckBox7Change();
    // Before each tick: notices a lost local database and brings the connection back by itself.
    void checkLocalConnection();
    void localConnectionLost(); // a statement found the local server gone or silent

    // event log
    void toLog(const QString& text, bool isError, bool withTime);
    void btnClearErrorsClick();
    QStringList logLines() const;

    // screens and access codes (src/app/screens.cpp)
    enum class RequestedScreen { None, Setpoints, Graphs, Editor, Administration, Action, Login };
    void btnShowGeneralClick();
    void btnShowRefClick();
    void btnShowGrafClick();
    void btnShowEditorClick();
    void btnShowAdminClick();
    void btnNum1Click(QAbstractButton* key);
    void btnNumDelClick();
    void btnNumCClick();
    void btnNumEnterClick();
    bool passwd_check(const QString& level);
    void pnlPassPaint();
    RequestedScreen requestedScreen() const { return requested_; }
    // The keypad asks for a code before an action; `then` runs once a code of the level is accepted.
    void askCodeFor(bool adminOnly, std::function<void(bool admin)> then);

    // ================================================================ plant database (src/db)
    void btnDBDisconnectClick();
    void ZTcorzinaAfterPost();
    void FillDevice(int slot, int count);
    void btnFormulsClick();
    // The evaluation step: the row's formula over the variable list with x = value, or nothing.
    // why (optional) receives the reason when there is no number.
    std::optional<double> evalChannel(const QVariant& value, const QVariant& formulaText, QString* why = nullptr);
    // Like evalChannel; rejection receives the evaluator's error when it refused the formula, else is emptied.
    std::optional<double> evalChannelChecked(const QVariant& value, const QVariant& formulaText, QString* rejection);
    void add_to_main(int id, double value);

    // ================================================================ field devices (src/devices)
    bool Open_port(SerialPort* port, const QString& name);
    void btnActiveCorzinaClick();
    void btnActiveBKTClick();
    void btnActiveWDTClick();
    void btnActiveVSEClick();
    void btnDisActiveCorzinaClick();
    void btnSerialSendClick();
    void lbComandHistoryDblClick();

    // I/O rack
    void SSCorzinaRxData();
    void Zapis(const QString& message);
    QString Poisk(const QString& text, const QString& startMarker, const QString& endMarker);
    void Adding(const QString& payload, int slot, int dlina, int count);
    void setUstavki();

    // heat meter
    void Send_BKT7(SerialPort* port, const QString& body);
    bool Read_BKT7_new(SerialPort* port, int functionCode);
    bool Read_BKT7_current(SerialPort* port, double& v0, double& v1, double& v2);
    bool Read_BKT7_current_all(SerialPort* port, double (&values)[5]);
    bool Read_BKT7_dt_current(SerialPort* port, QDateTime& dt);
    bool Read_BKT7_dt_start(SerialPort* port, QDateTime& dt);
    void bkt7_currentTimer();
    void SSBKTRxData();
    void btnBktSutkiValidClick();
    bool popalli_bkt7_dt_sutki(const QDateTime& from, const QDateTime& to);
    bool Read_BKT7_sutki(SerialPort* port, const QDateTime& day, double& V1, double& V2, double& BHP, double& BOC);
    bool bkt7_sutki_add_one(const QDateTime& dt, double V1, double V2, double BHP, double BOC);
    void bkt7ArchiveRun(); // the check itself, on a line this caller already holds

    // energy meter
    bool get_VSE(int group, double& first, qint32& second, double& third);
    void btnGetVSEClick();
    void tVSETimer();

    // watchdog
    void btnStartWDTClick();
    void tWDTTimer();
    void SSWDTRxData();

    // ================================================================ mnemonic scheme (src/scheme)
    void createObj_izBase();
    void createObj_del();
    void createObj_nodel();
    void Obj_del();
    QObject* FindComponentEx(const QString& qualifiedName);
    void BitBtn5Click();
    void tUpdMnemoTimer();
    void saveCordObj();
    void showRefOnMnemo();
    void Button24Click();
    void hideRefOnMnemo();
    void MySpinEditChange(QObject* sender);
    void MyRadioGroupSelectionChanged(QObject* sender);
    // mouse handlers of the elements; X, Y in the element's own coordinates
    void MyLabelMouseDown(QWidget* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int X, int Y);
    void MyLabelMouseMove(QWidget* sender, Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, int X, int Y);
    void MyLabelMouseUp(QWidget* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int X, int Y);
    void MyShapeMouseDown(QWidget* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int X, int Y);
    void MyShapeMouseMove(QWidget* sender, Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, int X, int Y);
    void MyShapeMouseUp(QWidget* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int X, int Y);
    void MyColorProgressMouseDown(QWidget* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int X, int Y);
    void MyColorProgressMouseMove(QWidget* sender, Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, int X, int Y);
    void MyColorProgressMouseUp(QWidget* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int X, int Y);
    void MySpinEditMouseDown(QWidget* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int X, int Y);
    void MySpinEditMouseMove(QWidget* sender, Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, int X, int Y);
    void MySpinEditMouseUp(QWidget* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int X, int Y);
    void MyRadioGroupMouseDown(QWidget* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int X, int Y);
    void MyRadioGroupMouseMove(QWidget* sender, Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, int X, int Y);
    void MyRadioGroupMouseUp(QWidget* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int X, int Y);

    // ================================================================ alarms (src/alarms)
    void Button18Click();
    void tAlarmTimer();
    AlarmBoard* alarmBoard = nullptr; // states, banner, list, horn (src/alarms/alarm_board.h)

    // ================================================================ server exchange (src/exchange)
    void btnSayParamsClick();
    void tSayParamsTimer();
    void btnCreateMasterClick();
    qint64 GetSize(const QString& url);
    void SynaProgress(qint64 bytesRead);
    void UploadFile(const QString& localPath, int kind);
    void btnGetDBFromServerClick();
    void btnGetImageFromServerClick();
    void btnGetSettingsFromServerClick();
    void btnGetVNCClick();
    void btnUpdFromEthernetClick();
    void btnUploadPicClick();
    void btnUploadDbClick();
    void btnGetRefOnInternetClick();

    // ================================================================ audit trail, access, health (src/audit, src/access, src/health)
    AuditLog* audit = nullptr;
    AccessGuard* access = nullptr;
    HealthMonitor* health = nullptr;
    Accounts* accounts = nullptr; // personal accounts (src/accounts)

    // ================================================================ state read by several subsystems
    bool StartupComplete = false;
    QString ObjectName;
    bool Bkt7Enabled = false;
    QDateTime Bkt7StartDate;
    QDateTime Bkt7LastArchiveCheck; // null until the first check

    // ================================================================ components
    std::unique_ptr<DbConnection> ZConNiz;
    std::unique_ptr<ServerLink> ZConServ; // the central server, on a thread of its own
    Outbox* outbox = nullptr;             // readings kept until the central server confirmed them
    std::unique_ptr<TransferWorker> transfers; // HTTP and FTP file transfers, on a thread of their own
    DbTable* ZTdbtype = nullptr;
    DbTable* ZTperemens = nullptr;
    DbTable* ZTdevice_type = nullptr;
    DbTable* ZTcorzina = nullptr;
    DbTable* ZTformuls = nullptr;
    DbTable* ZTmain = nullptr;
    DbTable* ZTmodem = nullptr;
    DbTable* ZTobject = nullptr;
    DbTable* ZTbkt7_sutki = nullptr;
    DbQueryModel* ZQAlarm = nullptr;
    DbQueryModel* DSAlarm = nullptr; // the journal grid's source, bound to ZQAlarm at start-up
    std::unique_ptr<DbQuery> ZQuery13; // exchange, local side
    std::shared_ptr<FormulaEngine> Formul;

    SerialPort* SSCorzina = nullptr;
    SerialPort* SSBKT = nullptr;
    SerialPort* SSWDT = nullptr;
    SerialPort* SSVSE = nullptr;

    QTimer* tUpdMnemo = nullptr;
    QTimer* tAlarm = nullptr;
    QTimer* tSayParams = nullptr;
    QTimer* bkt7_current = nullptr;
    QTimer* tVSE = nullptr;
    QTimer* tWDT = nullptr;
    QTimer* tReboot = nullptr;

    // screens
    QWidget* pnlGeneral = nullptr;
    SchemePicture* Image1 = nullptr;
    QWidget* pnlEditor = nullptr;
    QWidget* pnlGraf = nullptr;
    QTabWidget* pnlAdmin = nullptr;
    QWidget* pnlPass = nullptr;
    QWidget* Panel1 = nullptr;
    QPushButton* btnShowGeneral = nullptr;
    QPushButton* btnShowRef = nullptr;
    QPushButton* btnShowGraf = nullptr;
    QPushButton* btnShowEditor = nullptr;
    QPushButton* btnShowAdmin = nullptr;
    QLabel* Label9 = nullptr;
    QLineEdit* edtPass = nullptr;

    // admin page control: "Настройки" ("Таблица" with eight pages, "Устройства"), "Админ", "Корзина", "Интернет"
    QTabWidget* pcSettings = nullptr;
    QTabWidget* pcTables = nullptr;
    QWidget* tsMain = nullptr;      // "Основная"
    QWidget* tsFormuls = nullptr;   // "Формулы"
    QWidget* tsPeremens = nullptr;  // "Переменные"
    QWidget* tsDbtype = nullptr;    // "Тип кнопок"
    QWidget* tsAlarm = nullptr;     // "Аварии"
    QWidget* tsDeviceType = nullptr;// "Виды слотов"
    QWidget* tsCorzinaTable = nullptr; // "Корзина" (table)
    QWidget* tsObject = nullptr;    // "Объект"
    QWidget* tsDevices = nullptr;   // "Устройства"
    QWidget* tsAdmin = nullptr;     // "Админ"
    QWidget* tsCorzina = nullptr;   // "Корзина" (rack monitor)
    QWidget* tsInternet = nullptr;  // "Интернет"
    // columns of the tab "Админ" that each subsystem adds its controls to
    QVBoxLayout* adminColumnSystem = nullptr;
    QVBoxLayout* adminColumnDevices = nullptr;
    QVBoxLayout* adminColumnLog = nullptr;

    // tab "Админ": system and timers
    QPushButton* btnMax = nullptr;
    QPushButton* btnMax_50 = nullptr;
    QPushButton* btnClose = nullptr;
    QPushButton* btnReboot = nullptr;
    QCheckBox* CheckBox1 = nullptr;  // "Таймер Alarm"
    QCheckBox* CheckBox2 = nullptr;  // "Таймер передачи показаний"
    QCheckBox* CheckBox5 = nullptr;  // "Таймер BKT7"
    QCheckBox* CheckBox6 = nullptr;  // "Таймер ВСЭ"
    QCheckBox* CheckBox7 = nullptr;  // "Таймер WDT"
    QCheckBox* CheckBox10 = nullptr; // "Показывать ошибки"
    LogView* SynEdit1 = nullptr;
    QPushButton* btnClearErrors = nullptr;
    QPushButton* btnGetAllTables = nullptr;
    QPushButton* btnDBDisconnect = nullptr;
    QPushButton* btnFormuls = nullptr;

    // devices: ports and console
    QComboBox* cbSerialDev = nullptr;
    QLineEdit* edtSerialComand = nullptr;
    QListWidget* lbComandHistory = nullptr;
    // rack monitor
    QCheckBox* cbCorzinaLisenerAll = nullptr;
    QCheckBox* cbErrorCorzina = nullptr;
    QCheckBox* CheckBox3 = nullptr;
    QCheckBox* CheckBox11 = nullptr;
    QPlainTextEdit* Memo2 = nullptr;
    QPlainTextEdit* Memo3 = nullptr;
    QPlainTextEdit* Memo4 = nullptr;
    // watchdog reply view
    QPlainTextEdit* Memo1 = nullptr;
    // meters on the tab "Админ"
    QPushButton* btnBktSutkiValid = nullptr;
    QPushButton* btnGetVSE = nullptr;
    QPushButton* btnStartWDT = nullptr;

    // editor panel
    QCheckBox* cbEditPosition = nullptr;
    QCheckBox* cbDelete = nullptr;
    QSpinBox* SpinEdit_Font = nullptr;
    QSpinBox* SpinEdit_radius = nullptr;
    QCheckBox* CheckBox4 = nullptr;
    QPushButton* BitBtn1 = nullptr;  // "Пересоздать"
    QPushButton* BitBtn8 = nullptr;  // "Создать"
    QPushButton* BitBtn2 = nullptr;  // "Создать из базы"
    QPushButton* BitBtn4 = nullptr;  // "Стереть"
    QPushButton* BitBtn3 = nullptr;  // "Сохранить координаты"
    QPushButton* Button24 = nullptr; // "Show"
    QPushButton* Button18 = nullptr; // "Вывести"
    QPushButton* BitBtn5 = nullptr;  // "Отобразить значения"
    SchemeElements* schemeElements = nullptr; // names and mouse routing of the built elements

    // admin grids, each with its navigator bar under it
    DbGridView* rxdbgMain = nullptr;
    DbGridView* rxdbgFormuls = nullptr;
    DbGridView* rxdbgPeremens = nullptr;
    DbGridView* rxdbgdbtype = nullptr;
    DbGridView* RxDBGrid7 = nullptr; // device_type
    DbGridView* rxdbgCorzina = nullptr;
    DbGridView* rxdbgObject = nullptr;
    DbGridView* rxdbgmodem = nullptr;

    // journal
    QTableView* rxdbgAlarm = nullptr;
    QWidget* DBNavigator6 = nullptr;

    // tab "Интернет"
    QLineEdit* edtObjectName = nullptr;
    QComboBox* cbOS = nullptr;
    QPlainTextEdit* Memo5 = nullptr;
    ColorProgress* cp1 = nullptr;

protected:
    void closeEvent(QCloseEvent* e) override;
    void changeEvent(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Each subsystem builds its own controls into the window's frame.
    void buildWindow();
    void buildAdminSystem();
    void buildScreens();      // keypad and button bar
    void buildGrids();        // admin grids and navigators
    void createPorts();       // the four serial ports
    void buildPortControls(); // port buttons and console
    void buildRackControls(); // rack monitor tab
    void buildMeterControls();// heat meter, energy meter, watchdog controls
    void buildEditorPanel();  // scheme editor
    void buildJournal();      // alarm journal grid
    void buildInternetTab();  // server exchange
    void buildAlarmBoard();
    void buildOversight();    // audit trail, access guard, health strip, confirmations
    void layoutScreens();
    void connectTimers();
    void endWorkers();
    void onClick(QAbstractButton* button, void (TForm1::*handler)());

    Settings settings_;
    StartOptions options_;
    RequestedScreen requested_ = RequestedScreen::None;
    bool closing_ = false;
    bool localOutage_ = false;
    std::function<void(bool admin)> codeAction_; // what an accepted code does (RequestedScreen::Action)
    bool codeActionAdminOnly_ = false;
    // the local link: kept down by "Отключение от БД"; a start-up that broke off is run again when the server answers
    bool operatorDisconnected_ = false;
    bool startupAttempted_ = false;
    bool linkBusy_ = false;
    std::unique_ptr<DbProbe> localProbe_;
    void releaseLocalTables(bool keepEdits);

public:
    // ---- per-subsystem state (each subsystem keeps its own block)
    // scheme: drag state
    bool dragging = false;
    qint32 grabX = 0;
    qint32 grabY = 0;
    // alarms: a pass is running (a second request is skipped)
    bool alarmPassRunning = false;
    QHash<qint64, QString> failingFormulas; // autoinc -> the rejected formula, logged once
    // the panel's clock for every subsystem (tests pin it); empty = the system clock
    PanelClock panelClock;
    // how long things last, on a clock nobody sets (tests pin it beside the panel's clock); empty = the system's
    SteadyClock steadyClock;
    // alarms: the last journal write failed (logged once until one succeeds)
    bool alarmJournalFailing = false;
    // heat meter: one conversation at a time on the line
    bool bkt7Busy = false;
    bool bkt7ArchiveDeferred = false; // the check was asked for while a poll held the line
    QByteArray bkt7Reply;             // frame of the last heat meter reply
    int bkt7ArchiveReadsPerRun = 31;  // day reads one archive run may ask of the meter, newest days first
    QHash<QDate, QDateTime> bkt7FailedDays; // days the meter did not supply: not asked again before the time given
    // energy meter: a poll holds the line through its waits
    bool vseBusy = false;
    // exchange: running byte count of the current download
    qint64 downloadedBytes = 0;
    // rack: the message collected across receive events until its "}", within a size and an idle bound
    std::shared_ptr<rack::Assembler> rackAssembler;
    QTimer* rackIdleTimer = nullptr;
    std::unique_ptr<RackStore> rackStore; // the rack's own link: one transaction per message
    QElapsedTimer rackPumped;             // when the rack handlers last let window events run
    QSet<int> rackOverfullSlots;          // slots with more channel rows than fields, logged once
    // trends: the local archive and the graphs screen
    Trends* trends = nullptr;
    // fleet: MQTT publisher and Modbus server; null while both are off
    Fleet* fleet = nullptr;
    // reports: the screen "Отчёты", files on demand and on schedule, their upload
    Reports* reports = nullptr;
};

