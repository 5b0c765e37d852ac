#include "alarms/alarm_board.h"

#include <QBoxLayout>
#include <QEvent>
#include <QPushButton>
#include <QSqlQuery>
#include <QTimer>

#include "alarms/alarm_banner.h"
#include "alarms/alarm_horn.h"
#include "alarms/alarm_journal_tools.h"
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
constexpr int kFlashMs = 500;

// Calls back when the watched page is shown.
class ShowWatch : public QObject {
public:
    ShowWatch(QObject* parent, std::function<void()> onShow) : QObject(parent), onShow_(std::move(onShow)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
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
    const alarmboard::Entry* e = l.entry(k);
    if (!e)
        return {};
    const QString title = l.channelName(k.autoinc) + QStringLiteral(": ") + alarmtext::conditionText(k.cond);
    QStringList detail;
    const std::optional<double> v = l.valueOf(*e);
    const QString limit = l.limitOf(*e);
    QString value;
    if (v && k.cond != alarmrules::Condition::Stale)
        value = numtext::oneDecimal(*v);
    if (!limit.isEmpty())
        value += (value.isEmpty() ? QString() : QStringLiteral(" ")) + QLatin1Char('(') + limit + QLatin1Char(')');
    if (!value.isEmpty())
        detail << value;
    if (e->raisedAt.isValid())
        detail << e->raisedAt.toString(QStringLiteral("hh:mm:ss"));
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
        host_.bar->insertWidget(qMax(0, stretchAt), banner_, 1);
    }
    connect(banner_, &AlarmBanner::listClicked, this, &AlarmBoard::showList);
    connect(banner_, &AlarmBanner::silenceClicked, this, &AlarmBoard::silence);

    if (host_.scheme) {
        marks_ = new AlarmMarks(host_.scheme, host_.element);
        // the list lies over the scheme, under every other screen, the bar and the keypad
        list_ = new AlarmListScreen(host_.scheme->parentWidget());
        list_->setGeometry(host_.scheme->geometry());
        list_->hide();
        list_->lower();
        host_.scheme->lower();
        host_.scheme->installEventFilter(this);
    } else {
        list_ = new AlarmListScreen;
    }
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
            loadSettings();
            refresh();
        });
    }

    flash_ = new QTimer(this);
    flash_->setInterval(kFlashMs);
    connect(flash_, &QTimer::timeout, this, &AlarmBoard::flashTick);
    refresh();
}

AlarmBoard::~AlarmBoard()
{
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
    if (watched == host_.scheme && (e->type() == QEvent::Resize || e->type() == QEvent::Move))
        list_->setGeometry(host_.scheme->geometry());
    return QObject::eventFilter(watched, e);
}

// ---------------------------------------------------------------- hook points

void AlarmBoard::connected()
{
    if (!host_.db || !host_.db->connected())
        return;
    const QSqlDatabase db = host_.db->database();
    try {
        AlarmStore::addMissingChannels(db);
        loadSettings();
        QHash<qint64, QString> names;
        QStringList shownNames;
        QSqlQuery q(db);
        q.setForwardOnly(true);
        if (q.exec(QStringLiteral("SELECT autoinc, name, slot, number, vivod FROM main ORDER BY slot, number"))) {
            while (q.next()) {
                const QString label = alarmtext::channelLabel(q.value(1).toString(), q.value(2).toLongLong(),
                                                              q.value(3).toLongLong());
                names.insert(q.value(0).toLongLong(), label);
                if (q.value(4).toInt() == 1 && !shownNames.contains(label))
                    shownNames << label;
            }
        } else {
            DbConnection::report(db, q.lastError());
        }
        if (journal_)
            journal_->setChannels(shownNames);
        if (settings_)
            settings_->open(names);
    } catch (const std::exception& e) {
        if (host_.logError)
            host_.logError(QStringLiteral("Чтение настроек аварий: ") + QString::fromUtf8(e.what()));
    }
    loadStates(db);
    // a shelving that ran out while the panel was off ends now
    if (loaded_)
        take(ledger_.expireShelves(now(), steadyMs()));
    flush();
    refresh();
}

