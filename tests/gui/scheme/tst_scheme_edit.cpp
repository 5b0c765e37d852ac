/*
 * Drives the scheme form with simulated pointer gestures and direct calls, then compares the
 * widgets with the rows of the main table behind them. Scene inserts its row definitions, starts
 * and shows the form and makes the setpoints visible; Pointer then plays a press, moves and a
 * release on one element. Rows go in before the form starts, because the tests expect the elements
 * to exist right after that. Results are read back through the fixture's own database handle,
 * which stays usable after the form's connection is closed, so the tests can tell a changed widget
 * from a stored change.
 */
#include <QCheckBox>
#include <QLineEdit>
#include <QPushButton>
#include <QRadioButton>

#include "scheme_fixture.h"

// Qt Test runs the private slots as tests and calls the slot with the _data suffix first to fill
// the table for its partner. Every test builds its own Scene or FormFixture, so none depends on
// what an earlier one left behind.
class SchemeEditTest : public QObject {
    Q_OBJECT
private slots:
    void drag_keepsGrabPoint_data();
    void drag_keepsGrabPoint();
    void editOff_pressAndDrag_changesNothing();
    void gestures_data();
    void gestures();
    void deleteMode_removesClickedElementAfterRelease_data();
    void deleteMode_removesClickedElementAfterRelease();
    void deleteThenSave_keepsRow_izBaseBringsItBack();
    void save_storesPlacesSizesFonts_nextBuildUsesThem();
    void save_closedConnection_showsNothing();

    void selector_storedRef_choosesValidItemOnly_data();
    void selector_storedRef_choosesValidItemOnly();
    void selector_choosingItem_storesRef();
    void spin_outsideLimits_showsAndStoresLimit();
    void spin_steppingWithFinger_storesAtOnce();
    void spin_focus_leavesTextUnselected();
    void hide_hidesSetpointsOnly();
    void removedOrUnshownRows_skippedByShowAndHide();
    void closedConnection_changeNotStored();
};

namespace {

// Tests pick these by index, and gestures() also branches on indexes 0 and 2, so the order must
// not change. All five sit at 40, 40 and overlap when a scene holds several; that does no harm,
// because Pointer sends events straight to the chosen element instead of searching the window.
const char* const kRows[] = {
    "type=0, name='Т1', `top`=40, `left`=40, fontsize=12",
    "type=1, name='Н1', `top`=40, `left`=40, width=20, height=20",
    "type=2, name='К1', `top`=40, `left`=40, width=60, height=20, fontsize=10",
    "type=7, name='У1', `top`=40, `left`=40, width=60, height=20, fontsize=12, `min`=0, `max`=90, ref=55",
    "type=5, name='В1', `top`=40, `left`=40, width=60, height=20, fontsize=12, ref=1",
};

// A panel on screen with one row of each given definition; setpoints shown so every element can be clicked.
struct Scene {
    FormFixture f;
    QList<qint64> ids;
    explicit Scene(const QStringList& rows)
    {
        // Slots count up from 1 in the order of the definitions, and ids grows in step, so ids[i]
        // and w(i) belong to rows[i].
        int slot = 1;
        for (const QString& r : rows)
            ids << addChannel(f.db, r, slot++);
        f.start();
        f.form->show();
        QVERIFY(QTest::qWaitForWindowExposed(f.form.get()));
        // Setpoints are hidden after the start, and a test that clicks them needs them visible
        // first.
        f.form->showRefOnMnemo();
    }
    TForm1& form() { return *f.form; }
    // Looks the element up afresh on each call. Tests rely on this: after a delete it gives null,
    // and after a rebuild it gives the new widget, where a kept pointer would dangle.
    QWidget* w(int i = 0) { return element(form(), ids.at(i)); }
};

// A pointer gesture on an element, delivered to the widget under the pointer as the toolkit would.
struct Pointer {
    // The widget hit by the press receives the later moves and the release too, as with Qt's
    // implicit mouse grab, even if the pointer has left it. It is a raw pointer, so the widget has
    // to live until the release has been delivered.
    QWidget* target = nullptr;
    QPoint global;
    void press(QWidget* e, QPoint at, Qt::MouseButton b = Qt::LeftButton, Qt::KeyboardModifiers m = {})
    {
        // childAt() gives null where no child lies under the point, and the element itself then
        // takes the event. A composite element such as the spin box may have a child there, which
        // has its own coordinates; hence the detour through global ones.
        QWidget* c = e->childAt(at);
        target = c ? c : e;
        global = e->mapToGlobal(at);
        QTest::mousePress(target, b, m, target->mapFromGlobal(global));
    }
    void moveBy(QPoint d)
    {
        // The pointer is tracked in global coordinates because the element moves during a drag.
        // Pressed at local (10, 8) and moved by 30, the event arrives at local (40, 8); once the
        // element has followed, the same global point maps back to (10, 8).
        global += d;
        QTest::mouseMove(target, target->mapFromGlobal(global));
    }
    void release(Qt::MouseButton b = Qt::LeftButton, Qt::KeyboardModifiers m = {})
    {
        QTest::mouseRelease(target, b, m, target->mapFromGlobal(global));
    }
};

} // namespace

