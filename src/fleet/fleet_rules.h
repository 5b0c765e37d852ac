#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QString>

#include <deque>
#include <optional>

// What the panel tells a fleet about its channels: quality, when a channel is due for publishing,
// and the bounded queue of messages waiting for the broker. No sockets, no database.
namespace fleetrules {

// A reading older (or newer) than this many whole seconds is stale, as the alarm flags count it.
constexpr qint64 kStaleSeconds = 100;

enum class Quality { Good, Stale, Alarm };
const char* qualityText(Quality q);

// The five alarm flags of a row as stored; a NULL flag reads as 0.
struct Flags {
    qint64 min = 0;
    qint64 max = 0;
    qint64 dt = 0;
    qint64 alarm = 0;
    qint64 ref = 0;
    bool any() const { return min == 1 || max == 1 || dt == 1 || alarm == 1 || ref == 1; }
};

// Stale when there is no reading or it is older than kStaleSeconds, else alarm when a flag is set.
Quality qualityOf(bool hasRaw, std::optional<qint64> ageSeconds, const Flags& flags);

// One channel row as a fleet sees it.
struct ChannelSample {
    qint64 id = 0;
    qint64 slot = 0;
    qint64 number = 0;
    QString name;
    std::optional<double> value; // the formula's result
    std::optional<double> raw;
    QDateTime time;              // when the raw value was stored
    Quality quality = Quality::Good;
    bool inAlarm = false;        // any alarm flag set
};

struct ChannelKey {
    qint64 slot = 0;
    qint64 number = 0;
    bool operator==(const ChannelKey& o) const { return slot == o.slot && number == o.number; }
};
inline size_t qHash(const ChannelKey& k, size_t seed = 0) { return ::qHash(qMakePair(k.slot, k.number), seed); }

// Rows without a name stay off the broker, as they stay off the exchange server.
bool isPublished(const ChannelSample& s);

// Decides which channels are due: a change of name, value, raw value or quality at once, everything
// else once every period while connected; while disconnected only changes (they queue).
class ChannelTracker {
public:
    struct Result {
        QList<int> publish;          // indices into the samples
        QList<ChannelKey> vanished;  // published before, gone (or ambiguous) now: their retained value is cleared
        QList<ChannelKey> newDuplicates; // keys two rows share, reported once each
    };
    Result update(const QList<ChannelSample>& samples, const QDateTime& now, int periodS, bool connected);
    // Everything is due at the next update (after a reconnect the broker may have lost its retained values).
    void forceRefresh() { force_ = true; }
    int tracked() const { return int(last_.size()); }

private:
    struct Last {
        QString name;
        std::optional<double> value;
        std::optional<double> raw;
        Quality quality = Quality::Good;
        QDateTime at;
    };
    QHash<ChannelKey, Last> last_;
    QSet<ChannelKey> reportedDuplicates_;
    bool force_ = true;
};

struct Message {
    QByteArray topic;
    QByteArray payload;
    bool retain = false;
};

// Messages waiting for the broker, oldest first, never more than the bound: the oldest goes first.
class OutQueue {
public:
    explicit OutQueue(int bound = 10000) : bound_(bound) {}
    // Number of messages dropped to make room (0 or 1).
    int push(Message m);
    // Messages handed out but not acknowledged go back in front of the rest, in their order.
    int pushFront(const QList<Message>& older);
    std::optional<Message> pop();
    int size() const { return int(q_.size()); }
    int bound() const { return bound_; }

private:
    int trim();
    std::deque<Message> q_;
    int bound_;
};

} // namespace fleetrules
