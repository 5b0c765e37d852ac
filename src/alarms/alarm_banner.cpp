/*
 * Draws the alarm strip as a row of a two-line message, a counts label and two buttons. showView()
 * stores the view, updates the counts, tooltip and silence button, and ends in setFlashPhase(),
 * the one place that picks the background and hands texts and colours to Message. Message keeps
 * them until the next paint event, so messageCut() tells about the last paint and not about the
 * last view. There is no timer here: the caller alternates the phase.
 */
#include "alarms/alarm_banner.h"

#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPushButton>

#include "touch/contrast_rules.h"
#include "touch/touch_sizes.h"

namespace {
// The contrast rules take plain 0xRRGGBB, so the alpha byte is masked off; the QColor built from
// the result is opaque.
QColor textOn(const QColor& bg, const QColor& preferred)
{
    return QColor(QRgb(contrast::textOn(bg.rgb() & 0xFFFFFF, preferred.rgb() & 0xFFFFFF)));
}
} // namespace

// The alarm text in two lines (the bar is low, the room narrow): what, then value and time; each elided
// to the room it gets, on its own background.
class AlarmBanner::Message : public QWidget {
public:
    explicit Message(QWidget* parent) : QWidget(parent)
    {
        setObjectName(QStringLiteral("alarmBannerText"));
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
        setMinimumWidth(80);
    }
    void set(const QString& title, const QString& detail, const QColor& bg, const QColor& fg)
    {
        // The flash phase and repeated views often bring the same values; leaving here saves a
        // repaint.
        if (title == title_ && detail == detail_ && bg == bg_ && fg == fg_)
            return;
        title_ = title;
        detail_ = detail;
        bg_ = bg;
        fg_ = fg;
        setToolTip(detail.isEmpty() ? title : title + QStringLiteral("\n") + detail);
        update();
    }
    QColor background() const { return bg_; }
    QColor foreground() const { return fg_; }
    // Some text did not fit the room at the last paint and was elided.
    bool cut() const { return cut_; }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        p.fillRect(rect(), bg_);
        p.setPen(fg_);
        const QRect r = rect().adjusted(4, 0, -2, 0);
        QFont first = font();
        first.setPixelSize(detail_.isEmpty() ? kAlone : touch::kBarTextPixels);
        first.setBold(true);
        // Reset at each paint, then OR-ed by fitted(), so one elided line of the two is enough to
        // set it.
        cut_ = false;
        const auto fitted = [&](const QFont& f, const QString& text) {
            const QString shown = QFontMetrics(f).elidedText(text, Qt::ElideRight, r.width());
            cut_ = cut_ || shown != text;
            return shown;
        };
        if (detail_.isEmpty()) {
            p.setFont(first);
            p.drawText(r, Qt::AlignVCenter | Qt::AlignLeft, fitted(first, title_));
            return;
        }
        QFont second = font();
        second.setPixelSize(touch::kBarTextPixels);
        second.setBold(false);
        // With a height of 40 the top part is 21 high, rows 0 to 20. QRect::bottom() is the last
        // row inside, so the second part starts at row 20 and is 19 high: the parts share one row
        // and both lines sit close to the middle.
        const QRect top(r.left(), r.top(), r.width(), r.height() / 2 + 1);
        const QRect bottom(r.left(), top.bottom(), r.width(), r.height() - top.height());
        p.setFont(first);
        p.drawText(top, Qt::AlignBottom | Qt::AlignLeft, fitted(first, title_));
        p.setFont(second);
        p.drawText(bottom, Qt::AlignTop | Qt::AlignLeft, fitted(second, detail_));
    }

private:
    static constexpr int kAlone = 16; // one line ("Аварий нет") takes a larger font

    QString title_;
    QString detail_;
    QColor bg_;
    QColor fg_;
    bool cut_ = false;
};

