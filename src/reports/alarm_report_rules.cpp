/*
 * Rebuilds from the alarm journal what each alarm and channel went through in a period, and
 * derives the report's figures from it. parseRecord() turns one row into an event; compute()
 * parses the rows of the period, works out the state at its start, replays the events over one
 * state per alarm and one per channel, then closes at the end whatever is still open. Rows have to
 * come in time order, because the first event of a kind and the gaps between rises are taken as
 * they stand.
 */
#include "reports/alarm_report_rules.h"

#include <algorithm>
#include <cmath>

#include "alarms/alarm_board_text.h"
#include "trends/archive_rules.h"

namespace alarmreport {

namespace {

using What = Event::What;

std::optional<Condition> conditionAt(const QString& text, qsizetype at, qsizetype* end = nullptr)
{
    for (int c = 1; c <= 6; ++c) {
        const QString name = alarmtext::conditionText(Condition(c));
        if (QStringView(text).mid(at).startsWith(name)) {
            if (end)
                *end = at + name.size();
            return Condition(c);
        }
    }
    return std::nullopt;
}

// The first ": " after which the event's own words follow; the channel is what stands before it.
qsizetype splitAt(const QString& text, const std::function<bool(qsizetype)>& eventAt)
{
    // A channel name may itself contain ": ", so each one is tried until eventAt() accepts the
    // words two characters on. In "A: B: норма (" the first is refused and the channel becomes "A:
    // B".
    for (qsizetype at = text.indexOf(QLatin1String(": ")); at >= 0; at = text.indexOf(QLatin1String(": "), at + 1))
        if (eventAt(at + 2))
            return at;
    return -1;
}

bool startsAt(const QString& text, qsizetype at, const QString& word)
{
    return QStringView(text).mid(at).startsWith(word);
}

// What the replay knows of one alarm, that is one channel and condition. An empty unackedSince
// means no acknowledgement is awaited; a value is the epoch second from which the wait is counted.
struct KeyState {
    bool active = false;
    qint64 riseAt = 0;       // epoch seconds of the latest rise
    bool riseBefore = false; // the rise lies before the period (riseAt is the stored time or the start)
    bool shelved = false;
    qint64 shelvedSince = 0;
    int shelvings = 0;
    qint64 shelvedSeconds = 0;
    bool wasShelved = false; // shelved at some time in the period
    std::optional<qint64> unackedSince;
    bool unackedBefore = false; // unacknowledged since before the period: not timed
    QList<qint64> rises;        // annunciated rises, epoch seconds
    int count = 0;
};

struct ChannelState {
    bool out = false;
    qint64 since = 0;
    int times = 0;
    qint64 seconds = 0;
    bool wasOut = false;
};

// A priority set for the channel covers all its conditions; otherwise the condition's default
// applies. compute() uses the result as an array index, and in the acknowledgement arrays index 0
// is the total, so the numbers have to stay within 1 to 4.
Priority priorityOf(const Input& in, const Key& k)
{
    const auto it = in.channelPriority.constFind(k.channel);
    return it != in.channelPriority.constEnd() ? *it : alarmstate::defaultPriority(k.condition);
}

bool keyLess(const Key& a, const Key& b)
{
    const int c = a.channel.compare(b.channel);
    return c != 0 ? c < 0 : int(a.condition) < int(b.condition);
}

} // namespace

// Types 1 to 6 are rises and 101 to 106 returns, with the condition in the number; for 201 to 204
// it has to be read from the text, and 205 and 206 concern the channel alone. A record that cannot
// be placed comes back as Other, which compute() skips.
Event parseRecord(int type, const QString& text)
{
    Event e;
    qsizetype at = -1;
    if (type >= 1 && type <= 6) {
        e.what = What::Rise;
        e.condition = Condition(type);
        const QString name = alarmtext::conditionText(*e.condition);
        at = splitAt(text, [&](qsizetype p) { return startsAt(text, p, name); });
    } else if (type >= 101 && type <= 106) {
        e.what = What::Return;
        e.condition = Condition(type - 100);
        at = splitAt(text, [&](qsizetype p) { return startsAt(text, p, QStringLiteral("норма (")); });
    } else if (type == 201 || type == 203 || type == 204) {
        e.what = type == 201 ? What::Acknowledge : type == 203 ? What::Unshelve : What::UnshelveTimed;
        const QString word = type == 201 ? QStringLiteral("квитировано, ")
                             : type == 203 ? QStringLiteral("отложение снято, ")
                                           : QStringLiteral("отложение истекло, ");
        at = splitAt(text, [&](qsizetype p) { return startsAt(text, p, word) && conditionAt(text, p + word.size()); });
        if (at >= 0)
            e.condition = conditionAt(text, at + 2 + word.size());
    } else if (type == 202) {
        e.what = What::Shelve;
        const QString word = QStringLiteral("отложено на ");
        auto condAfterDuration = [&](qsizetype p) -> std::optional<Condition> {
            if (!startsAt(text, p, word))
                return std::nullopt;
            const qsizetype comma = text.indexOf(QLatin1String(", "), p + word.size());
            return comma < 0 ? std::nullopt : conditionAt(text, comma + 2);
        };
        at = splitAt(text, [&](qsizetype p) { return condAfterDuration(p).has_value(); });
        if (at >= 0)
            e.condition = condAfterDuration(at + 2);
    } else if (type == 205 || type == 206) {
        e.what = type == 205 ? What::OutOfService : What::BackInService;
        const QString word = type == 205 ? QStringLiteral("выведен из работы") : QStringLiteral("возвращён в работу");
        at = splitAt(text, [&](qsizetype p) { return startsAt(text, p, word); });
    }
    if (e.what == What::Other)
        return e;
    // A rise or return has its condition from the type, so a split at the first ": " is enough to
    // keep it; the other kinds are given up.
    if (at < 0) {
        // a record some other writer made, or cut short: the channel is what stands before the first ": "
        if ((e.what != What::Rise && e.what != What::Return) || text.indexOf(QLatin1String(": ")) < 0) {
            e.what = What::Other;
            return e;
        }
        at = text.indexOf(QLatin1String(": "));
    }
    // compute() takes an event without a condition for a service event of the channel, so these
    // kinds must not leave without one.
    if ((e.what == What::Acknowledge || e.what == What::Shelve || e.what == What::Unshelve ||
         e.what == What::UnshelveTimed) &&
        !e.condition) {
        e.what = What::Other;
        return e;
    }
    e.channel = text.left(at);
    return e;
}

// Nearest rank, so the result is a value from the list, which must be sorted ascending: for p = 90
// and 12 values the rank is ceil(10.8) = 11, and element 10 is returned.
std::optional<qint64> percentile(const QList<qint64>& sorted, int p)
{
    if (sorted.isEmpty())
        return std::nullopt;
    const qsizetype rank = qsizetype(std::ceil(double(p) / 100.0 * double(sorted.size())));
    return sorted.at(std::clamp<qsizetype>(rank, 1, sorted.size()) - 1);
}

// Needs an ascending list. For an even count it takes the midpoint of the two middle values,
// rounded down: 10 and 15 give 12. Halving the difference avoids summing two large numbers.
std::optional<qint64> median(const QList<qint64>& sorted)
{
    const qsizetype n = sorted.size();
    if (n == 0)
        return std::nullopt;
    if (n % 2 == 1)
        return sorted.at(n / 2);
    const qint64 a = sorted.at(n / 2 - 1);
    const qint64 b = sorted.at(n / 2);
    return a + (b - a) / 2;
}

Figures compute(const Input& in)
{
    Figures out;
    out.period = in.period;
    reports::EpochOf epoch;
    const QDateTime start = reports::startOf(in.period);
    const QDateTime end = reports::effectiveEnd(in.period, in.now);
    // Rows carry wall seconds and are picked by them; durations and ages are counted in epoch
    // seconds, hence both forms of the same bounds.
    const qint64 startWall = archive::wallSeconds(start);
    const qint64 endWall = archive::wallSeconds(end);
    const qint64 startS = start.toSecsSinceEpoch();
    const qint64 endS = end.toSecsSinceEpoch();
    out.seconds = qMax<qint64>(0, endS - startS);
    // Rounded up, so a slot that has only begun counts whole, and the last partial one still has a
    // place in slotCounts.
    out.tenMinutes = int((out.seconds + kSlotSeconds - 1) / kSlotSeconds);

    // The end is exclusive: one second back keeps a period ending at midnight from gaining an
    // extra day. An empty period puts lastDay before the first day, and the loop adds none.
    const QDate lastDay = end > start ? end.addSecs(-1).date() : in.period.from.addDays(-1);
    for (QDate d = in.period.from; d.isValid() && d <= lastDay; d = d.addDays(1)) {
        out.days << d;
        out.perDay << 0;
    }

    // Parse once; what each alarm and channel did first in the period tells its state at the start.
    struct Parsed {
        qint64 at;
        qint64 wall;
        Event e;
    };
    QList<Parsed> events;
    events.reserve(in.rows.size());
    // The first event of a kind gives away the state before it: a return needs an alarm already
    // active, an unshelving one already shelved, an acknowledgement one already waiting. Only the
    // first is stored, as later ones follow from events inside the period.
    QHash<Key, What> firstActivity, firstShelf, firstAck;
    QHash<QString, What> firstService;
    for (const JournalRow& r : in.rows) {
        if (r.wall < startWall || r.wall >= endWall)
            continue;
        Event e = parseRecord(r.type, r.text);
        if (e.what == What::Other)
            continue;
        if (e.condition) {
            const Key k{e.channel, *e.condition};
            if ((e.what == What::Rise || e.what == What::Return) && !firstActivity.contains(k))
                firstActivity.insert(k, e.what);
            if ((e.what == What::Shelve || e.what == What::Unshelve || e.what == What::UnshelveTimed) &&
                !firstShelf.contains(k))
                firstShelf.insert(k, e.what);
            if ((e.what == What::Rise || e.what == What::Acknowledge) && !firstAck.contains(k))
                firstAck.insert(k, e.what);
        } else if (!firstService.contains(e.channel)) {
            firstService.insert(e.channel, e.what);
        }
        events.append({epoch(r.wall), r.wall, std::move(e)});
    }

    QHash<Key, KeyState> keys;
    QHash<QString, ChannelState> channels;
    for (auto it = firstActivity.cbegin(); it != firstActivity.cend(); ++it)
        if (*it == What::Return) {
            KeyState& s = keys[it.key()];
            s.active = true;
            // The real time of the rise is unknown here, so it is counted from the start, and an
            // age taken from it is a lower bound.
            s.riseAt = startS;
            s.riseBefore = true;
        }
    for (auto it = firstShelf.cbegin(); it != firstShelf.cend(); ++it)
        if (*it != What::Shelve) {
            KeyState& s = keys[it.key()];
            s.shelved = s.wasShelved = true;
            s.shelvedSince = startS;
        }
    for (auto it = firstAck.cbegin(); it != firstAck.cend(); ++it)
        if (*it == What::Acknowledge) {
            KeyState& s = keys[it.key()];
            s.unackedSince = startS;
            // The wait began at an unknown moment, so the acknowledgement that ends it gives no
            // response time.
            s.unackedBefore = true;
        }
    for (auto it = firstService.cbegin(); it != firstService.cend(); ++it)
        if (*it == What::BackInService) {
            ChannelState& c = channels[it.key()];
            c.out = c.wasOut = true;
            c.since = startS;
        }
    // Alarms the period says nothing about stand as the stored states have them, when those began before it.
    for (const StoredState& st : in.states) {
        const Key k{st.channel, st.condition};
        // A stored state is used only if it began before the period and the rows hold no event of
        // that kind; with such an event, the tables above have already settled the start.
        const bool before = st.changedWall > 0 && st.changedWall < startWall;
        if (st.state == alarmstate::State::OutOfService && before && !firstService.contains(st.channel)) {
            ChannelState& c = channels[st.channel];
            if (!c.out) {
                c.out = c.wasOut = true;
                c.since = startS;
            }
        }
        if (st.state == alarmstate::State::Shelved && before && !firstShelf.contains(k)) {
            KeyState& s = keys[k];
            s.shelved = s.wasShelved = true;
            s.shelvedSince = startS;
        }
        const bool raisedBefore = st.raisedWall > 0 && st.raisedWall < startWall;
        if (st.active && raisedBefore && !firstActivity.contains(k)) {
            KeyState& s = keys[k];
            s.active = true;
            // Unlike a start deduced from a return, the stored rise time is kept as it is, so the
            // age can be longer than the period.
            s.riseAt = epoch(st.raisedWall);
            s.riseBefore = true;
        }
        if ((st.state == alarmstate::State::Unacked || st.state == alarmstate::State::ReturnedUnacked) && raisedBefore &&
            !firstAck.contains(k)) {
            KeyState& s = keys[k];
            s.unackedSince = epoch(st.raisedWall);
            s.unackedBefore = true;
        }
    }

    QList<int> slotCounts(out.tenMinutes, 0);
    std::array<QList<qint64>, 5> ackTimes;
    auto eachCondition = [&](const QString& channel, const std::function<void(KeyState&)>& fn) {
        for (int c = 1; c <= 6; ++c) {
            const auto it = keys.find(Key{channel, Condition(c)});
            if (it != keys.end())
                fn(*it);
        }
    };

    for (const Parsed& p : std::as_const(events)) {
        const Event& e = p.e;
        if (!e.condition) {
            ChannelState& c = channels[e.channel];
            if (e.what == What::OutOfService && !c.out) {
                c.out = c.wasOut = true;
                c.since = p.at;
                ++c.times;
                // Pending acknowledgements are dropped with the channel: those waits are neither
                // timed nor counted as never acknowledged.
                eachCondition(e.channel, [](KeyState& s) { s.unackedSince.reset(); });
            } else if (e.what == What::BackInService && c.out) {
                c.seconds += p.at - c.since;
                c.out = false;
                // back in service, an alarm still holding asks to be acknowledged again
                eachCondition(e.channel, [&](KeyState& s) {
                    if (s.active && !s.shelved) {
                        s.unackedSince = p.at;
                        s.unackedBefore = false;
                    }
                });
            }
            continue;
        }
        const Key k{e.channel, *e.condition};
        KeyState& s = keys[k];
        const bool channelOut = channels.value(e.channel).out;
        switch (e.what) {
        case What::Rise: {
            s.active = true;
            s.riseAt = p.at;
            s.riseBefore = false;
            if (s.shelved || channelOut) {
                // A hidden rise goes into this count alone: it leaves the rates, floods, chatter
                // and priorities untouched and starts no wait.
                ++out.suppressedRises;
                break;
            }
            ++out.newAlarms;
            ++s.count;
            s.rises << p.at;
            const qint64 slot = (p.at - startS) / kSlotSeconds;
            if (slot >= 0 && slot < slotCounts.size())
                ++slotCounts[slot];
            // The wall time divided by a day gives a Julian day number; its distance from the
            // first day is the index, 0 for the first day and 2 for two days later.
            const qint64 day = in.period.from.daysTo(QDate::fromJulianDay(p.wall / archive::kDay));
            if (day >= 0 && day < out.perDay.size())
                ++out.perDay[day];
            ++out.byPriority[size_t(priorityOf(in, k))];
            // A wait already running keeps its first moment: rises at 100 and 400 with an
            // acknowledgement at 500 give one time of 400 s, not 100.
            if (!s.unackedSince) {
                s.unackedSince = p.at;
                s.unackedBefore = false;
            }
            break;
        }
        case What::Return:
            // A return does not end the wait for acknowledgement, so one that comes later is still
            // timed from the rise.
            s.active = false;
            break;
        case What::Acknowledge:
            if (s.unackedSince && !s.unackedBefore) {
                const qint64 took = qMax<qint64>(0, p.at - *s.unackedSince);
                ackTimes[0] << took;
                ackTimes[size_t(priorityOf(in, k))] << took;
            }
            s.unackedSince.reset();
            break;
        case What::Shelve:
            // Shelving again while shelved keeps the first start, so the time is counted once and
            // shelvings does not grow.
            if (!s.shelved) {
                s.shelved = s.wasShelved = true;
                s.shelvedSince = p.at;
                ++s.shelvings;
                s.unackedSince.reset(); // shelved before anyone acknowledged it: not timed, not counted
            }
            break;
        case What::Unshelve:
        case What::UnshelveTimed:
            if (s.shelved) {
                s.shelvedSeconds += p.at - s.shelvedSince;
                s.shelved = false;
                // a shelving that runs out on a holding alarm announces it afresh; taken off by hand it stays seen
                if (e.what == What::UnshelveTimed && s.active && !channelOut) {
                    s.unackedSince = p.at;
                    s.unackedBefore = false;
                }
            }
            break;
        default:
            break;
        }
    }

    // ---- rate and floods
    out.perHour = out.seconds > 0 ? double(out.newAlarms) * 3600.0 / double(out.seconds) : 0.0;
    out.perSlot = out.tenMinutes > 0 ? double(out.newAlarms) / double(out.tenMinutes) : 0.0;
    for (int i = 0; i < slotCounts.size(); ++i) {
        if (slotCounts[i] > out.peakSlot) {
            out.peakSlot = slotCounts[i];
            out.peakSlotAt = QDateTime::fromSecsSinceEpoch(startS + qint64(i) * kSlotSeconds);
        }
        if (slotCounts[i] > kFloodAbove)
            ++out.floodSlots;
    }
    out.floodShare = out.tenMinutes > 0 ? double(out.floodSlots) / double(out.tenMinutes) : 0.0;

    // ---- per alarm
    QList<Key> order = keys.keys();
    // A hash has no fixed order; sorting by channel and condition makes the report repeatable, and
    // the stable sorts below keep this order among equals.
    std::sort(order.begin(), order.end(), keyLess);
    QList<Actor> actors;
    for (const Key& k : std::as_const(order)) {
        KeyState& s = keys[k];
        const bool channelOut = channels.value(k.channel).out;
        if (s.count > 0)
            actors.append({k, s.count, double(s.count) / double(out.newAlarms)});

        Chatter ch{k, 0, 0};
        bool inBurst = false;
        qsizetype from = 0, counted = -1;
        // A sliding window over the rises of one alarm. If the limits were 60 s and 3 rises, times
        // 0, 10, 20, 30 and 200 would open an episode at 20 with 3 rises, add 1 at 30 and close it
        // at 200: one episode, 4 rises.
        for (qsizetype i = 0; i < s.rises.size(); ++i) {
            while (s.rises.at(i) - s.rises.at(from) > kChatterWindowS)
                ++from;
            if (i - from + 1 >= kChatterRises) {
                if (!inBurst) {
                    ++ch.episodes;
                    inBurst = true;
                }
                // counted is the last rise already added, so a rise lying in several overlapping
                // windows enters the sum once.
                ch.rises += int(i - qMax(from, counted + 1) + 1);
                counted = i;
            } else {
                inBurst = false;
            }
        }
        if (ch.episodes > 0)
            out.chattering << ch;

        if (s.shelved) {
            s.shelvedSeconds += endS - s.shelvedSince;
        }
        if (s.wasShelved)
            out.shelved.append({k, false, s.shelvings, s.shelvedSeconds, s.shelved});

        const bool hidden = s.shelved || channelOut;
        // The last field marks an age counted from the start because the rise time is unknown; a
        // rise taken from the stored states keeps its own time and is not marked.
        if (s.active && !hidden && endS - s.riseAt > kStandingS)
            out.standing.append({k, endS - s.riseAt, s.riseBefore && s.riseAt == startS});
        if (s.unackedSince && !hidden && endS - *s.unackedSince > kStandingS)
            out.stale.append({k, endS - *s.unackedSince, s.unackedBefore && *s.unackedSince == startS});
        // Only waits that began in the period count here; older ones can still appear in stale.
        if (s.unackedSince && !s.unackedBefore && !hidden) {
            ++out.ack[0].neverAcked;
            ++out.ack[size_t(priorityOf(in, k))].neverAcked;
        }
    }
    std::stable_sort(actors.begin(), actors.end(), [](const Actor& a, const Actor& b) { return a.count > b.count; });
    out.badActors = actors.mid(0, kBadActors);
    int top = 0;
    for (const Actor& a : std::as_const(out.badActors))
        top += a.count;
    out.badActorsShare = out.newAlarms > 0 ? double(top) / double(out.newAlarms) : 0.0;
    std::stable_sort(out.chattering.begin(), out.chattering.end(),
                     [](const Chatter& a, const Chatter& b) { return a.rises > b.rises; });
    auto oldestFirst = [](const Aged& a, const Aged& b) { return a.ageS > b.ageS; };
    std::stable_sort(out.standing.begin(), out.standing.end(), oldestFirst);
    std::stable_sort(out.stale.begin(), out.stale.end(), oldestFirst);

    QStringList outChannels = channels.keys();
    std::sort(outChannels.begin(), outChannels.end());
    for (const QString& name : std::as_const(outChannels)) {
        ChannelState& c = channels[name];
        if (c.out)
            c.seconds += endS - c.since;
        // The entry speaks for the channel as a whole, so the condition in the key carries no
        // meaning; the true after it tells it from a shelved alarm.
        if (c.wasOut)
            out.outOfService.append({Key{name, Condition::BelowMin}, true, c.times, c.seconds, c.out});
    }

    for (size_t p = 0; p < ackTimes.size(); ++p) {
        // median() and percentile() both need ascending input. acked counts timed acknowledgements
        // only, so those of waits from before the period are not in it; an empty list leaves both
        // times without a value.
        std::sort(ackTimes[p].begin(), ackTimes[p].end());
        out.ack[p].acked = int(ackTimes[p].size());
        out.ack[p].medianS = median(ackTimes[p]);
        out.ack[p].p90S = percentile(ackTimes[p], 90);
    }
    return out;
}

} // namespace alarmreport
