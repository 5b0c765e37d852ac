/*
 * Connects the alarm ledger with the database, the widgets and the horn. Readings, link states and
 * operator actions go into ledger_; the changes and records it returns are queued in store_,
 * flushed when a connection exists, and the banner, list, marks and horn are then redrawn from the
 * ledger. Timed events and actions pass through take(), readings through applyPass(). Passes, link
 * changes and ticks wait for loaded_, which loadStates() sets after reading the stored states. The
 * list's buttons check the selection, ask for confirmation and a code, and run the action in the
 * code's callback.
 */
#include "alarms/alarm_board.h"

#include <QBoxLayout>
#include <QEvent>
#include <QPushButton>
#include <QTimer>

#include "alarms/alarm_banner.h"
#include "alarms/alarm_horn.h"
#include "alarms/alarm_journal_tools.h"
#include "alarms/alarm_journal_view.h"
#include "alarms/alarm_list.h"
#include "alarms/alarm_marks.h"
#include "alarms/alarm_settings_page.h"
#include "common/number_text.h"
#include "db/db.h"

using alarmboard::ActionResult;
using alarmboard::Key;
using alarmboard::ListRow;
using alarmstate::State;
using alarmtext::Level;

namespace {
// Length of one phase: a full cycle of lit and unlit takes 1000 ms.
constexpr int kFlashMs = 500;

// Calls back when the watched page is shown.
class ShowWatch : public QObject {
public:
    // The parent should be the object that the callback uses: the filter then dies with it, and Qt
    // drops a destroyed filter from the watched widget.
    ShowWatch(QObject* parent, std::function<void()> onShow) : QObject(parent), onShow_(std::move(onShow)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        // The callback runs before the page handles its own show event; the event is then passed
        // on, not consumed.
        if (e->type() == QEvent::Show)
            onShow_();
        return QObject::eventFilter(watched, e);
    }

private:
    std::function<void()> onShow_;
};

// The banner's two lines: what and where; then value, limit and time.
QPair<QString, QString> bannerText(const alarmboard::Ledger& l, const Key& k)
{
    // A key the ledger no longer holds gives two empty texts.
    const alarmboard::Entry* e = l.entry(k);
    if (!e)
        return {};
    const QString title = l.channelName(k.autoinc) + QStringLiteral(": ") + alarmtext::conditionText(k.cond);
    // A value text 85.2, a limit text 80 and a rise at 12:30:05 give "85.2 (80) · 12:30:05"; an
    // absent part leaves no stray separator.
    QStringList detail;
    const std::optional<double> v = l.valueOf(*e);
    const QString limit = l.limitOf(*e);
    QString value;
    // A stale alarm is about a reading's age, so the old number is not shown as if it were
    // current.
    if (v && k.cond != alarmrules::Condition::Stale)
        value = numtext::oneDecimal(*v);
    if (!limit.isEmpty())
        value += (value.isEmpty() ? QString() : QStringLiteral(" ")) + QLatin1Char('(') + limit + QLatin1Char(')');
    if (!value.isEmpty())
        detail << value;
    if (e->raisedAt.isValid())
        detail << e->raisedAt.toString(QStringLiteral("hh:mm:ss"));
    // Marks an alarm whose condition has ended but which still waits for acknowledgement.
    if (e->alarm.state == State::ReturnedUnacked)
        detail << QStringLiteral("ушла");
    return {title, detail.join(QStringLiteral(" · "))};
}
} // namespace

