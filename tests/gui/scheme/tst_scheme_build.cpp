/*
 * Checks how rows of the table main become elements on the scheme panel, and how the editor's
 * buttons build, rebuild and erase them. Rows are added before start(), which runs the first
 * build, and an element is then found by a name made of a prefix and the row's autoinc. Building
 * from the base takes places and looks from the row and stores nothing. A rebuild instead sets the
 * elements in a cascade from 5, 5, sizes them from the editor's fields and writes the result back
 * to the table.
 */
#include <QCheckBox>
#include <QPushButton>
#include <QRadioButton>

#include "scheme_fixture.h"

class SchemeBuildTest : public QObject {
    Q_OBJECT
private slots:
    void editorPanel_controlsAndDefaults();
    void izBase_kindsOfType_data();
    void izBase_kindsOfType();
    void izBase_labelIndicatorGauge_takeStoredLooks();
    void izBase_spinBox_hiddenWithCaptionAtItsRight();
    void izBase_twice_buildsNothingAndKeepsOldElements();
    void izBase_unreadableRow_endsBuildThereSilently();
    void rebuild_threeRows_cascadeAndStoredSizes();
    void rebuild_typeEight_leavesGap();
    void nodel_afterFullBuild_changesNothing_oneMissing_isBuiltFirst();
    void objDel_removesShownAndUnshown_captionReusedByNextBuild();
    void closedConnection_editorButtonsChangeNothing();
    void findComponentEx_ignoresCase_needsDot();
    void demo_everyKindPlacedInsideThePanelWithoutOverlap();
};

void SchemeBuildTest::editorPanel_controlsAndDefaults()
{
    FormFixture f;
    // Made but not started, so these are the form's own settings before a scheme is built.
    TForm1& form = f.make();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.pnlEditor->width(), 170);
    // QRect::right() is x + width - 1, so a panel flush with the right edge ends at the central
    // widget's width less one.
    QCOMPARE(form.pnlEditor->geometry().right(), form.centralWidget()->width() - 1);
    QCOMPARE(form.SpinEdit_Font->value(), 12);
    QCOMPARE(form.SpinEdit_Font->minimum(), 1);
    QCOMPARE(form.SpinEdit_Font->maximum(), 100);
    // Font and radius are what a rebuild uses. With these defaults a rebuilt gauge is 60 by 20,
    // three radii wide and one high.
    QCOMPARE(form.SpinEdit_radius->value(), 20);
    QCOMPARE(form.SpinEdit_radius->minimum(), 1);
    QCOMPARE(form.SpinEdit_radius->maximum(), 100);
    QVERIFY(!form.cbEditPosition->isChecked());
    QVERIFY(!form.cbDelete->isChecked());
    const QList<QPair<QString, QString>> captions = {
        {"cbEditPosition", "Редактирование"}, {"cbDelete", "Удалить"}, {"BitBtn1", "Пересоздать"},
        {"BitBtn8", "Создать"}, {"BitBtn2", "Создать из базы"}, {"BitBtn4", "Стереть"},
        {"BitBtn3", "Сохранить координаты"}, {"Button24", "Show"}, {"Button18", "Вывести"},
        {"BitBtn5", "Отобразить значения"}, {"CheckBox4", "Show_refs"}};
    for (const auto& c : captions) {
        // QAbstractButton covers both push buttons and check boxes, so one list serves them all.
        auto* b = form.pnlEditor->findChild<QAbstractButton*>(c.first);
        QVERIFY2(b, qPrintable(c.first));
        QCOMPARE(b->text(), c.second);
    }
}

