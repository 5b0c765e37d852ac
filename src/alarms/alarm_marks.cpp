#include "alarms/alarm_marks.h"

#include <QEvent>
#include <QPaintEvent>
#include <QPainter>

namespace {
constexpr int kAgeGap = 4;
} // namespace

AlarmMarks::AlarmMarks(QWidget* scheme, std::function<QWidget*(qint64)> element)
    : QWidget(scheme), scheme_(scheme), element_(std::move(element))
{
    setObjectName(QStringLiteral("alarmMarks"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(scheme->rect());
    scheme->installEventFilter(this);
    raise();
}

void AlarmMarks::setMarks(QHash<qint64, ElementMark> marks)
{
    // Elements built after the pane would lie over it.
    const QObjectList& siblings = scheme_->children();
    if (!siblings.isEmpty() && siblings.constLast() != this)
        raise();
    if (marks == marks_)
        return;
    marks_ = std::move(marks);
    for (auto it = marks_.cbegin(); it != marks_.cend(); ++it)
        if (!followedIds_.contains(it.key()))
            if (QWidget* w = element_(it.key()))
                follow(it.key(), w);
    update();
}

void AlarmMarks::setFlashPhase(bool lit)
{
    if (lit == lit_)
        return;
    lit_ = lit;
    if (anyFlashing())
        update();
}

bool AlarmMarks::anyFlashing() const
{
    for (const ElementMark& m : marks_)
        if (m.framed && m.flashing)
            return true;
    return false;
}

QWidget* AlarmMarks::shownElement(qint64 autoinc) const
{
    QWidget* w = element_(autoinc);
    if (!w || w->parentWidget() != scheme_ || w->isHidden())
        return nullptr;
    return w;
}

QRect AlarmMarks::frameRect(qint64 autoinc) const
{
    const auto it = marks_.constFind(autoinc);
    if (it == marks_.cend() || !it->framed || (it->flashing && !lit_))
        return {};
    QWidget* w = shownElement(autoinc);
    return w ? w->geometry().adjusted(-kFrame, -kFrame, kFrame, kFrame) : QRect();
}

void AlarmMarks::paintEvent(QPaintEvent* e)
{
    QPainter p(this);
    QFont small = font();
    small.setPixelSize(11);
    p.setFont(small);
    const QFontMetrics fm(small);
    for (auto it = marks_.cbegin(); it != marks_.cend(); ++it) {
        const ElementMark& m = it.value();
        QWidget* w = shownElement(it.key());
        if (!w || !areaOf(w, m).intersects(e->rect()))
            continue;
        const QRect g = w->geometry();
        if (m.stale) {
            // greyed, never a live number in its normal colour
            p.fillRect(g, QColor(200, 200, 200, 170));
            const QString& age = m.age;
            const QRect box(g.right() + kFrame + kAgeGap, g.top(), fm.horizontalAdvance(age) + 6, qMax(g.height(), fm.height()));
            p.fillRect(box, QColor(230, 230, 230, 220));
            p.setPen(QColor(90, 90, 90));
            p.drawText(box, Qt::AlignCenter, age);
        }
        if (m.framed && (!m.flashing || lit_)) {
            QPen pen(QColor(QRgb(m.rgb)));
            pen.setWidth(kFrame);
            pen.setJoinStyle(Qt::MiterJoin);
            p.setPen(pen);
            p.setBrush(Qt::NoBrush);
            // the pen is centred on the path: the frame lies wholly outside the element
            const int half = kFrame / 2 + 1;
            p.drawRect(g.adjusted(-half, -half, half - 1, half - 1));
        }
    }
}

QRect AlarmMarks::areaOf(QWidget* element, const ElementMark& m) const
{
    QRect r = element->geometry().adjusted(-kFrame - 1, -kFrame - 1, kFrame + 1, kFrame + 1);
    if (m.stale)
        r.setRight(r.right() + 200); // the age beside it
    return r;
}

void AlarmMarks::follow(qint64 autoinc, QWidget* element)
{
    if (followed_.contains(element))
        return;
    followed_.insert(element, autoinc);
    followedIds_.insert(autoinc);
    element->installEventFilter(this);
    // an element rebuilt for the same channel is followed anew
    connect(element, &QObject::destroyed, this, [this, element] { followedIds_.remove(followed_.take(element)); });
}

bool AlarmMarks::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == scheme_) {
        if (event->type() == QEvent::Resize)
            setGeometry(scheme_->rect());
        return false;
    }
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        update(); // an element dragged in the editor takes its mark along
        break;
    default:
        break;
    }
    return false;
}
