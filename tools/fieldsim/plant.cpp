/*
 * Models a heating substation as a function of time, so that the simulated devices and the
 * generated histories agree on what happened. Moments are wall seconds: at() gives the picture of
 * one moment, rates() the smooth flows and totals() their sum since the first day. The
 * device-facing methods and shown() pick from these, and the history methods write tab-separated
 * rows. Chance comes from mix() applied to the time, so repeated runs give the same plant; the
 * cache of hourly sums in totals() is what is carried over between calls.
 */
#include "fieldsim/plant.h"

#include <QDate>

#include <algorithm>
#include <array>
#include <cmath>

#include "alarms/alarm_board_text.h"
#include "alarms/alarm_rules.h"

namespace fieldsim {

namespace {
constexpr double kTwoPi = 2.0 * M_PI;
constexpr qint64 kDay = 86400;
// The plant's first day: the counters start from their readings below on it.
const qint64 kEpoch = QDate(2024, 1, 1).toJulianDay() * kDay;

// Scrambles x so that neighbouring inputs give unrelated results; the unsigned arithmetic is meant
// to wrap. Callers use remainders of one result and of its shifted bits as separate random-looking
// numbers. Another constant here would move the trips, deviations and alarms.
quint64 mix(quint64 x)
{
    x += 0x9e3779b97f4a7c15ULL;
    x = (x ^ (x >> 30)) * 0xbf58476d1ce4e5b9ULL;
    x = (x ^ (x >> 27)) * 0x94d049bb133111ebULL;
    return x ^ (x >> 31);
}

// The second remainder is for negative input, where % gives a negative result: -3600 becomes
// 82800, which is hour 23.
double hourOfDay(qint64 wall)
{
    const qint64 s = ((wall % kDay) + kDay) % kDay;
    return double(s) / 3600.0;
}

// Morning and evening hot water draw, 0 at night to about 1.2 in the evening.
double drawOf(double hour)
{
    // Two bell curves, one reaching 1.0 at 7:30 and the other 1.2 at 20:00. At 9:00 the first is
    // down to exp(-1), about 0.37, and the second adds next to nothing.
    const double morning = (hour - 7.5) / 1.5;
    const double evening = (hour - 20.0) / 2.0;
    return std::exp(-morning * morning) + 1.2 * std::exp(-evening * evening);
}

// Two slow waves and a daily one that is highest at 15:00. The amplitudes sum to 9.5, so the
// result stays within -14.5..4.5 and the load, 5 minus this, within 0.5..19.5. That keeps the
// flows in rates() positive.
double outdoorOf(qint64 wall)
{
    const double days = double(wall - kEpoch) / double(kDay);
    const double weather = 5.0 * std::sin(kTwoPi * days / 9.3 + 1.0) + 2.0 * std::sin(kTwoPi * days / 3.1 + 0.3);
    const double daily = 2.5 * std::sin(kTwoPi * (hourOfDay(wall) - 9.0) / 24.0);
    return -5.0 + weather + daily;
}

// The demo's formulas (sql/demo.sql) on what the devices send.
enum class Shown { Same, Running, PumpAlarm, Flood, Hundredths };
struct ArchivedChannel {
    int id;
    Shown formula;
};
// Sets which channels are archived and their order within each minute of history(). shown() gives
// nothing for an id that is not listed, even where rackValue() has a reading, as for 307.
const ArchivedChannel kArchived[] = {
    {101, Shown::Same},    {102, Shown::Same},      {103, Shown::Same},       {104, Shown::Same},
    {105, Shown::Same},    {106, Shown::Same},      {107, Shown::Same},       {108, Shown::Same},
    {201, Shown::Same},    {202, Shown::Same},      {203, Shown::Same},       {204, Shown::Same},
    {205, Shown::Same},    {206, Shown::Same},      {301, Shown::Running},    {302, Shown::Running},
    {303, Shown::Running}, {304, Shown::Same},      {305, Shown::Same},       {306, Shown::PumpAlarm},
    {7691, Shown::Same},   {7692, Shown::Same},     {7693, Shown::Same},      {7695, Shown::Hundredths},
    {8845, Shown::Same},   {8848, Shown::Same},     {8851, Shown::Same},
};
} // namespace

// Counts what a clock on the wall shows, with 86400 seconds to each day and no time zone, so
// midnight is a multiple of 86400. 00:01 on 2024-01-01 is kEpoch + 60. Fractions of a second are
// dropped.
qint64 DemoPlant::wall(const QDateTime& t)
{
    return t.date().toJulianDay() * kDay + t.time().msecsSinceStartOfDay() / 1000;
}

// Each channel number is a series of its own; two quantities sharing one would move together. The
// factor 131 keeps pairs of time step and channel distinct as long as channel stays within 0..130.
double DemoPlant::noise(qint64 wallSeconds, int channel, double amplitude) const
{
    // a new small deviation every 15 s, the same for the same moment
    const quint64 h = mix(quint64(wallSeconds / 15) * 131 + quint64(channel));
    // The remainder is 0..20000, so the factor runs from -1 to 1: 15000 gives half the amplitude.
    return amplitude * (double(h % 20001) / 10000.0 - 1.0);
}

bool DemoPlant::tripAt(qint64 wallSeconds) const
{
    // in about one six-hour block out of three the working heating pump trips for 4 to 10 minutes
    const qint64 block = wallSeconds / 21600;
    const quint64 h = mix(quint64(block) * 7919 + 999);
    if (h % 3 != 0)
        return false;
    // The start lies 1800..16199 s into the block and the length is 240..599 s, so a trip is over
    // by 16798 s, well before the block ends at 21600. That is why one block is enough to look at.
    // alarmHistory() repeats the hash, start and length; change them together.
    const qint64 start = block * 21600 + 1800 + qint64((h >> 8) % 14400);
    const qint64 length = 240 + qint64((h >> 20) % 360);
    return wallSeconds >= start && wallSeconds < start + length;
}

// Computes everything from t alone. The pumps are settled first because temperatures, pressures
// and power depend on them, and each noise() call has its own channel number.
DemoPlant::State DemoPlant::at(qint64 t) const
{
    State s;
    const double hour = hourOfDay(t);
    const double draw = drawOf(hour);
    s.outdoor = qBound(-15.0, outdoorOf(t) + noise(t, 7, 0.15), 5.0);
    const double load = 5.0 - outdoorOf(t); // 0 at +5 °C, 20 at −15 °C
    s.pumpTrip = tripAt(t);
    s.pump1 = !s.pumpTrip;
    // In the first 60 s of a trip neither pump 1 nor pump 2 runs and flowing is false. Without the
    // pumpTrip condition this pump would run on for a minute after the trip.
    s.pump2 = s.pumpTrip && tripAt(t - 60); // the standby pump takes over after a minute
    s.pump3 = true;
    const bool flowing = s.pump1 || s.pump2;

    // With load 10 and no noise, t1 = 72 + 13 = 85, t2 = 38 + 6 = 44, t11 = 50 + 13 = 63 and t21 =
    // 63 - 11.5 = 51.5. rates() repeats the formulas of t1 and t2 for the heat, so both places
    // must stay alike.
    s.t1 = 72.0 + 1.3 * load + noise(t, 1, 0.3);
    s.t2 = 38.0 + 0.6 * load + noise(t, 2, 0.3);
    s.t11 = 50.0 + 1.3 * load + noise(t, 3, 0.2);
    s.t21 = s.t11 - (8.0 + 0.35 * load) + (flowing ? 0.0 : 3.0) + noise(t, 4, 0.2);
    s.t3 = 58.0 - 1.5 * draw + noise(t, 5, 0.3);
    s.t4 = s.t3 - 4.5 - 1.0 * draw + noise(t, 6, 0.2);
    s.room = 21.0 + 1.5 * std::sin(kTwoPi * (hour - 9.0) / 24.0) + noise(t, 8, 0.1);

    s.p1 = 6.4 + 0.15 * std::sin(kTwoPi * hour / 12.0) + noise(t, 11, 0.03);
    s.p2 = 4.0 + noise(t, 12, 0.03);
    s.p11 = (flowing ? 4.7 : 3.4) + noise(t, 13, 0.03);
    s.p21 = 3.1 + noise(t, 14, 0.03);
    s.p3 = 4.2 - 0.3 * draw + noise(t, 15, 0.03);
    s.pCold = 3.5 - 0.2 * draw + noise(t, 16, 0.03);

    s.valve1 = qBound(0.0, 20.0 + 2.4 * load + noise(t, 24, 1.0), 100.0);
    s.valve2 = qBound(0.0, 30.0 + 25.0 * draw + noise(t, 25, 1.0), 100.0);

    const Rates r = rates(t);
    s.g1 = r.g1 + noise(t, 31, 0.05);
    s.g2 = r.g2 + noise(t, 32, 0.05);
    s.heat = r.heat;
    // Counts the pumps that run, while rates() has a fixed 5.5 for one. In the minute without pump
    // 1 or 2 the shown power drops by 5.5 and the counter keeps its pace.
    s.power = 16.0 + 0.35 * load + 5.5 * ((s.pump1 ? 1 : 0) + (s.pump2 ? 1 : 0)) + 2.2 + 3.0 * draw + noise(t, 41, 0.5);
    s.reactive = 0.32 * s.power;
    return s;
}

// Amounts per hour. With load 10 and no draw, g1 = 12, g2 = 11.82, heat = 0.001 * 12 * (85 - 44) =
// 0.492 and active = 27.2.
DemoPlant::Rates DemoPlant::rates(qint64 t) const
{
    // the counters follow the smooth part of the flows, so they never step back
    const double load = 5.0 - outdoorOf(t);
    const double draw = drawOf(hourOfDay(t));
    Rates r{};
    r.g1 = 9.0 + 0.3 * load;
    r.g2 = r.g1 * 0.985;
    r.heat = 0.001 * r.g1 * ((72.0 + 1.3 * load) - (38.0 + 0.6 * load));
    r.hours = 1.0;
    r.active = 16.0 + 0.35 * load + 5.5 + 2.2 + 3.0 * draw;
    r.reactive = 0.32 * r.active;
    r.apparent = std::hypot(r.active, r.reactive);
    return r;
}

DemoPlant::Totals DemoPlant::totals(qint64 t) const
{
    // Moments before the first day give its starting readings.
    t = qMax(t, kEpoch);
    // whole hours summed once, with twelve five-minute steps each
    const auto integrate = [this](qint64 from, qint64 to) {
        Rates sum{};
        // Midpoint sum in steps of at most 300 s: an hour gives 3899 / 300 = 12 steps of 300 s,
        // and 450 s give 749 / 300 = 2 steps of 225 s. With t exactly on the hour the span is 0,
        // and the early return avoids a division by zero steps.
        const qint64 span = to - from;
        if (span <= 0)
            return sum;
        const int steps = int((span + 299) / 300);
        const double step = double(span) / steps;
        for (int i = 0; i < steps; ++i) {
            const Rates r = rates(from + qint64(std::llround(step * (i + 0.5))));
            const double w = step / 3600.0;
            sum.g1 += r.g1 * w;
            sum.g2 += r.g2 * w;
            sum.heat += r.heat * w;
            sum.hours += r.hours * w;
            sum.active += r.active * w;
            sum.reactive += r.reactive * w;
            sum.apparent += r.apparent * w;
        }
        return sum;
    };
    const qint64 wholeHours = (t - kEpoch) / 3600;
    // hourSums_[i] is the sum from kEpoch to the end of hour i, so only hours not reached before
    // are worked out. The first call for a late moment is the slow one. The cache stays valid
    // because rates() depends on nothing but t.
    while (qint64(hourSums_.size()) < wholeHours) {
        const qint64 from = kEpoch + qint64(hourSums_.size()) * 3600;
        Rates r = integrate(from, from + 3600);
        if (!hourSums_.empty()) {
            const Rates& p = hourSums_.back();
            r = {p.g1 + r.g1, p.g2 + r.g2, p.heat + r.heat, p.hours + r.hours, p.active + r.active,
                 p.reactive + r.reactive, p.apparent + r.apparent};
        }
        hourSums_.push_back(r);
    }
    Rates done = wholeHours > 0 ? hourSums_[size_t(wholeHours - 1)] : Rates{};
    const Rates part = integrate(kEpoch + wholeHours * 3600, t);
    Totals out;
    out.v1 = 41250.0 + done.g1 + part.g1;
    out.v2 = 40610.0 + done.g2 + part.g2;
    out.heat = 1520.0 + done.heat + part.heat;
    out.hours = 8000.0 + done.hours + part.hours;
    out.active = 180000.0 + done.active + part.active;
    out.reactive = 40000.0 + done.reactive + part.reactive;
    out.apparent = 190000.0 + done.apparent + part.apparent;
    return out;
}

// Slots 1 to 3 have channels 0 to 7; anything else gives nullopt, not 0, which would pass for a
// reading. shown() finds values by their position in these arrays, so reordering them moves values
// to other ids.
std::optional<double> DemoPlant::rackValue(int slot, int channel, qint64 t) const
{
    const State s = at(t);
    switch (slot) {
    case 1: {
        const double v[8] = {s.t1, s.t2, s.t11, s.t21, s.t3, s.t4, s.outdoor, s.room};
        return channel >= 0 && channel < 8 ? std::optional<double>(v[channel]) : std::nullopt;
    }
    case 2: {
        const double v[8] = {s.p1, s.p2, s.p11, s.p21, s.p3, s.pCold, 0, 0};
        return channel >= 0 && channel < 8 ? std::optional<double>(v[channel]) : std::nullopt;
    }
    case 3: {
        // pump contacts and alarm inputs read 0..100 on the module; the formulas make them 0 or 1
        const auto contact = [&](bool on, int ch) { return on ? 85.0 + noise(t, 50 + ch, 5.0) : 8.0 + noise(t, 50 + ch, 4.0); };
        // A running pump reads 80..90 and a stopped one 4..12, on either side of the 50 that
        // shown() tests. The pump alarm reads 96 in a trip and 3..9 otherwise, against a limit of
        // 90. Noise must not carry a value across these limits.
        const double v[8] = {contact(s.pump1, 0), contact(s.pump2, 1), contact(s.pump3, 2), s.valve1, s.valve2,
                             s.pumpTrip ? 96.0 : 6.0 + noise(t, 56, 3.0), 3.0 + noise(t, 57, 1.0), 0};
        return channel >= 0 && channel < 8 ? std::optional<double>(v[channel]) : std::nullopt;
    }
    default:
        return std::nullopt;
    }
}

std::array<float, 3> DemoPlant::heatMeterCurrent(qint64 t) const
{
    const State s = at(t);
    return {float(s.g1), float(s.g2), float(s.heat)};
}

// Rounded down, as a counter shows only what is complete: 41250.129 becomes 4125012. The
// hundredths must fit qint32, so a total may reach about 21.4 million. shown() takes entries 0 and
// 3 by position.
QList<QPair<int, qint32>> DemoPlant::heatMeterTotals(qint64 t) const
{
    const Totals c = totals(t);
    const auto hundredths = [](double v) { return qint32(std::floor(v * 100.0)); };
    return {{0x03, hundredths(c.v1)},
            {0x04, hundredths(c.v2)},
            {0x05, hundredths(c.heat)},
            {0x11, hundredths(c.heat)},
            {0x12, qint32(std::floor(c.hours))}};
}

// The current follows from the power: 27.2 gives 27200 / (1.732 * 400 * 0.95), about 41.3. shown()
// indexes this list, so the order of the groups matters.
QList<DemoPlant::Group> DemoPlant::energyGroups(qint64 t) const
{
    const State s = at(t);
    const Totals c = totals(t);
    // three-phase 0.4 kV at a power factor of about 0.95
    const double amps = s.power * 1000.0 / (std::sqrt(3.0) * 400.0 * 0.95);
    return {{7359, float(s.power), qint32(std::floor(c.active)), float(amps)},
            {7360, float(s.reactive), qint32(std::floor(c.reactive)), float(amps * 1.02)},
            {7362, float(std::hypot(s.power, s.reactive)), qint32(std::floor(c.apparent)), float(amps * 0.98)}};
}

QList<int> DemoPlant::archivedIds()
{
    QList<int> ids;
    for (const ArchivedChannel& c : kArchived)
        ids << c.id;
    return ids;
}

std::optional<double> DemoPlant::shown(int id, qint64 t) const
{
    const auto formula = std::find_if(std::begin(kArchived), std::end(kArchived),
                                      [id](const ArchivedChannel& c) { return c.id == id; });
    if (formula == std::end(kArchived))
        return std::nullopt;
    std::optional<double> raw;
    if (id >= 101 && id <= 308) {
        // 306 becomes slot 3, channel 5; in a trip its raw 96 is above 90 and comes out as 1.
        raw = rackValue(id / 100, id % 100 - 1, t);
    } else if (id == 7691 || id == 7692) {
        raw = heatMeterCurrent(t)[size_t(id - 7691)];
    } else if (id == 7693) {
        // 7693 is scaled here and then passes unchanged, while 7695 keeps its hundredths for the
        // formula below to divide. Doing both for one id would divide by 10000.
        raw = heatMeterTotals(t)[0].second / 100.0;
    } else if (id == 7695) {
        raw = heatMeterTotals(t)[3].second;
    } else if (id >= 8845 && id <= 8853) {
        const QList<Group> g = energyGroups(t);
        // Ids go through the three groups before moving to the next value: 8845 is the first value
        // of group 7359, 8848 its counter and 8851 its third value.
        const int k = (id - 8845) % 3;
        const int which = (id - 8845) / 3;
        raw = which == 0 ? double(g[k].first) : which == 1 ? double(g[k].second) : double(g[k].third);
    }
    if (!raw)
        return std::nullopt;
    switch (formula->formula) {
    case Shown::Same: return raw;
    case Shown::Running: return *raw > 50 ? 1.0 : 0.0;
    case Shown::PumpAlarm: return *raw > 90 ? 1.0 : 0.0;
    case Shown::Flood: return *raw > 97 ? 1.0 : 0.0;
    case Shown::Hundredths: return *raw / 100.0;
    }
    return raw;
}

QByteArray DemoPlant::history(qint64 fromWall, qint64 toWall) const
{
    QByteArray out;
    const QList<int> ids = archivedIds();
    // Rounds up to a full minute: 61 becomes 120, and 120 stays. toWall is left out, so adjoining
    // ranges do not repeat a row.
    const qint64 first = (fromWall + 59) / 60 * 60;
    // Estimates 32 bytes a row and stops at 64 MiB, which 27 channels reach at about 54 days;
    // longer output grows as it is written.
    out.reserve(int(qMin<qint64>((toWall - first) / 60 * ids.size() * 32, 64 << 20)));
    for (qint64 t = first; t < toWall; t += 60) {
        const QByteArray stamp = QDateTime(QDate::fromJulianDay(t / kDay), QTime::fromMSecsSinceStartOfDay(int(t % kDay) * 1000))
                                     .toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))
                                     .toLatin1();
        for (int id : ids) {
            const std::optional<double> v = shown(id, t);
            if (!v)
                continue;
            out += QByteArray::number(id) + '\t' + stamp + '\t' + QByteArray::number(*v, 'g', 12) + '\n';
        }
    }
    return out;
}

