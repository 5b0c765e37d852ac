/*
 * Draws the chosen channels in stacked panes, one per unit, and turns touch, mouse and wheel input
 * into pans, zooms and cursor placement. The owner sets bounds, view and channels; painting
 * reduces each series to screen columns, fits a value axis to each pane and draws the joined
 * columns as lines. Gestures change the view at once and report it through viewChanged, with
 * `settled` false while the movement lasts. Both panning and pinching are computed from the view
 * saved when the gesture began.
 */
#include "trends/trend_chart.h"

#include <QDateTime>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QTouchEvent>
#include <QWheelEvent>

#include <cmath>

#include "trends/archive_rules.h"

namespace {
constexpr int kLeft = 64;   // value labels
constexpr int kRight = 10;
constexpr int kTop = 2;
constexpr int kBottom = 26; // time labels
constexpr int kLegend = 22; // a pane's header line
constexpr int kTapSlop = 8; // a finger moving less than this taps
// In seconds, counted beyond the half-width of the column under the cursor.
constexpr qint64 kReadoutReach = 30;

const QColor kBackground(0xee, 0xf1, 0xf4);
const QColor kGrid(0xdd, 0xe2, 0xe8);
const QColor kText(0x33, 0x3d, 0x4a);
} // namespace

TrendChart::TrendChart(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_AcceptTouchEvents);
    // Qt does not clear the background for such a widget, so paintEvent has to fill the whole
    // rectangle before any early return.
    setAttribute(Qt::WA_OpaquePaintEvent);
    setMinimumSize(320, 200);
}

// Keeps the pointers to the series without copying the samples; they have to stay valid until the
// next call replaces them.
void TrendChart::setChannels(const QList<Channel>& channels)
{
    channels_ = channels;
    update();
}

// An empty span is refused because column arithmetic divides by its length. No signal is sent, so
// an owner answering viewChanged with setView causes no loop.
void TrendChart::setView(const trend::Span& view)
{
    if (view.length() <= 0)
        return;
    view_ = view;
    update();
}

void TrendChart::setBounds(qint64 latest, qint64 maxLength)
{
    latest_ = latest;
    maxLength_ = qMax(trend::kMinLength, maxLength);
}

void TrendChart::setCursorTime(std::optional<qint64> t)
{
    cursor_ = t;
    update();
}

void TrendChart::setPlaceholder(const QString& text)
{
    placeholder_ = text;
    update();
}

QRect TrendChart::plotRect() const
{
    return rect().adjusted(kLeft, kTop, -kRight, -kBottom);
}

qint64 TrendChart::timeAtX(int x) const
{
    const QRect plot = plotRect();
    // A widget narrower than its margins has no plot width; 1 avoids a division by zero.
    return trend::timeOfColumn(x - plot.left(), view_.from, view_.to, qMax(1, plot.width()));
}

// Widens the time to the column that holds it, so the header reads what is drawn there. With one
// hour on 600 columns, second 100 falls in column 16, which spans 96 to 102; if that is empty, the
// nearest point within 33 s of second 99 is taken.
std::optional<trend::Readout> TrendChart::readoutAt(int channel, qint64 t) const
{
    if (channel < 0 || channel >= channels_.size() || !channels_[channel].samples)
        return std::nullopt;
    const int width = qMax(1, plotWidth());
    const int x = trend::columnOf(t, view_.from, view_.to, width);
    return trend::readout(*channels_[channel].samples, trend::timeOfColumn(x, view_.from, view_.to, width),
                          trend::timeOfColumn(x + 1, view_.from, view_.to, width), kReadoutReach);
}

QString TrendChart::valueText(double v, int decimals) const
{
    return QString::number(v, 'f', qBound(0, decimals, 3));
}