AlarmBoard::AlarmBoard(Host host, QObject* parent) : QObject(parent), host_(std::move(host))
{
    banner_ = new AlarmBanner;
    if (host_.bar) {
        // the free part of the button bar: after the screen buttons, before the closing stretch
        const int stretchAt = host_.bar->count() - 1;
        // With 6 items in the bar stretchAt is 5 and the banner goes in front of the last one; an
        // empty bar gives -1, which is raised to 0.
        host_.bar->insertWidget(qMax(0, stretchAt), banner_, 1);
    }
    connect(banner_, &AlarmBanner::listClicked, this, &AlarmBoard::showList);
    connect(banner_, &AlarmBanner::silenceClicked, this, &AlarmBoard::silence);

    if (host_.scheme) {
        marks_ = new AlarmMarks(host_.scheme, host_.element);
        // the list and the journal lie over the scheme, under every other screen, the bar and the keypad
        journalView_ = new AlarmJournalView(host_.scheme->parentWidget());
        journalView_->setGeometry(host_.scheme->geometry());
        journalView_->hide();
        journalView_->lower();
        list_ = new AlarmListScreen(host_.scheme->parentWidget());
        list_->setGeometry(host_.scheme->geometry());
        list_->hide();
        list_->lower();
        // The order of the lower() calls sets the stacking: each sends its widget to the very
        // bottom, so the scheme ends lowest, the list above it and the journal view above the
        // list.
        host_.scheme->lower();
        // The list and journal view are siblings of the scheme, not its children, so they learn of
        // its moves and resizes through eventFilter().
        host_.scheme->installEventFilter(this);
    } else {
        list_ = new AlarmListScreen;
        journalView_ = new AlarmJournalView;
    }
    connect(list_, &AlarmListScreen::journalRequested, this, &AlarmBoard::showJournal);
    connect(journalView_, &AlarmJournalView::refreshRequested, this, &AlarmBoard::showJournal);
    connect(journalView_, &AlarmJournalView::closeRequested, this, &AlarmBoard::showList);
    connect(list_, &AlarmListScreen::acknowledgeRequested, this, &AlarmBoard::onAcknowledge);
    connect(list_, &AlarmListScreen::shelveRequested, this, &AlarmBoard::onShelve);
    connect(list_, &AlarmListScreen::unshelveRequested, this, &AlarmBoard::onUnshelve);
    connect(list_, &AlarmListScreen::removeRequested, this, &AlarmBoard::onRemove);
    connect(list_, &AlarmListScreen::returnRequested, this, &AlarmBoard::onReturn);
    connect(list_, &AlarmListScreen::closeRequested, this, &AlarmBoard::hideList);

    horn_ = new AlarmHorn({host_.hornSound, host_.hornPin, host_.gpioRoot}, this);

    if (host_.journalPage && host_.journalModel) {
        journal_ = new AlarmJournalTools(host_.journalGrid, host_.journalModel, host_.refreshJournal, host_.exportDir,
                                         host_.clock, host_.journalPage);
        if (auto* page = qobject_cast<QBoxLayout*>(host_.journalPage->layout()))
            page->insertWidget(0, journal_);
        // records that came while the page was hidden show as soon as it is shown
        host_.journalPage->installEventFilter(new ShowWatch(this, [this] {
            if (journalDirty_ && host_.refreshJournal) {
                journalDirty_ = false;
                host_.refreshJournal();
            }
        }));
    }
    if (host_.db) {
        settings_ = new AlarmSettingsPage(*host_.db, host_.showError, host_.ask);
        connect(settings_, &AlarmSettingsPage::posted, this, [this] {
            // ledger_ and flood_ work from copies of the settings; they are read again first so
            // that the refresh already uses the new priorities.
            loadSettings();
            refresh();
        });
    }

    flash_ = new QTimer(this);
    flash_->setInterval(kFlashMs);
    connect(flash_, &QTimer::timeout, this, &AlarmBoard::flashTick);
    // Must stay last: refresh() uses the banner, list, horn and flash timer without checking that
    // they exist.
    refresh();
}

AlarmBoard::~AlarmBoard()
{
    // Without a scheme the view was created without a parent, so it is deleted here. The view is
    // read for this test, so a parent that owns it has to outlive the board.
    if (!journalView_->parent())
        delete journalView_;
    delete settings_; // its table holds a handle of the connection, which goes soon after
}

QDateTime AlarmBoard::now() const
{
    return clockNow(host_.clock);
}