// Volumes are the counters' gain between two midnights, so the days add up to the totals apart
// from rounding. Days before the plant's first come out with zero volumes, because totals() clamps
// both ends.
DemoPlant::MeterDay DemoPlant::meterDay(const QDate& day) const
{
    const qint64 start = day.toJulianDay() * kDay;
    const Totals a = totals(start);
    const Totals b = totals(start + kDay);
    MeterDay m;
    m.v1 = qint32(std::llround((b.v1 - a.v1) * 100.0));
    m.v2 = qint32(std::llround((b.v2 - a.v2) * 100.0));
    // the day the rack stalled the heating stood for an hour (see alarmHistory)
    m.boc = day.toJulianDay() % 23 == 11 ? 1 : 0;
    m.bhp = 24 - m.boc;
    return m;
}

QByteArray DemoPlant::meterHistory(const QDate& from, const QDate& to, int missingEvery) const
{
    QByteArray out;
    int n = 0;
    for (QDate d = from; d.isValid() && d <= to; d = d.addDays(1), ++n) {
        // n counts skipped days too: with 7, the days numbered 6, 13 and 20 from zero are left
        // out.
        if (missingEvery > 0 && n % missingEvery == missingEvery - 1)
            continue;
        const MeterDay m = meterDay(d);
        // as the panel stores a day read from the meter: single-precision hundredths
        const auto volume = [](qint32 hundredths) { return QByteArray::number(double(float(hundredths) / 100.0f), 'g', 9); };
        // Single precision shows in the text: 12345 hundredths print as 123.449997.
        out += d.toString(QStringLiteral("yyyy-MM-dd 23:59:59")).toLatin1() + '\t' + volume(m.v1) + '\t' + volume(m.v2) +
               '\t' + QByteArray::number(m.bhp) + '\t' + QByteArray::number(m.boc) + "\t0\n";
    }
    return out;
}

