#pragma once

#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>

#include <functional>

#include "alarms/alarm_board_rules.h"
#include "alarms/alarm_flood_rules.h"
#include "alarms/alarm_store.h"
#include "common/clock.h"

class QBoxLayout;
class QTableView;
class QTimer;
class AlarmBanner;
class AlarmHorn;
class AlarmJournalTools;
class AlarmJournalView;
class AlarmListScreen;
class AlarmMarks;
class AlarmSettingsPage;
class DbConnection;
class DbQueryModel;

// Alarm management over the flags of the alarm pass: states per channel and condition kept in the
// panel's own table, the banner, the scheme marks, the alarm list with acknowledge and shelving,
// the horn, flood control and the journal view's tools.
class AlarmBoard : public QObject {
    Q_OBJECT
public:
    // What the board needs of the panel; it reaches nothing else.
    struct Host {
        const DbConnection* db = nullptr;
        PanelClock clock;        // what is shown and stored
        SteadyClock steadyClock; // how long a shelving and an on-delay last
        QWidget* scheme = nullptr;   // the main screen the marks and the list lie over
        QBoxLayout* bar = nullptr;   // the button bar; the banner takes its free space
        // The live element (value label, indicator, gauge) of a channel, or none.
        std::function<QWidget*(qint64 autoinc)> element;
        // The rack is not delivering: its line is closed or it is only being listened to.
        std::function<bool()> rackFrozen;
        // Slots the rack fills (its configured modules).
        std::function<QSet<qint64>()> rackSlots;
        // The devices' lines as they stand.
        std::function<devicelink::Links()> links;
        // Ask for a code on the keypad; `then` runs with the level of an accepted code.
        std::function<void(bool adminOnly, std::function<void(const alarmtext::Who&)> then)> askCode;
        std::function<void()> showMainScreen;
        // The journal view on the administration screen.
        QWidget* journalPage = nullptr;
        QTableView* journalGrid = nullptr;
        DbQueryModel* journalModel = nullptr;
        std::function<void()> refreshJournal;
        std::function<void(const QString& text)> logError;
        std::function<void(const QString& text)> logInfo;
        // The grid's refused edits, and its delete question (Yes = true).
        std::function<void(const QString& text)> showError;
        std::function<bool(const QString& text)> ask;
        QString exportDir;
        // Horn: sound through the sound device, and a pin for an external buzzer (-1: none).
        bool hornSound = true;
        int hornPin = -1;
        QString gpioRoot;
        // The audit trail: one call per journal record of an operator's action (empty: none kept).
        std::function<void(const alarmtext::Who& who, const QString& action, const QString& record, const QString& result)> audit;
    };

    explicit AlarmBoard(Host host, QObject* parent = nullptr);
    ~AlarmBoard() override;

    // ---- hook points of the panel
    // After the start-up sequence and after a reconnect: read settings, stored states, and store what waited.
    void connected();
    // Until the stored states are read no pass moves an alarm (it would overwrite what was shelved or taken
    // out of service); the read is tried again at each tick and reconnect.
    // Flood control on the writes the pass is about to make for one row.
    QList<alarmrules::FlagWrite> filterWrites(qint64 autoinc, const alarmrules::RowState& row,
                                              const QList<alarmrules::FlagWrite>& writes);
    // After a pass, with the rows it evaluated: the one place a pass's state updates are made.
    void applyPass(const QList<alarmboard::Reading>& readings);
    // The pass wrote journal records.
    void journalWritten();
    // Every 5 seconds: shelving that ran out, the age of values, and storing what waited.
    void tick();
    // A device's line was lost or came back: its alarm, its channels' suppression and their grey values at once.
    void linksChanged();

    // ---- operator actions, once a code was accepted (each the one place for its audit later)
    // The rises that were shown: one that has risen again since stays unacknowledged.
    alarmboard::ActionResult acknowledge(const QList<alarmboard::Instance>& shown, const alarmtext::Who& who);
    alarmboard::ActionResult shelve(const QList<alarmboard::Key>& keys, int minutes, const QString& reason,
                                    const alarmtext::Who& who);
    alarmboard::ActionResult unshelve(const QList<alarmboard::Key>& keys, const alarmtext::Who& who);
    alarmboard::ActionResult removeFromService(qint64 autoinc, const QString& reason, const alarmtext::Who& who);
    alarmboard::ActionResult returnToService(qint64 autoinc, const alarmtext::Who& who);
    void silence();

    void showList();
    void hideList();
    // The operators' journal, from the list: read-only, no code.
    void showJournal();

    // ---- what others read (the health strip, tests)
    const alarmboard::Ledger& ledger() const { return ledger_; }
    alarmboard::Counts counts() const { return counts_; }
    bool hornOn() const;
    bool isLoaded() const { return loaded_; }
    AlarmBanner* banner() const { return banner_; }
    AlarmListScreen* list() const { return list_; }
    AlarmJournalView* journalView() const { return journalView_; }
    AlarmMarks* marks() const { return marks_; }
    AlarmHorn* horn() const { return horn_; }
    AlarmJournalTools* journalTools() const { return journal_; }
    AlarmSettingsPage* settingsPage() const { return settings_; }
    // One blink of everything that flashes (the flash timer calls it twice a second).
    void flashTick();

signals:
    void countsChanged(const alarmboard::Counts& counts);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QDateTime now() const;
    qint64 steadyMs() const;
    void loadSettings();
    // Reads the stored states once; an error is logged once until a read succeeds.
    void loadStates(const QSqlDatabase& db);
    // Takes an action's result: store, journal, show.
    alarmboard::ActionResult take(alarmboard::ActionResult r);
    alarmboard::ActionResult audited(const QString& action, alarmboard::ActionResult r, const alarmtext::Who& who);
    void store(const QList<alarmboard::Change>& changes);
    void flush();
    void refresh();
    void refreshMarks();
    void updateLinks();
    // The list's buttons: check the choice, ask for the code, act.
    void onAcknowledge(bool all);
    void onShelve(int minutes);
    void onUnshelve();
    void onRemove();
    void onReturn();
    // Asks whether to act on the rows it names; a No drops the picks.
    bool confirm(const QString& action, const QList<alarmboard::ListRow>& rows);

    Host host_;
    alarmboard::Ledger ledger_;
    AlarmStore store_;
    QHash<qint64, alarmflood::Settings> flood_;
    QHash<qint64, alarmflood::Pending> pending_;
    alarmboard::Counts counts_;
    bool loaded_ = false;
    QString loadError_; // why the stored states are not read yet (shown on the banner)
    bool loadFailing_ = false; // a read failed: logged once until one succeeds
    bool storeFailing_ = false;
    bool flashLit_ = true;
    bool listDirty_ = true;
    bool journalDirty_ = false;

    AlarmBanner* banner_ = nullptr;
    AlarmListScreen* list_ = nullptr;
    AlarmJournalView* journalView_ = nullptr;
    AlarmMarks* marks_ = nullptr;
    AlarmHorn* horn_ = nullptr;
    AlarmJournalTools* journal_ = nullptr;
    AlarmSettingsPage* settings_ = nullptr;
    QTimer* flash_ = nullptr;
};