void TrendChart::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.fillRect(rect(), kBackground);
    const QRect plot = plotRect();
    if (plot.width() <= 0 || plot.height() <= 0)
        return;
    p.fillRect(plot, Qt::white);
    QFont small = font();
    small.setPixelSize(12);
    QFont legend = font();
    legend.setPixelSize(14);
    legend.setBold(true);
    p.setFont(small);
    const QFontMetrics fm(small);
    const int width = plot.width();
    const auto xOf = [&](qint64 t) { return plot.left() + trend::columnOf(t, view_.from, view_.to, width); };

    // time marks over every pane
    const trend::Ticks ticks = trend::timeTicks(view_, width, 90);
    for (qint64 t : ticks.at) {
        const int x = xOf(t);
        p.setPen(kGrid);
        p.drawLine(x, plot.top(), x, plot.bottom());
        p.setPen(kText);
        const QString label = trend::tickLabel(t, ticks.step);
        p.drawText(QRect(x - 60, plot.bottom() + 4, 120, fm.height()), Qt::AlignHCenter | Qt::AlignTop, label);
    }

    if (channels_.isEmpty()) {
        QFont big = font();
        big.setPixelSize(20);
        p.setFont(big);
        p.setPen(kText);
        p.drawText(plot, Qt::AlignCenter | Qt::TextWordWrap, placeholder_);
        return;
    }

    // one pane per unit, in the order the channels were chosen
    QList<QList<int>> panes;
    QStringList units;
    for (int i = 0; i < channels_.size(); ++i) {
        const qsizetype at = units.indexOf(channels_[i].unit);
        // `units` and `panes` grow together, so one index serves both.
        if (at < 0) {
            units << channels_[i].unit;
            panes.append(QList<int>{i});
        } else {
            panes[at] << i;
        }
    }
    // There is at least one pane here, as an empty channel list has already returned. Rounding
    // down leaves spare rows at the bottom: 500 pixels for three panes give 166 each.
    const int paneHeight = plot.height() / int(panes.size());
    QList<QVector<trend::Column>> columns(channels_.size());
    // Reduced once per paint and used twice, for the axis range and for the lines.
    for (int i = 0; i < channels_.size(); ++i) {
        if (channels_[i].samples)
            columns[i] = trend::decimate(*channels_[i].samples, view_.from, view_.to, width, archive::kGapSeconds);
    }

    for (int g = 0; g < panes.size(); ++g) {
        const QRect pane(plot.left(), plot.top() + g * paneHeight, width, paneHeight);
        const QRect area = pane.adjusted(0, kLegend, 0, -4);
        if (area.height() < 10)
            continue;

        // Starting inverted makes lo <= hi true only after some value has been taken in.
        double lo = qInf();
        double hi = -qInf();
        for (int i : panes[g]) {
            for (const trend::Column& c : columns[i]) {
                // Columns outside the view lead the line to the edge but must not stretch the
                // axis.
                if (c.x < 0 || c.x >= width)
                    continue;
                lo = std::min(lo, c.lo);
                hi = std::max(hi, c.hi);
            }
        }
        const bool hasData = lo <= hi;
        // A limit near the data is part of the picture; one far off would flatten the line.
        for (int i : panes[g]) {
            for (const auto& limit : {channels_[i].low, channels_[i].high}) {
                if (!limit)
                    continue;
                // For data from 20 to 40 the reach is a quarter of 20, so a limit of 45 is shown
                // and one of 50 is not. The 5 % term gives a flat line some reach too: at a
                // constant 100 it is 1.25. Without data each limit is accepted and the limits set
                // the axis.
                const double reach = hasData ? std::max(hi - lo, std::fabs(hi) * 0.05 + 1e-9) / 4 : qInf();
                if (!hasData || (*limit >= lo - reach && *limit <= hi + reach)) {
                    lo = std::min(lo, *limit);
                    hi = std::max(hi, *limit);
                }
            }
        }
        // Neither data nor limits: any non-empty range will do, as the scale divides by it.
        if (!(lo <= hi)) {
            lo = 0;
            hi = 1;
        }
        const trend::ValueAxis axis = trend::valueAxis(lo, hi, qMax(2, area.height() / 45));
        const double scale = area.height() / (axis.hi - axis.lo);
        const auto yOf = [&](double v) { return area.bottom() + 0.5 - (v - axis.lo) * scale; };

        p.setFont(small);
        // Adding the step repeatedly gathers rounding error: three steps of 0.1 come to slightly
        // more than 0.3. The small allowance keeps the top mark from being lost.
        for (double v = axis.lo; v <= axis.hi + axis.step * 1e-6; v += axis.step) {
            const int y = int(std::lround(yOf(v)));
            p.setPen(kGrid);
            p.drawLine(area.left(), y, area.right(), y);
            p.setPen(kText);
            // The same error can leave a tiny negative number where zero belongs, which would
            // print with a minus sign.
            p.drawText(QRect(0, y - fm.height() / 2, kLeft - 6, fm.height()), Qt::AlignRight | Qt::AlignVCenter,
                       valueText(std::fabs(v) < axis.step * 1e-6 ? 0.0 : v, axis.decimals));
        }
        if (!units[g].isEmpty()) {
            p.setPen(kText);
            p.drawText(QRect(0, pane.top() + 2, kLeft - 6, fm.height()), Qt::AlignRight | Qt::AlignVCenter, units[g]);
        }

        // The clip holds limit lines and the columns outside the view within the pane. The
        // matching restore also ends antialiasing, so the header and the next pane's grid are
        // drawn without it.
        p.save();
        p.setClipRect(area.adjusted(0, -2, 0, 2));
        for (int i : panes[g]) {
            const Channel& ch = channels_[i];
            QPen dashed(ch.colour, 1, Qt::DashLine);
            p.setPen(dashed);
            for (const auto& limit : {ch.low, ch.high}) {
                if (limit)
                    p.drawLine(QPointF(area.left(), yOf(*limit)), QPointF(area.right(), yOf(*limit)));
            }
        }
        p.setRenderHint(QPainter::Antialiasing, true);
        for (int i : panes[g]) {
            QPen pen(channels_[i].colour, 2);
            pen.setJoinStyle(Qt::RoundJoin);
            p.setPen(pen);
            p.setBrush(channels_[i].colour);
            // Collects the points of one unbroken stretch. A gap flushes it, and a stretch of a
            // single point is drawn as a dot, since a polyline would need two.
            QVector<QPointF> run;
            run.reserve(columns[i].size() * 2);
            const auto flush = [&] {
                if (run.size() == 1)
                    p.drawEllipse(run.front(), 2.0, 2.0);
                else if (run.size() > 1)
                    p.drawPolyline(run.constData(), int(run.size()));
                run.clear();
            };
            for (const trend::Column& c : columns[i]) {
                if (!c.joinsPrevious)
                    flush();
                const double x = plot.left() + c.x + 0.5;
                const double yLo = yOf(c.lo);
                const double yHi = yOf(c.hi);
                // enter the column's band at the end nearer the line so far, leave at the other
                double enter = yHi;
                double leave = yLo;
                // Screen y grows downwards. With the line at 110 and a band from 80 (high) to 120
                // (low), the low end is nearer, so the line enters at 120 and leaves at 80.
                if (!run.isEmpty() && std::fabs(run.back().y() - yLo) < std::fabs(run.back().y() - yHi))
                    std::swap(enter, leave);
                run << QPointF(x, enter);
                if (leave != enter)
                    run << QPointF(x, leave);
            }
            // The last stretch has no gap after it to flush it.
            flush();
        }
        p.restore();

        // header: colour, name, the cursor's reading (or the current value), unit
        p.setFont(legend);
        const QFontMetrics lm(legend);
        int x = area.left() + 6;
        for (int i : panes[g]) {
            const Channel& ch = channels_[i];
            QString value = QStringLiteral("—");
            // With a cursor set, a channel with no point in reach shows the dash and not its
            // current value, so old and present readings are not mixed.
            if (cursor_) {
                if (const auto r = readoutAt(i, *cursor_)) {
                    value = r->lo == r->hi ? valueText(r->lo, axis.decimals + 1)
                                           : valueText(r->lo, axis.decimals + 1) + QStringLiteral("…") +
                                                 valueText(r->hi, axis.decimals + 1);
                }
            } else if (ch.current) {
                value = valueText(*ch.current, axis.decimals + 1);
            }
            const QString text = ch.name + QStringLiteral(" ") + value;
            p.fillRect(QRect(x, pane.top() + 5, 12, 12), ch.colour);
            p.setPen(kText);
            p.drawText(QPoint(x + 16, pane.top() + 4 + lm.ascent()), text);
            x += 16 + lm.horizontalAdvance(text) + 18;
        }
        if (g > 0) {
            p.setPen(QPen(kText, 1));
            p.drawLine(pane.left(), pane.top(), pane.right(), pane.top());
        }
    }

    // A cursor outside the view is not drawn, though the headers go on reading at its time.
    if (cursor_ && *cursor_ >= view_.from && *cursor_ < view_.to) {
        const int x = xOf(*cursor_);
        p.setPen(QPen(QColor(0x20, 0x20, 0x20), 1));
        p.drawLine(x, plot.top(), x, plot.bottom());
        p.setFont(small);
        const QString label = archive::fromWallSeconds(*cursor_).toString(QStringLiteral("dd.MM.yyyy hh:mm"));
        const int w = fm.horizontalAdvance(label) + 10;
        const QRect box(qBound(plot.left(), x - w / 2, plot.right() - w), plot.bottom() + 2, w, fm.height() + 4);
        p.fillRect(box, QColor(0x20, 0x20, 0x20));
        p.setPen(Qt::white);
        p.drawText(box, Qt::AlignCenter, label);
    }
    p.setPen(kText);
    p.setBrush(Qt::NoBrush);
    p.drawRect(plot.adjusted(0, 0, -1, -1));
}

