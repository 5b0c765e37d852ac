#include "trends/decimation.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace trend {

namespace {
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
            c.joinsPrevious = !out.isEmpty() && s.first - out.back().last <= gapSeconds;
            out.push_back(c);
        }
        if (s.middle() >= to)
            break; // one point right of the view is enough
    }
    return out;
}

Trace trace(const QVector<Column>& columns, int left, const YMap& y, int lineWidth, int denseStep)
{
    Trace out;
    const int half = lineWidth / 2;
    const auto bar = [&](int x, double a, double b) {
        if (a > b)
            std::swap(a, b);
        const int top = int(std::lround(a)) - half;
        const int bottom = qMax(top + lineWidth, int(std::lround(b)) - half + lineWidth);
        out.bars.push_back(QRect(left + x - (lineWidth - 1) / 2, top, lineWidth, bottom - top));
    };
    QVector<QPointF> line;
    const auto endLine = [&] {
        if (line.size() > 1)
            out.lines.push_back(line);
        line.clear();
    };
    const Column* prev = nullptr;
    double prevLeave = 0;
    for (const Column& c : columns) {
        const double yHi = y(c.hi);
        const double yLo = y(c.lo);
        const bool joined = prev && c.joinsPrevious && c.x > prev->x;
        // enter the column's band at the end nearer the line so far, leave at the other
        double enter = yHi;
        double leave = yLo;
        if (joined && std::fabs(prevLeave - yLo) < std::fabs(prevLeave - yHi))
            std::swap(enter, leave);
        const double xc = left + c.x + 0.5;
        if (!joined) {
            endLine();
            // a point no neighbour joins is a dot
            const bool nextJoins = &c != &columns.back() && (&c)[1].joinsPrevious && (&c)[1].x > c.x;
            if (!nextJoins)
                out.dots.push_back(QPointF(xc, (yHi + yLo) / 2));
            if (nextJoins || yHi != yLo)
                bar(c.x, yHi, yLo);
        } else if (c.x - prev->x <= denseStep) {
            if (!line.isEmpty())
                bar(prev->x, prevLeave, prevLeave); // where the polyline hands over
            endLine();
            // the straight line from the previous column, cut into pixel columns
            const int dx = c.x - prev->x;
            double from = prevLeave;
            for (int k = 1; k <= dx; ++k) {
                const double to = prevLeave + (enter - prevLeave) * k / dx;
                if (k < dx)
                    bar(prev->x + k, from, to);
                else
                    bar(c.x, std::min({from, to, leave}), std::max({from, to, leave}));
                from = to;
            }
        } else {
            if (line.isEmpty())
                line.push_back(QPointF(left + prev->x + 0.5, prevLeave));
            line.push_back(QPointF(xc, enter));
            if (leave != enter)
                line.push_back(QPointF(xc, leave));
        }
        prev = &c;
        prevLeave = leave;
    }
    endLine();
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

void dropFrom(Samples& samples, qint64 to)
{
    auto cut = std::lower_bound(samples.begin(), samples.end(), to,
                                [](const Sample& s, qint64 at) { return s.first < at; });
    samples.erase(cut, samples.end());
}

} // namespace trend
