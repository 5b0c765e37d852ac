/*
 * Loads the demo plant at 1280 by 800 and checks that what is shown can be worked with a finger.
 * The main test goes through the screens one by one, walks the nested admin tabs with walkTabs and
 * lets smallTargets measure the widgets visible at each stop. Findings are collected over the
 * whole walk and reported together at the end. Two further tests cover the alarm banner on the
 * main bar and the graphs button with its code. The Demo struct sets up the form for all three.
 */
#include <QAbstractButton>
#include <QAbstractItemView>
#include <QAbstractSpinBox>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDir>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QPushButton>
#include <QStyleOptionSpinBox>
#include <QTabBar>
#include <QTabWidget>
#include <QTableView>
#include <QtTest>

#include "alarms/alarm_banner.h"
#include "alarms/alarm_board.h"
#include "alarms/alarm_list.h"
#include "app/confirm_box.h"
#include "form_fixture.h"
#include "health/health_monitor.h"
#include "touch/touch_sizes.h"

// Every screen of the panel at 1280 × 800 reached and worked with a gloved finger: each button, row, check
// box, field and drop-down item at least touch::kTarget pixels in its smaller dimension.
class TouchScreensTest : public QObject {
    Q_OBJECT
private slots:
    void everyScreen_targetsFingerSized();
    void mainBar_48High_bannerTextLargeAndWhole();
    void graphsButton_onTheBar_asksTheOperatorCode();
};