qint64 AlarmBoard::steadyMs() const
{
    return steadyNow(host_.steadyClock);
}

bool AlarmBoard::eventFilter(QObject* watched, QEvent* e)
{
    if (watched == host_.scheme && (e->type() == QEvent::Resize || e->type() == QEvent::Move)) {
        // Done for hidden views too, so that they open in the right place.
        list_->setGeometry(host_.scheme->geometry());
        journalView_->setGeometry(host_.scheme->geometry());
    }
    return QObject::eventFilter(watched, e);
}

// ---------------------------------------------------------------- hook points

void AlarmBoard::connected()
{
    if (!host_.db || !host_.db->connected())
        return;
    const QSqlDatabase db = host_.db->database();
    // A failure in this block is logged and goes no further: the alarm states are still loaded
    // below, whatever happened to the settings or labels.
    try {
        AlarmStore::addMissingChannels(db);
        loadSettings();
        const AlarmStore::Labels labels = AlarmStore::channelLabels(db);
        if (journal_)
            journal_->setChannels(labels.shown);
        if (settings_)
            settings_->open(labels.byChannel);
    } catch (const std::exception& e) {
        if (host_.logError)
            host_.logError(QStringLiteral("Чтение настроек аварий: ") + QString::fromUtf8(e.what()));
    }
    loadStates(db);
    // a shelving that ran out while the panel was off ends now
    if (loaded_)
        take(ledger_.expireShelves(now(), steadyMs()));
    // Also writes what had to wait in store_ while there was no connection.
    flush();
    refresh();
}

void AlarmBoard::loadStates(const QSqlDatabase& db)
{
    // The states are read once. A later reconnect must not replace the live ledger with older rows
    // from the database.
    if (loaded_)
        return;
    // loadFailing_ stays untouched here, so no log line about reading states is written for a mere
    // lack of connection.
    if (!db.isOpen()) {
        // the outage has its own line; the reconnect reads them
        loadError_ = QStringLiteral("нет соединения с БД");
        return;
    }
    try {
        // The first read brings back what the operator had not finished with before the restart.
        AlarmStore::Loaded stored = AlarmStore::load(db);
        ledger_.load(stored.entries, stored.channels, now(), steadyMs());
        // The entries that loading gave up are queued like any other change, so the next flush
        // brings the database in line.
        store_.queue(stored.dropped);
        loaded_ = true;
        if (loadFailing_ && host_.logInfo)
            host_.logInfo(QStringLiteral("Состояния аварий прочитаны"));
        loadFailing_ = false;
        loadError_.clear();
    } catch (const std::exception& e) {
        loadError_ = QString::fromUtf8(e.what()).trimmed();
        // The text must not be empty: tick() retries, and refresh() shows the warning, only while
        // loadError_ holds something.
        if (loadError_.isEmpty())
            loadError_ = QStringLiteral("ошибка БД");
        // Logged for the first failure of a series; the flag set below keeps the retries silent
        // until a read succeeds.
        if (!loadFailing_ && host_.logError)
            host_.logError(QStringLiteral("Чтение состояний аварий: ") + loadError_ + QStringLiteral("; повтор каждые 5 с"));
        loadFailing_ = true;
    }
}

void AlarmBoard::loadSettings()
{
    if (!host_.db || !host_.db->connected())
        return;
    // Read in full before anything is cleared: if the query throws, the previous priorities and
    // flood settings stay in force.
    const QHash<qint64, AlarmStore::ChannelSettings> all = AlarmStore::loadSettings(host_.db->database());
    QHash<qint64, alarmstate::Priority> priorities;
    flood_.clear();
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        if (it->priority)
            priorities.insert(it.key(), *it->priority);
        // Channels with the filter off get no entry; filterWrites() takes a missing entry to mean
        // that writes pass unchanged.
        if (!it->flood.isOff())
            flood_.insert(it.key(), it->flood);
    }
    ledger_.setPriorities(std::move(priorities));
}

