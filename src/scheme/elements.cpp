/*
 * Supplies the widgets placed on a scheme, a style that enlarges their controls for touch, and the
 * registry that finds them and routes their mouse events. An element is registered under its
 * lower-cased object name, and the registry then watches it and its child widgets. A mouse event
 * on either is traced up to the element, converted to its coordinates and handed to the form's
 * handler for that kind of element. While the form is in its arranging or deleting mode, the event
 * stops there; otherwise the control receives it as well. Elements leave the registry by
 * themselves when destroyed.
 */
#include "scheme/elements.h"

#include <QCheckBox>
#include <QEvent>
#include <QLabel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPointer>
#include <QRadioButton>
#include <QStyleOptionButton>
#include <QStyleOptionSpinBox>
#include <QVBoxLayout>

#include "app/form1.h"
#include "scheme/color_progress.h"

// ---------------------------------------------------------------- indicator

SchemeShape::SchemeShape(QWidget* parent) : QWidget(parent) {}

void SchemeShape::setColor(const QColor& c)
{
    // An equal colour causes no repaint, so callers may set it as often as they like.
    if (c == color_)
        return;
    color_ = c;
    update();
}

void SchemeShape::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(color_);
    p.setBrush(color_);
    // The outline is one pixel wide and centred on its path, so half a pixel of inset keeps it
    // inside: a 20×20 widget gets an ellipse from 0.5 to 19.5.
    p.drawEllipse(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5));
}

// ---------------------------------------------------------------- setpoint spin box

SchemeSpinEdit::SchemeSpinEdit(QWidget* parent) : QSpinBox(parent)
{
    setButtonSymbols(QAbstractSpinBox::PlusMinus);
    setAccelerated(true);
}

void SchemeSpinEdit::focusInEvent(QFocusEvent* e)
{
    // The base handler may select the text on taking focus, so the selection is cleared after it
    // and not before.
    QSpinBox::focusInEvent(e);
    lineEdit()->deselect();
}

// ---------------------------------------------------------------- setpoint selector

SchemeRadioGroup::SchemeRadioGroup(QWidget* parent) : QGroupBox(parent)
{
    new QVBoxLayout(this);
    group_ = new QButtonGroup(this);
    group_->setExclusive(true);
    // Changing the choice toggles two buttons, the old one off and the new one on. Only the second
    // is passed on, which gives one signal per change and none when the choice is cleared.
    connect(group_, &QButtonGroup::idToggled, this, [this](int, bool checked) {
        if (checked)
            emit selectionChanged();
    });
}

void SchemeRadioGroup::setItems(const QStringList& items)
{
    // The old buttons take the choice with them: after this call nothing is selected until a
    // button is checked.
    for (QRadioButton* b : std::as_const(buttons_)) {
        group_->removeButton(b);
        delete b;
    }
    buttons_.clear();
    for (int i = 0; i < items.size(); ++i) {
        auto* b = new QRadioButton(items.at(i), this);
        // Qt does not hand a style set on a widget down to its children, so the group's own style
        // is given to each button.
        if (testAttribute(Qt::WA_SetStyle))
            b->setStyle(style());
        b->setMinimumHeight(TouchStyle::kTouch);
        // The position serves as the button's id, which lets itemIndex() return the checked id
        // directly; with no choice Qt reports -1.
        group_->addButton(b, i);
        layout()->addWidget(b);
        buttons_ << b;
    }
}

QStringList SchemeRadioGroup::items() const
{
    QStringList out;
    for (const QRadioButton* b : buttons_)
        out << b->text();
    return out;
}

int SchemeRadioGroup::itemIndex() const
{
    return group_->checkedId();
}

void SchemeRadioGroup::setItemIndex(int index)
{
    // Setting the present index again emits nothing. Setting another valid one emits
    // selectionChanged(), just as a tap does.
    if (index == itemIndex())
        return;
    // Any index outside the list clears the choice: with three items, both -1 and 3 do.
    if (index < 0 || index >= buttons_.size()) {
        // an exclusive group cannot be emptied by unchecking its chosen button
        group_->setExclusive(false);
        if (QAbstractButton* b = group_->checkedButton())
            b->setChecked(false);
        group_->setExclusive(true);
        return;
    }
    buttons_.at(index)->setChecked(true);
}