void AlarmBoard::loadStates(const QSqlDatabase& db)
{
    if (loaded_)
        return;
    if (!db.isOpen()) {
        // the outage has its own line; the reconnect reads them
        loadError_ = QStringLiteral("нет соединения с БД");
        return;
    }
    try {
        // The first read brings back what the operator had not finished with before the restart.
        AlarmStore::Loaded stored = AlarmStore::load(db);
        ledger_.load(stored.entries, stored.channels, now(), steadyMs());
        store_.queue(stored.dropped);
        loaded_ = true;
        if (loadFailing_ && host_.logInfo)
            host_.logInfo(QStringLiteral("Состояния аварий прочитаны"));
        loadFailing_ = false;
        loadError_.clear();
    } catch (const std::exception& e) {
        loadError_ = QString::fromUtf8(e.what()).trimmed();
        if (loadError_.isEmpty())
            loadError_ = QStringLiteral("ошибка БД");
        if (!loadFailing_ && host_.logError)
            host_.logError(QStringLiteral("Чтение состояний аварий: ") + loadError_ + QStringLiteral("; повтор каждые 5 с"));
        loadFailing_ = true;
    }
}

void AlarmBoard::loadSettings()
{
    if (!host_.db || !host_.db->connected())
        return;
    const QHash<qint64, AlarmStore::ChannelSettings> all = AlarmStore::loadSettings(host_.db->database());
    QHash<qint64, alarmstate::Priority> priorities;
    flood_.clear();
    for (auto it = all.cbegin(); it != all.cend(); ++it) {
        if (it->priority)
            priorities.insert(it.key(), *it->priority);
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
        pending_.remove(autoinc);
        return writes;
    }
    return alarmflood::filter(writes, row, *s, pending_[autoinc], steadyMs());
}

void AlarmBoard::applyPass(const QList<alarmboard::Reading>& readings)
{
    if (!loaded_)
        return;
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
    if (!loaded_ && !loadError_.isEmpty() && host_.db && host_.db->connected()) {
        loadStates(host_.db->database());
        if (loaded_)
            refresh();
    }
    if (loaded_)
        take(ledger_.expireShelves(now(), steadyMs()));
    flush();
    refreshMarks(); // ages move on even when no pass runs
}

// ---------------------------------------------------------------- actions

ActionResult AlarmBoard::take(ActionResult r)
{
    if (r.changes.isEmpty() && r.records.isEmpty())
        return r;
    store(r.changes);
    store_.queue(r.records, now());
    flush();
    if (!r.records.isEmpty())
        journalWritten();
    refresh();
    return r;
}

ActionResult AlarmBoard::audited(const QString& action, ActionResult r, Level who)
{
    if (!host_.audit)
        return r;
    if (r.records.isEmpty())
        host_.audit(who, action, QString(), QStringLiteral("без изменений"));
    for (const alarmtext::Record& rec : r.records)
        host_.audit(who, action, rec.text, QStringLiteral("выполнено"));
    return r;
}

ActionResult AlarmBoard::acknowledge(const QList<alarmboard::Instance>& shown, Level who)
{
    return audited(QStringLiteral("Квитирование"), take(ledger_.acknowledge(shown, who, now())), who);
}

ActionResult AlarmBoard::shelve(const QList<Key>& keys, int minutes, const QString& reason, Level who)
{
    return audited(QStringLiteral("Отложение аварии"),
                   take(ledger_.shelve(keys, minutes, reason, who, now(), steadyMs())), who);
}

ActionResult AlarmBoard::unshelve(const QList<Key>& keys, Level who)
{
    return audited(QStringLiteral("Возврат отложенной аварии"), take(ledger_.unshelve(keys, who, now())), who);
}

ActionResult AlarmBoard::removeFromService(qint64 autoinc, const QString& reason, Level who)
{
    return audited(QStringLiteral("Вывод из работы"), take(ledger_.removeFromService(autoinc, reason, who, now())), who);
}