void SchemeBuildTest::izBase_kindsOfType_data()
{
    QTest::addColumn<int>("type");
    QTest::addColumn<int>("kind");
    QTest::addColumn<bool>("visible");
    QTest::addColumn<QStringList>("items");
    using K = scheme::ElementKind;
    // Labels, indicators and gauges are visible after a build from the base; selectors and spin
    // boxes, which take setpoints, start hidden.
    QTest::newRow("0 label") << 0 << int(K::Label) << true << QStringList{};
    QTest::newRow("1 indicator") << 1 << int(K::Shape) << true << QStringList{};
    QTest::newRow("2 gauge") << 2 << int(K::Gauge) << true << QStringList{};
    QTest::newRow("3 indicator") << 3 << int(K::Shape) << true << QStringList{};
    // A selector has the item for off and then its numbered positions: three for type 4, two for
    // type 5, one for type 6 and four for type 9.
    QTest::newRow("4 selector") << 4 << int(K::RadioGroup) << false << QStringList{"Выкл", "1", "2", "3"};
    QTest::newRow("5 selector") << 5 << int(K::RadioGroup) << false << QStringList{"Выкл", "1", "2"};
    QTest::newRow("6 selector") << 6 << int(K::RadioGroup) << false << QStringList{"Выкл", "1"};
    QTest::newRow("7 spin box") << 7 << int(K::SpinEdit) << false << QStringList{};
    // Type 8 lies inside the range but has no element, while -1 and 10 are the first values
    // outside it on either side. In these three cases nothing may be built.
    QTest::newRow("8 none") << 8 << int(K::None) << false << QStringList{};
    QTest::newRow("9 selector") << 9 << int(K::RadioGroup) << false << QStringList{"Выкл", "1", "2", "3", "4"};
    QTest::newRow("-1 none") << -1 << int(K::None) << false << QStringList{};
    QTest::newRow("10 none") << 10 << int(K::None) << false << QStringList{};
}

void SchemeBuildTest::izBase_kindsOfType()
{
    QFETCH(int, type);
    QFETCH(int, kind);
    QFETCH(bool, visible);
    QFETCH(QStringList, items);
    FormFixture f;
    const qint64 id = addChannel(f.db, QStringLiteral("type=%1, name='P1', `top`=30, `left`=40, width=90, height=30, fontsize=11").arg(type));
    TForm1& form = f.start();
    QWidget* w = element(form, id);
    // Runs before the null check: for a type without an element w is null, and elementKindOf() has
    // to answer None for it.
    QCOMPARE(int(elementKindOf(w)), kind);
    if (!w)
        return;
    QCOMPARE(w->parentWidget(), form.pnlGeneral);
    QCOMPARE(w->pos(), QPoint(40, 30));
    // isHidden() looks at the element's own flag, so the result does not depend on whether the
    // form is on screen.
    QCOMPARE(!w->isHidden(), visible);
    // Built from the base, a label carries only its component name in the tip, and the other kinds
    // add the channel's name. A rebuild gives labels the longer form too.
    QCOMPARE(w->toolTip(), kind == int(scheme::ElementKind::Label) ? QStringLiteral("l%1").arg(id)
                                                                  : QStringLiteral("l%1 - P1").arg(id));
    if (auto* g = qobject_cast<SchemeRadioGroup*>(w)) {
        QCOMPARE(g->items(), items);
        // No item is chosen until a setpoint is shown, so an unknown position cannot be taken for
        // off.
        QCOMPARE(g->itemIndex(), -1);
        QCOMPARE(g->title(), QStringLiteral("P1"));
        QCOMPARE(textColor(g), QColor(0, 128, 0));
        QCOMPARE(textColor(g, QPalette::Window), QColor(Qt::white));
        QVERIFY(g->font().bold());
        QCOMPARE(g->font().pointSize(), 11);
        QVERIFY2(g->itemButton(0)->height() >= TouchStyle::kTouch, "selector items are large enough for a finger");
    }
}