// ---------------------------------------------------------------- gestures

void TrendChart::moveView(const trend::Span& v, bool settled)
{
    view_ = v;
    update();
    emit viewChanged(view_, settled);
}

void TrendChart::pressAt(QPointF p)
{
    pressed_ = true;
    dragged_ = false;
    pressPos_ = p;
    // Moves are measured from this view and not from the last one, so rounding does not add up
    // during a long drag.
    pressView_ = view_;
}

void TrendChart::moveTo(QPointF p)
{
    if (!pressed_ || pinching_)
        return;
    const double dx = p.x() - pressPos_.x();
    // Only sideways movement counts: 7 pixels is still a tap, 8 starts a drag. Once started,
    // moving back to the origin does not turn it into a tap again.
    if (!dragged_ && std::fabs(dx) < kTapSlop)
        return;
    dragged_ = true;
    trend::Span v = trend::pan(pressView_, int(std::lround(dx)), plotWidth());
    // With no latest time set the window may move ahead freely.
    if (latest_ > 0)
        v = trend::notAfter(v, latest_);
    moveView(v, false);
}

void TrendChart::releaseAt(QPointF p)
{
    if (!pressed_)
        return;
    pressed_ = false;
    if (dragged_) {
        // The view is already in place; this repeats it as settled so that the owner loads data
        // for it.
        moveView(view_, true);
        return;
    }
    if (plotRect().contains(p.toPoint())) {
        cursor_ = timeAtX(int(p.x()));
        update();
        emit cursorChanged(cursor_);
    }
}

