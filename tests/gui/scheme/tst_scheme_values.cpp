/*
 * Runs the refresh that turns a channel's value and formula into the text, colour, progress and
 * tooltip of its element, and compares the result with fixed expectations. A refresh starts from
 * the BitBtn5 button, from its handler or from tUpdMnemoTimer, which also leads to the pass that
 * updates the alarm flags. Tests change rows through the fixture's database between refreshes, so
 * an element shows new data only once the next refresh has run. OneRow serves the cases with a
 * single channel; the others insert several rows before starting the form.
 */
#include <QCheckBox>
#include <QPushButton>

#include "scheme_fixture.h"

class SchemeValuesTest : public QObject {
    Q_OBJECT
private slots:
    void label_nameAndOneDecimal_data();
    void label_nameAndOneDecimal();
    void indicator_exactZeroIsColor0_data();
    void indicator_exactZeroIsColor0();
    void gauge_roundsHalfEvenAndClamps_data();
    void gauge_roundsHalfEvenAndClamps();
    void rowWithoutNumber_keepsElement_data();
    void rowWithoutNumber_keepsElement();
    void hiddenLabel_keepsCaptionUntilShown();
    void hintMode_followsCheckBox2AtNextRefresh();
    void setpointElements_untouched();
    void rejectedFormula_marksItsElement_refreshAndPassGoOn();
    void closedConnection_changesNothing();
};

// A started panel with one shown row; the refresh runs once.
struct OneRow {
    FormFixture f;
    qint64 id = 0;
    // The set text goes into the row as SQL assignments, and the row must exist before start() for
    // w() to find an element.
    OneRow(const QString& set)
    {
        id = addChannel(f.db, set);
        f.start();
    }
    TForm1& form() { return *f.form; }
    QWidget* w() { return element(form(), id); }
};

// Labels round to one decimal with ties going away from zero: 7.25 is exactly representable in
// binary and gives 7.3. Gauges differ, as their ties go to the even number. The last case has a
// formula that yields text, which is accepted because it reads as a number.
void SchemeValuesTest::label_nameAndOneDecimal_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("formula");
    QTest::addColumn<QString>("caption");
    QTest::newRow("2.46 rounds up") << "2.46" << "x" << "T1=2.5";
    QTest::newRow("whole") << "3" << "x" << "T1=3.0";
    QTest::newRow("formula x*10") << "2.5" << "x*10" << "T1=25.0";
    QTest::newRow("negative") << "-0.26" << "x" << "T1=-0.3";
    QTest::newRow("text that reads as a number") << "1" << "'7.25'" << "T1=7.3";
}

void SchemeValuesTest::label_nameAndOneDecimal()
{
    QFETCH(QString, value);
    QFETCH(QString, formula);
    QFETCH(QString, caption);
    // The formula may itself contain quotes, as '7.25' does, so it has to be quoted as an SQL
    // literal. Colours are stored with red in the lowest byte: 16711680 is 255 * 65536, hence pure
    // blue, and 255 is pure red.
    OneRow r(QStringLiteral("type=0, name='T1', value=%1, formula=%2, color0=16711680, color1=255")
                 .arg(value, dbconv::quoteText(formula)));
    QTest::mouseClick(r.form().BitBtn5, Qt::LeftButton);
    auto* l = qobject_cast<QLabel*>(r.w());
    QCOMPARE(l->text(), caption);
    QCOMPARE(textColor(l), QColor(0, 0, 255)); // color0
    // The caption grows from "T1=" to the full text, so the label must be resized or the number
    // would be cut off.
    QCOMPARE(l->size(), l->sizeHint());
    QVERIFY(r.f.messages.isEmpty());
}

// The comparison uses the unrounded result: 0.01 would print as 0.0 on a label, yet it already
// counts as non-zero and takes color1, as a negative number does.
void SchemeValuesTest::indicator_exactZeroIsColor0_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QColor>("color");
    QTest::newRow("0") << "0" << QColor(255, 0, 0);
    QTest::newRow("0.01") << "0.01" << QColor(0, 0, 255);
    QTest::newRow("-1") << "-1" << QColor(0, 0, 255);
}

void SchemeValuesTest::indicator_exactZeroIsColor0()
{
    QFETCH(QString, value);
    QFETCH(QColor, color);
    OneRow r(QStringLiteral("type=1, name='N', value=%1, formula='x', color0=255, color1=16711680").arg(value));
    r.form().BitBtn5Click();
    QCOMPARE(static_cast<SchemeShape*>(r.w())->color(), color);
}