void SchemeBuildTest::izBase_labelIndicatorGauge_takeStoredLooks()
{
    FormFixture f;
    const qint64 label = addChannel(f.db, "type=0, name='T1', `top`=10, `left`=20, fontsize=14");
    const qint64 ind = addChannel(f.db, "type=1, name='N1', `top`=50, `left`=60, width=24, height=22");
    // color0 is the foreground and color1 the background. With pure red and pure blue, reading the
    // bytes in the wrong order or exchanging the two columns makes the test fail.
    const qint64 gauge = addChannel(f.db, "type=2, name='V1', `top`=80, `left`=90, width=120, height=26, fontsize=9, "
                                          "color0=255, color1=16711680");
    TForm1& form = f.start();

    auto* l = qobject_cast<QLabel*>(element(form, label));
    QVERIFY(l);
    // The name and an equals sign, with no value behind it yet.
    QCOMPARE(l->text(), QStringLiteral("T1="));
    QCOMPARE(textColor(l), QColor(255, 0, 0));
    QCOMPARE(l->font().pointSize(), 14);
    QVERIFY(l->font().bold());
    QCOMPARE(l->size(), l->sizeHint()); // the size follows the text

    auto* s = qobject_cast<SchemeShape*>(element(form, ind));
    QVERIFY(s);
    // The stored place and size are used as they are, whereas the label above takes its size from
    // its text.
    QCOMPARE(s->geometry(), QRect(60, 50, 24, 22));
    QCOMPARE(s->color(), QColor(0, 128, 0));

    auto* g = qobject_cast<ColorProgress*>(element(form, gauge));
    QVERIFY(g);
    QCOMPARE(g->geometry(), QRect(90, 80, 120, 26));
    QCOMPARE(g->BackColor(), QColor(0, 0, 255));  // color1 0xFF0000 in BBGGRR is blue
    QCOMPARE(g->ForeColor(), QColor(255, 0, 0));  // color0 0x0000FF is red
    QCOMPARE(g->TextColor(), QColor(255, 255, 0));
    QCOMPARE(g->MinValue(), 0);
    QCOMPARE(g->MaxValue(), 100);
    QCOMPARE(g->Progress(), 0);
    QCOMPARE(g->font().pointSize(), 9);
}

void SchemeBuildTest::izBase_spinBox_hiddenWithCaptionAtItsRight()
{
    FormFixture f;
    const qint64 id = addChannel(f.db, "type=7, name='Уставка', `top`=100, `left`=200, width=60, height=20, fontsize=12, "
                                       "`min`=5, `max`=90");
    TForm1& form = f.start();
    auto* spin = qobject_cast<QSpinBox*>(element(form, id));
    QVERIFY(spin);
    QVERIFY(spin->isHidden());
    QCOMPARE(spin->minimum(), 5);
    QCOMPARE(spin->maximum(), 90);
    QCOMPARE(spin->pos(), QPoint(200, 100));
    QVERIFY2(spin->height() >= TouchStyle::kTouch, "auto-size makes the spin box large enough for a finger");
    // The stored width of 60 is only a lower bound, as auto-size may widen the box.
    QVERIFY(spin->width() >= 60);
    QCOMPARE(textColor(spin, QPalette::Text), QColor(0, 128, 0));
    QCOMPARE(spin->toolTip(), QStringLiteral("l%1 - Уставка").arg(id));

    // A spin box comes with a second widget, its caption, which has the same number but the prefix
    // c.
    auto* caption = qobject_cast<QLabel*>(element(form, "c", id));
    QVERIFY(caption);
    QVERIFY(caption->isHidden());
    QCOMPARE(caption->text(), QStringLiteral("=>Уставка"));
    // Placed after the real width of the spin box and not the stored 60; otherwise a widened box
    // would cover its caption.
    QCOMPARE(caption->pos(), QPoint(200 + spin->width(), 100));
    QCOMPARE(textColor(caption), QColor(0, 0, 255));
    QCOMPARE(caption->toolTip(), QStringLiteral("l%1 - Уставка").arg(id));
    QCOMPARE(caption->font().pointSize(), 12);
    // nothing was stored while building
    QCOMPARE(rowOf(f.db, id, "ref").value(0).toInt(), 0);
}

void SchemeBuildTest::izBase_twice_buildsNothingAndKeepsOldElements()
{
    FormFixture f;
    const qint64 id = addChannel(f.db, "type=0, name='T1', `top`=10, `left`=20");
    addChannel(f.db, "type=1, name='N1'");
    TForm1& form = f.start();
    QWidget* first = element(form, id);
    // Only direct children are counted, so the inner parts of an element do not blur the number of
    // elements.
    const int count = form.pnlGeneral->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size();
    // Changes kind, name and place together, so a second build that touched the element in one of
    // these ways would show below.
    f.db.exec(QStringLiteral("UPDATE main SET type=1, name='X', `top`=300, `left`=300 WHERE autoinc=%1").arg(id));
    form.createObj_izBase();
    QCOMPARE(form.pnlGeneral->findChildren<QWidget*>(QString(), Qt::FindDirectChildrenOnly).size(), count);
    // The same pointer proves that the old element was kept, not replaced by an equal one.
    QCOMPARE(element(form, id), first);
    QVERIFY(qobject_cast<QLabel*>(first));
    QCOMPARE(first->pos(), QPoint(20, 10));
    QCOMPARE(static_cast<QLabel*>(first)->text(), QStringLiteral("T1="));
}

