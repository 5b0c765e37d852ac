/*
 * Reduces a time-sorted series to one min–max per screen column, reads the value under a cursor,
 * and keeps a loaded series current as points arrive or age out. The conversions between time and
 * column share one floor division, so times left of the view get negative columns. Lookups are
 * binary searches and need the samples in time order, which appendPoint keeps by ignoring a point
 * no later than the end.
 */
#include "trends/decimation.h"

#include <algorithm>
#include <cstdlib>

namespace trend {

namespace {
// Rounds towards minus infinity: -1 / 6 gives -1 where plain division gives 0, so a time just left
// of the view does not land in column 0. b must not be zero.
qint64 floorDiv(qint64 a, qint64 b)
{
    const qint64 q = a / b;
    return (a % b != 0 && (a < 0) != (b < 0)) ? q - 1 : q;
}

Samples::const_iterator firstFrom(const Samples& samples, qint64 t)
{
    return std::lower_bound(samples.cbegin(), samples.cend(), t,
                            [](const Sample& s, qint64 at) { return s.middle() < at; });
}
} // namespace

int columnOf(qint64 t, qint64 from, qint64 to, int width)
{
    const qint64 x = floorDiv((t - from) * width, to - from);
    return int(std::clamp<qint64>(x, -1000000, 1000000));
}

qint64 timeOfColumn(int x, qint64 from, qint64 to, int width)
{
    return from + floorDiv(qint64(x) * (to - from), width);
}

QVector<Column> decimate(const Samples& samples, qint64 from, qint64 to, int width, qint64 gapSeconds)
{
    QVector<Column> out;
    if (width <= 0 || to <= from || samples.isEmpty())
        return out;
    auto it = firstFrom(samples, from);
    if (it != samples.cbegin())
        --it; // the nearest point left of the view carries the line to its edge
    out.reserve(qMin<qsizetype>(samples.cend() - it, width + 2));
    for (; it != samples.cend(); ++it) {
        const Sample& s = *it;
        const int x = columnOf(s.middle(), from, to, width);
        if (!out.isEmpty() && out.back().x == x) {
            Column& c = out.back();
            c.lo = std::min(c.lo, s.lo);
            c.hi = std::max(c.hi, s.hi);
            c.last = std::max(c.last, s.last);
        } else {
            Column c{x, s.lo, s.hi, s.first, s.last, false};
            // The gap runs from the end of the previous column to the start of this sample; the
            // first column joins nothing.
            c.joinsPrevious = !out.isEmpty() && s.first - out.back().last <= gapSeconds;
            out.push_back(c);
        }
        if (s.middle() >= to)
            break; // one point right of the view is enough
    }
    return out;
}

std::optional<Readout> readout(const Samples& samples, qint64 from, qint64 to, qint64 reach)
{
    if (samples.isEmpty() || to <= from)
        return std::nullopt;
    auto it = firstFrom(samples, from);
    std::optional<Readout> r;
    for (auto s = it; s != samples.cend() && s->middle() < to; ++s) {
        if (!r)
            r = Readout{s->lo, s->hi};
        r->lo = std::min(r->lo, s->lo);
        r->hi = std::max(r->hi, s->hi);
    }
    if (r)
        return r;
    const qint64 centre = from + (to - from) / 2;
    const qint64 limit = reach + (to - from) / 2;
    const Sample* best = nullptr;
    // A span of 10 s with a reach of 30 gives a limit of 35; starting at 36 lets a point exactly
    // 35 s away count. The span held no point, so one of the two neighbours of `from` is the
    // nearest.
    qint64 bestDistance = limit + 1;
    for (auto s : {it - (it != samples.cbegin() ? 1 : 0), it}) {
        if (s == samples.cend())
            continue;
        const qint64 d = std::llabs(s->middle() - centre);
        if (d < bestDistance) {
            bestDistance = d;
            best = &*s;
        }
    }
    if (!best)
        return std::nullopt;
    return Readout{best->lo, best->hi};
}

void appendPoint(Samples& samples, qint64 t, double v, qint64 period)
{
    if (!samples.isEmpty()) {
        Sample& last = samples.back();
        if (t <= last.last)
            return; // that minute is already held
        // Minute rows stay separate. With a period of 300, points at 600 and 840 share bucket 2
        // and widen one sample.
        if (period > 60 && floorDiv(last.first, period) == floorDiv(t, period)) {
            last.lo = std::min(last.lo, v);
            last.hi = std::max(last.hi, v);
            last.last = t;
            return;
        }
    }
    samples.push_back(Sample{t, t, v, v});
}

void dropBefore(Samples& samples, qint64 from)
{
    auto keep = std::lower_bound(samples.begin(), samples.end(), from,
                                 [](const Sample& s, qint64 at) { return s.last < at; });
    samples.erase(samples.begin(), keep);
}

} // namespace trend
