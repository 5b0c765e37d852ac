#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <array>
#include <functional>
#include <optional>

#include "alarms/alarm_board_text.h"
#include "alarms/alarm_rules.h"
#include "alarms/alarm_state_rules.h"
#include "health/device_link_rules.h"

// Every alarm of the panel in memory: the flags of a pass move them, operator actions move them, and
// each move comes out as a change to store and, for actions, a journal record. No database, no widgets.
namespace alarmboard {

using alarmrules::Condition;
using alarmstate::Alarm;
using alarmstate::Priority;
using alarmstate::State;

constexpr int kConditionCount = 6;
// The longest shelving the list offers: how long a stored one of unknown length may still last.
constexpr int kLongestShelveS = 8 * 3600;
// A shown end of a shelving this far from its measured end follows the wall clock (it was set).
constexpr qint64 kShelveRestampMs = 10'000;

struct Key {
    qint64 autoinc = 0; // main.autoinc of the channel
    Condition cond = Condition::BelowMin;
    bool operator==(const Key& o) const { return autoinc == o.autoinc && cond == o.cond; }
};
inline size_t qHash(const Key& k, size_t seed = 0)
{
    return ::qHash(k.autoinc * 8 + int(k.cond), seed);
}

struct Entry {
    Key key;
    Alarm alarm;
    quint64 rise = 0;       // a new number at every rise: an action on what was shown misses a later rise
    QDateTime raisedAt;     // latest rise of the condition
    QDateTime changedAt;    // latest change of state
    QDateTime shelvedUntil; // Shelved only: its end as shown and stored
    int shelvedS = 0;       // Shelved only: how long it was asked for (0: not known)
    qint64 shelvedEndMs = 0; // Shelved only: its end on the monotonic clock
    QString reason;         // why it was shelved or taken out of service
    std::optional<double> value; // the channel's value at the latest change
    QString limit;          // what the value is judged against (a device: why its line is lost)
    // Rose while its device's line was lost: the loss is the alarm, this one is not annunciated (it still has
    // its journal records) and goes back to normal unseen.
    bool suppressed = false;
};

// One row the pass evaluated, with its flags as they stand after the pass wrote them.
struct Reading {
    qint64 autoinc = 0;
    qint64 id = 0; // main.id: the meters' rows are known by it
    QString name;
    qint64 slot = 0;
    qint64 number = 0;
    qint64 type = 0;
    double value = 0;
    qint64 min = 0;
    qint64 max = 0;
    std::optional<alarmrules::Setpoint> setpoint;
    bool hasRef = false;        // ref_id > 0: the setpoint flag counts
    QDateTime stamp;            // when the raw value was stored
    alarmrules::StoredFlags flags;
};

// What the panel last knew of a channel, for the list, the banner and the scheme.
struct ChannelView {
    QString name; // as texts name it: the channel's name, or "Канал <slot>/<number>"
    qint64 id = 0;
    qint64 slot = 0;
    std::optional<double> value;
    QDateTime stamp;
    qint64 stampMs = 0; // the same as milliseconds since the epoch, for cheap ages; 0 when not set
    // the limits of the last pass, made into a text only when shown
    bool judged = false;
    qint64 min = 0;
    qint64 max = 0;
    std::optional<alarmrules::Setpoint> setpoint;
    quint8 withEntries = 0; // bit per condition code: an entry exists (saves lookups in a steady pass)
    QString limit(Condition c) const;
};

// One rise of one alarm, as the operator was shown it.
struct Instance {
    Instance() = default;
    Instance(Key k, quint64 r) : key(k), rise(r) {}
    Key key;
    quint64 rise = 0;
};

// An entry to store (upsert) or to forget (removed: it went back to Normal).
struct Change {
    Entry entry;
    bool removed = false;
};

struct ActionResult {
    QList<Change> changes;
    QList<alarmtext::Record> records;
    int applied = 0; // alarms (or channels) the action changed
    int risenAgain = 0; // shown alarms left alone: they have risen again since they were shown
};

struct Counts {
    int active = 0;       // conditions holding, neither shelved nor out of service
    int unacked = 0;      // unacknowledged, active or returned
    int shelved = 0;
    int outOfService = 0; // channels
    std::optional<Priority> topUnacked; // most urgent unacknowledged priority
    int suppressed = 0;   // held back while their device's line is lost
    // Annunciated alarms (active or unacknowledged) per priority, critical first.
    std::array<int, 4> byPriority{};
    bool operator==(const Counts& o) const
    {
        return active == o.active && unacked == o.unacked && shelved == o.shelved && outOfService == o.outOfService &&
               suppressed == o.suppressed && topUnacked == o.topUnacked && byPriority == o.byPriority;
    }
};

// The scheme mark of a channel: the colour of its most urgent shown alarm, flashing while any is unacknowledged.
struct Mark {
    unsigned rgb = 0;
    bool flashing = false;
};

// One line of the alarm list.
struct ListRow {
    Key key;
    quint64 rise = 0;
    bool wholeChannel = false; // a channel out of service: one line for all its conditions
    Priority priority = Priority::High;
    unsigned rgb = 0;
    QString channel;
    QString condition;
    std::optional<double> value;
    QString limit;
    QDateTime raisedAt;
    State state = State::Normal;
    bool suppressed = false;
    QDateTime shelvedUntil;
    QString reason;
};

// The flags after the pass's writes on top of the stored ones.
alarmrules::StoredFlags afterWrites(alarmrules::StoredFlags stored, const QList<alarmrules::FlagWrite>& writes);
// Which conditions of a row hold, by condition code (index 0 unused).
void activeConditions(const Reading& r, bool (&out)[kConditionCount + 1]);

class Ledger {
public:
    // Priorities set per channel; a channel not listed takes each condition's default.
    void setPriorities(QHash<qint64, Priority> byChannel) { priorities_ = std::move(byChannel); }
    Priority priority(const Key& k) const;