void SchemeBuildTest::izBase_unreadableRow_endsBuildThereSilently()
{
    FormFixture f;
    // A text column accepts a font size that is not a number, which a numeric one would not keep.
    f.db.exec("ALTER TABLE main MODIFY fontsize VARCHAR(20)");
    // The slots fix the order of building: the good row, the unreadable one, then a good one that
    // is no longer reached.
    const qint64 a = addChannel(f.db, "type=0, name='A', fontsize='12'", 1);
    const qint64 bad = addChannel(f.db, "type=0, name='B', fontsize='big'", 2);
    const qint64 c = addChannel(f.db, "type=1, name='C'", 3);
    TForm1& form = f.start();
    QVERIFY(element(form, a));
    QVERIFY(!element(form, bad));
    QVERIFY(!element(form, c));
    QVERIFY(f.messages.isEmpty());
    // The build just stops: the elements made so far stay, there is neither a message nor a log
    // line, and the start still counts as complete.
    QVERIFY(!logHas(form, QStringLiteral("Ошибка создания компонентов")));
    QVERIFY(form.StartupComplete);
}

void SchemeBuildTest::rebuild_threeRows_cascadeAndStoredSizes()
{
    FormFixture f;
    const qint64 label = addChannel(f.db, "type=0, name='T', width=77, height=33, fontsize=20", 1);
    const qint64 ind = addChannel(f.db, "type=3, name='N'", 2);
    const qint64 gauge = addChannel(f.db, "type=2, name='V'", 3);
    const qint64 sel = addChannel(f.db, "type=5, name='S'", 4);
    TForm1& form = f.start();
    QWidget* oldLabel = element(form, label);
    // Values other than the defaults of 20 and 12 show that the rebuild reads the editor's fields.
    form.SpinEdit_radius->setValue(16);
    form.SpinEdit_Font->setValue(9);
    QTest::mouseClick(form.BitBtn1, Qt::LeftButton);

    QWidget* l = element(form, label);
    QVERIFY(l && l != oldLabel);
    QCOMPARE(l->pos(), QPoint(5, 5));
    QCOMPARE(l->font().pointSize(), 9);
    QCOMPARE(l->toolTip(), QStringLiteral("l%1 - T").arg(label));
    // The cascade moves 5 pixels right and down per row, which puts the four rows at 5, 10, 15 and
    // 20. An indicator is a square of one radius.
    QCOMPARE(element(form, ind)->geometry(), QRect(10, 10, 16, 16));
    auto* g = qobject_cast<ColorProgress*>(element(form, gauge));
    // Three radii wide and one high: 3 × 16 = 48 by 16.
    QCOMPARE(g->geometry(), QRect(15, 15, 48, 16));
    QCOMPARE(g->BackColor(), QColor(Qt::white));
    QCOMPARE(g->ForeColor(), QColor(Qt::black));
    QCOMPARE(g->TextColor(), QColor(Qt::black));
    QWidget* s = element(form, sel);
    QCOMPARE(s->pos(), QPoint(20, 20));
    QVERIFY(!s->isHidden()); // rebuilt setpoint elements start visible

    const QString cols = "`top`, `left`, width, height, fontsize";
    QCOMPARE(rowOf(f.db, label, cols), (QVariantList{5, 5, 77, 33, 9})); // a label stores no size
    // An indicator has no text, so its font size is not written: it stays at 12 although the
    // editor says 9.
    QCOMPARE(rowOf(f.db, ind, cols), (QVariantList{10, 10, 16, 16, 12}));
    QCOMPARE(rowOf(f.db, gauge, cols), (QVariantList{15, 15, 48, 16, 9}));
    QCOMPARE(rowOf(f.db, sel, cols), (QVariantList{20, 20, 48, 16, 9})); // asked sizes, not the auto-sized ones
    // On screen the selector is taller than the 16 in the table, because it sizes itself to its
    // items.
    QVERIFY(s->height() > 16);
}