namespace {
QString save(QWidget& w, const QString& name)
{
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name;
    // An empty result means that the picture could not be written.
    return w.grab().toImage().save(path) ? path : QString();
}

// Replaces the content of the code field instead of pressing keys, so digits left from an earlier
// attempt do not matter. The form must already be past start-up, with the wanted button usable.
void enterCode(TForm1& form, QPushButton* screenButton, const QString& code)
{
    screenButton->click();
    form.edtPass->setText(code);
    form.btnNumEnterClick();
    QCoreApplication::processEvents();
}

// Gives class, object name, caption and size for a failure message. The caption stays empty for
// widgets that are not buttons.
QString describe(const QWidget* w)
{
    QString text;
    if (const auto* b = qobject_cast<const QAbstractButton*>(w))
        text = b->text();
    return QStringLiteral("%1 %2 «%3» %4×%5")
        .arg(QString::fromLatin1(w->metaObject()->className()), w->objectName(), text)
        .arg(w->width())
        .arg(w->height());
}

// What under `root` is shown and too small for a finger, one line each.
QStringList smallTargets(QWidget* root)
{
    const int need = touch::kTarget;
    QStringList out;
    // The smaller side decides: a button 200 wide and 30 high is as hard to hit as one 30 by 30.
    auto small = [need](const QSize& s) { return qMin(s.width(), s.height()) < need; };
    for (QWidget* w : root->findChildren<QWidget*>()) {
        // findChildren also returns hidden pages and children that are windows of their own, such
        // as an opened drop-down. Neither is part of what is on this screen now.
        if (!w->isVisible() || w->window() != root->window())
            continue;
        if (qobject_cast<QAbstractButton*>(w)) {
            if (small(w->size()))
                out << describe(w);
            if (auto* c = qobject_cast<QCheckBox*>(w)) {
                // The mark of a check box is drawn by the style and is not a widget, so the style
                // is asked for its rectangle. It is held to kCheck, apart from the size of the
                // whole widget tested above, so one check box can give two lines.
                QStyleOptionButton o;
                o.initFrom(c);
                const QSize box = c->style()->subElementRect(QStyle::SE_CheckBoxIndicator, &o, c).size();
                if (qMin(box.width(), box.height()) < touch::kCheck)
                    out << describe(w) + QStringLiteral(": box %1×%2").arg(box.width()).arg(box.height());
            }
        } else if (auto* bar = qobject_cast<QTabBar*>(w)) {
            // Tabs are not widgets either; each one is measured by its rectangle, and hidden tabs
            // are passed over.
            for (int i = 0; i < bar->count(); ++i)
                if (bar->isTabVisible(i) && small(bar->tabRect(i).size()))
                    out << describe(w) + QStringLiteral(": tab «%1» %2×%3").arg(bar->tabText(i)).arg(bar->tabRect(i).width()).arg(bar->tabRect(i).height());
        } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
            if (small(combo->size()))
                out << describe(w);
            // The closed list is measured through its size hints, since its own window is left out
            // above. One low item is enough to report the drop-down.
            for (int i = 0; i < combo->count(); ++i)
                if (combo->view()->sizeHintForRow(i) < need) {
                    out << describe(w) + QStringLiteral(": item «%1» %2 high").arg(combo->itemText(i)).arg(combo->view()->sizeHintForRow(i));
                    break;
                }
        } else if (auto* spin = qobject_cast<QAbstractSpinBox*>(w)) {
            if (small(spin->size()))
                out << describe(w);
            auto* date = qobject_cast<QDateTimeEdit*>(spin);
            if (date && date->calendarPopup()) {
                // drawn as a drop-down: its arrow opens the calendar
                QStyleOptionComboBox o;
                o.initFrom(date);
                o.editable = true;
                o.subControls = QStyle::SC_All;
                const QSize b = date->style()->subControlRect(QStyle::CC_ComboBox, &o, QStyle::SC_ComboBoxArrow, date).size();
                if (small(b))
                    out << describe(w) + QStringLiteral(": calendar button %1×%2").arg(b.width()).arg(b.height());
            } else if (spin->buttonSymbols() != QAbstractSpinBox::NoButtons) {
                // The up and down buttons are parts painted by the style, so both are measured
                // through it. A spin box without buttons is judged by its outer size alone.
                QStyleOptionSpinBox o;
                o.initFrom(spin);
                o.buttonSymbols = spin->buttonSymbols();
                o.subControls = QStyle::SC_All;
                for (auto sc : {QStyle::SC_SpinBoxUp, QStyle::SC_SpinBoxDown}) {
                    const QSize b = spin->style()->subControlRect(QStyle::CC_SpinBox, &o, sc, spin).size();
                    if (small(b))
                        out << describe(w) + QStringLiteral(": step button %1×%2").arg(b.width()).arg(b.height());
                }
            }
        } else if (auto* line = qobject_cast<QLineEdit*>(w)) {
            // the text field of a spin box or a drop-down is measured with its owner
            if (!qobject_cast<QAbstractSpinBox*>(line->parentWidget()) && !qobject_cast<QComboBox*>(line->parentWidget()) &&
                line->height() < need)
                out << describe(w);
        } else if (auto* table = qobject_cast<QTableView*>(w)) {
            // An empty table has no row to measure, so the default section height stands in for
            // the rows it would get. Otherwise row 0 stands for the rest.
            const int rows = table->model() ? table->model()->rowCount() : 0;
            const int probe = rows > 0 ? table->rowHeight(0) : table->verticalHeader()->defaultSectionSize();
            if (probe < need)
                out << describe(w) + QStringLiteral(": rows %1 high").arg(probe);
        } else if (auto* list = qobject_cast<QListView*>(w)) {
            // An empty list is passed over, as it has nothing to touch; otherwise its first row is
            // measured.
            if (list->model() && list->model()->rowCount() > 0 && list->visualRect(list->model()->index(0, 0)).height() < need)
                out << describe(w) + QStringLiteral(": rows %1 high").arg(list->visualRect(list->model()->index(0, 0)).height());
        }
    }
    return out;
}

// Holds the fixture together with the form it started. form stays null when the plant could not be
// loaded or the window did not appear, so a test has to verify it before use.
struct Demo {
    FormFixture f;
    TForm1* form = nullptr;
    Demo()
    {
        if (!f.loadDemoPlant())
            return;
        form = &f.startInFolder();
        form->resize(1280, 800);
        form->show();
        if (!QTest::qWaitForWindowExposed(form))
            form = nullptr;
    }
};

