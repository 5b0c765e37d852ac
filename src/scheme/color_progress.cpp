/*
 * Paints a horizontal gauge from a range, a value and three colours. The range setters keep the
 * minimum at or below the maximum and pass the value through setProgress() again, which clamps it.
 * Painting fills the left part by the value's place in the range and writes the percentage over
 * both parts.
 */
#include "scheme/color_progress.h"

#include <QPainter>

#include <utility>

#include "touch/contrast_rules.h"

ColorProgress::ColorProgress(QWidget* parent) : QWidget(parent) {}

void ColorProgress::setMinValue(qint64 v)
{
    min_ = v;
    // The other bound gives way: on 0…100 a minimum of 150 makes the range 150…150. The clamp in
    // setProgress() needs them in order.
    if (max_ < min_)
        max_ = min_;
    setProgress(progress_);
}

void ColorProgress::setMaxValue(qint64 v)
{
    max_ = v;
    if (min_ > max_)
        min_ = max_;
    setProgress(progress_);
}

void ColorProgress::setProgress(qint64 v)
{
    const qint64 p = qBound(min_, v, max_);
    if (p == progress_)
        return;
    progress_ = p;
    update();
}

// The refresh sets the same colours every few seconds; only a change repaints.
void ColorProgress::setBackColor(const QColor& c)
{
    if (c != back_) {
        back_ = c;
        update();
    }
}

void ColorProgress::setForeColor(const QColor& c)
{
    if (c != fore_) {
        fore_ = c;
        update();
    }
}

void ColorProgress::setTextColor(const QColor& c)
{
    if (c != text_) {
        text_ = c;
        update();
    }
}

int ColorProgress::percent() const
{
    if (max_ == 0)
        return 0;
    // Counted from zero, not from `min_`, and cut to a whole number: 2 of 3 gives 66.
    return int(progress_ * 100 / max_);
}

QColor ColorProgress::textColorOn(const QColor& background) const
{
    return QColor(QRgb(contrast::textOn(background.rgb() & 0xFFFFFF, text_.rgb() & 0xFFFFFF)));
}

void ColorProgress::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect r = rect();
    p.fillRect(r, back_);
    QRect filled(r.left(), r.top(), 0, r.height());
    const qint64 span = max_ - min_;
    if (span > 0) {
        // 25 of 0…100 on a width of 150 gives 37.5, cut to 37 pixels. An empty range leaves the
        // width at 0.
        filled.setWidth(int(double(progress_ - min_) / double(span) * r.width()));
        p.fillRect(filled, fore_);
    }
    p.setPen(QColor(Qt::gray));
    p.drawRect(r.adjusted(0, 0, -1, -1));
    p.setFont(font());
    // The text may straddle both colours: each part in a colour that reads on what lies under it.
    const QString text = QString::number(percent()) + QLatin1Char('%');
    const QRect empty(filled.right() + 1, r.top(), r.right() - filled.right(), r.height());
    for (const auto& [part, under] : {std::pair{filled, fore_}, std::pair{empty, back_}}) {
        if (part.isEmpty())
            continue;
        p.save();
        p.setClipRect(part);
        p.setPen(textColorOn(under));
        // Laid out in the whole rectangle both times, so the two clipped halves of a glyph meet
        // exactly.
        p.drawText(r, Qt::AlignCenter, text);
        p.restore();
    }
}