AlarmBanner::AlarmBanner(QWidget* parent) : QFrame(parent)
{
    setObjectName(QStringLiteral("alarmBanner"));
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(2, 0, 0, 0);
    row->setSpacing(2);
    QFont bold = font();
    bold.setPixelSize(14);
    bold.setBold(true);
    message_ = new Message(this);
    // paintEvent() takes this font's family but sets its own size and weight.
    message_->setFont(bold);
    // two short lines: the bar is low and the alarm text needs the width
    counts_ = new QLabel(this);
    counts_->setObjectName(QStringLiteral("alarmBannerCounts"));
    QFont small = font();
    small.setPixelSize(touch::kBarTextPixels);
    counts_->setFont(small);
    counts_->setContentsMargins(2, 0, 2, 0);
    list_ = new QPushButton(QStringLiteral("Аварии"), this);
    list_->setObjectName(QStringLiteral("btnAlarmList"));
    silence_ = new QPushButton(QStringLiteral("Заглушить"), this);
    silence_->setObjectName(QStringLiteral("btnAlarmSilence"));
    QFont buttons = bold;
    buttons.setPixelSize(16);
    for (QPushButton* b : {list_, silence_}) {
        b->setFont(buttons);
        // A tap on a button must not take the keyboard focus from a field being edited.
        b->setFocusPolicy(Qt::NoFocus);
        b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        // Measured once from the present caption; a caption changed later needs a new width.
        b->setFixedWidth(QFontMetrics(buttons).horizontalAdvance(b->text()) + 14);
    }
    row->addWidget(message_, 1);
    row->addWidget(counts_);
    row->addWidget(list_);
    row->addWidget(silence_);
    connect(list_, &QPushButton::clicked, this, &AlarmBanner::listClicked);
    connect(silence_, &QPushButton::clicked, this, &AlarmBanner::silenceClicked);
    // An empty view gives the calm start: "Аварий нет" and no silence button.
    showView({});
}

QString AlarmBanner::countsText() const
{
    return QStringLiteral("активных %1\nнеквит. %2").arg(view_.active).arg(view_.unacked);
}

void AlarmBanner::showView(const BannerView& v)
{
    view_ = v;
    // The default goes into view_ itself, so message() returns it as well.
    if (view_.text.isEmpty())
        view_.text = QStringLiteral("Аварий нет");
    if (!view_.flashing)
        lit_ = true;
    const QString counts = countsText();
    if (counts_->text() != counts)
        counts_->setText(counts);
    QString more;
    if (view_.shelved > 0)
        more += QStringLiteral("Отложено: %1. ").arg(view_.shelved);
    if (view_.outOfService > 0)
        more += QStringLiteral("Выведено из работы каналов: %1.").arg(view_.outOfService);
    // With 2 shelved and none out of service the text is "Отложено: 2. " and loses its last space;
    // with both at zero it is empty and no tooltip shows.
    counts_->setToolTip(more.trimmed());
    // shown only while there is something to silence: the alarm text gets the room otherwise
    silence_->setVisible(view_.hornOn);
    // Passing the current phase on keeps a new view from disturbing the flashing rhythm.
    setFlashPhase(lit_);
}

void AlarmBanner::setFlashPhase(bool lit)
{
    // Without flashing the phase is forced to lit, so a steady alarm keeps its colour whatever the
    // caller passes.
    lit_ = lit || !view_.flashing;
    // ISA-101 style: a calm bar without alarms, saturated colour only for an alarm
    const QColor calm = palette().color(QPalette::Window);
    QColor bg = calm;
    if (view_.alarm && lit_)
        bg = QColor(QRgb(view_.rgb));
    // The text colour is chosen anew for each phase, because the background under it changes.
    message_->set(view_.text, view_.detail, bg, textOn(bg, palette().color(QPalette::WindowText)));
}

QString AlarmBanner::message() const
{
    return view_.detail.isEmpty() ? view_.text : view_.text + QStringLiteral(" — ") + view_.detail;
}

QColor AlarmBanner::messageBackground() const
{
    return message_->background();
}

QColor AlarmBanner::messageForeground() const
{
    return message_->foreground();
}

bool AlarmBanner::messageCut() const
{
    return message_->cut();
}