QList<alarmrules::FlagWrite> AlarmBoard::filterWrites(qint64 autoinc, const alarmrules::RowState& row,
                                                      const QList<alarmrules::FlagWrite>& writes)
{
    const auto s = flood_.constFind(autoinc);
    if (s == flood_.cend()) {
        // Forgets the half-finished state of a filter that was switched off, so switching it on
        // later starts afresh.
        pending_.remove(autoinc);
        return writes;
    }
    // pending_[autoinc] creates an empty record the first time a filtered channel comes by.
    return alarmflood::filter(writes, row, *s, pending_[autoinc], steadyMs());
}

void AlarmBoard::applyPass(const QList<alarmboard::Reading>& readings)
{
    // Until the stored states are in, readings are skipped, so that no alarm is judged against a
    // ledger that does not yet know its past.
    if (!loaded_)
        return;
    updateLinks(); // a stale rise of this pass knows whether its line is lost
    // This does not go through take(), which returns early when nothing changed: new readings can
    // alter the displayed values without changing any alarm, so refresh() has to run each time.
    store(ledger_.applyReadings(readings, now()));
    flush();
    refresh();
}

void AlarmBoard::journalWritten()
{
    if (!host_.journalPage)
        return;
    if (!host_.journalPage->isVisible()) {
        journalDirty_ = true; // a hidden view is not re-read at every pass of a flood
        return;
    }
    if (host_.refreshJournal)
        host_.refreshJournal();
}

void AlarmBoard::tick()
{
    // loadError_ is set by a failed loadStates() alone, so this repeats a failed read and leaves
    // the first attempt to connected().
    if (!loaded_ && !loadError_.isEmpty() && host_.db && host_.db->connected()) {
        loadStates(host_.db->database());
        if (loaded_)
            refresh();
    }
    if (loaded_) {
        take(ledger_.expireShelves(now(), steadyMs()));
        updateLinks();
    }
    // This is also the retry for a write that failed earlier.
    flush();
    refreshMarks(); // ages move on even when no pass runs
}

void AlarmBoard::linksChanged()
{
    if (loaded_)
        updateLinks();
    refreshMarks();
}

void AlarmBoard::updateLinks()
{
    // A host that supplies no link states gets no device alarms from here.
    if (!host_.links)
        return;
    const QSet<qint64> rack = host_.rackSlots ? host_.rackSlots() : QSet<qint64>();
    take(ledger_.setLinks(host_.links(), rack, now(), steadyMs()));
}

// ---------------------------------------------------------------- actions

ActionResult AlarmBoard::take(ActionResult r)
{
    // Nothing happened, so the flush and redraw are spared; tick() comes through here regularly
    // with empty results.
    if (r.changes.isEmpty() && r.records.isEmpty())
        return r;
    store(r.changes);
    store_.queue(r.records, now());
    // Flushed before journalWritten(), which may re-read the journal from the database and would
    // otherwise miss the records just queued.
    flush();
    if (!r.records.isEmpty())
        journalWritten();
    refresh();
    return r;
}

// Gets a result that take() has already applied, so the audit tells what was done and not what was
// asked for. Three journal records give three audit lines; an action without records gives one
// line saying that nothing changed.
ActionResult AlarmBoard::audited(const QString& action, ActionResult r, const alarmtext::Who& who)
{
    if (!host_.audit)
        return r;
    if (r.records.isEmpty())
        host_.audit(who, action, QString(), QStringLiteral("без изменений"));
    for (const alarmtext::Record& rec : r.records)
        host_.audit(who, action, rec.text, QStringLiteral("выполнено"));
    return r;
}

ActionResult AlarmBoard::acknowledge(const QList<alarmboard::Instance>& shown, const alarmtext::Who& who)
{
    return audited(QStringLiteral("Квитирование"), take(ledger_.acknowledge(shown, who, now())), who);
}