// ---------------------------------------------------------------- touch sizes

TouchStyle::TouchStyle(QStyle* base) : QProxyStyle(base) {}

int TouchStyle::pixelMetric(PixelMetric metric, const QStyleOption* option, const QWidget* widget) const
{
    switch (metric) {
    case PM_ExclusiveIndicatorWidth:
    case PM_ExclusiveIndicatorHeight:
        return 26;
    case PM_RadioButtonLabelSpacing:
        return 10;
    default:
        return QProxyStyle::pixelMetric(metric, option, widget);
    }
}

QRect TouchStyle::subControlRect(ComplexControl cc, const QStyleOptionComplex* opt, SubControl sc,
                                 const QWidget* widget) const
{
    const auto* sb = qstyleoption_cast<const QStyleOptionSpinBox*>(opt);
    if (cc != CC_SpinBox || !sb || sb->buttonSymbols == QAbstractSpinBox::NoButtons)
        return QProxyStyle::subControlRect(cc, opt, sc, widget);
    const QRect r = sb->rect;
    // At most a third of the width per button, so a narrow box keeps room for its text. If a box
    // 90 wide has a third below kTouch, the buttons take 30 each: minus covers 30…59, plus 60…89,
    // and the text field is left 24.
    const int bw = qMin(kTouch, r.width() / 3);
    switch (sc) {
    case SC_SpinBoxFrame:
        return r;
    case SC_SpinBoxEditField:
        return QRect(r.left() + 3, r.top() + 2, qMax(0, r.width() - 2 * bw - 6), qMax(0, r.height() - 4));
    case SC_SpinBoxDown:
        // QRect::right() is the last pixel inside, hence the +1: the two buttons touch without
        // overlapping and end at the box's edge.
        return QRect(r.right() - 2 * bw + 1, r.top(), bw, r.height());
    case SC_SpinBoxUp:
        return QRect(r.right() - bw + 1, r.top(), bw, r.height());
    default:
        return QProxyStyle::subControlRect(cc, opt, sc, widget);
    }
}

QSize TouchStyle::sizeFromContents(ContentsType ct, const QStyleOption* opt, const QSize& contentsSize,
                                   const QWidget* widget) const
{
    // Makes room for what subControlRect() takes away: two full buttons and 6 pixels of margin,
    // with 4 to spare for the text. The height does not fall below kTouch.
    if (ct == CT_SpinBox)
        return QSize(contentsSize.width() + 2 * kTouch + 10, qMax(kTouch, contentsSize.height() + 8));
    return QProxyStyle::sizeFromContents(ct, opt, contentsSize, widget);
}

