#pragma once

#include <QList>
#include <QString>

// The time window of the graphs screen and its axes: ranges, pan, zoom, what to load, tick marks.
// No widgets, no database; times are wall seconds (see archive_rules.h).
namespace trend {

struct Span {
    qint64 from = 0;
    qint64 to = 0;
    qint64 length() const { return to - from; }
    bool contains(const Span& o) const { return from <= o.from && o.to <= to; }
    bool operator==(const Span& o) const { return from == o.from && to == o.to; }
};

// The fixed ranges of the screen's buttons: 1 h, 8 h, 24 h, 7 days, 30 days.
constexpr int kPresetCount = 5;
qint64 presetLength(int preset);
QString presetCaption(int preset);

constexpr qint64 kMinLength = 600; // zooming in stops at ten minutes

// The window ending now.
Span liveSpan(qint64 now, qint64 length);
// Dragging by dx pixels moves the window the other way, as if the picture were pulled.
Span pan(const Span& view, int dx, int width);
// Scales the window around `anchor` (which stays at the same place on screen); factor < 1 zooms in.
// The length stays within [kMinLength, maxLength].
Span zoom(const Span& view, double factor, qint64 anchor, qint64 maxLength);
// Never past `latest` (now): a window sliding beyond it is pulled back, keeping its length.
Span notAfter(const Span& view, qint64 latest);

// Archive level for a window drawn on `width` columns: its rows are at most about a column wide.
int levelForView(const Span& view, int width);
// The stretch to fetch for a view: half a window either side, on whole periods of the level.
Span loadSpan(const Span& view, int level);

// Time marks for an axis `width` pixels wide, at least `minPixels` apart, on round local times.
struct Ticks {
    qint64 step = 0;
    QList<qint64> at;
};
Ticks timeTicks(const Span& view, int width, int minPixels);
// "hh:mm", or the date "dd.MM" at midnight and on axes marked in days.
QString tickLabel(qint64 t, qint64 step);

// A value axis over [lo, hi] with about `count` round marks; the range is widened to whole marks.
struct ValueAxis {
    double lo = 0;
    double hi = 1;
    double step = 1;
    int decimals = 0;
};
ValueAxis valueAxis(double lo, double hi, int count);

// The unit a channel name carries after its last comma or in closing brackets: "Т1, °C" -> "°C".
QString unitOfName(const QString& name);
// The name without that unit: "Т1, °C" -> "Т1".
QString nameWithoutUnit(const QString& name);

} // namespace trend