// One case per kind of element, since composite ones may receive the press in a child widget and
// still have to move as a whole.
void SchemeEditTest::drag_keepsGrabPoint_data()
{
    QTest::addColumn<QString>("row");
    QTest::newRow("label") << kRows[0];
    QTest::newRow("indicator") << kRows[1];
    QTest::newRow("gauge") << kRows[2];
    QTest::newRow("spin box") << kRows[3];
    QTest::newRow("selector") << kRows[4];
}

void SchemeEditTest::drag_keepsGrabPoint()
{
    QFETCH(QString, row);
    Scene s({row});
    QWidget* e = s.w();
    QVERIFY(!e->isHidden());
    s.form().cbEditPosition->setChecked(true);
    const QPoint start = e->pos();
    // Lies inside the smallest element, the 20x20 indicator, and away from the corner, so an
    // element that jumped its origin to the pointer would fail the position checks.
    const QPoint grab(10, 8);
    Pointer p;
    p.press(e, grab);
    QVERIFY(s.form().dragging);
    p.moveBy({30, 0});
    QCOMPARE(e->pos(), start + QPoint(30, 0));
    // A second step, partly backwards, shows that offsets add up without drift: 30 - 5 = 25 across
    // and 0 + 12 = 12 down from the start.
    p.moveBy({-5, 12});
    QCOMPARE(e->pos(), start + QPoint(25, 12));
    QCOMPARE(e->mapFromGlobal(p.global), grab); // the grabbed point stays under the pointer
    // The row read below must still hold 40, 40: a drag moves the widget but does not by itself
    // store the new place.
    p.release();
    QVERIFY(!s.form().dragging);
    // dragging a setpoint element operates nothing
    QCOMPARE(rowOf(s.f.db, s.ids[0], "ref, `top`, `left`"), (QVariantList{row.contains("ref=1") ? 1 : row.contains("ref=55") ? 55 : 0, 40, 40}));
}

