/*
 * Keeps the alarm state of each channel and condition and works out from it what the panel lists,
 * marks, counts and sounds. Readings of a pass, line changes, operator actions and expired
 * shelvings all become events that go through move, which asks alarmstate::step for the next
 * state, updates the entry and appends a Change. An entry is erased once its alarm is normal
 * again, so a pair without an entry counts as normal. Nothing here writes to a table or journal:
 * callers get the changes and records back. The queries read the same entries, channel views and
 * line holds, so load, which replaces entries and views, belongs before the first pass, and
 * setLinks has to be repeated for a hold to end.
 */
#include "alarms/alarm_board_rules.h"

#include <algorithm>

namespace alarmboard {

using alarmstate::Event;

// Gives the flags as they will stand once the writes are made, without reading them back. Writes
// apply in order, so a later one for the same flag wins. An invalid state sets both alarmMin and
// alarmMax: raising it on {0, 0} gives {1, 1}. A lost link has no flag in the row and changes
// nothing.
alarmrules::StoredFlags afterWrites(alarmrules::StoredFlags f, const QList<alarmrules::FlagWrite>& writes)
{
    for (const alarmrules::FlagWrite& w : writes) {
        const qint64 v = w.raise ? 1 : 0;
        switch (w.condition) {
        case Condition::BelowMin: f.alarmMin = v; break;
        case Condition::AboveMax: f.alarmMax = v; break;
        case Condition::InvalidState: f.alarmMin = f.alarmMax = v; break;
        case Condition::Stale: f.alarmDt = v; break;
        case Condition::Discrete: f.alarm = v; break;
        case Condition::SetpointDeviation: f.alarmRef = v; break;
        case Condition::LinkLost: break;
        }
    }
    return f;
}

// The array is indexed by the condition's number, with index 0 unused. The same two flags mean
// different things by type: alarmMin = 1 is BelowMin on a measured channel but InvalidState on an
// indicator, where either flag is enough. A deviation counts only while the row has a reference,
// so a leftover alarmRef raises nothing.
void activeConditions(const Reading& r, bool (&out)[kConditionCount + 1])
{
    const bool indicator = alarmrules::isIndicator(r.type);
    out[0] = false;
    out[int(Condition::BelowMin)] = !indicator && r.flags.alarmMin == 1;
    out[int(Condition::AboveMax)] = !indicator && r.flags.alarmMax == 1;
    out[int(Condition::InvalidState)] = indicator && (r.flags.alarmMin == 1 || r.flags.alarmMax == 1);
    out[int(Condition::Stale)] = r.flags.alarmDt == 1;
    out[int(Condition::Discrete)] = r.flags.alarm == 1;
    out[int(Condition::SetpointDeviation)] = r.hasRef && r.flags.alarmRef == 1;
}

QString ChannelView::limit(Condition c) const
{
    // Until a pass has judged the channel its limits are just defaults, and printing them would
    // show limits nobody set.
    if (!judged)
        return {};
    return alarmtext::limitText(c, min, max, setpoint ? double(setpoint->ref) : 0, setpoint ? setpoint->deviation : 0,
                                setpoint.has_value());
}

// The limits of the last pass win over the text kept in the entry, so a limit edited while the
// alarm stands shows at once. The kept text serves entries read from storage before the first
// pass, and device alarms, whose text is the cause of the loss.
QString Ledger::limitOf(const Entry& e) const
{
    const auto ch = channels_.constFind(e.key.autoinc);
    if (ch != channels_.cend() && ch->judged)
        return ch->limit(e.key.cond);
    return e.limit;
}

// Falls back to the value kept at the alarm's last move when the channel has no current one.
std::optional<double> Ledger::valueOf(const Entry& e) const
{
    const auto ch = channels_.constFind(e.key.autoinc);
    if (ch != channels_.cend() && ch->value)
        return ch->value;
    return e.value;
}

// A priority set for a channel covers all its conditions; without one the condition's default
// applies. A smaller number is more urgent throughout.
Priority Ledger::priority(const Key& k) const
{
    const auto it = priorities_.constFind(k.autoinc);
    return it != priorities_.cend() ? it.value() : alarmstate::defaultPriority(k.cond);
}

// Replaces the whole ledger with the stored states. Rise numbers are given in the order of the
// list, so later entries count as newer, and the counter is not reset: numbers shown before a
// reload do not match the new ones.
void Ledger::load(const QList<Entry>& entries, const QHash<qint64, ChannelView>& channels, const QDateTime& now,
                  qint64 steadyMs)
{
    entries_.clear();
    channels_ = channels;
    for (Entry e : entries) {
        e.rise = ++rises_;
        if (e.alarm.state == State::Shelved) {
            // Turns the stored wall-clock end into an end on the steady clock. The rest is held
            // between 0 and the time asked for, so a clock set back cannot lengthen a shelving:
            // 600 s asked, clock one hour back, about 4,000 s apparently left, 600 s granted.
            // Without a valid end nothing is left, and the next expireShelves ends it.
            const qint64 askedMs = qint64(e.shelvedS > 0 ? e.shelvedS : kLongestShelveS) * 1000;
            const qint64 leftMs = e.shelvedUntil.isValid() ? std::clamp(now.msecsTo(e.shelvedUntil), qint64(0), askedMs) : 0;
            e.shelvedEndMs = steadyMs + leftMs;
        }
        entries_.insert(e.key, e);
        // Bit n of withEntries says that condition n has an entry, e.g. condition 4 is 1 << 4 =
        // 16. It must follow entries_ on each insert and erase, because applyReadings relies on it
        // to decide which conditions need a Clear.
        channels_[e.key.autoinc].withEntries |= quint8(1u << int(e.key.cond));
    }
}

// Forgets channels that are no longer shown and returns their entries as removals, so the stored
// rows can go too. Negative keys belong to devices, not channels, and are kept whatever the set
// holds.
QList<Change> Ledger::dropChannelsExcept(const QSet<qint64>& shown)
{
    QList<Change> out;
    for (auto it = entries_.begin(); it != entries_.end();) {
        if (it.key().autoinc >= 0 && !shown.contains(it.key().autoinc)) {
            out << Change{it.value(), true};
            it = entries_.erase(it);
        } else {
            ++it;
        }
    }
    for (auto it = channels_.begin(); it != channels_.end();)
        it = (it.key() < 0 || shown.contains(it.key())) ? std::next(it) : channels_.erase(it);
    return out;
}

// The one path for a state change. When the step does not apply it returns false with the ledger
// untouched, and callers then neither count the action nor write a record. Otherwise exactly one
// Change is appended, marked as a removal if the alarm ended up normal. It may insert into or
// erase from entries_, so it must not be called from a loop over entries_.
bool Ledger::move(const Key& k, Event e, const QDateTime& now, QList<Change>& changes,
                  const std::function<void(Entry&)>& patch)
{
    auto it = entries_.find(k);
    const Alarm from = it == entries_.end() ? Alarm{} : it.value().alarm;
    alarmstate::Outcome o = alarmstate::step(from, e);
    if (!o.applies)
        return false;
    // A suppressed alarm nobody had to look at leaves no "ушла" behind.
    if (e == Event::Clear && it != entries_.end() && it->suppressed &&
        (from.state == State::Unacked || from.state == State::Acked))
        o.next = Alarm{};
    if (it == entries_.end()) {
        Entry fresh;
        fresh.key = k;
        it = entries_.insert(k, fresh);
        channels_[k.autoinc].withEntries |= quint8(1u << int(k.cond));
    }
    Entry& en = it.value();
    en.alarm = o.next;
    en.changedAt = now;
    // Only a change from inactive to active is a new rise with a new time and number;
    // acknowledging or shelving keeps both. The number orders alarms by age and lets acknowledge
    // tell one rise from the next. Suppression is decided here too: a stale alarm that rose before
    // the line was lost stays unsuppressed.
    if (o.next.active && !from.active) {
        en.raisedAt = now;
        en.rise = ++rises_;
        en.suppressed = k.cond == Condition::Stale && suppressor(k.autoinc).has_value();
    }
    // Shelving data and the reason mean something only in these two states; left behind, they
    // would show up on an ordinary alarm after it is unshelved or returned.
    if (o.next.state != State::Shelved && o.next.state != State::OutOfService) {
        en.shelvedUntil = {};
        en.shelvedS = 0;
        en.shelvedEndMs = 0;
        en.reason.clear();
    }
    // The entry keeps its own copy of value and limit so that the Change carries them. A missing
    // value does not wipe the last known one.
    const auto ch = channels_.constFind(k.autoinc);
    if (ch != channels_.cend()) {
        if (ch->value)
            en.value = ch->value;
        if (ch->judged)
            en.limit = ch->limit(k.cond);
    }
    // Runs after the clearing and copying above, so what the caller sets (shelving end, reason,
    // cause of a lost line) is not overwritten.
    if (patch)
        patch(en);
    // New to the operator: a rise, or what a shelving hid coming back unacknowledged; a silenced horn sounds again.
    const bool fresh = (o.next.state == State::Unacked && from.state != State::Unacked) ||
                       (o.next.state == State::ReturnedUnacked && !alarmstate::isUnacked(from.state));
    // The generation counts occasions to sound, not alarms sounding. Acknowledging adds nothing,
    // while a second alarm rising beside an unacknowledged one adds 1.
    if (fresh && !en.suppressed && alarmstate::sounds(priority(k)))
        ++soundGeneration_;
    if (o.next.state == State::Normal) {
        changes << Change{en, true};
        entries_.erase(it);
        // Must come before returning: a bit left set would send a Clear for this condition on each
        // later pass.
        channels_[k.autoinc].withEntries &= quint8(~(1u << int(k.cond)));
    } else {
        changes << Change{en, false};
    }
    return true;
}

// The view is brought up to date before the conditions are moved, because move copies value and
// limit from it; the other way round a new alarm would carry the figures of the previous pass.
QList<Change> Ledger::applyReadings(const QList<Reading>& readings, const QDateTime& now)
{
    QList<Change> changes;
    for (const Reading& r : readings) {
        ChannelView& view = channels_[r.autoinc];
        view.name = alarmtext::channelLabel(r.name, r.slot, r.number);
        view.id = r.id;
        view.slot = r.slot;
        view.value = r.value;
        // The conversion to milliseconds is made only when the time changed. 0 stands for no valid
        // time, and staleValues reads it so.
        if (view.stamp != r.stamp) {
            view.stamp = r.stamp;
            view.stampMs = r.stamp.isValid() ? r.stamp.toMSecsSinceEpoch() : 0;
        }
        view.judged = true;
        view.min = r.min;
        view.max = r.max;
        view.setpoint = r.setpoint;
        bool active[kConditionCount + 1];
        activeConditions(r, active);
        // A condition that is neither active nor has an entry is skipped, which is the usual case
        // on a quiet channel. With withEntries = 0b0110 and no flag set, conditions 1 and 2 still
        // get their Clear and the rest cost nothing.
        const quint8 withEntries = view.withEntries;
        for (int c = 1; c <= kConditionCount; ++c) {
            if (!active[c] && !(withEntries & (1u << c)))
                continue;
            move({r.autoinc, Condition(c)}, active[c] ? Event::Rise : Event::Clear, now, changes);
        }
    }
    return changes;
}

// A device goes on suppressing after its line is back, until the hold that setLinks started has
// run out: the channels' old time stamps need a while to be renewed. If several devices own the
// channel, the first in device order is named.
std::optional<devicelink::Device> Ledger::suppressor(qint64 autoinc) const
{
    for (int i = 0; i < devicelink::kDeviceCount; ++i) {
        const LinkHold& h = links_[size_t(i)];
        if ((h.lost || h.backMs >= 0) && owns(devicelink::Device(i), autoinc))
            return devicelink::Device(i);
    }
    return std::nullopt;
}

// Device alarms are owned by nobody, so the alarm about a lost line can never be suppressed by
// that same line.
bool Ledger::owns(devicelink::Device d, qint64 autoinc) const
{
    const auto ch = channels_.constFind(autoinc);
    return autoinc >= 0 && ch != channels_.cend() && devicelink::owns(d, ch->id, ch->slot, rackSlots_);
}

// Compares each line with what was last known, so repeating a call with the same links raises
// nothing again. A loss raises the device's alarm; a return clears it and starts the hold. A new
// loss during the hold resets backMs to -1, so the full hold starts afresh at the next return.
ActionResult Ledger::setLinks(const devicelink::Links& links, const QSet<qint64>& rackSlots, const QDateTime& now,
                              qint64 steadyMs)
{
    ActionResult r;
    rackSlots_ = rackSlots;
    bool released = false;
    for (int i = 0; i < devicelink::kDeviceCount; ++i) {
        const auto d = devicelink::Device(i);
        const devicelink::Link& l = links[size_t(i)];
        LinkHold& h = links_[size_t(i)];
        const Key k{devicelink::alarmKey(d), Condition::LinkLost};
        const QString name = devicelink::deviceName(d);
        if (l.lost && !h.lost) {
            h = {true, -1};
            if (move(k, Event::Rise, now, r.changes, [&](Entry& e) { e.limit = l.cause; })) {
                alarmrules::JournalRecord j = alarmrules::journalRecord(name, {}, {Condition::LinkLost, true});
                // The cut is made after the cause is added, so a long cause is shortened and the
                // text still fits the journal's limit.
                if (!l.cause.isEmpty())
                    j.text = (j.text + QStringLiteral(" (") + l.cause + QLatin1Char(')')).left(alarmrules::kMaxJournalText);
                r.records << alarmtext::Record{j.text, j.type, j.color};
            }
        } else if (l.lost) {
            const auto it = entries_.find(k);
            if (it != entries_.end() && it->alarm.active)
                it->limit = l.cause; // the latest cause, e.g. the port now gone as well
        } else if (h.lost) {
            h = {false, steadyMs};
            if (move(k, Event::Clear, now, r.changes)) {
                const alarmrules::JournalRecord j = alarmrules::journalRecord(name, {}, {Condition::LinkLost, false});
                r.records << alarmtext::Record{j.text, j.type, j.color};
            }
        }
        // Measured on the steady clock, so setting the time neither ends nor stretches the hold.
        // It is checked only when setLinks is called, also with unchanged links.
        if (!h.lost && h.backMs >= 0 && steadyMs - h.backMs >= devicelink::kReleaseMs) {
            h.backMs = -1;
            released = true;
        }
    }
    if (released) {
        // Still stale after the line's values were renewed: a fault of the channel itself, shown as any alarm.
        for (Entry& e : entries_) {
            if (!e.suppressed || suppressor(e.key.autoinc))
                continue;
            e.suppressed = false;
            r.changes << Change{e, false};
            // move skipped the sound while the alarm was suppressed, so it is made up for here,
            // unless someone has acknowledged the alarm meanwhile.
            if (alarmstate::isUnacked(e.alarm.state) && alarmstate::sounds(priority(e.key)))
                ++soundGeneration_;
        }
    }
    // Device alarms live in entries_ and are journalled, but their changes are not handed back
    // from here, so the caller gets channel changes only.
    r.changes.removeIf([](const Change& c) { return c.entry.key.autoinc < 0; });
    return r;
}

namespace {
alarmtext::ActionType actionOf(Event e)
{
    switch (e) {
    case Event::Acknowledge: return alarmtext::ActionType::Acknowledge;
    case Event::Shelve: return alarmtext::ActionType::Shelve;
    case Event::UnshelveManual: return alarmtext::ActionType::UnshelveManual;
    case Event::UnshelveTimed: return alarmtext::ActionType::UnshelveTimed;
    case Event::RemoveFromService: return alarmtext::ActionType::RemoveFromService;
    case Event::ReturnToService: return alarmtext::ActionType::ReturnToService;
    case Event::Rise:
    case Event::Clear: break;
    }
    return alarmtext::ActionType::Acknowledge;
}
} // namespace

// Pairs the keys with their present rise numbers, the form acknowledge expects. Keys without an
// entry are dropped.
QList<Instance> Ledger::current(const QList<Key>& keys) const
{
    QList<Instance> out;
    for (const Key& k : keys)
        if (const Entry* e = entry(k))
            out << Instance{k, e->rise};
    return out;
}

ActionResult Ledger::acknowledge(const QList<Instance>& shown, const alarmtext::Who& who, const QDateTime& now)
{
    ActionResult r;
    for (const Instance& i : shown) {
        const Key& k = i.key;
        const Entry* e = entry(k);
        // The operator confirms what was on the screen. If rise 12 was shown and the alarm has
        // since cleared and risen as 15, it stays unacknowledged and is counted in risenAgain, so
        // the caller can say so.
        if (e && e->rise != i.rise) {
            ++r.risenAgain;
            continue;
        }
        if (!move(k, Event::Acknowledge, now, r.changes))
            continue;
        ++r.applied;
        r.records << alarmtext::actionRecord(actionOf(Event::Acknowledge), channelName(k.autoinc), k.cond, who);
    }
    return r;
}

// The end is kept twice: shelvedUntil on the wall clock for showing and storing, shelvedEndMs on
// the steady clock for expiry. 30 minutes give forS = 1800 and an end 1,800,000 ms ahead. Negative
// minutes count as 0, which makes the shelving due at the next expireShelves.
ActionResult Ledger::shelve(const QList<Key>& keys, int minutes, const QString& reason, const alarmtext::Who& who,
                            const QDateTime& now, qint64 steadyMs)
{
    ActionResult r;
    const qint64 forS = qMax<qint64>(0, minutes) * 60;
    const QDateTime until = now.addSecs(forS);
    for (const Key& k : keys) {
        // Only alarms the operator can see are shelved; shelving an unknown key would invent one.
        if (!entries_.contains(k))
            continue;
        const auto patch = [&](Entry& e) {
            e.shelvedUntil = until;
            e.shelvedS = int(forS);
            e.shelvedEndMs = steadyMs + forS * 1000;
            e.reason = reason.trimmed();
        };
        if (!move(k, Event::Shelve, now, r.changes, patch))
            continue;
        ++r.applied;
        r.records << alarmtext::actionRecord(alarmtext::ActionType::Shelve, channelName(k.autoinc), k.cond, who, minutes,
                                             reason);
    }
    return r;
}

ActionResult Ledger::unshelve(const QList<Key>& keys, const alarmtext::Who& who, const QDateTime& now)
{
    ActionResult r;
    for (const Key& k : keys) {
        if (!move(k, Event::UnshelveManual, now, r.changes))
            continue;
        ++r.applied;
        r.records << alarmtext::actionRecord(alarmtext::ActionType::UnshelveManual, channelName(k.autoinc), k.cond, who);
    }
    return r;
}

// Due keys are collected first and moved afterwards, since move may erase the entry the loop
// stands on.
ActionResult Ledger::expireShelves(const QDateTime& now, qint64 steadyMs)
{
    QList<Key> due;
    ActionResult r;
    for (Entry& e : entries_) {
        if (e.alarm.state != State::Shelved)
            continue;
        const qint64 leftMs = e.shelvedEndMs - steadyMs;
        if (leftMs <= 0) {
            due << e.key;
            continue;
        }
        // The steady clock decides, and the shown end follows it. With 10 minutes left and the
        // wall clock put one hour forward, shelvedUntil lies 50 minutes in the past; a difference
        // above kShelveRestampMs gives it a new value and a Change to store. Smaller drift is left
        // alone to spare writes.
        if (!e.shelvedUntil.isValid() || qAbs(now.msecsTo(e.shelvedUntil) - leftMs) > kShelveRestampMs) {
            e.shelvedUntil = now.addMSecs(leftMs);
            r.changes << Change{e, false};
        }
    }
    for (const Key& k : due) {
        if (!move(k, Event::UnshelveTimed, now, r.changes))
            continue;
        ++r.applied;
        r.records << alarmtext::actionRecord(alarmtext::ActionType::UnshelveTimed, channelName(k.autoinc), k.cond,
                                             alarmtext::Level::None);
    }
    return r;
}

// Takes the channel out as a whole by moving each of its conditions, including those without an
// entry. The journal gets one record however many moved, and applied counts the channel, not the
// conditions.
ActionResult Ledger::removeFromService(qint64 autoinc, const QString& reason, const alarmtext::Who& who, const QDateTime& now)
{
    ActionResult r;
    bool any = false;
    const auto patch = [&](Entry& e) { e.reason = reason.trimmed(); };
    // With |= move runs for every condition; a short-circuiting || would stop after the first that
    // moved.
    for (int c = 1; c <= kConditionCount; ++c)
        any |= move({autoinc, Condition(c)}, Event::RemoveFromService, now, r.changes, patch);
    if (any) {
        r.applied = 1;
        r.records << alarmtext::actionRecord(alarmtext::ActionType::RemoveFromService, channelName(autoinc),
                                             Condition::BelowMin, who, 0, reason);
    }
    return r;
}

ActionResult Ledger::returnToService(qint64 autoinc, const alarmtext::Who& who, const QDateTime& now)
{
    ActionResult r;
    bool any = false;
    for (int c = 1; c <= kConditionCount; ++c)
        any |= move({autoinc, Condition(c)}, Event::ReturnToService, now, r.changes);
    if (any) {
        r.applied = 1;
        r.records << alarmtext::actionRecord(alarmtext::ActionType::ReturnToService, channelName(autoinc),
                                             Condition::BelowMin, who);
    }
    return r;
}

// Returns a pointer into entries_, or null without an entry. Use it before the next move, which
// may erase what it points to.
const Entry* Ledger::entry(const Key& k) const
{
    const auto it = entries_.constFind(k);
    return it == entries_.cend() ? nullptr : &it.value();
}

// Device keys are resolved first, as they have no channel name. A channel with a blank or unknown
// name is called by its number, e.g. "Канал 17".
QString Ledger::channelName(qint64 autoinc) const
{
    if (const std::optional<devicelink::Device> d = devicelink::deviceOfKey(autoinc))
        return devicelink::deviceName(*d);
    const auto it = channels_.constFind(autoinc);
    if (it != channels_.cend() && !it->name.trimmed().isEmpty())
        return it->name.trimmed();
    return QStringLiteral("Канал %1").arg(autoinc);
}

bool Ledger::isOutOfService(qint64 autoinc) const
{
    for (int c = 1; c <= kConditionCount; ++c) {
        const Entry* e = entry({autoinc, Condition(c)});
        if (e && e->alarm.state == State::OutOfService)
            return true;
    }
    return false;
}

// A suppressed alarm counts only as suppressed and leaves the other figures alone. One that
// cleared before being acknowledged adds to unacked and byPriority but not to active. Priorities
// start at 1, hence the index p - 1. Out of service is counted by channel, through the set, since
// one channel has several entries.
Counts Ledger::counts() const
{
    Counts n;
    QSet<qint64> outOfService;
    for (const Entry& e : entries_) {
        const State s = e.alarm.state;
        if (e.suppressed && alarmstate::isAnnunciated(s)) {
            ++n.suppressed;
            continue;
        }
        const Priority p = priority(e.key);
        if (alarmstate::isAnnunciated(s) && e.alarm.active)
            ++n.active;
        if (alarmstate::isAnnunciated(s) && (e.alarm.active || alarmstate::isUnacked(s)))
            ++n.byPriority[size_t(int(p) - 1)];
        if (alarmstate::isUnacked(s)) {
            ++n.unacked;
            if (!n.topUnacked || int(p) < int(*n.topUnacked))
                n.topUnacked = p;
        }
        if (s == State::Shelved)
            ++n.shelved;
        if (s == State::OutOfService)
            outOfService.insert(e.key.autoinc);
    }
    n.outOfService = int(outOfService.size());
    return n;
}

// Picks the one alarm for the banner. Unacknowledged comes before priority: an unacknowledged
// alarm of priority 3 beats an acknowledged one of priority 1. Acknowledged alarms qualify only
// while active; shelved and out-of-service ones do not.
std::optional<Key> Ledger::bannerAlarm() const
{
    const Entry* best = nullptr;
    bool bestUnacked = false;
    for (const Entry& e : entries_) {
        const State s = e.alarm.state;
        const bool unacked = alarmstate::isUnacked(s);
        if (e.suppressed || (!unacked && !(s == State::Acked && e.alarm.active)))
            continue;
        if (best) {
            if (bestUnacked != unacked) {
                if (bestUnacked)
                    continue;
            } else {
                // most urgent, then newest; the key settles a tie so the banner does not hop
                const int p = int(priority(e.key));
                const int bp = int(priority(best->key));
                if (p != bp) {
                    if (p > bp)
                        continue;
                } else if (e.rise != best->rise) {
                    if (e.rise < best->rise)
                        continue;
                } else if (std::pair(e.key.autoinc, int(e.key.cond)) > std::pair(best->key.autoinc, int(best->key.cond))) {
                    continue;
                }
            }
        }
        best = &e;
        bestUnacked = unacked;
    }
    if (!best)
        return std::nullopt;
    return best->key;
}

bool Ledger::hornWanted() const
{
    for (const Entry& e : entries_)
        if (!e.suppressed && alarmstate::isUnacked(e.alarm.state) && alarmstate::sounds(priority(e.key)))
            return true;
    return false;
}

// One mark per channel from all its announced alarms. Colour and flashing are settled separately:
// an acknowledged alarm of priority 1 beside an unacknowledged one of priority 3 gives the colour
// of the first, flashing because of the second.
QHash<qint64, Mark> Ledger::marks() const
{
    QHash<qint64, Mark> out;
    QHash<qint64, int> urgency;
    for (const Entry& e : entries_) {
        if (!alarmstate::isAnnunciated(e.alarm.state) || e.suppressed)
            continue;
        const Priority p = priority(e.key);
        Mark& m = out[e.key.autoinc];
        auto u = urgency.find(e.key.autoinc);
        if (u == urgency.end() || int(p) < u.value()) {
            urgency.insert(e.key.autoinc, int(p));
            m.rgb = alarmstate::colorRgb(p, e.key.cond);
        }
        m.flashing |= alarmstate::isUnacked(e.alarm.state);
    }
    return out;
}

// Gives the channels whose value is shown grey, with the text to show. It goes by the links passed
// in, not by the hold, so the text for a lost line ends as soon as the line is back, while its
// stale alarms stay suppressed longer.
QHash<qint64, QString> Ledger::staleValues(qint64 nowMs, const QSet<qint64>& frozenSlots,
                                           const devicelink::Links& links) const
{
    QList<devicelink::Device> dead;
    for (int d = 0; d < devicelink::kDeviceCount; ++d) {
        const devicelink::Link& l = links[size_t(d)];
        // A device switched off greys its channels like a lost one, except the rack, whose slots
        // come in through frozenSlots.
        if (l.lost || (!l.on && devicelink::Device(d) != devicelink::Device::Rack))
            dead << devicelink::Device(d);
    }
    QHash<qint64, QString> out;
    for (auto it = channels_.cbegin(); it != channels_.cend(); ++it) {
        if (it.key() < 0)
            continue;
        // as the pass judges it: whole seconds either way, no time at all is older than any limit
        const std::optional<qint64> age =
            it->stampMs != 0 ? std::optional<qint64>(qAbs(nowMs - it->stampMs) / 1000) : std::nullopt;
        // A time in the future ages as well: a stamp 61,500 ms ahead gives 61 s. A frozen slot is
        // grey at any age, because its value no longer follows the input.
        bool grey = !age || *age > alarmrules::kMaxAgeSeconds || frozenSlots.contains(it->slot);
        bool lost = false;
        bool off = false;
        for (const devicelink::Device d : dead)
            if (devicelink::owns(d, it->id, it->slot, rackSlots_)) {
                grey = true;
                (links[size_t(d)].lost ? lost : off) = true;
            }
        // The cause comes before the age: a lost line first, then a device switched off, then the
        // age, and last the missing time.
        if (grey)
            out.insert(it.key(), lost ? QStringLiteral("нет связи")
                                 : off ? QStringLiteral("выкл.")
                                 : age ? alarmtext::ageText(*age)
                                       : QStringLiteral("нет времени"));
    }
    return out;
}

QList<ListRow> Ledger::listRows() const
{
    QList<ListRow> rows;
    // Holds row indexes rather than pointers, since rows grows and may move its contents.
    QHash<qint64, int> serviceRow; // channel -> its line
    for (const Entry& e : entries_) {
        const Priority p = priority(e.key);
        const auto ch = channels_.constFind(e.key.autoinc);
        if (e.alarm.state == State::OutOfService) {
            auto at = serviceRow.find(e.key.autoinc);
            if (at == serviceRow.end()) {
                ListRow r;
                r.key = {e.key.autoinc, Condition::BelowMin};
                r.wholeChannel = true;
                r.priority = p;
                r.rgb = 0x9AA0A6;
                r.channel = channelName(e.key.autoinc);
                r.state = State::OutOfService;
                r.reason = e.reason;
                r.raisedAt = e.changedAt;
                if (ch != channels_.cend())
                    r.value = ch->value;
                at = serviceRow.insert(e.key.autoinc, int(rows.size()));
                rows << r;
            }
            // The channel's entries fold into one line that names just the conditions active now,
            // joined by commas; with none active the text stays empty.
            ListRow& r = rows[at.value()];
            if (e.alarm.active)
                r.condition += (r.condition.isEmpty() ? QString() : QStringLiteral(", ")) + alarmtext::conditionText(e.key.cond);
            continue;
        }
        ListRow r;
        r.key = e.key;
        r.rise = e.rise;
        r.priority = p;
        r.rgb = alarmstate::colorRgb(p, e.key.cond);
        r.channel = channelName(e.key.autoinc);
        r.condition = alarmtext::conditionText(e.key.cond);
        r.value = valueOf(e);
        r.limit = limitOf(e);
        r.raisedAt = e.raisedAt;
        r.state = e.alarm.state;
        r.suppressed = e.suppressed && alarmstate::isAnnunciated(e.alarm.state);
        r.shelvedUntil = e.shelvedUntil;
        r.reason = e.reason;
        if (r.suppressed)
            if (const std::optional<devicelink::Device> d = suppressor(e.key.autoinc))
                r.reason = QStringLiteral("нет связи: ") + devicelink::deviceName(*d);
        rows << r;
    }
    // Sort groups, top to bottom: 0 unacknowledged, 1 other announced alarms, 2 suppressed, 3
    // shelved, 4 out of service. Suppressed is tested before unacknowledged, so alarms silenced by
    // a lost line do not crowd the top.
    const auto group = [](const ListRow& r) {
        if (r.state == State::OutOfService)
            return 4;
        if (r.state == State::Shelved)
            return 3;
        if (r.suppressed)
            return 2;
        return alarmstate::isUnacked(r.state) ? 0 : 1;
    };
    // Within a group the most urgent comes first, then the newest. The key settles what is left,
    // so rows keep their places between refreshes although std::sort is not stable.
    std::sort(rows.begin(), rows.end(), [&](const ListRow& a, const ListRow& b) {
        if (group(a) != group(b))
            return group(a) < group(b);
        if (a.priority != b.priority)
            return int(a.priority) < int(b.priority);
        if (a.rise != b.rise)
            return a.rise > b.rise;
        return std::pair(a.key.autoinc, int(a.key.cond)) < std::pair(b.key.autoinc, int(b.key.cond));
    });
    return rows;
}

} // namespace alarmboard