ActionResult AlarmBoard::shelve(const QList<Key>& keys, int minutes, const QString& reason, const alarmtext::Who& who)
{
    return audited(QStringLiteral("Отложение аварии"),
                   take(ledger_.shelve(keys, minutes, reason, who, now(), steadyMs())), who);
}

ActionResult AlarmBoard::unshelve(const QList<Key>& keys, const alarmtext::Who& who)
{
    return audited(QStringLiteral("Возврат отложенной аварии"), take(ledger_.unshelve(keys, who, now())), who);
}

ActionResult AlarmBoard::removeFromService(qint64 autoinc, const QString& reason, const alarmtext::Who& who)
{
    return audited(QStringLiteral("Вывод из работы"), take(ledger_.removeFromService(autoinc, reason, who, now())), who);
}

ActionResult AlarmBoard::returnToService(qint64 autoinc, const alarmtext::Who& who)
{
    return audited(QStringLiteral("Возврат в работу"), take(ledger_.returnToService(autoinc, who, now())), who);
}

void AlarmBoard::silence()
{
    // Silencing is neither stored nor audited. refresh() then asks the ledger whether the horn
    // still sounds, and sets the horn and the silence button accordingly.
    ledger_.silenceHorn();
    refresh();
}

bool AlarmBoard::hornOn() const
{
    return horn_->isOn();
}

// ---------------------------------------------------------------- storing

void AlarmBoard::store(const QList<alarmboard::Change>& changes)
{
    // a device's alarm lives as long as the panel watches its line: it is not stored
    QList<alarmboard::Change> kept;
    // Device alarms carry a negative autoinc and are left out; keys from 0 up belong to channels
    // and are queued.
    kept.reserve(changes.size());
    for (const alarmboard::Change& c : changes)
        if (c.entry.key.autoinc >= 0)
            kept << c;
    store_.queue(kept);
}

void AlarmBoard::flush()
{
    // Without a connection the queue is simply kept; tick() and connected() come back to it.
    if (!store_.hasPending() || !host_.db || !host_.db->connected())
        return;
    QString error;
    // Success clears the flag, so the next outage gets a log line of its own.
    if (store_.flush(host_.db->database(), &error)) {
        storeFailing_ = false;
        return;
    }
    // one line per outage; everything waits for the next try
    if (!storeFailing_ && host_.logError)
        host_.logError(QStringLiteral("Запись состояний аварий: ") + error);
    storeFailing_ = true;
}

// ---------------------------------------------------------------- showing

void AlarmBoard::refresh()
{
    const alarmboard::Counts c = ledger_.counts();
    // Has to precede the view: v.hornOn below is read back from the horn.
    horn_->setOn(ledger_.hornSounds());

    BannerView v;
    v.active = c.active;
    v.unacked = c.unacked;
    v.shelved = c.shelved;
    v.outOfService = c.outOfService;
    v.hornOn = horn_->isOn();
    // The ledger chooses which alarm the banner shows; a missing key means there is none to show.
    if (const std::optional<Key> k = ledger_.bannerAlarm()) {
        const alarmboard::Entry* e = ledger_.entry(*k);
        v.alarm = true;
        const QPair<QString, QString> text = bannerText(ledger_, *k);
        v.text = text.first;
        v.detail = text.second;
        v.rgb = alarmstate::colorRgb(ledger_.priority(*k), k->cond);
        v.flashing = e && alarmstate::isUnacked(e->alarm.state);
    } else if (!loaded_ && !loadError_.isEmpty()) {
        // "no alarms" would be a lie: nobody knows until the states are read
        v.alarm = true;
        v.text = QStringLiteral("Состояния аварий не прочитаны");
        v.detail = loadError_;
        // No real condition stands behind this warning: the two arguments merely serve to obtain a
        // colour.
        v.rgb = alarmstate::colorRgb(alarmstate::Priority::Medium, alarmrules::Condition::BelowMin);
    }
    banner_->showView(v);

    // A hidden list is not refilled at each refresh; showList() sets the rows when it opens.
    if (list_->isVisible())
        list_->setRows(ledger_.listRows());
    else
        listDirty_ = true;
    list_->setCounts(c);
    refreshMarks();

    // One timer serves the banner and the marks and runs only while one of them flashes.
    const bool flashing = v.flashing || (marks_ && marks_->anyFlashing());
    if (flashing && !flash_->isActive())
        flash_->start();
    else if (!flashing && flash_->isActive()) {
        flash_->stop();
        // The timer may stop in the unlit half of a cycle; without this step the next flashing
        // would begin from that phase.
        flashLit_ = true;
        banner_->setFlashPhase(true);
        if (marks_)
            marks_->setFlashPhase(true);
    }
    // Sent on a real change only. counts_ is updated before the signal, so a slot that leads back
    // into refresh() does not set it off again.
    if (!(c == counts_)) {
        counts_ = c;
        emit countsChanged(c);
    }
}