// cbEditPosition is left as the start sets it, so the test also relies on editing being off by
// default.
void SchemeEditTest::editOff_pressAndDrag_changesNothing()
{
    Scene s({kRows[1], kRows[2]});
    for (int i = 0; i < 2; ++i) {
        QWidget* e = s.w(i);
        const QRect before = e->geometry();
        const QFont font = e->font();
        Pointer p;
        // With editing on, Ctrl+Shift+left enlarges a gauge and its font, and Ctrl+left enlarges
        // an indicator, so this press would show at once if the modifiers were still obeyed.
        p.press(e, {5, 5}, Qt::LeftButton, Qt::ControlModifier | Qt::ShiftModifier);
        p.moveBy({30, 30});
        p.release(Qt::LeftButton, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(e->geometry(), before);
        QCOMPARE(e->font(), font);
        QVERIFY(!s.form().dragging);
    }
}

// The left button enlarges and the right one shrinks, by one pixel or one point. On gauges and
// setpoints Ctrl acts on the width and Shift on the height, and a gauge's font changes only when
// both are held. An indicator changes both sides together on Ctrl, while a label changes just its
// font. The grow and font columns hold differences from the starting state; button and modifiers
// travel as ints and are cast back in gestures().
void SchemeEditTest::gestures_data()
{
    QTest::addColumn<int>("row");
    QTest::addColumn<int>("button");
    QTest::addColumn<int>("mods");
    QTest::addColumn<QSize>("grow");
    QTest::addColumn<int>("font");
    const int ctrl = Qt::ControlModifier;
    const int shift = Qt::ShiftModifier;
    const int left = Qt::LeftButton;
    const int right = Qt::RightButton;
    QTest::newRow("indicator ctrl+left 20x20 -> 21x21") << 1 << left << ctrl << QSize(1, 1) << 0;
    QTest::newRow("indicator ctrl+right") << 1 << right << ctrl << QSize(-1, -1) << 0;
    QTest::newRow("indicator shift+left: nothing") << 1 << left << shift << QSize(0, 0) << 0;
    QTest::newRow("gauge ctrl+shift+left 60x20/10 -> 61x21/11") << 2 << left << (ctrl | shift) << QSize(1, 1) << 1;
    QTest::newRow("gauge ctrl+right") << 2 << right << ctrl << QSize(-1, 0) << 0;
    QTest::newRow("gauge shift+right") << 2 << right << shift << QSize(0, -1) << 0;
    QTest::newRow("gauge ctrl+shift+right") << 2 << right << (ctrl | shift) << QSize(-1, -1) << -1;
    QTest::newRow("gauge plain left") << 2 << left << 0 << QSize(0, 0) << 0;
    QTest::newRow("label ctrl+left") << 0 << left << ctrl << QSize(0, 0) << 1;
    QTest::newRow("label ctrl+right") << 0 << right << ctrl << QSize(0, 0) << -1;
    QTest::newRow("label shift+left: nothing") << 0 << left << shift << QSize(0, 0) << 0;
    QTest::newRow("spin box ctrl+left") << 3 << left << ctrl << QSize(1, 0) << 0;
    QTest::newRow("spin box shift+left") << 3 << left << shift << QSize(0, 1) << 0;
    QTest::newRow("selector ctrl+right") << 4 << right << ctrl << QSize(-1, 0) << 0;
}

void SchemeEditTest::gestures()
{
    QFETCH(int, row);
    QFETCH(int, button);
    QFETCH(int, mods);
    QFETCH(QSize, grow);
    QFETCH(int, font);
    Scene s({kRows[row]});
    QWidget* e = s.w();
    s.form().cbEditPosition->setChecked(true);
    // Taken before the press, so the cases compare differences and do not depend on the size a
    // widget was given when built.
    const QSize size = e->size();
    const int points = e->font().pointSize();
    Pointer p;
    p.press(e, {4, 4}, Qt::MouseButton(button), Qt::KeyboardModifiers(mods));
    p.release(Qt::MouseButton(button), Qt::KeyboardModifiers(mods));
    QCOMPARE(e->font().pointSize(), points + font);
    if (row == 0 && font != 0)
        QCOMPARE(e->size(), e->sizeHint()); // a label's size follows its text
    else
        QCOMPARE(e->size(), size + grow);
    // The one case checked in absolute numbers as well: the gauge row asks for 60x20 with font 10,
    // so 61x21 and 11 also prove that the build used the values of the row.
    if (row == 2 && mods == (Qt::ControlModifier | Qt::ShiftModifier) && button == Qt::LeftButton) {
        QCOMPARE(e->size(), QSize(61, 21));
        QCOMPARE(e->font().pointSize(), 11);
    }
}

void SchemeEditTest::deleteMode_removesClickedElementAfterRelease_data()
{
    QTest::addColumn<bool>("editing");
    QTest::addColumn<bool>("caption");
    QTest::newRow("label, delete mode alone") << false << false;
    QTest::newRow("label, with editing") << true << false;
    QTest::newRow("setpoint caption alone") << false << true;
}

void SchemeEditTest::deleteMode_removesClickedElementAfterRelease()
{
    QFETCH(bool, editing);
    QFETCH(bool, caption);
    Scene s({caption ? kRows[3] : kRows[0]});
    TForm1& form = s.form();
    form.cbEditPosition->setChecked(editing);
    form.cbDelete->setChecked(true);
    // A spin box has a separate caption, found under the prefix "c" with the same row id; a label
    // is found under "l".
    QWidget* target = caption ? element(form, "c", s.ids[0]) : s.w();
    QVERIFY(target && !target->isHidden());
    // QPointer turns null when the widget is destroyed, and QTRY_VERIFY keeps the event loop
    // running meanwhile, so removal may come some time after the release. It must not come before,
    // since Pointer still sends the release to that widget.
    QPointer<QWidget> watch(target);
    Pointer p;
    p.press(target, {3, 3});
    p.release();
    QTRY_VERIFY(watch.isNull());
    QCOMPARE(element(form, caption ? "c" : "l", s.ids[0]), nullptr);
    if (caption)
        QVERIFY(s.w()); // the spin box stays
    QVERIFY(!form.dragging);
}

// Deleting affects the widget and not its row. The save must leave the row of the missing element
// as it was, so that createObj_izBase can build the label again at its old place.
void SchemeEditTest::deleteThenSave_keepsRow_izBaseBringsItBack()
{
    Scene s({kRows[0], kRows[1]});
    TForm1& form = s.form();
    form.cbDelete->setChecked(true);
    Pointer p;
    p.press(s.w(0), {2, 2});
    p.release();
    QTRY_VERIFY(!s.w(0));
    form.cbDelete->setChecked(false);
    // move() takes x before y, while the row is read as top, left: (200, 210) is therefore
    // expected back as 210, 200.
    s.w(1)->move(200, 210);
    QTest::mouseClick(form.BitBtn3, Qt::LeftButton);
    QCOMPARE(s.f.messages, QStringList{"Done!"});
    QCOMPARE(rowOf(s.f.db, s.ids[0], "`top`, `left`, fontsize"), (QVariantList{40, 40, 12}));
    QCOMPARE(rowOf(s.f.db, s.ids[1], "`top`, `left`"), (QVariantList{210, 200}));
    form.createObj_izBase();
    QVERIFY(s.w(0));
    QCOMPARE(s.w(0)->pos(), QPoint(40, 40));
}

void SchemeEditTest::save_storesPlacesSizesFonts_nextBuildUsesThem()
{
    Scene s({kRows[0], kRows[1], kRows[2], kRows[3], kRows[4]});
    TForm1& form = s.form();
    form.cbEditPosition->setChecked(true);
    Pointer p;
    // Two Ctrl+left clicks add one point each, taking the label from 12 to the 14 expected in its
    // row after the save.
    for (int i = 0; i < 2; ++i) {
        p.press(s.w(0), {2, 2}, Qt::LeftButton, Qt::ControlModifier);
        p.release(Qt::LeftButton, Qt::ControlModifier);
    }
    s.w(1)->setGeometry(100, 110, 30, 31);
    s.w(2)->setGeometry(120, 130, 90, 25);
    s.form().hideRefOnMnemo(); // hidden elements are saved like shown ones
    s.w(3)->move(300, 310);
    // Read from the widget instead of assuming the 60x20 of its row; the save has to store the
    // size actually on screen, and the rebuilt box has to come back with it.
    const QSize spinSize = s.w(3)->size();
    form.saveCordObj();
    const QString cols = "`top`, `left`, width, height, fontsize";
    QCOMPARE(rowOf(s.f.db, s.ids[0], cols), (QVariantList{40, 40, 60, 20, 14}));
    QCOMPARE(rowOf(s.f.db, s.ids[1], cols), (QVariantList{110, 100, 30, 31, 12}));
    QCOMPARE(rowOf(s.f.db, s.ids[2], cols), (QVariantList{130, 120, 90, 25, 10}));
    QCOMPARE(rowOf(s.f.db, s.ids[3], cols), (QVariantList{310, 300, spinSize.width(), spinSize.height(), 12}));

    // The old elements are dropped first, so the sizes and fonts checked next come from the saved
    // rows and not from surviving widgets.
    form.Obj_del();
    form.createObj_izBase();
    QCOMPARE(s.w(0)->font().pointSize(), 14);
    QCOMPARE(s.w(1)->geometry(), QRect(100, 110, 30, 31));
    QCOMPARE(s.w(3)->size(), spinSize);
}

// With the connection closed, the save button must do nothing: no "Done!" message and no write.
// The label was moved to 90, so a stored top of 40 shows that nothing got through.
void SchemeEditTest::save_closedConnection_showsNothing()
{
    Scene s({kRows[0]});
    s.w()->move(90, 90);
    s.form().ZConNiz->disconnect();
    QTest::mouseClick(s.form().BitBtn3, Qt::LeftButton);
    QVERIFY(s.f.messages.isEmpty());
    QCOMPARE(rowOf(s.f.db, s.ids[0], "`top`").value(0).toInt(), 40);
}

// ---------------------------------------------------------------- setpoints

void SchemeEditTest::selector_storedRef_choosesValidItemOnly_data()
{
    QTest::addColumn<int>("ref");
    QTest::addColumn<int>("chosen");
    QTest::newRow("2 chooses \"2\"") << 2 << 2;
    QTest::newRow("0 chooses \"Выкл\"") << 0 << 0;
    QTest::newRow("3 is past the items") << 3 << -1;
    QTest::newRow("-1") << -1 << -1;
}

void SchemeEditTest::selector_storedRef_choosesValidItemOnly()
{
    QFETCH(int, ref);
    QFETCH(int, chosen);
    FormFixture f;
    const qint64 a = addChannel(f.db, QStringLiteral("type=5, name='A', ref=%1").arg(ref), 1);
    // A second selector, of another type and with a valid ref of 4, shows that a bad ref in the
    // row before it does not stop the loop.
    const qint64 b = addChannel(f.db, "type=9, name='B', ref=4", 2);
    TForm1& form = f.start();
    auto* ga = qobject_cast<SchemeRadioGroup*>(element(form, a));
    auto* gb = qobject_cast<SchemeRadioGroup*>(element(form, b));
    QVERIFY(ga->isHidden() && gb->isHidden());
    QTest::mouseClick(form.Button24, Qt::LeftButton);
    QVERIFY(!ga->isHidden());
    QCOMPARE(ga->itemIndex(), chosen);
    QVERIFY(!gb->isHidden());
    QCOMPARE(gb->itemIndex(), 4); // rows after it are shown as usual
    // Showing a selector must not write back: a stored 3 stays 3 in the row even though the
    // selector displays no choice.
    QCOMPARE(rowOf(f.db, a, "ref").value(0).toInt(), ref);
    QVERIFY(f.messages.isEmpty());
}

void SchemeEditTest::selector_choosingItem_storesRef()
{
    Scene s({kRows[4]});
    auto* g = qobject_cast<SchemeRadioGroup*>(s.w());
    QCOMPARE(g->itemIndex(), 1);
    // The selector starts on item 1, so both clicks are real changes. The row is read after each
    // one without a save, which means the choice is stored at once.
    QTest::mouseClick(g->itemButton(0), Qt::LeftButton);
    QCOMPARE(rowOf(s.f.db, s.ids[0], "ref").value(0).toInt(), 0);
    QTest::mouseClick(g->itemButton(2), Qt::LeftButton);
    QCOMPARE(rowOf(s.f.db, s.ids[0], "ref").value(0).toInt(), 2);
}

void SchemeEditTest::spin_outsideLimits_showsAndStoresLimit()
{
    FormFixture f;
    const qint64 id = addChannel(f.db, "type=7, name='S', `min`=0, `max`=90, ref=120");
    TForm1& form = f.start();
    form.showRefOnMnemo();
    auto* spin = qobject_cast<QSpinBox*>(element(form, id));
    // The limits 0 to 90 turn the stored 120 into 90, and the row has to be corrected as well so
    // that it agrees with what the operator sees.
    QCOMPARE(spin->value(), 90);
    QCOMPARE(rowOf(f.db, id, "ref").value(0).toInt(), 90);
    // shown again after the row was set out of range elsewhere: the box already shows 90, the row still gets it
    f.db.exec(QStringLiteral("UPDATE main SET ref=120 WHERE autoinc=%1").arg(id));
    // QSpinBox emits valueChanged only when its value differs. Here it goes from 90 to 90, so a
    // correction that hung on that signal alone would leave 120 in the row.
    form.showRefOnMnemo();
    QCOMPARE(spin->value(), 90);
    QCOMPARE(rowOf(f.db, id, "ref").value(0).toInt(), 90);
}

void SchemeEditTest::spin_steppingWithFinger_storesAtOnce()
{
    Scene s({kRows[3]});
    auto* spin = qobject_cast<QSpinBox*>(s.w());
    QCOMPARE(spin->value(), 55);
    // the "+" button is the rightmost fingertip-wide square
    QTest::mouseClick(spin, Qt::LeftButton, {}, QPoint(spin->width() - TouchStyle::kTouch / 2, spin->height() / 2));
    QCOMPARE(spin->value(), 56);
    QCOMPARE(rowOf(s.f.db, s.ids[0], "ref").value(0).toInt(), 56);
    // The "-" button is the next square to the left, so its centre lies one and a half touch
    // widths from the right edge. The click takes 56 back to 55.
    QTest::mouseClick(spin, Qt::LeftButton, {}, QPoint(spin->width() - TouchStyle::kTouch * 3 / 2, spin->height() / 2));
    QCOMPARE(rowOf(s.f.db, s.ids[0], "ref").value(0).toInt(), 55);
}

void SchemeEditTest::spin_focus_leavesTextUnselected()
{
    Scene s({kRows[3]});
    auto* spin = qobject_cast<QSpinBox*>(s.w());
    // A widget gets keyboard focus only in an active window, so the form is activated and waited
    // for first.
    s.form().activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(&s.form()));
    // QSpinBox normally selects its whole text when focus arrives by Tab, which makes this reason
    // the one that can reveal a selection.
    spin->setFocus(Qt::TabFocusReason);
    QTRY_VERIFY(spin->hasFocus());
    QCOMPARE(spin->findChild<QLineEdit*>()->selectedText(), QString());
}

