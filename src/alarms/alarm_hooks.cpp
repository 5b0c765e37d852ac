/*
 * Connects the alarm board to the main window by filling a host structure with pointers, settings
 * and callbacks, then building the board from it. The callbacks look at the window's state each
 * time they are called, while the plain pointers and settings are taken once, here. The journal
 * grid must therefore exist before this runs, and buildJournal creates it. Afterwards the timer
 * that updates the scheme also drives the board, one tick per timeout.
 */
#include "app/form1.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QTabWidget>
#include <QTimer>

#include "access/access_guard.h"
#include "alarms/alarm_board.h"
#include "alarms/alarm_settings_page.h"
#include "audit/audit_log.h"
#include "devices/serial_port.h"
#include "health/health_monitor.h"
#include "scheme/elements.h"

// The window's side of alarm management: what the board may use of the panel, handed over once.
void TForm1::buildAlarmBoard()
{
    AlarmBoard::Host h;
    h.db = ZConNiz.get();
    h.clock = [this] { return clockNow(panelClock); };
    h.steadyClock = [this] { return steadyNow(steadyClock); };
    h.scheme = pnlGeneral;
    h.bar = qobject_cast<QBoxLayout*>(Panel1->layout());
    h.element = [this](qint64 autoinc) -> QWidget* {
        if (!schemeElements)
            return nullptr;
        // An element's name is "l" followed by the autoinc, so 12 looks up "l12".
        QWidget* w = schemeElements->find(QStringLiteral("l") + QString::number(autoinc));
        switch (elementKindOf(w)) {
        case scheme::ElementKind::Label:
        case scheme::ElementKind::Shape:
        case scheme::ElementKind::Gauge: return w;
        default: return nullptr; // setpoint elements show no live value
        }
    };
    // A missing or closed port counts as frozen too, not just the ticked box.
    h.rackFrozen = [this] { return cbCorzinaLisenerAll->isChecked() || !SSCorzina || !SSCorzina->Active(); };
    h.rackSlots = [this] {
        QSet<qint64> nums;
        if (!ZTcorzina->isOpen())
            return nums;
        const PanelTableModel* m = ZTcorzina->model();
        const int num = m->record().indexOf(QStringLiteral("num"));
        const int dev = m->record().indexOf(QStringLiteral("dev"));
        for (int row = 0; num >= 0 && row < m->rowCount(); ++row) {
            const QSqlRecord r = m->record(row);
            // A slot counts when its dev is not blank; if the table has no dev column, each row
            // counts.
            if (dev < 0 || !r.value(dev).toString().trimmed().isEmpty())
                nums.insert(r.value(num).toLongLong());
        }
        return nums;
    };
    h.links = [this] { return health ? health->links() : devicelink::Links{}; };
    h.askCode = [this](bool adminOnly, std::function<void(const alarmtext::Who&)> then) {
        askCodeFor(adminOnly, [this, then = std::move(then)](bool admin) {
            // The actor is read when the answer arrives, not when the code is asked for; without
            // an access object the name is empty.
            then({admin ? alarmtext::Level::Administrator : alarmtext::Level::Operator, access ? access->actor() : QString()});
        });
    };
    h.showMainScreen = [this] { btnShowGeneralClick(); };
    h.journalPage = tsAlarm;
    h.journalGrid = rxdbgAlarm;
    h.journalModel = ZQAlarm;
    h.refreshJournal = [this] { tAlarmTimer(); };
    h.logError = [this](const QString& text) { toLog(text, true, true); };
    h.logInfo = [this](const QString& text) { toLog(text, false, true); };
    h.showError = [this](const QString& text) { showError(text); };
    h.ask = [this](const QString& text) { return askYesNo(text); };
    h.exportDir = settings_.exportDirectory();
    h.hornSound = settings_.hornSound;
    h.hornPin = settings_.hornPin;
    h.gpioRoot = settings_.gpioRoot;
    h.audit = [this](const alarmtext::Who& who, const QString& action, const QString& record, const QString& result) {
        if (audit)
            audit->record(who.level == alarmtext::Level::Administrator ? audit::Level::Administrator : audit::Level::Operator,
                          who.name, action, record, QString(), QString(), result);
    };
    // The host is moved from, so h must not be used below; the window owns the board as its Qt
    // parent.
    alarmBoard = new AlarmBoard(std::move(h), this);
    if (health)
        connect(health, &HealthMonitor::linksChanged, alarmBoard, &AlarmBoard::linksChanged);
    pcTables->insertTab(pcTables->indexOf(tsAlarm) + 1, alarmBoard->settingsPage(), QStringLiteral("Настройки аварий"));
    // after the scheme refresh and the pass of the same tick
    connect(tUpdMnemo, &QTimer::timeout, alarmBoard, [this] {
        // Qt does not support exceptions leaving a slot, so a failed tick is logged and the next
        // timeout tries again.
        try {
            alarmBoard->tick();
        } catch (const std::exception& e) {
            toLog(QString::fromUtf8(e.what()), true, true);
        }
    });
}
