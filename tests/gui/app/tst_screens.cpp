/*
 * Drives the form's screen bar, function keys and code keypad and checks which protected screen
 * ends up shown. Most tests put a row with an operator and an administrator code into the object
 * table before start(), ask for a screen, press digits with type() and confirm with enter(). They
 * then read the outcome from the keypad's label, requestedScreen() and the helpers shownScreen()
 * and keypadShown(). Special cases are two object rows, where codes are refused, and a database
 * that cannot be reached, where administration opens without a code.
 */
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "form_fixture.h"
#include "touch/touch_sizes.h"
#include "trends/graph_screen.h"
#include "trends/trends.h"

namespace {
// FormKeyDown takes these numbers; the test that sends real key events uses Qt::Key values
// instead.
const int F1 = 112, F2 = 113, F3 = 114, F10 = 121, F12 = 123;

// Presses the real digit buttons, found by object name, so digits are added to what the field
// already holds. An empty string presses nothing. A missing key fails the test but returns only
// from this helper, not from the caller.
void type(TForm1& form, const QString& digits)
{
    for (const QChar d : digits) {
        auto* key = form.pnlPass->findChild<QPushButton*>(QStringLiteral("btnNum") + d);
        QVERIFY2(key, qPrintable(QStringLiteral("no key ") + d));
        key->click();
    }
}

void enter(TForm1& form)
{
    form.pnlPass->findChild<QPushButton*>(QStringLiteral("btnNumEnter"))->click();
}

// Which protected screen is shown, by the rules that hide the others.
QString shownScreen(const TForm1& form)
{
    // isVisibleTo tells whether a panel would be visible if the form were, so this works in the
    // tests that never show the form. The setpoints have no panel here, so they come out as
    // "main".
    if (form.pnlAdmin->isVisibleTo(const_cast<TForm1*>(&form)))
        return QStringLiteral("admin");
    if (form.pnlEditor->isVisibleTo(const_cast<TForm1*>(&form)))
        return QStringLiteral("editor");
    if (form.pnlGraf->isVisibleTo(const_cast<TForm1*>(&form)))
        return QStringLiteral("graphs");
    return QStringLiteral("main");
}

bool keypadShown(const TForm1& form)
{
    return form.pnlPass->isVisibleTo(const_cast<TForm1*>(&form));
}
} // namespace

class ScreensTest : public QObject {
    Q_OBJECT
private slots:
    void barAndKeypad_layout();
    void codeLevels_data();
    void codeLevels();
    void wrongCodeTwiceThenRight_opens();
    void clearKey_keepsDigitsAndRequest();
    void adminAgain_asksCodeWhileAdminStays();
    void twoObjectRows_rejectEveryCode();
    void databaseDown_adminWithoutCode_othersRefused();
    void functionKeys_graphsKeypadThenMain();
};