    // Entries as stored (at start-up), replacing what is held. Nothing measured the time a shelving has
    // left while the panel was off: it ends by its stored end, but lasts no longer than it was asked for.
    void load(const QList<Entry>& entries, const QHash<qint64, ChannelView>& channels, const QDateTime& now,
              qint64 steadyMs);
    // Forget everything of channels no longer shown.
    QList<Change> dropChannelsExcept(const QSet<qint64>& shown);

    QList<Change> applyReadings(const QList<Reading>& readings, const QDateTime& now);
    // The devices' lines as they stand: a lost line raises its device's alarm (cleared when it is back), and
    // the stale-data alarms of the device's own channels rising meanwhile are suppressed until
    // devicelink::kReleaseMs after it is back. Device alarms are kept in memory only.
    ActionResult setLinks(const devicelink::Links& links, const QSet<qint64>& rackSlots, const QDateTime& now,
                          qint64 steadyMs);
    bool linkLost(devicelink::Device d) const { return links_[size_t(d)].lost; }
    // The device whose lost (or just returned) line suppresses this channel's stale alarms.
    std::optional<devicelink::Device> suppressor(qint64 autoinc) const;
    // Whether the device writes this channel's row.
    bool owns(devicelink::Device d, qint64 autoinc) const;

    // The rises the alarms of these keys are at now (alarms not held are left out).
    QList<Instance> current(const QList<Key>& keys) const;
    ActionResult acknowledge(const QList<Instance>& shown, const alarmtext::Who& who, const QDateTime& now);
    // `now` is what is shown and stored; `steadyMs` (the monotonic clock) decides when it ends.
    ActionResult shelve(const QList<Key>& keys, int minutes, const QString& reason, const alarmtext::Who& who,
                        const QDateTime& now, qint64 steadyMs);
    ActionResult unshelve(const QList<Key>& keys, const alarmtext::Who& who, const QDateTime& now);
    // Ends the shelvings whose time ran out on the monotonic clock; a shown end the wall clock has moved
    // away from is set again (stored, not journaled).
    ActionResult expireShelves(const QDateTime& now, qint64 steadyMs);
    ActionResult removeFromService(qint64 autoinc, const QString& reason, const alarmtext::Who& who, const QDateTime& now);
    ActionResult returnToService(qint64 autoinc, const alarmtext::Who& who, const QDateTime& now);

    const QHash<Key, Entry>& entries() const { return entries_; }
    const Entry* entry(const Key& k) const;
    const QHash<qint64, ChannelView>& channels() const { return channels_; }
    QString channelName(qint64 autoinc) const;
    // What the alarm is judged against: from the last pass, else as stored.
    QString limitOf(const Entry& e) const;
    std::optional<double> valueOf(const Entry& e) const;
    bool isOutOfService(qint64 autoinc) const;

    Counts counts() const;
    // The banner's alarm: the newest unacknowledged one of the most urgent priority, else the most
    // urgent acknowledged active one.
    std::optional<Key> bannerAlarm() const;
    // Some unacknowledged alarm asks for the horn.
    bool hornWanted() const;
    // Goes up each time an alarm that sounds becomes unacknowledged: a silenced horn sounds again.
    quint64 soundGeneration() const { return soundGeneration_; }
    // "Заглушить": the horn is quiet until the next alarm that sounds, without acknowledging anything.
    void silenceHorn()
    {
        silenced_ = true;
        silencedAt_ = soundGeneration_;
    }
    bool hornSounds() const { return hornWanted() && !(silenced_ && silencedAt_ == soundGeneration_); }
    QHash<qint64, Mark> marks() const;
    // Values not to be shown as live, with what to write beside them: older than the stale age or without a
    // time ("3 мин", "нет времени"), of a rack slot while the rack is not delivering (`frozenSlots`), or
    // written by a device whose line is lost ("нет связи") or, a meter, switched off ("выкл.").
    QHash<qint64, QString> staleValues(qint64 nowMs, const QSet<qint64>& frozenSlots, const devicelink::Links& links) const;
    // Unacknowledged, then acknowledged, then suppressed, shelved and out of service; within each the most
    // urgent priority first, then the latest rise (rise numbers: a clock step cannot reorder them).
    QList<ListRow> listRows() const;

private:
    // Moves one entry by an event; keeps the map, the sound generation and the change list in step.
    bool move(const Key& k, alarmstate::Event e, const QDateTime& now, QList<Change>& changes,
              const std::function<void(Entry&)>& patch = {});

    QHash<Key, Entry> entries_;
    QHash<qint64, ChannelView> channels_;
    QHash<qint64, Priority> priorities_;
    struct LinkHold {
        bool lost = false;
        qint64 backMs = -1; // when the line came back; suppression holds until kReleaseMs after
    };
    std::array<LinkHold, devicelink::kDeviceCount> links_{};
    QSet<qint64> rackSlots_;
    quint64 soundGeneration_ = 0;
    quint64 rises_ = 0;
    bool silenced_ = false;
    quint64 silencedAt_ = 0;
};

} // namespace alarmboard
