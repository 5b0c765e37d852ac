/*
 * Builds a modal dialog with a scrollable text above one or two buttons and fixes its size by
 * calculation instead of leaving it to the layout. The constructor creates the parts and then
 * calls fit(), which runs again from setRoom() and just before the dialog shows, each time
 * starting afresh from the text, its font and the free room. The answer leaves as the dialog's
 * result code: accept from the first button, reject from the second.
 */
#include "app/confirm_box.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScreen>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

#include "touch/touch_sizes.h"

namespace {
constexpr int kMargin = 20;
constexpr int kScreenMargin = 16; // kept free around the dialog on a small screen
constexpr int kButtonWidth = 160;
constexpr int kButtonHeight = 60;
} // namespace

ConfirmBox::ConfirmBox(QWidget* parent, const QString& title, const QString& text, Kind kind) : QDialog(parent)
{
    setObjectName(QStringLiteral("confirmBox"));
    setWindowTitle(title);
    setModal(true);

    text_ = new QLabel(text);
    text_->setObjectName(QStringLiteral("confirmText"));
    text_->setTextFormat(Qt::PlainText); // names from the database are never markup
    text_->setWordWrap(true);
    text_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QFont f = text_->font();
    f.setPixelSize(kTextPixels);
    text_->setFont(f);

    area_ = new QScrollArea(this);
    area_->setObjectName(QStringLiteral("confirmTextArea"));
    area_->setFrameShape(QFrame::NoFrame);
    area_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    area_->setWidgetResizable(true);
    area_->setWidget(text_);
    area_->viewport()->setAutoFillBackground(false);
    text_->setAutoFillBackground(false);

    QFont bold = font();
    bold.setPixelSize(kTextPixels);
    bold.setBold(true);
    auto button = [&](const QString& caption, const char* name) {
        auto* b = new QPushButton(caption, this);
        b->setObjectName(QLatin1String(name));
        b->setFont(bold);
        b->setMinimumSize(kButtonWidth, kButtonHeight);
        return b;
    };
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    if (kind == Kind::Question) {
        yes_ = button(QStringLiteral("Да"), "btnConfirmYes");
        no_ = button(QStringLiteral("Нет"), "btnConfirmNo");
        buttons->addWidget(yes_);
        buttons->addWidget(no_);
        connect(no_, &QPushButton::clicked, this, &QDialog::reject);
        no_->setDefault(true);
        no_->setFocus();
        // Push buttons in a dialog are auto-default, so one that has the focus would take Enter.
        // With that off, Enter still goes to the default button even after the focus has moved
        // here.
        yes_->setAutoDefault(false);
    } else {
        yes_ = button(QStringLiteral("OK"), "btnConfirmOk");
        buttons->addWidget(yes_);
        yes_->setDefault(true);
    }
    connect(yes_, &QPushButton::clicked, this, &QDialog::accept);

    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    column->setSpacing(kMargin);
    column->addWidget(area_, 1);
    column->addLayout(buttons);
    // Must come last: fit() reads yes_ and no_ and activates the layout, so all of them have to
    // exist.
    fit();
}

void ConfirmBox::showEvent(QShowEvent* e)
{
    fit(); // the screen is known for certain only now
    QDialog::showEvent(e);
}

void ConfirmBox::setRoom(const QSize& room)
{
    room_ = room;
    fit();
}

void ConfirmBox::fit()
{
    QScreen* screen = parentWidget() ? parentWidget()->screen() : this->screen();
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    // A default QSize is invalid, so room_ counts only after setRoom() was given a valid size.
    const QSize free = room_.isValid() ? room_ : screen ? screen->availableGeometry().size() : QSize(800, 480);
    const QSize room = free - QSize(2 * kScreenMargin, 2 * kScreenMargin);
    const int buttonsWidth = (no_ ? 2 : 1) * kButtonWidth + (no_ ? kMargin : 0);
    const int buttonsHeight = qMax(kButtonHeight, yes_->sizeHint().height());

    // As wide as the longest line wants, wrapped at kTextWidth, never wider than the screen.
    const QFontMetrics fm(text_->font());
    // No word-wrap flag is passed, so only line breaks in the text itself split it and the result
    // is the longest unwrapped line.
    const int widest = fm.boundingRect(QRect(0, 0, 100000, 100000), Qt::AlignLeft, text_->text()).width() + 2;
    const int maxWidth = qMax(touch::kTarget, room.width() - 2 * kMargin);
    // A question's buttons need 2 * 160 + 20 = 340, so a 200 pixel text still gets 340, while a
    // 900 pixel line is held to 560 and wraps. maxWidth is applied last and wins over both.
    int width = qMin(maxWidth, qMax(qMin(widest, kTextWidth), buttonsWidth));
    int height = text_->heightForWidth(width);
    const int maxHeight = qMax(fm.height(), room.height() - 3 * kMargin - buttonsHeight);
    if (height > maxHeight) {
        // taller than the screen: the text scrolls, its scroll bar beside it
        const int bar = area_->verticalScrollBar()->sizeHint().width();
        height = maxHeight;
        width = qMin(maxWidth, width + bar);
        area_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    } else {
        area_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    }
    area_->setFixedSize(width, height);
    layout()->activate();
    setFixedSize(qMin(room.width(), width + 2 * kMargin), qMin(room.height(), height + buttonsHeight + 3 * kMargin));
}