// The first call only records the distance, the time between the fingers and the view. Later ones
// scale that view: fingers going from 100 to 200 pixels apart give a factor of 0.5, half the
// window. The distance is at least 1 because it is a divisor.
void TrendChart::pinch(QPointF a, QPointF b)
{
    const double distance = std::max(1.0, std::hypot(a.x() - b.x(), a.y() - b.y()));
    if (!pinching_) {
        pinching_ = true;
        // Cancels the first finger's press, so lifting the fingers neither pans nor places the
        // cursor.
        pressed_ = false;
        pinchStartDistance_ = distance;
        pinchAnchor_ = timeAtX(int((a.x() + b.x()) / 2));
        pinchView_ = view_;
        return;
    }
    // fingers apart zoom in: the window shrinks as the distance grows
    trend::Span v = trend::zoom(pinchView_, pinchStartDistance_ / distance, pinchAnchor_, maxLength_);
    if (latest_ > 0)
        v = trend::notAfter(v, latest_);
    moveView(v, false);
}

bool TrendChart::event(QEvent* e)
{
    switch (e->type()) {
    case QEvent::TouchBegin:
    case QEvent::TouchUpdate:
    case QEvent::TouchEnd:
    case QEvent::TouchCancel: {
        auto* te = static_cast<QTouchEvent*>(e);
        const QList<QEventPoint>& points = te->points();
        const bool ending = e->type() == QEvent::TouchEnd || e->type() == QEvent::TouchCancel;
        if (points.size() >= 2 && !ending) {
            pinch(points[0].position(), points[1].position());
        } else if (pinching_) {
            if (ending) {
                pinching_ = false;
                moveView(view_, true);
            }
        } else if (!points.isEmpty()) {
            const QPointF at = points[0].position();
            if (e->type() == QEvent::TouchBegin)
                pressAt(at);
            else if (ending)
                releaseAt(at);
            else
                moveTo(at);
        }
        // Qt sends the updates and the end of a touch only to a widget that accepted its
        // beginning.
        e->accept();
        return true;
    }
    default:
        return QWidget::event(e);
    }
}

void TrendChart::mousePressEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        pressAt(e->position());
}

// Needs no button check: moveTo ignores movement without a press.
void TrendChart::mouseMoveEvent(QMouseEvent* e)
{
    moveTo(e->position());
}

void TrendChart::mouseReleaseEvent(QMouseEvent* e)
{
    if (e->button() == Qt::LeftButton)
        releaseAt(e->position());
}

void TrendChart::wheelEvent(QWheelEvent* e)
{
    // An ordinary wheel notch is 120 units, and anything less is ignored. Two notches forward
    // shrink the window to 0.64 of its length, one back widens it to 1.25, about the time under
    // the pointer.
    const int steps = e->angleDelta().y() / 120;
    if (steps == 0)
        return;
    trend::Span v = trend::zoom(view_, std::pow(0.8, steps), timeAtX(int(e->position().x())), maxLength_);
    if (latest_ > 0)
        v = trend::notAfter(v, latest_);
    // A wheel step has no end event, so each one is reported as settled.
    moveView(v, true);
}
