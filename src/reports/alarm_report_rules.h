#pragma once

#include <QDate>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QString>

#include <array>
#include <functional>
#include <optional>

#include "alarms/alarm_rules.h"
#include "alarms/alarm_state_rules.h"
#include "reports/report_rules.h"

// The alarm system's key figures over a period (alarm rate, floods, bad actors, chattering, standing and
// stale alarms, shelving, priorities, time to acknowledge), from the journal's records and the stored alarm
// states. One alarm is one channel and one condition. No database, no widgets.
namespace alarmreport {

using alarmrules::Condition;
using alarmstate::Priority;
using reports::Period;

constexpr qint64 kSlotSeconds = 600;       // the 10-minute period of the rate and the flood
constexpr int kFloodAbove = 10;            // more new alarms than this in 10 minutes is a flood
constexpr qint64 kChatterWindowS = 60;     // 3 rises of one alarm within this many seconds is chattering
constexpr int kChatterRises = 3;
constexpr qint64 kStandingS = 24 * 3600;   // active (or unacknowledged) longer than this
constexpr int kBadActors = 10;

// What a journal record says, read from its type and text ("<channel>: <event>").
struct Event {
    enum class What { Other, Rise, Return, Acknowledge, Shelve, Unshelve, UnshelveTimed, OutOfService, BackInService };
    What what = What::Other;
    QString channel;
    std::optional<Condition> condition; // none for the channel's service records
};
Event parseRecord(int type, const QString& text);

struct JournalRow {
    qint64 wall = 0; // local date and time as wall seconds (see reports::EpochOf)
    int type = 0;
    QString text;
};

// An alarm state as the panel keeps it now (table alarm_state), named as the journal names its channel.
struct StoredState {
    QString channel;
    Condition condition = Condition::BelowMin;
    alarmstate::State state = alarmstate::State::Normal;
    bool active = false;
    qint64 raisedWall = 0;   // 0: not known
    qint64 changedWall = 0;
};

struct Input {
    Period period;
    QDateTime now;
    QList<JournalRow> rows;     // the period's records, oldest first
    QList<StoredState> states;
    // A channel's priority set by the operator; none: each condition's default.
    QHash<QString, Priority> channelPriority;
};

struct Key {
    QString channel;
    Condition condition = Condition::BelowMin;
    bool operator==(const Key& o) const { return channel == o.channel && condition == o.condition; }
};
inline size_t qHash(const Key& k, size_t seed = 0)
{
    return ::qHash(k.channel, seed) ^ (size_t(k.condition) * 0x9e3779b9u);
}

struct Actor {
    Key key;
    int count = 0;
    double share = 0; // of all new alarms
};
struct Chatter {
    Key key;
    int episodes = 0; // separate bursts
    int rises = 0;    // rises inside the bursts
};
struct Aged {
    Key key;
    qint64 ageS = 0;
    bool since = false; // the age counts from the period's start: the alarm is older than the journal shows
};
struct Suppressed {
    Key key;                    // the condition is meaningless for a channel out of service
    bool wholeChannel = false;
    int times = 0;              // shelvings (or takings out of service) begun in the period
    qint64 seconds = 0;         // time shelved within the period
    bool stillAtEnd = false;
};
struct AckTimes {
    int acked = 0;
    int neverAcked = 0;         // still unacknowledged at the end of the period
    std::optional<qint64> medianS;
    std::optional<qint64> p90S; // nearest rank
};

struct Figures {
    Period period;
    qint64 seconds = 0;         // length of the period up to its effective end, in real seconds
    int tenMinutes = 0;          // 10-minute periods in it
    int newAlarms = 0;          // rises annunciated (not shelved, not out of service)
    int suppressedRises = 0;    // rises while shelved or out of service: journaled, not counted above
    double perHour = 0;
    double perSlot = 0;
    int peakSlot = 0;
    QDateTime peakSlotAt;       // start of the busiest 10 minutes
    int floodSlots = 0;
    double floodShare = 0;      // of all 10-minute periods
    QList<Actor> badActors;     // at most kBadActors, most frequent first; ties by channel, then condition
    double badActorsShare = 0;
    QList<Chatter> chattering;
    QList<Aged> standing;       // active longer than 24 h at the end, oldest first
    QList<Aged> stale;          // unacknowledged longer than 24 h at the end, oldest first
    QList<Suppressed> shelved;
    QList<Suppressed> outOfService;
    std::array<int, 5> byPriority{};      // new alarms per priority (index = priority's number)
    std::array<AckTimes, 5> ack{};        // per priority (index 0: all)
    QList<QDate> days;                    // the days of the period up to its effective end
    QList<int> perDay;                    // new alarms per day
    bool hasData() const { return newAlarms > 0 || suppressedRises > 0 || !standing.isEmpty() || !stale.isEmpty() ||
                                  !shelved.isEmpty() || !outOfService.isEmpty(); }
};

Figures compute(const Input& in);

// Nearest-rank percentile (1..100) of sorted values; none when empty.
std::optional<qint64> percentile(const QList<qint64>& sorted, int p);
// The middle value, or the mean of the two middle values (rounded down).
std::optional<qint64> median(const QList<qint64>& sorted);

} // namespace alarmreport