void AlarmBoard::refreshMarks()
{
    if (!marks_)
        return;
    const QDateTime t = now();
    const bool frozen = host_.rackFrozen && host_.rackFrozen();
    // The rack's slots are handed on only while the rack is frozen; otherwise the set is empty and
    // its channels get no special treatment.
    const QSet<qint64> rack = (frozen && host_.rackSlots) ? host_.rackSlots() : QSet<qint64>();
    QHash<qint64, ElementMark> out;
    const QHash<qint64, alarmboard::Mark> alarms = ledger_.marks();
    for (auto it = alarms.cbegin(); it != alarms.cend(); ++it) {
        ElementMark& m = out[it.key()];
        m.framed = true;
        m.rgb = it->rgb;
        m.flashing = it->flashing;
    }
    const devicelink::Links links = host_.links ? host_.links() : devicelink::Links{};
    const QHash<qint64, QString> stale = ledger_.staleValues(t.toMSecsSinceEpoch(), rack, links);
    for (auto it = stale.cbegin(); it != stale.cend(); ++it) {
        // operator[] finds the mark made for an alarm or creates a new one, so a channel with both
        // an alarm and an old value gets one mark with frame and age.
        ElementMark& m = out[it.key()];
        m.stale = true;
        m.age = it.value();
    }
    // The complete set is built anew each time, so a channel whose alarm and staleness are both
    // gone is simply absent from it.
    marks_->setMarks(std::move(out));
}

void AlarmBoard::flashTick()
{
    // Banner and marks receive the same phase and therefore blink together.
    flashLit_ = !flashLit_;
    banner_->setFlashPhase(flashLit_);
    if (marks_)
        marks_->setFlashPhase(flashLit_);
}

void AlarmBoard::showList()
{
    // The list lies just over the scheme and under the other screens, so the main screen has to
    // come forward first.
    if (host_.showMainScreen)
        host_.showMainScreen();
    if (host_.scheme)
        list_->setGeometry(host_.scheme->geometry());
    list_->setRows(ledger_.listRows());
    listDirty_ = false;
    list_->showStatus({}, false);
    // The journal view is stacked above the list and would cover it.
    journalView_->hide();
    list_->show();
}

void AlarmBoard::hideList()
{
    list_->hide();
    journalView_->hide();
}

void AlarmBoard::showJournal()
{
    // An alarm can belong to a channel or to a device, so the view receives the names of both.
    QStringList known;
    for (auto it = ledger_.channels().cbegin(); it != ledger_.channels().cend(); ++it)
        known << ledger_.channelName(it.key());
    for (int d = 0; d < devicelink::kDeviceCount; ++d)
        known << devicelink::deviceName(devicelink::Device(d));
    if (!host_.db || !host_.db->connected()) {
        // The view opens even when reading fails, so the operator sees the reason and not a button
        // without effect.
        journalView_->showError(QStringLiteral("нет соединения с БД"));
    } else {
        try {
            journalView_->setRecords(AlarmStore::recentJournal(host_.db->database(), AlarmJournalView::kRows), known);
        } catch (const std::exception& e) {
            journalView_->showError(QString::fromUtf8(e.what()));
        }
    }
    if (host_.scheme)
        journalView_->setGeometry(host_.scheme->geometry());
    list_->hide();
    journalView_->show();
}

