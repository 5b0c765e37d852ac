/*
 * Builds the monthly statement by walking the period day by day and joining two sources through
 * hash lookups: the meter's daily records and the per-channel daily sums of the local archive.
 * Each value passes through one rounding step that yields a scaled integer or a gap. The totals
 * are added up from the finished rows, except the temperatures, which are averaged from the
 * unrounded daily means. The lookups hold pointers into the input, so it must outlive them.
 */
#include "reports/heat_report_rules.h"

#include <QHash>

#include <cmath>

namespace heatreport {

namespace {

qint64 power10(int decimals)
{
    qint64 p = 1;
    for (int i = 0; i < decimals; ++i)
        p *= 10;
    return p;
}

Figure figure(std::optional<double> v, int decimals, Mark gapMark)
{
    Figure f;
    f.decimals = decimals;
    // NaN and infinity are treated like an absent value, which also keeps them out of llround,
    // whose result for them is unspecified.
    if (v && std::isfinite(*v))
        f.scaled = roundScaled(*v, decimals);
    else
        f.mark = gapMark;
    return f;
}

// Totals add the shown (rounded) figures, so the column adds up to its total exactly.
Figure sum(const QList<Row>& rows, Figure Row::*field, int decimals)
{
    // The total starts as a gap and becomes a number with the first day that has one, so a column
    // without figures doesn't total to zero. Two days of 1.005 give 1.01 + 1.01 = 2.02, not 2.01.
    Figure total;
    total.decimals = decimals;
    for (const Row& r : rows) {
        const Figure& f = r.*field;
        if (f.scaled)
            total.scaled = total.scaled.value_or(0) + *f.scaled;
    }
    return total;
}

} // namespace

qint64 roundScaled(double v, int decimals)
{
    // A decimal half held in binary sits a hair either side of the half (1.005 is 1.00499999…); it rounds as
    // the half it stands for.
    const double scaled = v * double(power10(decimals));
    // 1.005 with 2 decimals gives about 100.49999999999999; the nudge of about 1e-10 lifts it past
    // 100.5 and llround returns 101. copysign moves negative values away from zero likewise.
    const double nudged = scaled + std::copysign(std::max(1.0, std::fabs(scaled)) * 1e-12, scaled);
    return qint64(std::llround(nudged));
}

bool Statement::hasData() const
{
    for (const Row& r : rows) {
        if (r.v1.scaled || r.v2.scaled || r.bhp.scaled || r.boc.scaled || r.q.scaled)
            return true;
        for (const Figure& t : r.temps)
            if (t.scaled)
                return true;
    }
    return false;
}

Statement compute(const Input& in)
{
    Statement out;
    out.period = in.period;
    out.temps = in.temps;
    out.heat = in.heat;
    out.tempMissing = QList<int>(in.temps.size(), 0);

    QHash<QDate, const MeterRecord*> meter;
    for (const MeterRecord& m : in.meter)
        if (!meter.contains(m.day))
            meter.insert(m.day, &m);
    // Entries without values are left out, so the division by the count below never meets zero.
    // For a repeated channel and day the later entry wins, unlike the meter's records.
    QHash<QPair<qint64, QDate>, const ArchiveDay*> archive;
    for (const ArchiveDay& a : in.archive)
        if (a.count > 0)
            archive.insert({a.id, a.day}, &a);

    const QDate today = in.now.isValid() ? in.now.date() : QDate();
    const QDate last = today.isValid() && today < in.period.to ? today : in.period.to;
    QList<double> tempSums(in.temps.size(), 0.0);
    QList<int> tempDays(in.temps.size(), 0);

    for (QDate d = in.period.from; d.isValid() && d <= last; d = d.addDays(1)) {
        Row row;
        row.day = d;
        const MeterRecord* m = meter.value(d);
        row.v1 = figure(m ? m->v1 : std::nullopt, kVolumeDecimals, Mark::NoMeterDay);
        row.v2 = figure(m ? m->v2 : std::nullopt, kVolumeDecimals, Mark::NoMeterDay);
        row.bhp = figure(m ? m->bhp : std::nullopt, kHoursDecimals, Mark::NoMeterDay);
        row.boc = figure(m ? m->boc : std::nullopt, kHoursDecimals, Mark::NoMeterDay);
        if (!m)
            ++out.meterMissing;

        for (qsizetype i = 0; i < in.temps.size(); ++i) {
            const ArchiveDay* a = archive.value({in.temps.at(i).id, d});
            std::optional<double> mean;
            if (a) {
                mean = a->sum / double(a->count);
                tempSums[i] += *mean;
                ++tempDays[i];
            } else {
                ++out.tempMissing[i];
            }
            row.temps << figure(mean, kTempDecimals, Mark::NoArchive);
        }

        const ArchiveDay* h = archive.value({in.heat.id, d});
        if (!h) {
            row.q = figure(std::nullopt, kHeatDecimals, Mark::NoArchive);
            ++out.heatMissing;
        } else if (h->last < h->first) {
            row.q = figure(std::nullopt, kHeatDecimals, Mark::CounterBack);
            ++out.heatMissing;
        } else {
            // The day's heat is the counter's growth, e.g. 105.250 − 102.125 = 3.125. A first
            // value by 00:05 and a last one at 23:54 or later cover the day; otherwise the figure
            // is kept but marked.
            row.q = figure(h->last - h->first, kHeatDecimals, Mark::None);
            const bool reachesStart = h->firstAt <= QTime(0, kEdgeMinutes);
            const bool reachesEnd = h->lastAt >= QTime(23, 59 - kEdgeMinutes);
            if (!reachesStart || !reachesEnd || d == today) {
                row.q.mark = Mark::Partial;
                ++out.heatPartial;
            }
        }
        out.rows << row;
    }

    out.total.v1 = sum(out.rows, &Row::v1, kVolumeDecimals);
    out.total.v2 = sum(out.rows, &Row::v2, kVolumeDecimals);
    out.total.bhp = sum(out.rows, &Row::bhp, kHoursDecimals);
    out.total.boc = sum(out.rows, &Row::boc, kHoursDecimals);
    out.total.q = sum(out.rows, &Row::q, kHeatDecimals);
    // Each day weighs the same however many values it has; a channel without a single day stays a
    // gap instead of dividing by zero.
    for (qsizetype i = 0; i < in.temps.size(); ++i)
        out.total.temps << figure(tempDays[i] ? std::optional<double>(tempSums[i] / tempDays[i]) : std::nullopt,
                                  kTempDecimals, Mark::None);
    return out;
}

} // namespace heatreport
