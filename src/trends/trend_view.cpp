/*
 * Turns a time window and a pixel width into what a graph needs: a moved or scaled window, the
 * archive level and stretch to fetch, time marks and a value axis. The functions share no mutable
 * state, and the result of one feeds the next: pan() and zoom() may run past the present and
 * notAfter() pulls the window back, while levelForView() picks the level whose period loadSpan()
 * rounds to. The last part splits units from channel names.
 */
#include "trends/trend_view.h"

#include <QDateTime>

#include <cmath>

#include "trends/archive_rules.h"

namespace trend {

namespace {
constexpr qint64 kPresets[kPresetCount] = {3600, 8 * 3600, 24 * 3600, 7 * 86400, 30 * 86400};

// Negating turns rounding down into rounding up: 61 by 60 goes through -61 and -120 to 120. It
// needs floorTo to round towards minus infinity, not towards zero.
qint64 ceilTo(qint64 v, qint64 step)
{
    return -archive::floorTo(-v, step);
}
} // namespace

qint64 presetLength(int preset)
{
    return kPresets[qBound(0, preset, kPresetCount - 1)];
}

QString presetCaption(int preset)
{
    static const char* const captions[kPresetCount] = {"1 ч", "8 ч", "24 ч", "7 сут", "30 сут"};
    return QString::fromUtf8(captions[qBound(0, preset, kPresetCount - 1)]);
}

Span liveSpan(qint64 now, qint64 length)
{
    return {now - length, now};
}

Span pan(const Span& view, int dx, int width)
{
    if (width <= 0)
        return view;
    // An hour on 600 pixels is 6 s a pixel, so dx = 100 gives -600 s.
    const qint64 shift = qint64(std::llround(-double(dx) * double(view.length()) / double(width)));
    return {view.from + shift, view.to + shift};
}

Span zoom(const Span& view, double factor, qint64 anchor, qint64 maxLength)
{
    const qint64 length = view.length();
    // Written as a negation so that a NaN factor is refused too.
    if (length <= 0 || !(factor > 0))
        return view;
    const qint64 wanted = qBound(kMinLength, qint64(std::llround(double(length) * factor)), qMax(kMinLength, maxLength));
    const double share = double(anchor - view.from) / double(length);
    // For 0..3600 with anchor 900 and factor 0.5 the share is 0.25, so 1800 s start at 450 and the
    // anchor stays a quarter in. The end is from + wanted, so rounding here cannot change the
    // length.
    const qint64 from = anchor - qint64(std::llround(share * double(wanted)));
    return {from, from + wanted};
}

Span notAfter(const Span& view, qint64 latest)
{
    if (view.to <= latest)
        return view;
    return {latest - view.length(), latest};
}

int levelForView(const Span& view, int width)
{
    if (width <= 0)
        return 0;
    // a row may be a quarter wider than a column: fewer rows to read, still no visible steps
    return archive::levelFor(view.length() * 5 / (4 * qint64(width)));
}

Span loadSpan(const Span& view, int level)
{
    const qint64 period = archive::levelPeriod(level);
    const qint64 half = view.length() / 2;
    return {archive::floorTo(view.from - half, period), ceilTo(view.to + half, period)};
}

Ticks timeTicks(const Span& view, int width, int minPixels)
{
    static const qint64 steps[] = {60,    120,   300,   600,    900,    1800,   3600,    7200,
                                   10800, 21600, 43200, 86400,  172800, 604800, 1209600, 2419200};
    Ticks t;
    if (width <= 0 || view.length() <= 0)
        return t;
    // Kept when even the longest step is narrower than minPixels.
    t.step = steps[std::size(steps) - 1];
    for (qint64 s : steps) {
        if (double(s) * width / double(view.length()) >= minPixels) {
            t.step = s;
            break;
        }
    }
    for (qint64 at = ceilTo(view.from, t.step); at < view.to; at += t.step)
        t.at << at;
    return t;
}

QString tickLabel(qint64 t, qint64 step)
{
    const QDateTime d = archive::fromWallSeconds(t);
    if (step >= archive::kDay || t % archive::kDay == 0)
        return d.toString(QStringLiteral("dd.MM"));
    return d.toString(QStringLiteral("hh:mm"));
}

ValueAxis valueAxis(double lo, double hi, int count)
{
    ValueAxis a;
    if (!std::isfinite(lo) || !std::isfinite(hi))
        return a;
    if (hi < lo)
        std::swap(lo, hi);
    // A flat range would make log10(raw) below take zero; 100..100 becomes 95..105.
    if (hi - lo < 1e-9) {
        const double pad = std::max(1.0, std::fabs(lo) * 0.05);
        lo -= pad;
        hi += pad;
    }
    const double raw = (hi - lo) / std::max(1, count);
    const double magnitude = std::pow(10.0, std::floor(std::log10(raw)));
    double step = magnitude;
    // 0..37 with count 5: raw 7.4, magnitude 1, step 10, axis 0..40.
    for (double m : {1.0, 2.0, 2.5, 5.0, 10.0}) {
        if (m * magnitude >= raw) {
            step = m * magnitude;
            break;
        }
    }
    a.step = step;
    a.lo = std::floor(lo / step) * step;
    a.hi = std::ceil(hi / step) * step;
    a.decimals = std::max(0, int(-std::floor(std::log10(step) + 1e-9)));
    // Step 0.25 first gets one decimal, would then read 0.3, and so goes to two.
    if (std::fabs(std::round(step / std::pow(10.0, -a.decimals)) * std::pow(10.0, -a.decimals) - step) > step * 1e-6)
        ++a.decimals; // 2.5, 0.25 …
    return a;
}

namespace {
// Where the unit starts in the name (the comma or bracket), or -1.
qsizetype unitStart(const QString& name, QString* unit)
{
    const QString n = name.trimmed();
    QString u;
    qsizetype at = -1;
    if (n.endsWith(QLatin1Char(')')) || n.endsWith(QLatin1Char(']'))) {
        const QChar open = n.endsWith(QLatin1Char(')')) ? QLatin1Char('(') : QLatin1Char('[');
        at = n.lastIndexOf(open);
        if (at >= 0)
            u = n.mid(at + 1, n.size() - at - 2).trimmed();
    } else {
        at = n.lastIndexOf(QLatin1Char(','));
        if (at >= 0)
            u = n.mid(at + 1).trimmed();
    }
    // A tail that fails this test stays part of the name: "Т1, 2" has no letter, percent or degree
    // sign after the comma.
    bool unitLike = !u.isEmpty() && u.size() <= 12;
    if (unitLike) {
        unitLike = false;
        for (QChar c : u)
            unitLike = unitLike || c.isLetter() || c == QLatin1Char('%') || c == QChar(0x00B0);
    }
    if (!unitLike)
        return -1;
    if (unit)
        *unit = u;
    return at;
}
} // namespace

QString unitOfName(const QString& name)
{
    QString u;
    return unitStart(name, &u) >= 0 ? u : QString();
}

QString nameWithoutUnit(const QString& name)
{
    const qsizetype at = unitStart(name, nullptr);
    const QString n = name.trimmed();
    return at >= 0 ? n.left(at).trimmed() : n;
}

} // namespace trend
