/*
 * Lets the user drag, resize and restyle scheme elements with the mouse, then writes their
 * geometry to the main table. A press records the grab point and sets dragging, a move shifts the
 * element by the pointer's distance from that point, and a release clears the flag. These steps
 * share dragging, grabX and grabY on the form, so there is state for one drag at a time. Presses
 * and moves do nothing unless cbEditPosition is ticked. The gestures touch no database row:
 * saveCordObj later reads positions, sizes and fonts off the live widgets.
 */
#include "app/form1.h"

#include <QCheckBox>
#include <QLabel>

#include "scheme/elements.h"
#include "scheme/scheme_rules.h"

namespace {

const QString kShownRowsSql = QStringLiteral("Select * From main Where main.vivod=1 Order BY main.slot");

// Errors inside the mouse handlers are dropped; the element stays as it was at that point.
template <typename F>
void ignoringErrors(F&& work)
{
    try {
        work();
    } catch (...) {
    }
}

// Steps the point size by delta and then refits the kinds whose size depends on their text. Gauges
// and shapes fall to the default branch and keep their size.
void changeFont(QWidget* w, int delta)
{
    QFont f = w->font();
    const int size = f.pointSize() + delta;
    // A font set in pixels reports a point size of -1, so a step of +1 gives 0 and a step of -1
    // gives -2; both end here and leave the font alone.
    if (size <= 0)
        return; // a size the toolkit cannot show; the font stays
    f.setPointSize(size);
    w->setFont(f);
    switch (elementKindOf(w)) {
    case scheme::ElementKind::Label:
        w->adjustSize();
        break;
    case scheme::ElementKind::SpinEdit:
    case scheme::ElementKind::RadioGroup:
        autoSizeElement(w);
        break;
    default:
        break;
    }
}

void changeSize(QWidget* w, int dw, int dh)
{
    w->resize(w->width() + dw, w->height() + dh);
}

// Gauges, spin boxes and selectors share one gesture table.
void boxGestures(QWidget* w, Qt::MouseButton button, Qt::KeyboardModifiers shift)
{
    // Each test below stands alone, so gestures add up: Ctrl+Shift+Left on a 100 by 30 gauge makes
    // it 101 by 31 and then raises the font by one point. The font step comes last, and for spin
    // boxes and selectors it ends in autoSizeElement.
    const bool ctrl = shift.testFlag(Qt::ControlModifier);
    const bool sh = shift.testFlag(Qt::ShiftModifier);
    const bool left = button == Qt::LeftButton;
    const bool right = button == Qt::RightButton;
    if (ctrl && left)
        changeSize(w, 1, 0);
    if (ctrl && right)
        changeSize(w, -1, 0);
    if (sh && left)
        changeSize(w, 0, 1);
    if (sh && right)
        changeSize(w, 0, -1);
    if (ctrl && sh && left)
        changeFont(w, 1);
    if (ctrl && sh && right)
        changeFont(w, -1);
}

} // namespace

// ---------------------------------------------------------------- press: start a drag, resize gestures

void TForm1::MyLabelMouseDown(QWidget* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int X, int Y)
{
    ignoringErrors([&] {
        if (!cbEditPosition->isChecked())
            return;
        // The drag state is set before the font step, so an error dropped by ignoringErrors there
        // still leaves a drag that the move handler can follow.
        dragging = true;
        grabX = X;
        grabY = Y;
        const bool ctrl = shift.testFlag(Qt::ControlModifier);
        if (ctrl && button == Qt::LeftButton)
            changeFont(sender, 1);
        if (ctrl && button == Qt::RightButton)
            changeFont(sender, -1);
    });
}

void TForm1::MyShapeMouseDown(QWidget* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int X, int Y)
{
    ignoringErrors([&] {
        if (!cbEditPosition->isChecked())
            return;
        dragging = true;
        grabX = X;
        grabY = Y;
        const bool ctrl = shift.testFlag(Qt::ControlModifier);
        // A shape has no font gesture; Ctrl with a button changes width and height together by one
        // pixel per press.
        if (ctrl && button == Qt::LeftButton)
            changeSize(sender, 1, 1);
        if (ctrl && button == Qt::RightButton)
            changeSize(sender, -1, -1);
    });
}

void TForm1::MyColorProgressMouseDown(QWidget* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int X, int Y)
{
    ignoringErrors([&] {
        if (!cbEditPosition->isChecked())
            return;
        dragging = true;
        grabX = X;
        grabY = Y;
        boxGestures(sender, button, shift);
    });
}