// Every page of every tab widget under root, each shown in turn.
void walkTabs(QTabWidget* tabs, const QString& path, const std::function<void(const QString&)>& visit)
{
    // Each page is made current and its events are handled first, because the search below and the
    // measuring look only at visible widgets.
    for (int i = 0; i < tabs->count(); ++i) {
        tabs->setCurrentIndex(i);
        QCoreApplication::processEvents();
        const QString here = path + QStringLiteral(" → ") + tabs->tabText(i);
        // Collects the tab widgets shown on this page. A page without any is a leaf and goes to
        // visit; otherwise the first one is walked in turn, and the path grows by one name per
        // level.
        QList<QTabWidget*> inner;
        for (QTabWidget* t : tabs->widget(i)->findChildren<QTabWidget*>())
            if (t->parentWidget() && t->isVisible() && !inner.contains(t))
                inner << t;
        // a tab widget that is itself the page is walked as the page
        if (auto* self = qobject_cast<QTabWidget*>(tabs->widget(i)))
            inner.prepend(self);
        if (inner.isEmpty())
            visit(here);
        else
            walkTabs(inner.first(), here, visit);
    }
}
} // namespace

void TouchScreensTest::everyScreen_targetsFingerSized()
{
    Demo d;
    QVERIFY(d.form);
    TForm1& form = *d.form;
    form.BitBtn5Click();
    QStringList small;
    int screens = 0;
    // Adds to the list instead of failing, so a single run names the small targets of all screens.
    // The count shows at the end how far the walk got.
    auto check = [&](const QString& screen) {
        QCoreApplication::processEvents();
        ++screens;
        for (const QString& s : smallTargets(&form))
            small << screen + QStringLiteral(": ") + s;
    };

    check(QStringLiteral("Главная"));
    form.btnShowRef->click();
    check(QStringLiteral("Клавиатура кода"));
    // Closes the keypad that was opened only to be measured; enterCode then asks for the setpoints
    // afresh.
    form.btnNumCClick();
    enterCode(form, form.btnShowRef, QStringLiteral("1111"));
    check(QStringLiteral("Уставки"));
    save(form, QStringLiteral("touch_setpoints.png"));
    form.btnShowGeneral->click();
    enterCode(form, form.btnShowGraf, QStringLiteral("1111"));
    QVERIFY(form.pnlGraf->isVisible());
    check(QStringLiteral("Графики"));
    save(form, QStringLiteral("touch_graphs.png"));
    form.btnShowGeneral->click();
    enterCode(form, form.btnShowEditor, QStringLiteral("2222"));
    QVERIFY(form.pnlEditor->isVisible());
    check(QStringLiteral("Редактор"));
    save(form, QStringLiteral("touch_editor.png"));
    form.btnShowGeneral->click();

    // The alarm list and the health page are opened by calls on their owners and need no code.
    form.alarmBoard->showList();
    check(QStringLiteral("Аварии"));
    form.btnShowGeneral->click();
    form.health->showPage();
    check(QStringLiteral("Состояние панели"));
    form.btnShowGeneral->click();

    enterCode(form, form.btnShowAdmin, QStringLiteral("2222"));
    QVERIFY(form.pnlAdmin->isVisible());
    walkTabs(form.pnlAdmin, QStringLiteral("Админ"), [&](const QString& page) {
        check(page);
        QString file = page;
        // Turns a page path into a file name: runs of characters that are neither letters, digits
        // nor underscores become one underscore, so "Админ → X 1" ends up as "админ_x_1". Without
        // the Unicode option Cyrillic letters would count as such characters and the names would
        // be lost.
        file.replace(QRegularExpression(QStringLiteral("[^\\w]+"), QRegularExpression::UseUnicodePropertiesOption), QStringLiteral("_"));
        save(form, QStringLiteral("touch_%1.png").arg(file.toLower()));
    });

    // The question box is a window of its own, which the window test in smallTargets leaves out of
    // the form's screens. It is therefore shown and measured as a root itself.
    ConfirmBox box(&form, form.windowTitle(), QStringLiteral("Панель будет закрыта. Закрыть панель?"));
    box.show();
    QVERIFY(QTest::qWaitForWindowExposed(&box));
    for (const QString& s : smallTargets(&box))
        small << QStringLiteral("Вопрос: ") + s;

    // Guards against a walk that passes because it saw little. Seven screens are checked before
    // the admin tabs, so the tabs have to supply at least thirteen.
    QVERIFY2(screens >= 20, qPrintable(QString::number(screens)));
    for (const QString& s : std::as_const(small)) // the failure message alone is cut short
        qWarning().noquote() << s;
    QVERIFY2(small.isEmpty(), qPrintable(small.join(QLatin1Char('\n'))));
}

