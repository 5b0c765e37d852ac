/*
 * Builds the supervision around the main form. The audit trail, the accounts, the access guard and
 * the health monitor are created in that order, each given a Host of callbacks into the form;
 * later ones reach earlier ones through the form's pointers without a null check, so the order
 * matters. Then table writes and buttons are tied to the trail: guard() replaces a button's click
 * connection with one that asks, prepares, runs the handler and records the outcome. The form's
 * widgets, ports, timers and tables have to exist before this runs, and its last step records the
 * start of the panel.
 */
#include "app/form1.h"

#include <QBoxLayout>
#include <QCheckBox>
#include <QComboBox>
#include <QCoreApplication>
#include <QFileInfo>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QTimer>

#include "access/access_guard.h"
#include "accounts/accounts.h"
#include "accounts/accounts_screen.h"
#include "alarms/alarm_board.h"
#include "audit/audit_log.h"
#include "audit/audit_page.h"
#include "app/log_view.h"
#include "devices/serial_port.h"
#include "exchange/outbox.h"
#include "exchange/transfer_worker.h"
#include "health/health_monitor.h"
#include "scheme/elements.h"
#include "scheme/layout_backup.h"
#include "scheme/scheme_picture.h"
#include "touch/touch_sizes.h"

namespace {

// What a guarded button asks first, what it records, and what it does between the Yes and the handler.
struct Guard {
    // The brace lists in buildOversight() fill these fields by position, so a field inserted in
    // the middle would shift their values; add new ones at the end.
    QString action;
    // Called on the click, before the question and the handler, so it describes the state the
    // action started from. Left empty, the record has no object.
    std::function<QString()> object;
    std::function<QString()> question;   // asked when it gives a text
    std::function<QString()> before;     // after Yes, before the handler (the layout backup); its text goes to `old`
    // Called after the handler, or after the transfer it handed over, so it can report the new
    // state. Left empty, the record says "выполнено".
    std::function<QString()> result;     // what the handler achieved, when it logged no error
    bool recordFirst = false;            // the handler ends the program: the record is written before it runs
    bool errorsDecide = true;            // an error line logged meanwhile is the result (not for the port buttons,
                                         // whose closing is itself logged as an error line)
    bool transfer = false;               // the handler hands a file transfer over: the record waits for its outcome
};

QString portName(SerialPort* p)
{
    // A port object named COM1 with Device ttyS0 reads "COM1 (ttyS0)"; without a Device only the
    // object name is left.
    return p->Device.isEmpty() ? p->objectName() : p->objectName() + QStringLiteral(" (") + p->Device + QLatin1Char(')');
}

QString fileState(const QString& path)
{
    // Serves both the question before a download and the result after it, so the trail shows the
    // size and time of the file that is now in place.
    const QFileInfo f(path);
    return f.exists() ? QStringLiteral("%1 байт, %2").arg(f.size()).arg(f.lastModified().toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")))
                      : QStringLiteral("нет файла");
}

} // namespace

void TForm1::buildOversight()
{
    // Reads panelClock at each call instead of copying it, so a clock set on the form later is
    // followed by every subsystem built here.
    const PanelClock clock = [this] { return clockNow(panelClock); };

    // ---- the audit trail: its own thread and connection
    AuditLog::Host ah;
    // The trail gets connection parameters because it opens its own connection; the accounts and
    // the access guard below get a callback to the form's database instead.
    ah.db = ZConNiz->params();
    ah.clock = clock;
    ah.retentionDays = settings_.auditDays;
    // access is created further down, so until then the trail sees level None and an empty actor.
    ah.level = [this] { return access ? access->level() : audit::Level::None; };
    ah.actor = [this] { return access ? access->actor() : QString(); };
    ah.logError = [this](const QString& t) { toLog(t, true, true); };
    ah.logInfo = [this](const QString& t) { toLog(t, false, false); };
    audit = new AuditLog(std::move(ah), this);

    // ---- personal accounts: the name on the keypad, the page "Пользователи"
    Accounts::Host xh;
    xh.db = [this] { return ZConNiz->database(); };
    xh.clock = clock;
    xh.steadyClock = [this] { return steadyNow(steadyClock); };
    xh.keypad = pnlPass;
    xh.keypadColumn = qobject_cast<QBoxLayout*>(pnlPass->layout());
    // The place of edtPass in the keypad column. A missing column and a column without edtPass
    // both give -1.
    xh.pickerIndex = xh.keypadColumn ? xh.keypadColumn->indexOf(edtPass) : -1;
    xh.ask = [this](const QString& question) { return askYesNo(question); };
    // The old value is left empty here: an account action passes only its new value and its
    // result.
    xh.audit = [this](const QString& action, const QString& object, const QString& newValue, const QString& result) {
        audit->record(action, object, QString(), newValue, result);
    };
    // Has to exist before AccessGuard, whose anyAccount callback uses it without a check.
    accounts = new Accounts(std::move(xh), this);

    // ---- who is let in, and for how long
    auto* bar = qobject_cast<QBoxLayout*>(Panel1->layout());
    AccessGuard::Host gh;
    gh.db = [this] { return ZConNiz->database(); };
    gh.clock = clock;
    gh.steadyClock = [this] { return steadyNow(steadyClock); };
    gh.idleLogoutS = settings_.idleLogoutS;
    gh.window = this;
    gh.caption = Label9;
    gh.keypad = pnlPass;
    gh.keypadColumn = qobject_cast<QBoxLayout*>(pnlPass->layout());
    // The place right after Label9: index 2 gives 3. Without a box layout it is -1.
    gh.triesIndex = gh.keypadColumn ? gh.keypadColumn->indexOf(Label9) + 1 : -1;
    gh.askLogin = [this] {
        // The requested screen and the caption are set before the keypad is shown, so it never
        // appears with the text of an earlier request; the guard is told last that a login at
        // operator level is being asked for.
        requested_ = RequestedScreen::Login;
        Label9->setText(QStringLiteral("Имя и PIN"));
        pnlPass->show();
        pnlPass->raise();
        access->asking(audit::Level::Operator);
    };
    gh.anyAccount = [this] { return accounts->anyEnabled(); };
    gh.bar = bar;
    gh.barIndex = bar ? bar->indexOf(btnShowAdmin) + 1 : -1;
    gh.protectedOpen = [this] {
        // isVisibleTo() asks whether a panel is shown relative to this form, so an open panel
        // still counts while the form itself is hidden. Either an open level or any one of the
        // four panels is enough.
        return (access && access->level() != audit::Level::None) || pnlPass->isVisibleTo(this) || pnlAdmin->isVisibleTo(this) ||
               pnlEditor->isVisibleTo(this) || pnlGraf->isVisibleTo(this);
    };
    gh.showMainScreen = [this] { btnShowGeneralClick(); };
    // Level and actor arrive as arguments, so the record carries what the guard names, even if the
    // session changes around the call.
    gh.audit = [this](audit::Level level, const QString& actor, const QString& action, const QString& object, const QString& result) {
        audit->record(level, actor, action, object, QString(), QString(), result);
    };
    // Without the database: the connection, the ports and the console, the system buttons, the log.
    gh.adminScreen = pnlAdmin;
    gh.withoutDatabase = {tsAdmin, btnGetAllTables, btnDBDisconnect};
    gh.writesDatabase = {btnBktSutkiValid, btnGetVSE};
    access = new AccessGuard(std::move(gh), this);
    // a person whose account was just disabled (their own, on this panel) does not stay logged in
    connect(accounts, &Accounts::changed, access, [this] {
        // An empty person has no account to look up and is left alone; a person still enabled
        // stays logged in when some other account changes.
        if (!access->person().isEmpty() && !accounts->isEnabled(access->person()))
            access->logout();
    });

    // ---- what works, at a glance
    HealthMonitor::Host hh;
    hh.clock = clock;
    hh.scheme = pnlGeneral;
    hh.picture = Image1;
    hh.dbConnected = [this] { return ZConNiz->connected(); };
    // listening to everything stores nothing: the rack is switched off on purpose, not silent
    hh.lines[HealthMonitor::Rack] = {[this] { return SSCorzina && SSCorzina->Active() && !cbCorzinaLisenerAll->isChecked(); }, 0};
    // The interval is read once, while this is built; the switch is a callback and is asked
    // afresh.
    hh.lines[HealthMonitor::HeatMeter] = {[this] { return CheckBox5->isChecked(); }, bkt7_current->interval()};
    hh.lines[HealthMonitor::Watchdog] = {[this] { return CheckBox7->isChecked(); }, tWDT->interval()};
    hh.lines[HealthMonitor::EnergyMeter] = {[this] { return CheckBox6->isChecked(); }, tVSE->interval()};
    hh.uploadEnabled = [this] { return CheckBox2->isChecked(); };
    hh.uploadPeriodMs = tSayParams->interval();
    hh.server = [this] {
        HealthMonitor::ServerStatus st;
        // Without an outbox the status stays at its defaults instead of failing.
        if (outbox) {
            const Outbox::Status s = outbox->status();
            st.backlog = s.backlog;
            st.lastSuccess = s.lastSuccess;
            st.lastError = s.lastError;
        }
        return st;
    };
    // the board is built after this; asked at each refresh of the strip
    hh.alarms = [this] {
        health::AlarmFacts f;
        if (alarmBoard) {
            const alarmboard::Counts c = alarmBoard->counts();
            f = {c.active, c.unacked, c.shelved, c.outOfService, alarmBoard->isLoaded()};
        }
        return f;
    };
    health = new HealthMonitor(std::move(hh), this);

    // Grey means switched off on purpose: a port gone or a poll unanswered is a lost line until good data
    // comes or someone switches it off.
    const std::pair<SerialPort*, HealthMonitor::Line> lines[] = {
        {SSCorzina, HealthMonitor::Rack}, {SSBKT, HealthMonitor::HeatMeter}, {SSWDT, HealthMonitor::Watchdog},
        {SSVSE, HealthMonitor::EnergyMeter}};
    // line is captured by value because the array is local and gone by the time a signal arrives.
    for (const auto& [port, line] : lines)
        connect(port, &SerialPort::Lost, health, [this, line](SerialPort*, const QString& why) {
            health->lineLost(line, QStringLiteral("порт пропал: ") + why);
        });
    const std::pair<QCheckBox*, HealthMonitor::Line> switches[] = {
        {CheckBox5, HealthMonitor::HeatMeter}, {CheckBox7, HealthMonitor::Watchdog}, {CheckBox6, HealthMonitor::EnergyMeter}};
    // clicked comes from the user and not from setChecked() in code, so a box changed by the
    // program does not clear a lost line. The rack has no entry here.
    for (const auto& [box, line] : switches)
        connect(box, &QCheckBox::clicked, health, [this, line](bool on) {
            if (!on)
                health->lineOff(line);
        });

    pnlAdmin->addTab(new AuditPage(audit, clock, settings_.exportDirectory()), QStringLiteral("Аудит"));
    pnlAdmin->addTab(accounts->screen(), QStringLiteral("Пользователи"));

    // ---- grid edits, inserts and deletes: one record per changed column
    for (DbTable* t : {ZTdbtype, ZTperemens, ZTdevice_type, ZTcorzina, ZTformuls, ZTmain, ZTmodem, ZTobject}) {
        connect(t->model(), &PanelTableModel::rowWritten, this,
                [this, t](PanelTableModel::Write kind, const QSqlRecord& before, const QSqlRecord& after, const QString& error) {
                    const QString table = t->tableName();
                    // An insert has no earlier row, so its key is read from the new one. Updates
                    // and deletes use the row as it was, so the record names the row the user
                    // touched even when the key column itself was edited.
                    const QSqlRecord& keyed = kind == PanelTableModel::Write::Insert ? after : before;
                    // A row of table object with autoinc 3 gives "object: autoinc=3"; a table
                    // without that column is named alone.
                    QString key = keyed.indexOf(QStringLiteral("autoinc")) >= 0
                                      ? table + QStringLiteral(": autoinc=") + audit::valueText(keyed.value(QStringLiteral("autoinc")))
                                      : table;
                    // a channel's limits are read by its name, not by a number nobody sees on the screens
                    const QString name = keyed.indexOf(QStringLiteral("name")) >= 0 ? keyed.value(QStringLiteral("name")).toString().trimmed()
                                                                                   : QString();
                    // Only ZTmain adds the name: with the name T1 the key ends in " (T1)". A blank
                    // name adds nothing, as it is trimmed first.
                    if (t == ZTmain && !name.isEmpty())
                        key += QStringLiteral(" (%1)").arg(name);
                    // A refused write is recorded too, with the same values and the error text as
                    // its result.
                    const QString result = error.isEmpty() ? QStringLiteral("записано") : QStringLiteral("отказ: ") + error;
                    // The generated flag marks the columns that took part in the write. An insert
                    // lists just those, while a delete lists the whole row, as the record keeps
                    // what was lost.
                    auto fields = [](const QSqlRecord& r, bool generatedOnly) {
                        QList<QPair<QString, QVariant>> out;
                        for (int i = 0; i < r.count(); ++i)
                            if (!generatedOnly || r.isGenerated(i))
                                out.append({r.fieldName(i), r.value(i)});
                        return out;
                    };
                    switch (kind) {
                    case PanelTableModel::Write::Update:
                        // Changing two columns of one row gives two records with the same key and
                        // different column names. The old value is looked up by name, so the two
                        // rows need not have their columns in the same order. Both values pass
                        // through shownValue(), which masks access codes.
                        for (int i = 0; i < after.count(); ++i) {
                            if (!after.isGenerated(i))
                                continue;
                            const QString column = after.fieldName(i);
                            audit->record(QStringLiteral("Изменение записи"), key + QStringLiteral(", ") + column,
                                          audit::shownValue(table, column, before.value(column)),
                                          audit::shownValue(table, column, after.value(i)), result);
                        }
                        break;
                    case PanelTableModel::Write::Insert:
                        audit->record(QStringLiteral("Добавление записи"), key, QString(), audit::rowText(table, fields(after, true)), result);
                        break;
                    case PanelTableModel::Write::Delete:
                        audit->record(QStringLiteral("Удаление записи"), key, audit::rowText(table, fields(before, false)), QString(),
                                      error.isEmpty() ? QStringLiteral("удалено") : result);
                        break;
                    }
                });
    }

    // ---- buttons that ask before what cannot be undone, and leave a record of what they did
    auto guard = [this](QAbstractButton* b, void (TForm1::*handler)(), Guard g) {
        // Drops the form's earlier connections to this button's click; without it the handler
        // would also run unguarded, before or after the question. Receivers other than the form
        // keep theirs.
        QObject::disconnect(b, &QAbstractButton::clicked, this, nullptr);
        connect(b, &QAbstractButton::clicked, this, [this, handler, g] {
            const QString object = g.object ? g.object() : QString();
            const QString question = g.question ? g.question() : QString();
            // A refusal leaves a record as well, and neither the backup nor the handler runs.
            if (!question.isEmpty() && !askYesNo(question)) {
                audit->record(g.action, object, QString(), QString(), QStringLiteral("отменено оператором"));
                return;
            }
            // Nothing after such a handler can be relied on, so the record is written as
            // "выполняется" and flushed first. The check after the handler then returns, so a
            // handler that does come back leaves no second record.
            if (g.recordFirst) {
                audit->record(g.action, object, QString(), QString(), QStringLiteral("выполняется"));
                audit->flush(2000);
            }
            // Both marks are taken after the answer and before any work, so errors and transfers
            // from the time the question stood open are not counted as this action's.
            const int errorsBefore = health->errorCount();
            const quint64 transfersBefore = transfers->mark();
            QString old;
            // The preparation shares the try block with the handler: if the backup throws, the
            // handler does not run and the layout is not rebuilt without a copy. The record then
            // has an empty old value and the error as its result.
            try {
                if (g.before)
                    old = g.before();
                (this->*handler)();
            } catch (const std::exception& e) {
                const QString why = QString::fromUtf8(e.what());
                audit->record(g.action, object, old, QString(), QStringLiteral("ошибка: ") + why);
                showError(why);
                return;
            }
            if (g.recordFirst)
                return;
            // Recorded at the level that started it, however long the transfer took.
            if (g.transfer && transfers->afterLastSince(transfersBefore, [this, g, object, old, level = audit->level()](const QString& failure) {
                    audit->record(level, g.action, object, old, QString(),
                                  !failure.isEmpty() ? QStringLiteral("ошибка: ") + failure
                                  : g.result         ? g.result()
                                                     : QStringLiteral("выполнено"));
                }))
                return;
            // With errorsDecide set, an error count going from 4 to 5 makes the last error line
            // the result, even if the button has its own result text.
            const QString result = g.errorsDecide && health->errorCount() > errorsBefore ? QStringLiteral("ошибка: ") + health->lastErrorText()
                                   : g.result                          ? g.result()
                                                                       : QStringLiteral("выполнено");
            audit->record(g.action, object, old, QString(), result);
        });
    };
    // Wraps a fixed text as a function, since Guard takes its object and question as callbacks.
    auto text = [](const QString& t) { return [t] { return t; }; };
    // Gives a function for Guard::before: the copy is taken on the click, after the Yes, and its
    // number and row count become the record's old value. The reason is kept with the copy and
    // shown again by the undo question.
    auto backup = [this](const QString& reason) {
        return [this, reason]() -> QString {
            if (!ZConNiz->connected())
                return {}; // the rebuild does nothing without the database either
            const layoutbackup::Copy c = layoutbackup::take(ZConNiz->database(), reason, clockNow(panelClock));
            return QStringLiteral("копия расположения №%1 (%2 элементов)").arg(c.number).arg(c.rows);
        };
    };
    // Counts when called, so after a rebuild it gives the new number and after an erase what is
    // left; no scheme counts as 0.
    auto elementCount = [this] { return QStringLiteral("элементов на схеме: %1").arg(schemeElements ? schemeElements->count() : 0); };

    // The object is left empty, and the final true is recordFirst: the handler closes the panel.
    guard(btnClose, &TForm1::btnCloseClick,
          {QStringLiteral("Закрытие панели"), {},
           text(QStringLiteral("Панель будет закрыта: опрос приборов, схема, аварии и передача показаний остановятся до "
                               "следующего запуска. Закрыть панель?")),
           {}, {}, true});
    guard(btnReboot, &TForm1::btnRebootClick,
          {QStringLiteral("Перезагрузка"), text(QStringLiteral("кнопка")),
           text(QStringLiteral("Компьютер панели будет перезагружен: опрос приборов и схема прервутся примерно на минуту. "
                               "Перезагрузить?")),
           {}, {}, true});
    guard(btnDBDisconnect, &TForm1::btnDBDisconnectClick,
          {QStringLiteral("Отключение от БД"), {},
           text(QStringLiteral("Панель отключится от базы данных: схема перестанет обновляться, показания и аварии не будут "
                               "записываться до нажатия «Подключение». Отключить?")),
           {}, {}});
    // Connecting destroys nothing, so it has no question. The handler can return without
    // completing the start, which is why the result looks at StartupComplete.
    guard(btnGetAllTables, &TForm1::btnGetAllTablesClick,
          {QStringLiteral("Подключение"), {}, {}, {}, [this] { return StartupComplete ? QStringLiteral("выполнено") : QStringLiteral("не завершено"); }});

    // the scheme editor
    guard(BitBtn1, &TForm1::createObj_del,
          {QStringLiteral("Пересоздание схемы"), {},
           text(QStringLiteral("Все элементы схемы будут построены заново лесенкой в левом верхнем углу, и их расположение "
                               "в базе будет перезаписано. Текущее расположение сохранится в копию (кнопка «Отменить последнее»). "
                               "Пересоздать?")),
           backup(QStringLiteral("Пересоздать")), elementCount});
    guard(BitBtn8, &TForm1::createObj_nodel,
          {QStringLiteral("Создание недостающих элементов"), {},
           text(QStringLiteral("Недостающие элементы будут построены лесенкой в левом верхнем углу, и их расположение "
                               "будет записано в базу. Создать?")),
           backup(QStringLiteral("Создать")), elementCount});
    guard(BitBtn4, &TForm1::Obj_del,
          {QStringLiteral("Стирание схемы"), {},
           text(QStringLiteral("Все элементы будут убраны со схемы до «Создать из базы». Текущее расположение сохранится в "
                               "копию (кнопка «Отменить последнее»). Стереть?")),
           backup(QStringLiteral("Стереть")), elementCount});
    guard(BitBtn2, &TForm1::createObj_izBase, {QStringLiteral("Построение схемы из базы"), {}, {}, {}, elementCount});
    guard(BitBtn3, &TForm1::saveCordObj, {QStringLiteral("Сохранение расположения"), {}, {}, {}, elementCount});

    // Undo of the last rebuild or erase: the copy goes back into `main`, the scheme is built from it.
    auto* undo = new QPushButton(QStringLiteral("Отменить последнее"), pnlEditor);
    undo->setObjectName(QStringLiteral("btnUndoLayout"));
    // Placed right after BitBtn4, the erase button it undoes.
    if (auto* box = qobject_cast<QBoxLayout*>(pnlEditor->layout()))
        box->insertWidget(box->indexOf(BitBtn4) + 1, undo);
    connect(undo, &QPushButton::clicked, this, [this] {
        runGuarded([this] {
            if (!ZConNiz->connected())
                return;
            const layoutbackup::Copy last = layoutbackup::latest(ZConNiz->database());
            // Number 0 means there is no copy; it ends without a question or a record.
            if (last.number == 0) {
                showMessage(QStringLiteral("Нет сохранённого расположения"));
                return;
            }
            // Read before the restore, so the question and all the records below describe the same
            // copy.
            const QString what = QStringLiteral("расположение до «%1» от %2 (%3 элементов)")
                                     .arg(last.reason, last.taken.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")))
                                     .arg(last.rows);
            if (!askYesNo(QStringLiteral("Будет восстановлено %1; текущее расположение в базе будет заменено. Восстановить?").arg(what))) {
                audit->record(QStringLiteral("Отмена последнего"), QStringLiteral("main"), QString(), what, QStringLiteral("отменено оператором"));
                return;
            }
            try {
                // The database comes first: if the restore throws, the elements on the screen have
                // not been touched yet. Then the scheme is emptied and built from the restored
                // rows. The methods are called directly, not through their buttons, so they ask
                // nothing more and take no new copy.
                layoutbackup::restoreLatest(ZConNiz->database());
                Obj_del();
                createObj_izBase();
            } catch (const std::exception& e) {
                audit->record(QStringLiteral("Отмена последнего"), QStringLiteral("main"), QString(), what,
                              QStringLiteral("ошибка: ") + QString::fromUtf8(e.what()));
                // Passed on after recording, so runGuarded() still learns of the failure.
                throw;
            }
            audit->record(QStringLiteral("Отмена последнего"), QStringLiteral("main"), QString(), what, QStringLiteral("выполнено"));
        });
    });

    // Delete mode: one tap removes an element, so switching it on is asked for.
    connect(cbDelete, &QCheckBox::toggled, this, [this](bool on) {
        if (on && !askYesNo(QStringLiteral("Режим удаления: каждое нажатие на элемент схемы уберёт его со схемы. Включить?"))) {
            // Taking the tick back would emit toggled again and record a switch-off that followed
            // no switch-on; the blocker keeps the signal from going out.
            const QSignalBlocker keep(cbDelete);
            cbDelete->setChecked(false);
            audit->record(QStringLiteral("Режим удаления"), QStringLiteral("редактор"), QString(), QStringLiteral("вкл"),
                          QStringLiteral("отменено оператором"));
            return;
        }
        // Switching off is recorded without a question; the old value is simply the opposite of
        // the new one.
        audit->record(QStringLiteral("Режим удаления"), QStringLiteral("редактор"), on ? QStringLiteral("выкл") : QStringLiteral("вкл"),
                      on ? QStringLiteral("вкл") : QStringLiteral("выкл"), QStringLiteral("выполнено"));
    });

    // ports: the buttons of the tab "Админ"
    struct PortButton {
        const char* name;
        void (TForm1::*handler)();
        SerialPort* TForm1::*port;
        const char* action;
    };
    // Buttons are looked up by object name, so a renamed one is skipped silently and loses its
    // question and its record.
    const PortButton portButtons[] = {
        {"btnActiveCorzina", &TForm1::btnActiveCorzinaClick, &TForm1::SSCorzina, "Открытие порта"},
        {"btnDisActiveCorzina", &TForm1::btnDisActiveCorzinaClick, &TForm1::SSCorzina, "Закрытие порта"},
        {"btnActiveBKT", &TForm1::btnActiveBKTClick, &TForm1::SSBKT, "Открытие порта"},
        {"btnActiveWDT", &TForm1::btnActiveWDTClick, &TForm1::SSWDT, "Открытие порта"},
        {"btnActiveVSE", &TForm1::btnActiveVSEClick, &TForm1::SSVSE, "Открытие порта"},
    };
    for (const PortButton& pb : portButtons) {
        auto* b = findChild<QPushButton*>(QLatin1String(pb.name));
        if (!b)
            continue;
        // A pointer to member, resolved on each click: the record names the port the form holds at
        // that moment.
        SerialPort* TForm1::*port = pb.port;
        Guard g;
        g.action = QString::fromUtf8(pb.action);
        g.object = [this, port] { return portName(this->*port); };
        // Tells the port's state after the click, not the button's intent: an opening that failed
        // is recorded as "порт закрыт".
        g.result = [this, port] { return (this->*port)->Active() ? QStringLiteral("порт открыт") : QStringLiteral("порт закрыт"); };
        g.errorsDecide = false;
        guard(b, pb.handler, g);
    }

    // the server exchange: downloads that replace a local file ask first
    struct Transfer {
        const char* name;
        void (TForm1::*handler)();
        const char* action;
        std::function<QString()> target; // the local file a download replaces
    };
    // Joined to the file names without a separator, so programDirectory() has to end with one.
    const QString dir = settings_.programDirectory();
    // An entry with a target is a download that replaces that file; an empty target means no
    // question. The new version goes beside the running program with "-n" added, so "panel" is
    // fetched as "panel-n" and the running file is not overwritten.
    const Transfer transfers[] = {
        {"btnGetDBFromServer", &TForm1::btnGetDBFromServerClick, "Скачивание базы", [dir] { return dir + QStringLiteral("niz.zip"); }},
        {"btnGetImageFromServer", &TForm1::btnGetImageFromServerClick, "Скачивание схемы", [dir] { return dir + QStringLiteral("pic.jpg"); }},
        {"btnGetVNC", &TForm1::btnGetVNCClick, "Скачивание VNC", [dir] { return dir + QStringLiteral("vnc.deb"); }},
        {"btnUpdFromEthernet", &TForm1::btnUpdFromEthernetClick, "Скачивание новой версии",
         [dir] { return dir + QFileInfo(QCoreApplication::applicationFilePath()).fileName() + QStringLiteral("-n"); }},
        {"btnGetSettingsFromServer", &TForm1::btnGetSettingsFromServerClick, "Получение команд", {}},
        {"btnUploadPic", &TForm1::btnUploadPicClick, "Отправка схемы на сервер", {}},
        {"btnUploadDb", &TForm1::btnUploadDbClick, "Отправка БД на сервер", {}},
        {"btnSayParams", &TForm1::btnSayParamsClick, "Передача показаний", {}},
        {"btnCreateMaster", &TForm1::btnCreateMasterClick, "Мастер таблица", {}},
    };
    for (const Transfer& t : transfers) {
        auto* b = findChild<QPushButton*>(QLatin1String(t.name));
        if (!b)
            continue;
        Guard g;
        g.action = QString::fromUtf8(t.action);
        // Set for all entries; a handler that hands over no transfer is still recorded, straight
        // after it returns.
        g.transfer = true;
        const QString host = settings_.serverHost;
        if (t.target) {
            const auto target = t.target;
            g.object = [host, target] { return host + QStringLiteral(" → ") + target(); };
            // The file is checked on each click. If it does not exist yet, the empty text means no
            // question and the download starts at once.
            g.question = [target] {
                const QString path = target();
                if (!QFileInfo::exists(path))
                    return QString();
                return QStringLiteral("Файл %1 (%2) будет заменён файлом с сервера. Скачать?").arg(QFileInfo(path).fileName(), fileState(path));
            };
            // Called once the transfer has ended without a failure, so the size and time are those
            // of the file after the download.
            g.result = [target] { return QStringLiteral("выполнено: ") + fileState(target()); };
        } else {
            g.object = [host] { return host; };
        }
        guard(b, t.handler, g);
    }

    // Finger-sized technician screens; the event log wraps instead of scrolling sideways; the console sends on Enter.
    touch::enlarge(pnlAdmin);
    SynEdit1->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    connect(edtSerialComand, &QLineEdit::returnPressed, this, [this] { runGuarded([this] { btnSerialSendClick(); }); });

    // the start of the panel, with where its settings came from (never their secrets)
    const QString source = settings_.sourcePath.isEmpty() ? QStringLiteral("(без файла)") : settings_.sourcePath;
    // The level is given as None because this is the program's own action, whoever logs in later.
    // An invalid modification time means there was no settings file and the defaults are in use.
    audit->record(audit::Level::None, QStringLiteral("Запуск панели"), source, QString(),
                  settings_.sourceModified.isValid()
                      ? QStringLiteral("файл изменён %1").arg(settings_.sourceModified.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss")))
                      : QStringLiteral("файла нет, значения по умолчанию"),
                  QStringLiteral("настройки прочитаны"));
}