void TouchStyle::drawComplexControl(ComplexControl cc, const QStyleOptionComplex* opt, QPainter* p,
                                    const QWidget* widget) const
{
    const auto* sb = qstyleoption_cast<const QStyleOptionSpinBox*>(opt);
    if (cc != CC_SpinBox || !sb || sb->buttonSymbols == QAbstractSpinBox::NoButtons) {
        QProxyStyle::drawComplexControl(cc, opt, p, widget);
        return;
    }
    // the frame and the text field as usual, the buttons large with glyphs to match
    QStyleOptionSpinBox field(*sb);
    // The base style is told to leave out its own buttons, which would otherwise be painted under
    // the large ones.
    field.subControls &= ~(SC_SpinBoxUp | SC_SpinBoxDown);
    QProxyStyle::drawComplexControl(cc, &field, p, widget);
    const struct {
        SubControl sc;
        bool enabled;
        bool plus;
    } buttons[] = {{SC_SpinBoxDown, sb->stepEnabled.testFlag(QAbstractSpinBox::StepDownEnabled), false},
                   {SC_SpinBoxUp, sb->stepEnabled.testFlag(QAbstractSpinBox::StepUpEnabled), true}};
    for (const auto& b : buttons) {
        QStyleOptionButton button;
        // Copies the fields common to all style options, such as the palette; the rectangle and
        // the state are then set for this button alone.
        button.QStyleOption::operator=(*sb);
        // Uses the same geometry as subControlRect(), so the picture agrees with the area that
        // reacts. One pixel off each side leaves a gap of two between the buttons.
        button.rect = subControlRect(cc, sb, b.sc, widget).adjusted(1, 1, -1, -1);
        button.state = sb->state & (State_Enabled | State_HasFocus);
        // The pressed state belongs to the whole spin box, so the active part decides which of the
        // two buttons looks pressed.
        if (sb->activeSubControls == b.sc && (sb->state & State_Sunken))
            button.state |= State_Sunken;
        else
            button.state |= State_Raised;
        // A button that cannot step further, such as minus at the minimum, is drawn disabled while
        // the other stays live.
        if (!b.enabled)
            button.state &= ~State_Enabled;
        proxy()->drawPrimitive(PE_PanelButtonCommand, &button, p, widget);
        const QRect r = button.rect;
        // A quarter of the shorter side, but at least 4: a 40×48 button gives an arm of 10, so a
        // bar 21 long and 3 thick. The odd sizes let both bars share the centre pixel.
        const int arm = qMax(4, qMin(r.width(), r.height()) / 4);
        const QPoint c = r.center();
        p->save();
        p->setRenderHint(QPainter::Antialiasing, false);
        p->setPen(Qt::NoPen);
        p->setBrush(sb->palette.color(b.enabled ? QPalette::Active : QPalette::Disabled, QPalette::ButtonText));
        p->drawRect(QRect(c.x() - arm, c.y() - 1, 2 * arm + 1, 3));
        if (b.plus)
            p->drawRect(QRect(c.x() - 1, c.y() - arm, 3, 2 * arm + 1));
        p->restore();
    }
}

// ---------------------------------------------------------------- kinds and sizes

scheme::ElementKind elementKindOf(const QObject* element)
{
    using scheme::ElementKind;
    // Null is accepted and answered as None, like a type not listed here.
    if (!element)
        return ElementKind::None;
    if (qobject_cast<const QLabel*>(element))
        return ElementKind::Label;
    if (qobject_cast<const SchemeShape*>(element))
        return ElementKind::Shape;
    if (qobject_cast<const ColorProgress*>(element))
        return ElementKind::Gauge;
    // Tested against the base class, so a plain QSpinBox counts as well as a SchemeSpinEdit.
    if (qobject_cast<const QSpinBox*>(element))
        return ElementKind::SpinEdit;
    if (qobject_cast<const SchemeRadioGroup*>(element))
        return ElementKind::RadioGroup;
    return ElementKind::None;
}

void autoSizeElement(QWidget* element)
{
    const QSize hint = element->sizeHint();
    // Only grows: an element of 80×20 with a hint of 100×16 becomes 100×20.
    element->resize(qMax(element->width(), hint.width()), qMax(element->height(), hint.height()));
}

// ---------------------------------------------------------------- registry and mouse routing

SchemeElements::SchemeElements(TForm1* form)
    : QObject(form), form_(form), touch_(new TouchStyle(nullptr))
{
    // Gives the style an owner, so it is deleted along with the registry.
    touch_->setParent(this);
}

void SchemeElements::add(QWidget* element)
{
    const QString key = element->objectName().toLower();
    // Names are compared without case. A later element with the same name takes the name over,
    // while the earlier one stays registered and its mouse events are still routed.
    byName_.insert(key, element);
    QStringList& keys = elements_[element];
    // An element added again under a new name keeps the old key too, and forget() removes both.
    if (!keys.contains(key))
        keys.append(key);
    // When `destroyed` arrives the widget part is already gone, so forget() uses the pointer only
    // as a key and does not call into it. After a second add() it runs twice, and the second run
    // finds no keys.
    connect(element, &QObject::destroyed, this, [this](QObject* gone) { forget(gone); });
    element->installEventFilter(this);
    // Presses on an inner widget, such as a radio button, go to that widget first, so it needs the
    // filter too. Children created after this call do not get it from here.
    for (QWidget* inner : element->findChildren<QWidget*>())
        inner->installEventFilter(this);
}