void ScreensTest::barAndKeypad_layout()
{
    FormFixture f;
    TForm1& form = f.make();
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QCOMPARE(form.Panel1->height(), touch::kBarHeight);
    // QRect::bottom() is the last row inside the rectangle, hence the minus 1: the bar touches the
    // lower edge of the central widget.
    QCOMPARE(form.Panel1->geometry().bottom(), form.centralWidget()->height() - 1);
    const QList<QPushButton*> bar = {form.btnShowGeneral, form.btnShowRef, form.btnShowGraf, form.btnShowEditor, form.btnShowAdmin};
    const QStringList captions = {"Главная", " Уставки", "Графики", "Редактор", "Админ"};
    // Starting at -1 lets the first button stand at x = 0.
    int left = -1;
    for (int i = 0; i < bar.size(); ++i) {
        QCOMPARE(bar[i]->text(), captions[i]);
        QCOMPARE(bar[i]->width(), touch::kScreenButtonWidth);
        QVERIFY(bar[i]->font().bold());
        QCOMPARE(bar[i]->font().pixelSize(), 16);
        QVERIFY(bar[i]->isVisible());
        QVERIFY2(bar[i]->x() > left, qPrintable(captions[i])); // left to right
        left = bar[i]->x();
    }

    form.btnShowRef->click();
    QVERIFY(keypadShown(form));
    QCOMPARE(form.pnlPass->size(), QSize(280, 500)); // room for the name above the code
    QCOMPARE(form.pnlPass->geometry().center(), QRect(QPoint(0, 0), form.size()).center());
    form.resize(1024, 600);
    // At 1024 by 600 the centre is (511, 299), which puts the 280 by 500 panel at (372, 50). The
    // comparison is retried because the panel may be moved only once events are handled.
    QTRY_COMPARE(form.pnlPass->geometry().center(), QRect(QPoint(0, 0), form.size()).center());

    // keys sized for a finger, all inside the panel
    const QStringList keys = {"1", "2", "3", "4", "5", "6", "7", "8", "9", "C", "0", "del", "ENTER"};
    for (auto* b : form.pnlPass->findChildren<QPushButton*>()) {
        QVERIFY2(keys.contains(b->text()), qPrintable(b->text()));
        QVERIFY2(b->width() >= 60 && b->height() >= 52, qPrintable(b->text()));
        // The geometry is relative to the panel, so it is compared with a rectangle that starts at
        // 0, 0.
        QVERIFY(QRect(QPoint(0, 0), form.pnlPass->size()).contains(b->geometry()));
    }
    // The loop above rejects unknown captions; the count catches keys that are missing or extra.
    QCOMPARE(form.pnlPass->findChildren<QPushButton*>().size(), keys.size());
    type(form, "705");
    QCOMPARE(form.edtPass->text(), QStringLiteral("705"));
    QCOMPARE(form.edtPass->displayText(), QStringLiteral("***"));
    // One press of del empties the field: 705 becomes nothing, not 70.
    form.pnlPass->findChild<QPushButton*>("btnNumDel")->click();
    QCOMPARE(form.edtPass->text(), QString());
}

void ScreensTest::codeLevels_data()
{
    QTest::addColumn<QString>("adminCode");
    QTest::addColumn<int>("key");
    QTest::addColumn<QString>("typed");
    QTest::addColumn<QString>("shown"); // empty: refused
    // The setpoints are worked on the main screen, so success there shows as "main" with the
    // keypad gone.
    QTest::newRow("setpoints, operator code") << "999" << F2 << "111" << "main";
    QTest::newRow("graphs, operator code") << "999" << F3 << "111" << "graphs";
    QTest::newRow("editor, operator code") << "999" << F10 << "111" << "";
    QTest::newRow("admin, operator code") << "999" << F12 << "111" << "";
    QTest::newRow("editor, admin code") << "999" << F10 << "999" << "editor";
    QTest::newRow("admin, admin code") << "999" << F12 << "999" << "admin";
    // The levels do not include one another: the administrator's code does not open what asks for
    // the operator's.
    QTest::newRow("setpoints, admin code") << "999" << F2 << "999" << "";
    // With both codes 111 the typed code is valid for either level, and the editor must open.
    QTest::newRow("editor, codes equal") << "111" << F10 << "111" << "editor";
    // Codes are compared as text: 0999 and 999 would be equal as numbers, but this one is refused.
    QTest::newRow("leading zero counts") << "0999" << F12 << "999" << "";
    QTest::newRow("empty field") << "999" << F12 << "" << "";
}

void ScreensTest::codeLevels()
{
    QFETCH(QString, adminCode);
    QFETCH(int, key);
    QFETCH(QString, typed);
    QFETCH(QString, shown);
    FormFixture f;
    f.db.exec(QStringLiteral("INSERT INTO object (name, id, password, adminpass) VALUES ('CTP', 1, '111', '%1')").arg(adminCode));
    TForm1& form = f.start();
    QVERIFY(form.StartupComplete);
    // Goes in by the function key, so this table also covers which code each key asks for.
    form.FormKeyDown(key);
    QVERIFY(keypadShown(form));
    QCOMPARE(form.Label9->text(), QStringLiteral("Введите код!"));
    type(form, typed);
    enter(form);
    // The field is emptied after success and refusal alike, so the next attempt starts fresh.
    QCOMPARE(form.edtPass->text(), QString());
    if (shown.isEmpty()) {
        QVERIFY(keypadShown(form));
        QCOMPARE(form.Label9->text(), QStringLiteral("Ошибка!"));
        QCOMPARE(shownScreen(form), QStringLiteral("main"));
    } else {
        QVERIFY(!keypadShown(form));
        QCOMPARE(shownScreen(form), shown);
    }
}