// Ties go to the even neighbour, so 42.5 gives 42 but 43.5 gives 44, and 0.5 gives 0. Results
// outside 0 to 100 are held at the nearer end: 150 becomes 100 and -3 becomes 0.
void SchemeValuesTest::gauge_roundsHalfEvenAndClamps_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<int>("progress");
    QTest::newRow("42.5") << "42.5" << 42;
    QTest::newRow("43.5") << "43.5" << 44;
    QTest::newRow("42.51") << "42.51" << 43;
    QTest::newRow("150") << "150" << 100;
    QTest::newRow("-3") << "-3" << 0;
    QTest::newRow("0.5") << "0.5" << 0;
}

void SchemeValuesTest::gauge_roundsHalfEvenAndClamps()
{
    QFETCH(QString, value);
    QFETCH(int, progress);
    OneRow r(QStringLiteral("type=2, name='V', value=%1, formula='x', color0=255, color1=65280").arg(value));
    r.form().BitBtn5Click();
    auto* g = static_cast<ColorProgress*>(r.w());
    QCOMPARE(g->Progress(), progress);
    QCOMPARE(g->percent(), progress);
    QCOMPARE(g->ForeColor(), QColor(255, 0, 0));
    // color1 is 65280, or 255 * 256, which puts 255 in the middle byte and makes the background
    // green.
    QCOMPARE(g->BackColor(), QColor(0, 255, 0));
}

// Both columns are pasted into the UPDATE as raw SQL, so NULL stays a real null and the strings
// bring their own quotes. The last formula is "abc" with its double quotes, a text that does not
// read as a number.
void SchemeValuesTest::rowWithoutNumber_keepsElement_data()
{
    QTest::addColumn<QString>("value");
    QTest::addColumn<QString>("formula");
    QTest::newRow("NULL value") << "NULL" << "'x'";
    QTest::newRow("NULL formula") << "5" << "NULL";
    QTest::newRow("text result") << "5" << "'\"abc\"'";
}

void SchemeValuesTest::rowWithoutNumber_keepsElement()
{
    QFETCH(QString, value);
    QFETCH(QString, formula);
    FormFixture f;
    const qint64 label = addChannel(f.db, "type=0, name='T', value=1, formula='x'", 1);
    const qint64 ind = addChannel(f.db, "type=1, name='N', value=0, formula='x', color0=255", 2);
    TForm1& form = f.start();
    // The first refresh puts known content on both elements, so that "unchanged" can be told from
    // "never set".
    form.BitBtn5Click();
    QCOMPARE(static_cast<QLabel*>(element(form, label))->text(), QStringLiteral("T=1.0"));
    // There is no WHERE clause, so both rows lose their number at once. Treating a null as zero
    // would turn the label into T=0.0.
    f.db.exec(QStringLiteral("UPDATE main SET value=%1, formula=%2").arg(value, formula));
    form.BitBtn5Click();
    QCOMPARE(static_cast<QLabel*>(element(form, label))->text(), QStringLiteral("T=1.0"));
    QCOMPARE(static_cast<SchemeShape*>(element(form, ind))->color(), QColor(255, 0, 0));
}

void SchemeValuesTest::hiddenLabel_keepsCaptionUntilShown()
{
    OneRow r("type=0, name='T', value=1, formula='x', color0=16711680");
    QWidget* l = r.w();
    l->hide();
    r.form().BitBtn5Click();
    // "T=" is the caption given at build time. A hidden label is passed over entirely, so its
    // colour also waits for the first refresh after it is shown.
    QCOMPARE(static_cast<QLabel*>(l)->text(), QStringLiteral("T="));
    QCOMPARE(textColor(l), QColor(255, 0, 0)); // still the build's red
    l->show();
    r.form().BitBtn5Click();
    QCOMPARE(static_cast<QLabel*>(l)->text(), QStringLiteral("T=1.0"));
    QCOMPARE(textColor(l), QColor(0, 0, 255));
}

void SchemeValuesTest::hintMode_followsCheckBox2AtNextRefresh()
{
    OneRow r("type=2, name='Клапан', value=10, formula='x', datetime='2024-05-06 07:08:09'");
    TForm1& form = r.form();
    QVERIFY(form.CheckBox2->isChecked()); // the start-up switches the upload timer on
    form.BitBtn5Click();
    QCOMPARE(r.w()->toolTip(), QStringLiteral("Клапан"));
    // Toggling the box does not touch existing tooltips. The next refresh chooses the text: the
    // channel name while it is checked, the row's datetime while it is not.
    form.CheckBox2->setChecked(false);
    QCOMPARE(r.w()->toolTip(), QStringLiteral("Клапан"));
    form.BitBtn5Click();
    QCOMPARE(r.w()->toolTip(), QStringLiteral("2024-05-06 07:08:09"));
}

