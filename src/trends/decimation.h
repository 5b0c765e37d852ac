#pragma once

#include <QVector>

#include <optional>

// Turning many archive points into one min–max per screen column. No widgets, no database.
namespace trend {

// One minute row (first == last, lo == hi) or one min–max summary of a channel; times are wall seconds.
struct Sample {
    qint64 first = 0;
    qint64 last = 0;
    double lo = 0;
    double hi = 0;
    qint64 middle() const { return first + (last - first) / 2; }
};
using Samples = QVector<Sample>; // sorted by time

// What one screen column shows of a channel: the lowest and highest value of every point that falls in it.
// Columns just left of 0 or at `width` and beyond carry the nearest point outside the view, so a line runs
// on to the edge. A column joins the one before it unless the channel had no value for longer than the gap.
struct Column {
    int x = 0;
    double lo = 0;
    double hi = 0;
    qint64 first = 0;
    qint64 last = 0;
    bool joinsPrevious = false;
};

// The non-empty columns of the view [from, to) drawn `width` columns wide, left to right.
QVector<Column> decimate(const Samples& samples, qint64 from, qint64 to, int width, qint64 gapSeconds);

// Column of a time in the view (may lie outside 0..width-1).
int columnOf(qint64 t, qint64 from, qint64 to, int width);
// Time at the left edge of column x.
qint64 timeOfColumn(int x, qint64 from, qint64 to, int width);

struct Readout {
    double lo = 0;
    double hi = 0;
};
// The value (or min–max) a cursor over [from, to) reads: every point in it, else the nearest point within
// `reach` seconds of its middle.
std::optional<Readout> readout(const Samples& samples, qint64 from, qint64 to, qint64 reach);

// Adds a new point at the end, folding it into the last sample when both fall in the same `period`.
void appendPoint(Samples& samples, qint64 t, double v, qint64 period);
// Drops samples that end before `from`.
void dropBefore(Samples& samples, qint64 from);

} // namespace trend