void SchemeElements::forget(QObject* element)
{
    // By the element's own names, not a scan of every name: a whole scheme goes in linear time.
    const QStringList keys = elements_.take(element);
    for (const QString& key : keys) {
        const auto it = byName_.constFind(key);
        // The name may have passed to another element meanwhile; that entry has to stay.
        if (it != byName_.constEnd() && it.value() == element)
            byName_.erase(it);
    }
}

QWidget* SchemeElements::find(const QString& name) const
{
    return byName_.value(name.toLower(), nullptr);
}

QWidget* SchemeElements::elementOf(QObject* watched) const
{
    // Starts at the watched object itself and climbs, so the nearest registered ancestor wins. The
    // cast holds because add() accepts only widgets.
    for (QObject* o = watched; o; o = o->parent())
        if (elements_.contains(o))
            return static_cast<QWidget*>(o);
    return nullptr;
}

bool SchemeElements::eventFilter(QObject* watched, QEvent* event)
{
    const QEvent::Type t = event->type();
    if (t != QEvent::MouseButtonPress && t != QEvent::MouseButtonDblClick && t != QEvent::MouseMove
        && t != QEvent::MouseButtonRelease)
        return false;
    QWidget* element = elementOf(watched);
    if (!element)
        return false;
    auto* me = static_cast<QMouseEvent*>(event);
    // Handlers get positions relative to the element, whichever child was hit: (5, 4) on a radio
    // button placed at (10, 30) in its group becomes (15, 34).
    const QPoint p = static_cast<QWidget*>(watched)->mapTo(element, me->position().toPoint());
    const int x = p.x();
    const int y = p.y();
    const Qt::MouseButton b = me->button();
    const Qt::KeyboardModifiers mods = me->modifiers();
    // While arranging or deleting, the element is a thing to move, not a control to operate.
    const bool editing = form_->cbEditPosition->isChecked() || form_->cbDelete->isChecked();

    using scheme::ElementKind;
    const ElementKind kind = elementKindOf(element);
    TForm1& f = *form_;
    // A move event has no single button that caused it, so the handlers for moves get the set of
    // buttons held down instead.
    if (t == QEvent::MouseMove) {
        switch (kind) {
        case ElementKind::Label: f.MyLabelMouseMove(element, me->buttons(), mods, x, y); break;
        case ElementKind::Shape: f.MyShapeMouseMove(element, me->buttons(), mods, x, y); break;
        case ElementKind::Gauge: f.MyColorProgressMouseMove(element, me->buttons(), mods, x, y); break;
        case ElementKind::SpinEdit: f.MySpinEditMouseMove(element, me->buttons(), mods, x, y); break;
        case ElementKind::RadioGroup: f.MyRadioGroupMouseMove(element, me->buttons(), mods, x, y); break;
        case ElementKind::None: break;
        }
    } else if (t == QEvent::MouseButtonRelease) {
        switch (kind) {
        case ElementKind::Label: f.MyLabelMouseUp(element, b, mods, x, y); break;
        case ElementKind::Shape: f.MyShapeMouseUp(element, b, mods, x, y); break;
        case ElementKind::Gauge: f.MyColorProgressMouseUp(element, b, mods, x, y); break;
        case ElementKind::SpinEdit: f.MySpinEditMouseUp(element, b, mods, x, y); break;
        case ElementKind::RadioGroup: f.MyRadioGroupMouseUp(element, b, mods, x, y); break;
        case ElementKind::None: break;
        }
    } else {
        // A double click arrives here along with the press, so the second of two quick taps is
        // also a mouse-down for the form.
        switch (kind) {
        case ElementKind::Label: f.MyLabelMouseDown(element, b, mods, x, y); break;
        case ElementKind::Shape: f.MyShapeMouseDown(element, b, mods, x, y); break;
        case ElementKind::Gauge: f.MyColorProgressMouseDown(element, b, mods, x, y); break;
        case ElementKind::SpinEdit: f.MySpinEditMouseDown(element, b, mods, x, y); break;
        case ElementKind::RadioGroup: f.MyRadioGroupMouseDown(element, b, mods, x, y); break;
        case ElementKind::None: break;
        }
    }
    // True keeps the event from the control, so dragging a spin box does not step it. The value
    // was read before the handler ran, so a handler that changes the check boxes does not alter
    // the outcome of this event.
    return editing;
}