void TForm1::MySpinEditMouseDown(QWidget* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int X, int Y)
{
    MyColorProgressMouseDown(sender, button, shift, X, Y);
}

void TForm1::MyRadioGroupMouseDown(QWidget* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int X, int Y)
{
    MyColorProgressMouseDown(sender, button, shift, X, Y);
}

// ---------------------------------------------------------------- move: follow the pointer

void TForm1::MyLabelMouseMove(QWidget* sender, Qt::MouseButtons, Qt::KeyboardModifiers, int X, int Y)
{
    ignoringErrors([&] {
        // X and Y must be relative to the element itself. Grabbed at 5 with the element at x=100,
        // a pointer now at 8 moves it to 103, where the same pointer position reads 5 again. The
        // grab point therefore stays fixed for the whole drag.
        if (cbEditPosition->isChecked() && dragging)
            sender->move(sender->x() + X - grabX, sender->y() + Y - grabY);
    });
}

void TForm1::MyShapeMouseMove(QWidget* sender, Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, int X, int Y)
{
    MyLabelMouseMove(sender, buttons, shift, X, Y);
}

void TForm1::MyColorProgressMouseMove(QWidget* sender, Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, int X, int Y)
{
    MyLabelMouseMove(sender, buttons, shift, X, Y);
}

void TForm1::MySpinEditMouseMove(QWidget* sender, Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, int X, int Y)
{
    MyLabelMouseMove(sender, buttons, shift, X, Y);
}

void TForm1::MyRadioGroupMouseMove(QWidget* sender, Qt::MouseButtons buttons, Qt::KeyboardModifiers shift, int X, int Y)
{
    MyLabelMouseMove(sender, buttons, shift, X, Y);
}

// ---------------------------------------------------------------- release: end the drag, delete mode

void TForm1::MyLabelMouseUp(QWidget* sender, Qt::MouseButton, Qt::KeyboardModifiers, int, int)
{
    ignoringErrors([&] {
        if (cbEditPosition->isChecked())
            dragging = false;
        // Delete mode does not depend on edit mode. Only the widget goes; its row in main is not
        // touched here.
        if (cbDelete->isChecked())
            sender->deleteLater(); // the element is still handling this event
    });
}

void TForm1::MyShapeMouseUp(QWidget* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int X, int Y)
{
    MyLabelMouseUp(sender, button, shift, X, Y);
}

void TForm1::MyColorProgressMouseUp(QWidget* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int X, int Y)
{
    MyLabelMouseUp(sender, button, shift, X, Y);
}

void TForm1::MySpinEditMouseUp(QWidget* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int X, int Y)
{
    MyLabelMouseUp(sender, button, shift, X, Y);
}

void TForm1::MyRadioGroupMouseUp(QWidget* sender, Qt::MouseButton button, Qt::KeyboardModifiers shift, int X, int Y)
{
    MyLabelMouseUp(sender, button, shift, X, Y);
}

// ---------------------------------------------------------------- save the layout

void TForm1::saveCordObj()
{
    if (!ZConNiz->connected())
        return;
    DbQuery q(*ZConNiz);
    q.open(kShownRowsSql);
    q.setTarget(QStringLiteral("main"), QStringLiteral("autoinc"));
    for (q.first(); !q.eof(); q.next()) {
        // Elements are matched to rows by name, Form1.l followed by the row's autoinc. A row with
        // no such widget is skipped and keeps its stored geometry.
        auto* w = qobject_cast<QWidget*>(FindComponentEx(QStringLiteral("Form1.l") + q.asString(QStringLiteral("autoinc"))));
        if (!w)
            continue;
        const scheme::ElementKind kind = elementKindOf(w);
        if (kind == scheme::ElementKind::None)
            continue;
        q.edit();
        q.setField(QStringLiteral("top"), w->y());
        q.setField(QStringLiteral("left"), w->x());
        // A label's size follows from its text and font through adjustSize, so only its position
        // and font size are stored.
        if (kind != scheme::ElementKind::Label) {
            q.setField(QStringLiteral("Width"), w->width());
            q.setField(QStringLiteral("Height"), w->height());
        }
        if (kind != scheme::ElementKind::Shape)
            q.setField(QStringLiteral("fontsize"), w->font().pointSize());
        q.post();
    }
    q.close();
    showMessage(QStringLiteral("Done!"));
}