void ScreensTest::wrongCodeTwiceThenRight_opens()
{
    FormFixture f;
    f.db.exec("INSERT INTO object (name, id, password, adminpass) VALUES ('CTP', 1, '111', '2468')");
    TForm1& form = f.start();
    form.btnShowAdmin->click();
    QCOMPARE(form.requestedScreen(), TForm1::RequestedScreen::Administration);
    // The first is the right code without its last digit, the second the right code with one digit
    // more, so a match on part of the code would show up here. The request must outlive both
    // refusals.
    for (const QString wrong : {"246", "24680"}) {
        type(form, wrong);
        enter(form);
        QCOMPARE(form.Label9->text(), QStringLiteral("Ошибка!"));
        QCOMPARE(form.edtPass->text(), QString());
        QVERIFY(keypadShown(form));
        QCOMPARE(form.requestedScreen(), TForm1::RequestedScreen::Administration);
    }
    type(form, "2468");
    enter(form);
    QCOMPARE(form.edtPass->text(), QString());
    QVERIFY(!keypadShown(form));
    QCOMPARE(shownScreen(form), QStringLiteral("admin"));
    QCOMPARE(form.requestedScreen(), TForm1::RequestedScreen::Administration); // kept after success
}

void ScreensTest::clearKey_keepsDigitsAndRequest()
{
    FormFixture f;
    f.db.exec("INSERT INTO object (name, id, password, adminpass) VALUES ('CTP', 1, '1234', '9')");
    TForm1& form = f.start();
    form.btnShowRef->click();
    type(form, "12");
    // C closes the keypad but keeps the digits and the requested screen, so after reopening 12 and
    // then 34 make 1234.
    form.pnlPass->findChild<QPushButton*>("btnNumC")->click();
    QVERIFY(!keypadShown(form));
    QCOMPARE(form.requestedScreen(), TForm1::RequestedScreen::Setpoints);
    form.btnShowRef->click();
    type(form, "34");
    QCOMPARE(form.edtPass->text(), QStringLiteral("1234"));
    QCOMPARE(form.edtPass->displayText(), QStringLiteral("****"));
    enter(form);
    QVERIFY(!keypadShown(form)); // 1234 is the operator code
    QCOMPARE(shownScreen(form), QStringLiteral("main"));
}

void ScreensTest::adminAgain_asksCodeWhileAdminStays()
{
    FormFixture f;
    f.db.exec("INSERT INTO object (name, id, password, adminpass) VALUES ('CTP', 1, '1', '2')");
    TForm1& form = f.start();
    form.btnShowAdmin->click();
    type(form, "2");
    enter(form);
    QCOMPARE(shownScreen(form), QStringLiteral("admin"));
    // Asking for administration again brings up the keypad over the open screen; the admin screen
    // must not close while the code is awaited.
    form.btnShowAdmin->click();
    QVERIFY(keypadShown(form));
    QCOMPARE(form.Label9->text(), QStringLiteral("Введите код!"));
    QCOMPARE(shownScreen(form), QStringLiteral("admin"));
    // the editor hides the admin screen; the main screen hides both
    form.btnShowEditor->click();
    type(form, "2");
    enter(form);
    QCOMPARE(shownScreen(form), QStringLiteral("editor"));
    QVERIFY(!form.pnlAdmin->isVisibleTo(&form));
    form.btnShowGeneral->click();
    QCOMPARE(shownScreen(form), QStringLiteral("main"));
    QCOMPARE(form.requestedScreen(), TForm1::RequestedScreen::None);
    // Going back to the main screen from the editor must not log an error from hiding the
    // setpoints.
    QVERIFY(!logHas(form, QStringLiteral("Ошибка в функции hideRefOnMnemo")));
}