void TouchScreensTest::mainBar_48High_bannerTextLargeAndWhole()
{
    Demo d;
    QVERIFY(d.form);
    TForm1& form = *d.form;
    form.BitBtn5Click();
    QCOMPARE(form.Panel1->height(), touch::kBarHeight);
    QCOMPARE(form.Panel1->geometry().bottom(), form.centralWidget()->height() - 1);
    AlarmBanner* banner = form.alarmBoard->banner();
    QCOMPARE(banner->height(), touch::kBarHeight);
    // Only visible labels and buttons are held to the text size; other children of the banner may
    // use any font.
    for (QWidget* w : banner->findChildren<QWidget*>())
        if (w->isVisible() && (qobject_cast<QLabel*>(w) || qobject_cast<QPushButton*>(w)))
            QVERIFY2(w->font().pixelSize() >= touch::kBarTextPixels, qPrintable(describe(w)));

    // the longest of the demo's alarm texts, with the horn's button shown too: nothing elided
    BannerView v;
    // The view is filled by hand, so the test does not need a real alarm. hornOn brings up the
    // silence button, which takes width from the message and makes this the tightest case.
    v.alarm = true;
    v.flashing = true;
    v.hornOn = true;
    v.rgb = 0xFFD600;
    const QString longestName =
        d.f.db.scalar("SELECT name FROM main WHERE vivod=1 ORDER BY CHAR_LENGTH(name) DESC LIMIT 1").toString();
    QVERIFY(!longestName.isEmpty());
    v.text = longestName + QStringLiteral(": отклонение от уставки");
    v.detail = QStringLiteral("63.5, уставка 50 ± 5 · 12:34:56");
    v.active = 12;
    v.unacked = 12;
    banner->showView(v);
    QVERIFY(banner->silenceButton()->isVisible());
    // The grab makes the banner paint itself at its present width before messageCut() is asked
    // below.
    QCOMPARE(banner->grab().size(), banner->size()); // painted once at its size
    QVERIFY(!save(form, QStringLiteral("touch_main_bar.png")).isEmpty());
    QVERIFY2(!banner->messageCut(), qPrintable(v.text + QStringLiteral(" in a banner %1 wide").arg(banner->width())));
}

void TouchScreensTest::graphsButton_onTheBar_asksTheOperatorCode()
{
    Demo d;
    QVERIFY(d.form);
    TForm1& form = *d.form;
    QVERIFY(form.btnShowGraf->isVisible());
    QCOMPARE(form.btnShowGraf->text(), QStringLiteral("Графики"));
    // A real mouse click, so the button must also be reachable on the bar, not merely present.
    QTest::mouseClick(form.btnShowGraf, Qt::LeftButton);
    QVERIFY(form.pnlPass->isVisible());
    QVERIFY(!form.pnlGraf->isVisible());
    form.edtPass->setText(QStringLiteral("2222")); // the administrator's code is not the operator's
    form.btnNumEnterClick();
    // After the refusal the field can be filled and confirmed again without another press of the
    // graphs button.
    QVERIFY(!form.pnlGraf->isVisible());
    form.edtPass->setText(QStringLiteral("1111"));
    form.btnNumEnterClick();
    QVERIFY(form.pnlGraf->isVisible());

    form.btnShowGeneral->click();
    QTest::keyClick(&form, Qt::Key_F3); // the function key as before
    // The code accepted a moment ago does not carry over: after a return to the main screen it is
    // asked for again.
    QVERIFY(form.pnlPass->isVisible());
    QCOMPARE(form.requestedScreen(), TForm1::RequestedScreen::Graphs);
}

QTEST_MAIN(TouchScreensTest)
#include "tst_touch_screens.moc"