// ---------------------------------------------------------------- the list's buttons

namespace {
// Keeps the row order and takes the rows whose wholeChannel flag equals the argument: false picks
// single alarms, true picks channels as a whole.
QList<Key> keysOf(const QList<ListRow>& rows, bool wholeChannels)
{
    QList<Key> out;
    for (const ListRow& r : rows)
        if (r.wholeChannel == wholeChannels)
            out << r.key;
    return out;
}

// "Отложить на 1 ч: T1 — выше максимума?": the question names what the action takes.
QString question(const QString& action, const QList<ListRow>& rows)
{
    constexpr int kNamed = 5;
    QStringList named;
    for (const ListRow& r : rows.mid(0, kNamed))
        named << (r.wholeChannel || r.condition.isEmpty() ? r.channel : r.channel + QStringLiteral(" — ") + r.condition);
    QString text = action + QStringLiteral(": ") + named.join(QStringLiteral(", "));
    // Seven rows give five names followed by " и ещё 2"; with five or fewer, each is named.
    if (rows.size() > kNamed)
        text += QStringLiteral(" и ещё %1").arg(rows.size() - kNamed);
    return text + QLatin1Char('?');
}
} // namespace

bool AlarmBoard::confirm(const QString& action, const QList<ListRow>& rows)
{
    // A host without an ask callback counts as a yes.
    if (!host_.ask || host_.ask(question(action, rows)))
        return true;
    // A refusal also drops the selection, so the next action starts with a fresh choice.
    list_->clearSelection();
    list_->showStatus(QStringLiteral("Отменено"), false);
    return false;
}

void AlarmBoard::onAcknowledge(bool all)
{
    // the rises as shown now: one that returns and rises again while the code is typed is not acknowledged unseen
    QList<alarmboard::Instance> shown;
    QList<ListRow> named;
    // For all alarms the model's rows are taken and the selection is ignored.
    const QList<ListRow> rows = all ? list_->model()->rows() : list_->selectedRows();
    for (const ListRow& r : rows)
        if (!r.wholeChannel && alarmstate::isUnacked(r.state)) {
            // The key is stored together with the rise on display, which lets the ledger tell this
            // rise from a later one of the same alarm.
            shown << alarmboard::Instance{r.key, r.rise};
            named << r;
        }
    if (shown.isEmpty()) {
        list_->showStatus(all ? QStringLiteral("Нет неквитированных аварий")
                              : QStringLiteral("Выберите неквитированную аварию в списке"),
                          true);
        return;
    }
    // The question concerns a selection; acknowledging everything goes straight to the code.
    if (!all && !confirm(QStringLiteral("Квитировать"), named))
        return;
    // The host must supply askCode, which is called without a test for empty, unlike ask. The
    // rises are captured by value because the callback may run after this method has returned.
    host_.askCode(false, [this, shown](const alarmtext::Who& who) {
        const ActionResult r = acknowledge(shown, who);
        list_->clearSelection();
        QString status = QStringLiteral("Квитировано: %1 (%2)").arg(r.applied).arg(alarmtext::whoText(who));
        // With 2 applied and 1 risen again the status ends in "; поднялись снова, не квитированы:
        // 1" and is shown with the flag that refusals use.
        if (r.risenAgain > 0)
            status += QStringLiteral("; поднялись снова, не квитированы: %1").arg(r.risenAgain);
        list_->showStatus(status, r.risenAgain > 0);
    });
}

