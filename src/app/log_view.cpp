/*
 * Paints line numbers beside the log text: the view reserves a left margin and a child widget
 * fills it. The view's update signal scrolls or refreshes that child, whose paint event calls back
 * into the view for block geometry.
 */
#include "app/log_view.h"

#include <QPainter>
#include <QTextBlock>

class LogGutter : public QWidget {
public:
    explicit LogGutter(LogView* view) : QWidget(view), view_(view) {}

protected:
    void paintEvent(QPaintEvent* e) override { view_->paintGutter(e); }

private:
    LogView* view_;
};

LogView::LogView(QWidget* parent) : QPlainTextEdit(parent), gutter_(new LogGutter(this))
{
    QFont f(QStringLiteral("Courier New"));
    f.setStyleHint(QFont::Monospace);
    f.setPixelSize(13);
    f.setStyleStrategy(QFont::NoAntialias);
    setFont(f);
    setLineWrapMode(QPlainTextEdit::NoWrap);
    setViewportMargins(gutterWidth(), 0, 0, 0);
    connect(this, &QPlainTextEdit::updateRequest, this, [this](const QRect& r, int dy) {
        // A non-zero dy shifts the numbers already drawn; otherwise only the changed rows are
        // repainted.
        if (dy)
            gutter_->scroll(0, dy);
        else
            gutter_->update(0, r.y(), gutter_->width(), r.height());
    });
}

void LogView::resizeEvent(QResizeEvent* e)
{
    QPlainTextEdit::resizeEvent(e);
    const QRect cr = contentsRect();
    gutter_->setGeometry(QRect(cr.left(), cr.top(), gutterWidth(), cr.height()));
}

void LogView::paintGutter(QPaintEvent* e)
{
    QPainter p(gutter_);
    p.fillRect(e->rect(), palette().window());
    QTextBlock block = firstVisibleBlock();
    // contentOffset() turns document coordinates into viewport ones, so numbers line up with their
    // scrolled text.
    int top = qRound(blockBoundingGeometry(block).translated(contentOffset()).top());
    int bottom = top + qRound(blockBoundingRect(block).height());
    while (block.isValid() && top <= e->rect().bottom()) {
        // Blocks above the exposed area are stepped over undrawn. Numbers end at x = 53 (57 - 4),
        // and block 0 shows as 1.
        if (block.isVisible() && bottom >= e->rect().top())
            p.drawText(0, top, gutterWidth() - 4, fontMetrics().height(), Qt::AlignRight,
                       QString::number(block.blockNumber() + 1));
        block = block.next();
        top = bottom;
        bottom = top + qRound(blockBoundingRect(block).height());
    }
}