void SchemeBuildTest::rebuild_typeEight_leavesGap()
{
    FormFixture f;
    const qint64 a = addChannel(f.db, "type=1, name='A'", 1);
    const qint64 none = addChannel(f.db, "type=8, name='B', `top`=77", 2);
    const qint64 c = addChannel(f.db, "type=1, name='C'", 3);
    TForm1& form = f.start();
    form.createObj_del();
    QCOMPARE(element(form, a)->pos(), QPoint(5, 5));
    QVERIFY(!element(form, none));
    // The row without an element still uses up its step: A is at 5, nothing is at 10, and C is at
    // 15.
    QCOMPARE(element(form, c)->pos(), QPoint(15, 15));
    // A row for which nothing was built keeps its stored place.
    QCOMPARE(rowOf(f.db, none, "`top`").value(0).toInt(), 77);
}

void SchemeBuildTest::nodel_afterFullBuild_changesNothing_oneMissing_isBuiltFirst()
{
    FormFixture f;
    const qint64 a = addChannel(f.db, "type=1, name='A', `top`=100, `left`=100", 1);
    const qint64 b = addChannel(f.db, "type=2, name='B', `top`=200, `left`=200", 2);
    TForm1& form = f.start();
    QWidget* ea = element(form, a);
    // With no element missing there is nothing to build, so neither the panel nor the table may
    // change.
    form.createObj_nodel();
    QCOMPARE(element(form, a), ea);
    QCOMPARE(ea->pos(), QPoint(100, 100));
    QCOMPARE(rowOf(f.db, b, "`top`, `left`"), (QVariantList{200, 200}));

    // Deleting the widget takes it off the panel, so its row now counts as missing.
    delete element(form, b);
    form.createObj_nodel();
    QCOMPARE(element(form, a), ea);
    // B is in slot 2 but lands at 5, 5 and not at 10, 10: an element that is already there uses no
    // step of the cascade.
    QCOMPARE(element(form, b)->pos(), QPoint(5, 5));
    QCOMPARE(rowOf(f.db, b, "`top`, `left`, width, height"), (QVariantList{5, 5, 60, 20}));
    QCOMPARE(rowOf(f.db, a, "`top`, `left`"), (QVariantList{100, 100}));
}

void SchemeBuildTest::objDel_removesShownAndUnshown_captionReusedByNextBuild()
{
    FormFixture f;
    const qint64 spin = addChannel(f.db, "type=7, name='Z', `top`=40, `left`=40", 1);
    const qint64 hiddenLater = addChannel(f.db, "type=0, name='H'", 2);
    const qint64 after = addChannel(f.db, "type=1, name='A'", 3);
    TForm1& form = f.start();
    QLabel* caption = qobject_cast<QLabel*>(element(form, "c", spin));
    QVERIFY(caption);
    // The row is hidden after its element was built. Erasing has to reach such rows too, or the
    // element would stay on the panel with no row to show it.
    f.db.exec(QStringLiteral("UPDATE main SET vivod=0 WHERE autoinc=%1").arg(hiddenLater));
    QTest::mouseClick(form.BitBtn4, Qt::LeftButton);
    QVERIFY(!element(form, spin));
    QVERIFY(!element(form, hiddenLater));
    QVERIFY(!element(form, after));
    // Image1 is also a child of the panel, so erasing must pick out the channel elements and not
    // clear the panel of its children.
    QVERIFY(form.Image1 && form.Image1->parentWidget() == form.pnlGeneral);
    QCOMPARE(element(form, "c", spin), caption); // erasing leaves the captions

    // Moves the spin box to a new place, so it can be seen that the kept caption follows it.
    f.db.exec(QStringLiteral("UPDATE main SET `left`=70 WHERE autoinc=%1").arg(spin));
    QTest::mouseClick(form.BitBtn2, Qt::LeftButton);
    QWidget* rebuilt = element(form, spin);
    QVERIFY(rebuilt);
    QCOMPARE(element(form, "c", spin), caption); // the old caption serves the new spin box
    // The caption moves with its box, to the new left of 70 plus the box's width.
    QCOMPARE(caption->pos(), QPoint(70 + rebuilt->width(), 40));
    // A caption left over from before must not end the build at its row, which would lose this
    // later element.
    QVERIFY(element(form, after)); // the rows after it are built too
    QVERIFY(f.messages.isEmpty());
}

