#include "scheme/color_progress.h"

#include <QPainter>

ColorProgress::ColorProgress(QWidget* parent) : QWidget(parent) {}

void ColorProgress::setMinValue(qint64 v)
{
    min_ = v;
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
    return int(progress_ * 100 / max_);
}

void ColorProgress::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    const QRect r = rect();
    p.fillRect(r, back_);
    const qint64 span = max_ - min_;
    if (span > 0) {
        const int w = int(double(progress_ - min_) / double(span) * r.width());
        p.fillRect(QRect(r.left(), r.top(), w, r.height()), fore_);
    }
    p.setPen(QColor(Qt::gray));
    p.drawRect(r.adjusted(0, 0, -1, -1));
    p.setPen(text_);
    p.setFont(font());
    p.drawText(r, Qt::AlignCenter, QString::number(percent()) + QLatin1Char('%'));
}