// Collects entries cause by cause, then sorts them and keeps those inside the window. Texts, types
// and colours come from alarmrules and alarmtext, so the journal follows when those change.
QByteArray DemoPlant::alarmHistory(qint64 fromWall, qint64 toWall) const
{
    using alarmrules::Condition;
    struct Entry {
        qint64 at;
        QString text;
        int type;
        qint64 color;
    };
    QList<Entry> out;
    const auto add = [&](qint64 at, const QString& channel, Condition c, bool raise, double value = 0, qint64 min = 0,
                         qint64 max = 0) {
        alarmrules::RowState row;
        row.type = c == Condition::Discrete ? 3 : 0;
        row.value = value;
        row.min = min;
        row.max = max;
        row.ageSeconds = 100 + at % 7 + 1;
        const alarmrules::JournalRecord r = alarmrules::journalRecord(channel, row, {c, raise});
        out.append({at, r.text, r.type, r.color});
    };
    const auto act = [&](qint64 at, alarmtext::ActionType type, const QString& channel, Condition c, int minutes = 0,
                         const QString& reason = {}) {
        const alarmtext::Record r = alarmtext::actionRecord(type, channel, c, alarmtext::Level::Operator, minutes, reason);
        out.append({at, r.text, r.type, r.color});
    };
    using A = alarmtext::ActionType;
    const QString pumps = QStringLiteral("Авария насосов");

    // the working pump's trips (see tripAt): seen within minutes by day, in the morning after a night
    for (qint64 block = fromWall / 21600 - 1; block <= toWall / 21600; ++block) {
        const quint64 h = mix(quint64(block) * 7919 + 999);
        if (h % 3 != 0)
            continue;
        const qint64 start = block * 21600 + 1800 + qint64((h >> 8) % 14400) + 5;
        const qint64 length = 240 + qint64((h >> 20) % 360);
        add(start, pumps, Condition::Discrete, true, 1);
        add(start + length, pumps, Condition::Discrete, false, 0);
        const double hour = hourOfDay(start);
        // Between 7:00 and 22:00 the answer comes after 30 to 449 s. At night it waits until 7:00
        // plus up to half an hour; 31 is 7:00 on the next day, so a trip at 22:12 waits 31 - 22.2
        // = 8.8 hours or a little more.
        const qint64 seen = hour >= 7 && hour < 22 ? 30 + qint64((h >> 32) % 420)
                                                   : qint64((hour >= 22 ? 31.0 : 7.0) * 3600 - hour * 3600) + qint64((h >> 32) % 1800);
        act(start + seen, A::Acknowledge, pumps, Condition::Discrete);
    }

    for (qint64 day = fromWall / kDay; day <= toWall / kDay; ++day) {
        const qint64 midnight = day * kDay;
        const quint64 h = mix(quint64(day) * 31 + 5);
        // the heat meter's line quiet for a few minutes: both flows go stale
        if (h % 2 == 0) {
            // Between 01:00 and 22:59:59, with the return 60 to 299 s later, so the episode stays
            // within its day. Both flows share one hash and are acknowledged together or not at
            // all.
            const qint64 at = midnight + 3600 + qint64((h >> 4) % 79200);
            const qint64 back = at + 60 + qint64((h >> 24) % 240);
            for (const QString& ch : {QStringLiteral("G1, т/ч"), QStringLiteral("G2, т/ч")}) {
                add(at, ch, Condition::Stale, true);
                add(back, ch, Condition::Stale, false);
                if ((h >> 40) % 3 != 0)
                    act(back + 20, A::Acknowledge, ch, Condition::Stale);
            }
        }
        // every fifth day the pressure switch on Р1 chatters; the operator shelves it for an hour
        if (day % 5 == 2) {
            const QString p1 = QStringLiteral("Р1, бар");
            const qint64 at = midnight + 10 * 3600 + qint64((h >> 8) % 21600);
            const int rises = 3 + int((h >> 16) % 3);
            // Three to five rises, 14 s apart and 6 s long, each above the limit of 9. The last
            // one clears by second 62, ahead of the acknowledgement at 150 and the shelving at
            // 170.
            for (int i = 0; i < rises; ++i) {
                add(at + i * 14, p1, Condition::AboveMax, true, 9.1 + 0.05 * i, 4, 9);
                add(at + i * 14 + 6, p1, Condition::AboveMax, false);
            }
            act(at + 150, A::Acknowledge, p1, Condition::AboveMax);
            act(at + 170, A::Shelve, p1, Condition::AboveMax, 60, QStringLiteral("дребезг датчика давления"));
            act(at + 170 + 3600, A::UnshelveTimed, p1, Condition::AboveMax);
        }
        // once in a while the rack stalls: every channel of it goes stale at once, then comes back
        if (day % 23 == 11) {
            static const char* const rack[] = {"Т1, °C",  "Т2, °C",    "Т11, °C",   "Т21, °C",   "Т3, °C",
                                               "Т4, °C",  "Тнв, °C",   "Тцтп, °C",  "Р1, бар",   "Р2, бар",
                                               "Р11, бар", "Р21, бар", "Р3, бар",   "Рхв, бар",  "Н1 работа",
                                               "Н2 работа", "Н3 работа", "КР1, %",  "КР2, %",    "Затопление"};
            // At 14:02, with the channels a second apart both going and returning. day is a Julian
            // day number as in meterDay(), so the stall falls on a day whose boc is 1.
            const qint64 at = midnight + 14 * 3600 + 120;
            int i = 0;
            for (const char* name : rack) {
                const QString ch = QString::fromUtf8(name);
                add(at + i, ch, Condition::Stale, true);
                add(at + 3600 + i, ch, Condition::Stale, false);
                act(at + 300, A::Acknowledge, ch, Condition::Stale);
                ++i;
            }
        }
    }

    // Entries were added by cause, not by time. A stable sort keeps those of the same second in
    // the order they were added, such as the acknowledgements of a rack stall.
    std::stable_sort(out.begin(), out.end(), [](const Entry& a, const Entry& b) { return a.at < b.at; });
    QByteArray text;
    for (const Entry& e : std::as_const(out)) {
        // Whole blocks and days were generated above, so this drops what lies outside the window,
        // such as events later today when toWall is now.
        if (e.at < fromWall || e.at >= toWall)
            continue;
        const QDateTime t(QDate::fromJulianDay(e.at / kDay), QTime::fromMSecsSinceStartOfDay(int(e.at % kDay) * 1000));
        text += e.text.toUtf8() + '\t' + t.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toLatin1() + '\t' +
                QByteArray::number(e.type) + '\t' + QByteArray::number(e.color) + '\n';
    }
    return text;
}

} // namespace fieldsim