void SchemeBuildTest::closedConnection_editorButtonsChangeNothing()
{
    FormFixture f;
    const qint64 id = addChannel(f.db, "type=1, name='A', `top`=100, `left`=100");
    TForm1& form = f.start();
    QWidget* e = element(form, id);
    form.ZConNiz->disconnect();
    // Erasing counts here as well: had it gone ahead without the connection, the scheme could not
    // be read from the table again and the panel would stay empty.
    for (QPushButton* b : {form.BitBtn1, form.BitBtn8, form.BitBtn2, form.BitBtn4})
        QTest::mouseClick(b, Qt::LeftButton);
    QCOMPARE(element(form, id), e);
    QCOMPARE(e->pos(), QPoint(100, 100));
    QVERIFY(f.messages.isEmpty());
}

void SchemeBuildTest::findComponentEx_ignoresCase_needsDot()
{
    FormFixture f;
    const qint64 id = addChannel(f.db, "type=0, name='T'");
    TForm1& form = f.start();
    QObject* e = form.FindComponentEx(QStringLiteral("Form1.l%1").arg(id));
    QVERIFY(e);
    // Both parts of the name, the form's and the component's, are compared without regard to case.
    QCOMPARE(form.FindComponentEx(QStringLiteral("FORM1.L%1").arg(id)), e);
    QCOMPARE(form.FindComponentEx(QStringLiteral("form1.PnlGeneral")), form.pnlGeneral);
    // An unknown form or component is an ordinary miss and gives null; only a name without a dot
    // throws.
    QCOMPARE(form.FindComponentEx(QStringLiteral("Form2.l%1").arg(id)), nullptr);
    QCOMPARE(form.FindComponentEx(QStringLiteral("Form1.l999999")), nullptr);
    try {
        form.FindComponentEx(QStringLiteral("l%1").arg(id));
        QFAIL("a name without a dot must fail");
    } catch (const std::exception& err) {
        QCOMPARE(QString::fromUtf8(err.what()), QStringLiteral("No valid form name given"));
    }
}

void SchemeBuildTest::demo_everyKindPlacedInsideThePanelWithoutOverlap()
{
    FormFixture f;
    f.db.loadFile(sourcePath("sql/demo.sql"));
    TForm1& form = f.start();
    // Values and setpoints are shown first. Labels grow with their text and the hidden elements
    // appear, so the overlap check sees the fullest state of the scheme.
    form.BitBtn5Click();
    form.showRefOnMnemo();
    // Starts at 0, 0 because geometry() is relative to the parent panel.
    const QRect panel(0, 0, 1280, 771);
    QSet<int> kinds;
    QList<QWidget*> shown;
    for (const QVariantList& r : f.db.rows("SELECT autoinc, type, name FROM main WHERE vivod=1")) {
        const QString what = r.at(2).toString();
        const scheme::ElementKind kind = scheme::kindForType(r.at(1).toInt());
        QWidget* w = element(form, r.at(0).toLongLong());
        // Rows whose type has no element are checked here, with a null w, and then skipped.
        QCOMPARE(int(elementKindOf(w)), int(kind));
        if (!w)
            continue;
        kinds << int(kind);
        QVERIFY2(panel.contains(w->geometry()), qPrintable(what));
        shown << w;
        // Only elements with a caption, such as spin boxes, have this second widget. It takes up
        // room as well, so it joins the overlap check.
        if (QWidget* c = element(form, "c", r.at(0).toLongLong())) {
            QVERIFY2(panel.contains(c->geometry()), qPrintable(what));
            shown << c;
        }
    }
    // Label, indicator, gauge, selector and spin box must all occur; None never gets into the set
    // because of the skip above.
    QCOMPARE(kinds.size(), 5);
    // Starting j at i + 1 compares each pair once and no widget with itself, so 4 widgets make 6
    // checks. Widgets that merely touch do not intersect.
    for (int i = 0; i < shown.size(); ++i)
        for (int j = i + 1; j < shown.size(); ++j)
            QVERIFY2(!shown[i]->geometry().intersects(shown[j]->geometry()),
                     qPrintable(shown[i]->toolTip() + " / " + shown[j]->toolTip()));
    QVERIFY(f.messages.isEmpty());
}

QTEST_MAIN(SchemeBuildTest)
#include "tst_scheme_build.moc"