// Rows 0 to 2 are a label, an indicator and a gauge, which must stay visible; rows 3 and 4 are
// setpoints. The ref column is compared before and after because hiding must not store anything.
void SchemeEditTest::hide_hidesSetpointsOnly()
{
    Scene s({kRows[0], kRows[1], kRows[2], kRows[3], kRows[4]});
    TForm1& form = s.form();
    QWidget* caption = element(form, "c", s.ids[3]);
    QVERIFY(!s.w(3)->isHidden() && !caption->isHidden() && !s.w(4)->isHidden());
    const auto before = s.f.db.rows("SELECT ref FROM main ORDER BY autoinc");
    form.hideRefOnMnemo();
    QVERIFY(s.w(3)->isHidden());
    QVERIFY(caption->isHidden());
    QVERIFY(s.w(4)->isHidden());
    for (int i = 0; i < 3; ++i)
        QVERIFY(!s.w(i)->isHidden());
    QCOMPARE(s.f.db.rows("SELECT ref FROM main ORDER BY autoinc"), before);
}

void SchemeEditTest::removedOrUnshownRows_skippedByShowAndHide()
{
    FormFixture f;
    const qint64 spin = addChannel(f.db, "type=7, name='S', `max`=90, ref=5", 1);
    const qint64 sel = addChannel(f.db, "type=6, name='V', ref=1", 2);
    TForm1& form = f.start();
    QWidget* caption = element(form, "c", spin);
    // One row loses its spin box while its caption remains, and the other keeps its selector but
    // has vivod set to 0. Showing must pass over both, leaving the caption hidden and the selector
    // without a choice although its ref is 1.
    delete element(form, spin);
    f.db.exec(QStringLiteral("UPDATE main SET vivod=0 WHERE autoinc=%1").arg(sel));
    form.showRefOnMnemo();
    QVERIFY(caption->isHidden());
    QVERIFY(element(form, sel)->isHidden());
    QCOMPARE(qobject_cast<SchemeRadioGroup*>(element(form, sel))->itemIndex(), -1);
    // Both are shown by hand so that a hide that failed to skip these rows would be noticed.
    caption->show();
    element(form, sel)->show();
    form.hideRefOnMnemo();
    QVERIFY(!caption->isHidden());
    QVERIFY(!element(form, sel)->isHidden());
}

// The box itself still steps from 55 to 56, but the row keeps 55. Hiding does nothing either while
// the connection is closed, so the spin box remains visible.
void SchemeEditTest::closedConnection_changeNotStored()
{
    Scene s({kRows[3]});
    auto* spin = qobject_cast<QSpinBox*>(s.w());
    s.form().ZConNiz->disconnect();
    spin->stepUp();
    QCOMPARE(spin->value(), 56);
    s.form().hideRefOnMnemo();
    QVERIFY(!spin->isHidden());
    QCOMPARE(rowOf(s.f.db, s.ids[0], "ref").value(0).toInt(), 55);
}

QTEST_MAIN(SchemeEditTest)
#include "tst_scheme_edit.moc"