ActionResult AlarmBoard::returnToService(qint64 autoinc, Level who)
{
    return audited(QStringLiteral("Возврат в работу"), take(ledger_.returnToService(autoinc, who, now())), who);
}

void AlarmBoard::silence()
{
    silenced_ = true;
    silencedGeneration_ = ledger_.soundGeneration();
    refresh();
}

bool AlarmBoard::hornOn() const
{
    return horn_->isOn();
}

// ---------------------------------------------------------------- storing

void AlarmBoard::store(const QList<alarmboard::Change>& changes)
{
    store_.queue(changes);
}

void AlarmBoard::flush()
{
    if (!store_.hasPending() || !host_.db || !host_.db->connected())
        return;
    QString error;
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
    const bool wanted = ledger_.hornWanted();
    if (silenced_ && ledger_.soundGeneration() != silencedGeneration_)
        silenced_ = false; // a new alarm sounds again
    horn_->setOn(wanted && !silenced_);

    BannerView v;
    v.active = c.active;
    v.unacked = c.unacked;
    v.shelved = c.shelved;
    v.outOfService = c.outOfService;
    v.hornOn = horn_->isOn();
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
        v.rgb = alarmstate::colorRgb(alarmstate::Priority::Medium, alarmrules::Condition::BelowMin);
    }
    banner_->showView(v);

    if (list_->isVisible())
        list_->setRows(ledger_.listRows());
    else
        listDirty_ = true;
    refreshMarks();

    const bool flashing = v.flashing || (marks_ && marks_->anyFlashing());
    if (flashing && !flash_->isActive())
        flash_->start();
    else if (!flashing && flash_->isActive()) {
        flash_->stop();
        flashLit_ = true;
        banner_->setFlashPhase(true);
        if (marks_)
            marks_->setFlashPhase(true);
    }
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
    const QSet<qint64> rack = (frozen && host_.rackSlots) ? host_.rackSlots() : QSet<qint64>();
    QHash<qint64, ElementMark> out;
    const QHash<qint64, alarmboard::Mark> alarms = ledger_.marks();
    for (auto it = alarms.cbegin(); it != alarms.cend(); ++it) {
        ElementMark& m = out[it.key()];
        m.framed = true;
        m.rgb = it->rgb;
        m.flashing = it->flashing;
    }
    const qint64 nowMs = t.toMSecsSinceEpoch();
    const QHash<qint64, alarmboard::ChannelView>& channels = ledger_.channels();
    for (auto it = channels.cbegin(); it != channels.cend(); ++it) {
        // as the pass judges it: whole seconds either way, no time at all is older than any limit
        const std::optional<qint64> age =
            it->stampMs != 0 ? std::optional<qint64>(qAbs(nowMs - it->stampMs) / 1000) : std::nullopt;
        const bool old = !age || *age > alarmrules::kMaxAgeSeconds;
        if (!old && !rack.contains(it->slot))
            continue;
        ElementMark& m = out[it.key()];
        m.stale = true;
        m.age = age ? alarmtext::ageText(*age) : QStringLiteral("нет времени");
    }
    marks_->setMarks(std::move(out));
}

void AlarmBoard::flashTick()
{
    flashLit_ = !flashLit_;
    banner_->setFlashPhase(flashLit_);
    if (marks_)
        marks_->setFlashPhase(flashLit_);
}

void AlarmBoard::showList()
{
    if (host_.showMainScreen)
        host_.showMainScreen();
    if (host_.scheme)
        list_->setGeometry(host_.scheme->geometry());
    list_->setRows(ledger_.listRows());
    listDirty_ = false;
    list_->showStatus({}, false);
    list_->show();
}

void AlarmBoard::hideList()
{
    list_->hide();
}

// ---------------------------------------------------------------- the list's buttons

namespace {
QList<Key> keysOf(const QList<ListRow>& rows, bool wholeChannels)
{
    QList<Key> out;
    for (const ListRow& r : rows)
        if (r.wholeChannel == wholeChannels)
            out << r.key;
    return out;
}
} // namespace

