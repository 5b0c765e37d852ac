#include "alarms/alarm_marks.h"

#include <QChildEvent>
#include <QEvent>
#include <QPaintEvent>
#include <QPainter>

#include <algorithm>

#include "alarms/mark_place_rules.h"

namespace {
constexpr int kAgeGap = 2;
constexpr int kAgePixels = 12;
} // namespace

AlarmMarks::AlarmMarks(QWidget* scheme, std::function<QWidget*(qint64)> element)
    : QWidget(scheme), scheme_(scheme), element_(std::move(element))
{
    setObjectName(QStringLiteral("alarmMarks"));
    setAttribute(Qt::WA_TransparentForMouseEvents);
    setAttribute(Qt::WA_NoSystemBackground);
    setGeometry(scheme->rect());
    scheme->installEventFilter(this);
    for (QObject* child : scheme->children())
        if (child != this && child->isWidgetType())
            child->installEventFilter(this);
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
    agesPlaced_ = false;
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

QRect AlarmMarks::ageRect(qint64 autoinc) const
{
    placeAges();
    return ages_.value(autoinc);
}

QFont AlarmMarks::ageFont() const
{
    QFont f = font();
    f.setPixelSize(kAgePixels);
    f.setBold(true);
    return f;
}

void AlarmMarks::placeAges() const
{
    if (agesPlaced_)
        return;
    agesPlaced_ = true;
    ages_.clear();
    QList<qint64> stale;
    for (auto it = marks_.cbegin(); it != marks_.cend(); ++it)
        if (it->stale && !it->age.isEmpty() && shownElement(it.key()))
            stale << it.key();
    if (stale.isEmpty())
        return;
    std::sort(stale.begin(), stale.end()); // the same places at every layout
    // Everything shown on the scheme, with room for a frame around it; the picture and whole-screen pages
    // lie under or over all and are no obstacle.
    QList<QRect> taken;
    const QSize whole = scheme_->size();
    for (QObject* o : scheme_->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        if (!w || w == this || w->isHidden() || w->size() == whole)
            continue;
        taken << w->geometry().adjusted(-kFrame - 1, -kFrame - 1, kFrame + 1, kFrame + 1);
    }
    const QFontMetrics fm(ageFont());
    for (qint64 id : stale) {
        const QRect g = shownElement(id)->geometry();
        const QSize tag(fm.horizontalAdvance(marks_.value(id).age) + 8, fm.height() + 2);
        // off by more than the frame: the tag's own element (in `taken` too) never stands in its way
        const QRect at = markplace::ageTag(g, tag, taken, rect(), kFrame + 1 + kAgeGap);
        ages_.insert(id, at);
        if (!g.contains(at))
            taken << at;
    }
}

void AlarmMarks::paintEvent(QPaintEvent* e)
{
    placeAges();
    QPainter p(this);
    p.setFont(ageFont());
    for (auto it = marks_.cbegin(); it != marks_.cend(); ++it) {
        const ElementMark& m = it.value();
        QWidget* w = shownElement(it.key());
        if (!w || !areaOf(it.key(), w).intersects(e->rect()))
            continue;
        const QRect g = w->geometry();
        if (m.stale) {
            // greyed, never a live number in its normal colour
            p.fillRect(g, QColor(200, 200, 200, 170));
            const QRect box = ages_.value(it.key());
            if (!box.isEmpty()) {
                p.fillRect(box, QColor(QRgb(markplace::kAgeBackRgb)));
                p.setPen(QColor(QRgb(markplace::kAgeTextRgb)));
                p.drawText(box, Qt::AlignCenter, m.age);
            }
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

QRect AlarmMarks::areaOf(qint64 autoinc, QWidget* element) const
{
    const QRect r = element->geometry().adjusted(-kFrame - 1, -kFrame - 1, kFrame + 1, kFrame + 1);
    const auto age = ages_.constFind(autoinc);
    return age == ages_.cend() ? r : r.united(*age);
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
        switch (event->type()) {
        case QEvent::Resize:
            setGeometry(scheme_->rect());
            agesPlaced_ = false;
            break;
        case QEvent::ChildAdded: {
            // every element is an obstacle for the age tags: its moves and showing count
            QObject* child = static_cast<QChildEvent*>(event)->child();
            if (child != this && child->isWidgetType())
                child->installEventFilter(this);
            agesPlaced_ = false;
            break;
        }
        case QEvent::ChildRemoved:
            agesPlaced_ = false;
            break;
        default:
            break;
        }
        return false;
    }
    switch (event->type()) {
    case QEvent::Move:
    case QEvent::Resize:
    case QEvent::Show:
    case QEvent::Hide:
        agesPlaced_ = false;
        // an element dragged in the editor takes its mark along; another one may move an age tag
        if (followed_.contains(watched) || !ages_.isEmpty())
            update();
        break;
    default:
        break;
    }
    return false;
}