void ScreensTest::twoObjectRows_rejectEveryCode()
{
    FormFixture f;
    f.db.exec("INSERT INTO object (name, id, password, adminpass) VALUES ('First', 1, '1', '2'), ('Second', 2, '1', '2')");
    TForm1& form = f.start();
    // The name still comes from the first row, although the codes are refused. Both rows hold the
    // same two codes, so it is the second row, not a wrong code, that causes the refusal.
    QCOMPARE(form.ObjectName, QStringLiteral("First"));
    int refused = 0;
    // Four keys with two codes each make eight attempts. The fifth is code 1 after F10, and from
    // there on the label has to show the lock instead of the error.
    for (const int key : {F2, F3, F10, F12}) {
        form.FormKeyDown(key);
        for (const QString code : {"1", "2"}) {
            type(form, code);
            enter(form);
            // the fifth wrong code within a minute locks the keypad
            if (++refused < 5)
                QCOMPARE(form.Label9->text(), QStringLiteral("Ошибка!"));
            else
                QVERIFY2(form.Label9->text().startsWith(QStringLiteral("Блокировка: ")), qPrintable(form.Label9->text()));
            QVERIFY(keypadShown(form));
        }
    }
    QCOMPARE(shownScreen(form), QStringLiteral("main"));
    // Asked directly, without the keypad, the check refuses a known level and an unknown one
    // alike.
    QVERIFY(!form.passwd_check(QStringLiteral("normal")));
    QVERIFY(!form.passwd_check(QStringLiteral("other level")));
}

void ScreensTest::databaseDown_adminWithoutCode_othersRefused()
{
    FormFixture f;
    // A socket path that does not exist makes the connection fail. It has to be set before
    // start(), which then leaves StartupComplete false.
    f.settings.localDbSocket = f.db.gpioRoot() + QStringLiteral("/no-such.sock");
    TForm1& form = f.start();
    QVERIFY(!form.StartupComplete);
    // Without a database there is no code to compare with, yet the administration screen must stay
    // reachable.
    form.FormKeyDown(F12);
    QVERIFY(!keypadShown(form));
    QCOMPARE(shownScreen(form), QStringLiteral("admin"));
    QCOMPARE(form.requestedScreen(), TForm1::RequestedScreen::Administration);
    for (const int key : {F2, F10}) {
        form.FormKeyDown(key);
        QVERIFY(keypadShown(form));
        // Six refusals follow one another here and each is still expected to read as an error,
        // while with two object rows the fifth one locks the keypad. The empty code is refused as
        // well.
        for (const QString code : {"", "1", "0000"}) {
            type(form, code);
            enter(form);
            QCOMPARE(form.Label9->text(), QStringLiteral("Ошибка!"));
            QVERIFY(keypadShown(form));
        }
    }
    QCOMPARE(shownScreen(form), QStringLiteral("admin")); // refused codes leave the screen as it was
}

void ScreensTest::functionKeys_graphsKeypadThenMain()
{
    FormFixture f;
    f.db.exec("INSERT INTO object (name, id, password, adminpass) VALUES ('CTP', 1, '5', '6')");
    TForm1& form = f.start();
    form.show();
    // Real key events are sent from here on, so the window has to be up first.
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    QTest::keyClick(&form, Qt::Key_F3); // the graphs button is hidden; the key still works
    QVERIFY(keypadShown(form));
    QCOMPARE(form.requestedScreen(), TForm1::RequestedScreen::Graphs);
    // F1 drops the pending request together with the keypad, so the next F3 starts over.
    QTest::keyClick(&form, Qt::Key_F1);
    QVERIFY(!keypadShown(form));
    QCOMPARE(form.requestedScreen(), TForm1::RequestedScreen::None);
    QTest::keyClick(&form, Qt::Key_F3);
    type(form, "5");
    enter(form);
    QCOMPARE(shownScreen(form), QStringLiteral("graphs"));
    QVERIFY(form.trends->screen()->isVisible()); // the trends live on the graphs screen
}

QTEST_MAIN(ScreensTest)
#include "tst_screens.moc"