// The value 33 lies within the limits 0 to 100, so a refresh that wrote to the box would be
// visible as 33 in place of the 0 from ref.
void SchemeValuesTest::setpointElements_untouched()
{
    OneRow r("type=7, name='S', value=33, formula='x', `min`=0, `max`=100, ref=0");
    QWidget* spin = r.w();
    spin->show();
    const QString hint = spin->toolTip();
    r.form().BitBtn5Click();
    QCOMPARE(static_cast<QSpinBox*>(spin)->value(), 0);
    QCOMPARE(spin->toolTip(), hint);
}

void SchemeValuesTest::rejectedFormula_marksItsElement_refreshAndPassGoOn()
{
    FormFixture f;
    const qint64 a = addChannel(f.db, "type=0, name='A', value=1, formula='x'", 1);
    // The value 2 is below the limit 10, so alarm_min would become 1 if the formula could be
    // evaluated. That it stays 0 shows the pass skips the flags of a rejected row.
    const qint64 bad = addChannel(f.db, "type=0, name='B', value=2, formula='nosuchvar*2', `min`=10, alarm_min=0", 2);
    const qint64 gauge = addChannel(f.db, "type=2, name='G', value=20, formula='x+', color0=255", 3);
    // below its limit and stale: the pass must reach it past the rejected rows
    const qint64 c = addChannel(f.db, "type=0, name='C', value=3, formula='x', `min`=10, `max`=90, datetime=NOW()", 4);
    TForm1& form = f.start();
    // Two ticks, so that an error logged anew on each tick would give four lines for the two
    // failing channels instead of two.
    form.tUpdMnemoTimer();
    form.tUpdMnemoTimer();
    QCOMPARE(static_cast<QLabel*>(element(form, a))->text(), QStringLiteral("A=1.0"));
    auto* b = static_cast<QLabel*>(element(form, bad));
    QCOMPARE(b->text(), QStringLiteral("B=?"));
    QVERIFY2(b->toolTip().startsWith(QStringLiteral("Ошибка формулы: ")) && b->toolTip().contains(QStringLiteral("nosuchvar")),
             qPrintable(b->toolTip()));
    QVERIFY(element(form, gauge)->toolTip().startsWith(QStringLiteral("Ошибка формулы: ")));
    QCOMPARE(static_cast<QLabel*>(element(form, c))->text(), QStringLiteral("C=3.0"));
    QCOMPARE(rowOf(f.db, c, "alarm_min"), QVariantList{1});
    QCOMPARE(rowOf(f.db, bad, "alarm_min"), QVariantList{0}); // its flags are left as they are
    QVERIFY(f.messages.isEmpty());

    // one line per failing channel, naming it, however many ticks
    const QStringList errors = form.logLines().filter(QStringLiteral("Ошибка формулы канала"));
    QCOMPARE(errors.size(), 2);
    QVERIFY2(errors[0].contains(QStringLiteral("«B» (слот 2, номер ")) && errors[0].contains(QStringLiteral("nosuchvar*2 — ")),
             qPrintable(errors[0]));
    QVERIFY2(errors[1].contains(QStringLiteral("«G» (слот 3, номер ")), qPrintable(errors[1]));

    // Once the formula is valid, the row is treated normally again: the text and the plain name
    // tooltip return, and 2 < 10 now raises alarm_min. The recovery is logged once over two ticks,
    // and the count of error lines stays at two.
    f.db.exec(QStringLiteral("UPDATE main SET formula='x' WHERE autoinc=%1").arg(bad));
    form.tUpdMnemoTimer();
    form.tUpdMnemoTimer();
    QCOMPARE(b->text(), QStringLiteral("B=2.0"));
    QCOMPARE(b->toolTip(), QStringLiteral("B"));
    QCOMPARE(rowOf(f.db, bad, "alarm_min"), QVariantList{1});
    QCOMPARE(form.logLines().filter(QStringLiteral("Формула канала «B»")).size(), 1);
    QCOMPARE(form.logLines().filter(QStringLiteral("Ошибка формулы канала")).size(), 2);
}

// With the connection closed a timer tick must leave the label at "T=", the caption it was built
// with.
void SchemeValuesTest::closedConnection_changesNothing()
{
    OneRow r("type=0, name='T', value=1, formula='x'");
    r.form().ZConNiz->disconnect();
    r.form().tUpdMnemoTimer();
    QCOMPARE(static_cast<QLabel*>(r.w())->text(), QStringLiteral("T="));
}

QTEST_MAIN(SchemeValuesTest)
#include "tst_scheme_values.moc"