void AlarmBoard::onShelve(int minutes)
{
    QList<ListRow> picked = list_->selectedRows();
    // Whole-channel rows are taken out of picked itself, so the question names exactly the alarms
    // that will be shelved.
    picked.removeIf([](const ListRow& r) { return r.wholeChannel; });
    const QList<Key> keys = keysOf(picked, false);
    if (keys.isEmpty()) {
        list_->showStatus(QStringLiteral("Выберите аварию в списке"), true);
        return;
    }
    // Read before the question and captured by value: text changed in the field while the code is
    // typed does not alter this action.
    const QString reason = list_->reason();
    if (reason.isEmpty()) {
        list_->showStatus(QStringLiteral("Укажите причину отложения"), true);
        return;
    }
    if (!confirm(QStringLiteral("Отложить на ") + alarmtext::durationText(minutes), picked))
        return;
    host_.askCode(false, [this, keys, minutes, reason](const alarmtext::Who& who) {
        const ActionResult r = shelve(keys, minutes, reason, who);
        list_->clearSelection();
        list_->showStatus(QStringLiteral("Отложено: %1 на %2 (%3)")
                              .arg(r.applied)
                              .arg(alarmtext::durationText(minutes), alarmtext::whoText(who)),
                          false);
    });
}

void AlarmBoard::onUnshelve()
{
    QList<Key> keys;
    QList<ListRow> named;
    // Other rows in a mixed selection are passed over; the action is refused only when none of
    // them is shelved.
    for (const ListRow& r : list_->selectedRows())
        if (r.state == State::Shelved) {
            keys << r.key;
            named << r;
        }
    if (keys.isEmpty()) {
        list_->showStatus(QStringLiteral("Выберите отложенную аварию в списке"), true);
        return;
    }
    if (!confirm(QStringLiteral("Снять отложение"), named))
        return;
    host_.askCode(false, [this, keys](const alarmtext::Who& who) {
        const ActionResult r = unshelve(keys, who);
        list_->clearSelection();
        list_->showStatus(QStringLiteral("Снято отложение: %1 (%2)").arg(r.applied).arg(alarmtext::whoText(who)), false);
    });
}

void AlarmBoard::onRemove()
{
    const QList<ListRow> rows = list_->selectedRows();
    // The size is tested first because first() must not be called on an empty list. A negative
    // autoinc is a device, which is no channel to take out of service.
    if (rows.size() != 1 || rows.first().wholeChannel || rows.first().key.autoinc < 0) {
        list_->showStatus(QStringLiteral("Выберите одну аварию канала, который выводится из работы"), true);
        return;
    }
    const QString reason = list_->reason();
    if (reason.isEmpty()) {
        list_->showStatus(QStringLiteral("Укажите причину вывода из работы"), true);
        return;
    }
    // The number is taken now, since the list may be refilled while the code is being typed.
    const qint64 autoinc = rows.first().key.autoinc;
    if (!confirm(QStringLiteral("Вывести из работы"), {rows.first()}))
        return;
    // taking a channel's protection away is a maintenance decision: the administrator's code
    host_.askCode(true, [this, autoinc, reason](const alarmtext::Who& who) {
        removeFromService(autoinc, reason, who);
        list_->clearSelection();
        list_->showStatus(QStringLiteral("Канал «%1» выведен из работы").arg(ledger_.channelName(autoinc)), false);
    });
}

void AlarmBoard::onReturn()
{
    const QList<ListRow> rows = list_->selectedRows();
    // The counterpart of onRemove(): it accepts just the whole-channel row that onRemove() turns
    // away.
    if (rows.size() != 1 || !rows.first().wholeChannel) {
        list_->showStatus(QStringLiteral("Выберите один выведенный из работы канал"), true);
        return;
    }
    const qint64 autoinc = rows.first().key.autoinc;
    if (!confirm(QStringLiteral("Вернуть в работу"), {rows.first()}))
        return;
    // Asks for the same kind of code as taking the channel out of service does.
    host_.askCode(true, [this, autoinc](const alarmtext::Who& who) {
        returnToService(autoinc, who);
        list_->clearSelection();
        list_->showStatus(QStringLiteral("Канал «%1» возвращён в работу").arg(ledger_.channelName(autoinc)), false);
    });
}