void AlarmBoard::onAcknowledge(bool all)
{
    // the rises as shown now: one that returns and rises again while the code is typed is not acknowledged unseen
    QList<alarmboard::Instance> shown;
    const QList<ListRow> rows = all ? list_->model()->rows() : list_->selectedRows();
    for (const ListRow& r : rows)
        if (!r.wholeChannel && alarmstate::isUnacked(r.state))
            shown << alarmboard::Instance{r.key, r.rise};
    if (shown.isEmpty()) {
        list_->showStatus(all ? QStringLiteral("Нет неквитированных аварий")
                              : QStringLiteral("Выберите неквитированную аварию в списке"),
                          true);
        return;
    }
    host_.askCode(false, [this, shown](Level who) {
        const ActionResult r = acknowledge(shown, who);
        QString status = QStringLiteral("Квитировано: %1 (%2)").arg(r.applied).arg(alarmtext::levelText(who));
        if (r.risenAgain > 0)
            status += QStringLiteral("; поднялись снова, не квитированы: %1").arg(r.risenAgain);
        list_->showStatus(status, r.risenAgain > 0);
    });
}

void AlarmBoard::onShelve(int minutes)
{
    const QList<Key> keys = keysOf(list_->selectedRows(), false);
    if (keys.isEmpty()) {
        list_->showStatus(QStringLiteral("Выберите аварию в списке"), true);
        return;
    }
    const QString reason = list_->reason();
    if (reason.isEmpty()) {
        list_->showStatus(QStringLiteral("Укажите причину отложения"), true);
        return;
    }
    host_.askCode(false, [this, keys, minutes, reason](Level who) {
        const ActionResult r = shelve(keys, minutes, reason, who);
        list_->showStatus(QStringLiteral("Отложено: %1 на %2 (%3)")
                              .arg(r.applied)
                              .arg(alarmtext::durationText(minutes), alarmtext::levelText(who)),
                          false);
    });
}

void AlarmBoard::onUnshelve()
{
    QList<Key> keys;
    for (const ListRow& r : list_->selectedRows())
        if (r.state == State::Shelved)
            keys << r.key;
    if (keys.isEmpty()) {
        list_->showStatus(QStringLiteral("Выберите отложенную аварию в списке"), true);
        return;
    }
    host_.askCode(false, [this, keys](Level who) {
        const ActionResult r = unshelve(keys, who);
        list_->showStatus(QStringLiteral("Снято отложение: %1 (%2)").arg(r.applied).arg(alarmtext::levelText(who)), false);
    });
}

void AlarmBoard::onRemove()
{
    const QList<ListRow> rows = list_->selectedRows();
    if (rows.size() != 1 || rows.first().wholeChannel) {
        list_->showStatus(QStringLiteral("Выберите одну аварию канала, который выводится из работы"), true);
        return;
    }
    const QString reason = list_->reason();
    if (reason.isEmpty()) {
        list_->showStatus(QStringLiteral("Укажите причину вывода из работы"), true);
        return;
    }
    const qint64 autoinc = rows.first().key.autoinc;
    // taking a channel's protection away is a maintenance decision: the administrator's code
    host_.askCode(true, [this, autoinc, reason](Level who) {
        removeFromService(autoinc, reason, who);
        list_->showStatus(QStringLiteral("Канал «%1» выведен из работы").arg(ledger_.channelName(autoinc)), false);
    });
}

void AlarmBoard::onReturn()
{
    const QList<ListRow> rows = list_->selectedRows();
    if (rows.size() != 1 || !rows.first().wholeChannel) {
        list_->showStatus(QStringLiteral("Выберите один выведенный из работы канал"), true);
        return;
    }
    const qint64 autoinc = rows.first().key.autoinc;
    host_.askCode(true, [this, autoinc](Level who) {
        returnToService(autoinc, who);
        list_->showStatus(QStringLiteral("Канал «%1» возвращён в работу").arg(ledger_.channelName(autoinc)), false);
    });
}
