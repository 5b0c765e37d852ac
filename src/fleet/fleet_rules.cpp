/*
 * Turns one snapshot of rows into the list of channels to publish, and keeps messages in a bounded
 * queue until they can be sent. The tracker compares each row with what it last handed out under
 * the same slot and number, so it must be given the full snapshot every time: a missing row counts
 * as vanished. The queue sheds its oldest entries when it is full.
 */
#include "fleet/fleet_rules.h"

#include <algorithm>
#include <cmath>

namespace fleetrules {

namespace {

// NaN equals NaN here: a value that stays "not a number" is no change.
bool same(const std::optional<double>& a, const std::optional<double>& b)
{
    if (a.has_value() != b.has_value())
        return false;
    if (!a)
        return true;
    return *a == *b || (std::isnan(*a) && std::isnan(*b));
}

} // namespace

const char* qualityText(Quality q)
{
    switch (q) {
    case Quality::Good: return "good";
    case Quality::Stale: return "stale";
    case Quality::Alarm: return "alarm";
    }
    return "good";
}

Quality qualityOf(bool hasRaw, std::optional<qint64> ageSeconds, const Flags& flags)
{
    // Staleness outranks a set flag. An age of exactly 100 seconds still passes, 101 does not.
    if (!hasRaw || !ageSeconds || *ageSeconds > kStaleSeconds)
        return Quality::Stale;
    return flags.any() ? Quality::Alarm : Quality::Good;
}

bool isPublished(const ChannelSample& s)
{
    return !s.name.trimmed().isEmpty();
}

ChannelTracker::Result ChannelTracker::update(const QList<ChannelSample>& samples, const QDateTime& now, int periodS,
                                              bool connected)
{
    Result r;
    QHash<ChannelKey, int> seen; // key -> sample index, -1 once shared
    seen.reserve(samples.size());
    for (int i = 0; i < samples.size(); ++i) {
        if (!isPublished(samples[i]))
            continue;
        const ChannelKey k{samples[i].slot, samples[i].number};
        auto it = seen.find(k);
        if (it == seen.end()) {
            seen.insert(k, i);
        } else if (*it >= 0) {
            *it = -1;
            // This set outlives the call, so a shared key is reported once in the tracker's life,
            // even if the clash goes away and returns.
            if (!reportedDuplicates_.contains(k)) {
                reportedDuplicates_.insert(k);
                r.newDuplicates.append(k);
            }
        }
    }

    for (auto it = last_.begin(); it != last_.end();) {
        const auto s = seen.constFind(it.key());
        if (s == seen.cend() || *s < 0) {
            // Forgetting the key makes the channel unknown, so it is published at once if it comes
            // back.
            r.vanished.append(it.key());
            it = last_.erase(it);
        } else {
            ++it;
        }
    }

    const qint64 periodMs = qint64(periodS) * 1000;
    for (auto it = seen.cbegin(); it != seen.cend(); ++it) {
        if (*it < 0)
            continue;
        const ChannelSample& s = samples[*it];
        auto l = last_.find(it.key());
        const bool known = l != last_.end();
        const bool changed = !known || l->name != s.name || !same(l->value, s.value) || !same(l->raw, s.raw) ||
                             l->quality != s.quality;
        // A clock set back makes every channel due rather than none.
        const bool due = known && (!l->at.isValid() || l->at > now || l->at.msecsTo(now) >= periodMs);
        // Being due or forced counts only while connected, which keeps unchanged values from
        // filling the queue during an outage.
        if (!(changed || (connected && (force_ || due))))
            continue;
        r.publish.append(*it);
        // Recorded as handed out even while disconnected, so the caller has to queue the result:
        // the same change is not offered again.
        last_.insert(it.key(), Last{s.name, s.value, s.raw, s.quality, now});
    }
    // QHash iterates in no useful order; sorting restores the order of the rows and makes the
    // result repeatable.
    std::sort(r.publish.begin(), r.publish.end());
    std::sort(r.vanished.begin(), r.vanished.end(), [](const ChannelKey& a, const ChannelKey& b) {
        return a.slot != b.slot ? a.slot < b.slot : a.number < b.number;
    });
    // The flag survives updates made while disconnected, so the first connected one still
    // publishes everything.
    if (connected)
        force_ = false;
    return r;
}

int OutQueue::push(Message m)
{
    q_.push_back(std::move(m));
    return trim();
}

int OutQueue::pushFront(const QList<Message>& older)
{
    // Walking backwards keeps the order: A, B put before C go in as B, then A, giving A, B, C.
    for (auto it = older.crbegin(); it != older.crend(); ++it)
        q_.push_front(*it);
    return trim();
}

std::optional<Message> OutQueue::pop()
{
    if (q_.empty())
        return std::nullopt;
    Message m = std::move(q_.front());
    q_.pop_front();
    return m;
}

int OutQueue::trim()
{
    int dropped = 0;
    // The returned messages sit in front, so they are the first to go when pushFront overfills the
    // queue.
    while (int(q_.size()) > bound_) {
        q_.pop_front();
        ++dropped;
    }
    return dropped;
}

} // namespace fleetrules
