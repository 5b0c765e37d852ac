/*
 * Drives login, PIN entry, lockout and account management through the main form, by clicking its
 * buttons and keypad, and checks both what the panel shows and what reaches the database. Each
 * test builds an AlarmFixture and shows its form; time passes through later(), usually followed by
 * access->tick(), which is when expired sessions and locks show up. The helpers type a name and
 * digits, put accounts straight into the store and read the audit table back as joined strings.
 * Three of the tests compare that trail, so adding or moving a click in them can change the
 * records they expect.
 */
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTableWidget>
#include <QtTest>

#include "access/access_guard.h"
#include "accounts/account_store.h"
#include "accounts/accounts.h"
#include "accounts/accounts_screen.h"
#include "alarm_fixture.h"
#include "alarms/alarm_banner.h"
#include "alarms/alarm_list.h"
#include "audit/audit_log.h"
#include "health/health_monitor.h"
#include "touch/touch_sizes.h"

using alarmrules::Condition;
using alarmstate::State;

namespace {
// Picks a name on the keypad (empty: none, the shared code) and types the digits.
void typeIn(TForm1& form, const QString& name, const QString& digits)
{
    // QVERIFY in a helper returns from the helper alone: the test is marked failed, but its next
    // statements still run, so later failures may be mere consequences of this one.
    QVERIFY(form.pnlPass->isVisible());
    QComboBox* picker = form.accounts->picker();
    // findText() matches the whole name and its case, and gives -1 for a name that is not offered.
    // Such a name is then typed into the edit field, which is how the tests try unknown and
    // disabled accounts. An empty name takes the same path and clears a name left over from an
    // earlier entry.
    const int at = picker->findText(name);
    if (at >= 0)
        picker->setCurrentIndex(at);
    else
        picker->setEditText(name);
    // Each character becomes part of a button name, "4" giving btnNum4, so the string may hold
    // digits only. An empty string presses nothing.
    for (QChar c : digits)
        clickButton(form.pnlPass, QStringLiteral("btnNum%1").arg(c).toLatin1().constData());
}

// The same, then ENTER.
void enter(TForm1& form, const QString& name, const QString& digits)
{
    // A hidden keypad fails inside typeIn(), yet ENTER is still clicked afterwards, because the
    // failed check does not leave this function.
    typeIn(form, name, digits);
    clickButton(form.pnlPass, "btnNumEnter");
}

// Writes through a store of its own on the form's database connection, bypassing the accounts
// screen. No "Добавление пользователя" action by a logged-in person is involved, and the form
// learns of the account when it next looks at the table.
void addAccount(AlarmFixture& a, const QString& name, accounts::Role role, const QString& pin)
{
    // add() reports a refusal as text and success as an empty string, so the text itself becomes
    // the failure message.
    const QString error = AccountStore(a.form->ZConNiz->database()).add(name, role, pin, a.now);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

// level|actor|action|object|new value|result of the records, oldest first.
QStringList trail(AlarmFixture& a, const QString& actions)
{
    // Audit records are written in the background of the form's work, so they must be flushed
    // before the query, or the newest could be absent. On failure a marker string comes back,
    // which makes the caller's comparison fail with a readable cause.
    if (!a.form->audit->flush(10000))
        return {QStringLiteral("audit not written")};
    // The actions argument is pasted into IN (...) as it is, so callers pass a list already quoted
    // for SQL. A NULL actor reads as "-", which keeps "nobody logged in" apart from an empty name.
    QStringList out;
    for (const QVariantList& r : a.f.db.rows(QStringLiteral("SELECT level, IFNULL(actor, '-'), action, IFNULL(object, ''), "
                                                            "IFNULL(new_value, ''), result "
                                                            "FROM audit WHERE action IN (%1) ORDER BY autoinc")
                                                 .arg(actions)))
        out << QStringList{r[0].toString(), r[1].toString(), r[2].toString(), r[3].toString(), r[4].toString(), r[5].toString()}.join('|');
    return out;
}

// Grabs the widget into the screenshots folder beside the test program and returns the path, or an
// empty string if the image could not be written; callers test for emptiness.
QString save(QWidget& w, const QString& name)
{
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    const QString path = dir + QLatin1Char('/') + name;
    return w.grab().toImage().save(path) ? path : QString();
}
} // namespace

// Qt Test runs each private slot as one test, in the order declared. Every slot here creates its
// own fixture and form, so a session or lock is not handed from one test to the next through the
// form.
class AccountsScreensTest : public QObject {
    Q_OBJECT
private slots:
    void shiftLogin_namesThePerson_onTheBarInTheJournalAndTheTrail();
    void wrongPins_countTowardsTheLock_triesShown();
    void lockedAdministrator_operatorStillAcknowledges_hornSilencedWithoutCode();
    void accountsScreen_addNewPinDisable_sharedCodesSwitchedOff();
};

// Follows one operator through login, acknowledgement, logout, a shared code and the idle logout,
// then checks the whole sequence in the audit trail. The order matters to the end, since the trail
// is compared record by record.
void AccountsScreensTest::shiftLogin_namesThePerson_onTheBarInTheJournalAndTheTrail()
{
    AlarmFixture a;
    // A value of 5 lies below the channel's minimum, which gives the test an alarm to acknowledge
    // once pass() has run.
    const qint64 t2 = a.channel("Т2", 5);
    TForm1& form = a.shown(QSize(1280, 800));
    QLabel* who = form.access->levelLabel();
    QPushButton* login = form.access->loginButton();
    form.access->tick();
    QVERIFY(!login->isVisible()); // nobody to log in: the alarm banner keeps the room
    addAccount(a, "Иванов И.", accounts::Role::Operator, "4321");
    a.pass();
    a.later(10); // the accounts are looked at again after a while
    form.access->tick();
    QVERIFY(login->isVisible());
    QCOMPARE(login->text(), QStringLiteral("Вход"));
    QVERIFY(login->height() >= touch::kTarget);
    QTest::mouseClick(login, Qt::LeftButton);
    QCOMPARE(form.accounts->picker()->findText("Иванов И."), 0); // the enabled accounts to pick from
    typeIn(form, "Иванов И.", "4321");
    form.health->tick(); // the strip as the running panel shows it
    QVERIFY(!save(form, QStringLiteral("accounts_login.png")).isEmpty());
    clickButton(form.pnlPass, "btnNumEnter");
    QVERIFY(!form.pnlPass->isVisible());
    QVERIFY(who->isVisible());
    QCOMPARE(who->text(), QStringLiteral("Иванов И.\nОператор"));
    QCOMPARE(login->text(), QStringLiteral("Выйти"));

    // logged in: the acknowledgement asks no code and names the person
    QTest::mouseClick(a.board().banner()->listButton(), Qt::LeftButton);
    AlarmListScreen* list = a.board().list();
    list->selectRow(0);
    clickButton(list, "btnAlarmAck");
    QVERIFY(!form.pnlPass->isVisible());
    QCOMPARE(a.state(t2, Condition::BelowMin), State::Acked);
    QCOMPARE(list->status(), QStringLiteral("Квитировано: 1 (Иванов И.)"));
    QCOMPARE(a.journal(200), QStringList{"201|Т2: квитировано, ниже минимума (Иванов И.)"});

    // the main screen keeps the session; a screen of the role opens without a code, one above it asks
    clickButton(form.Panel1, "btnShowGeneral");
    QCOMPARE(form.access->person(), QStringLiteral("Иванов И."));
    // The session's operator level is enough for this screen, so no keypad appears; the
    // administrator's screen just below is above that level and brings it up.
    form.btnShowRef->click();
    QVERIFY(!form.pnlPass->isVisible());
    form.btnShowAdmin->click();
    QVERIFY(form.pnlPass->isVisible());
    // Dismisses the keypad without a code. The session survives this, and the trail expected at
    // the end holds no record of the abandoned request.
    form.btnNumCClick();

    // The one button serves both ways: with a person logged in, a click ends the session instead
    // of opening the keypad.
    QTest::mouseClick(login, Qt::LeftButton); // "Выйти"
    QVERIFY(!who->isVisible());
    QCOMPARE(form.access->level(), audit::Level::None);
    form.btnShowRef->click();
    QVERIFY(form.pnlPass->isVisible()); // a code again
    // a shared code still works and is recorded as such
    enter(form, QString(), "1111");
    QCOMPARE(who->text(), QStringLiteral("Оператор"));
    // A session opened with a shared code ends on the way back to the main screen, whereas a named
    // person's session was kept there. This exit also leaves no "Выход" record in the trail.
    clickButton(form.Panel1, "btnShowGeneral");
    QVERIFY(!who->isVisible());

    // logged in again, the idle bound ends the session
    QTest::mouseClick(login, Qt::LeftButton);
    enter(form, "Иванов И.", "4321");
    // The bound is met exactly: 299 s after the login the session still stands, and one more
    // second makes 300 and ends it. The same 300 appears in the last audit record.
    a.later(299);
    form.access->tick();
    QCOMPARE(form.access->person(), QStringLiteral("Иванов И."));
    a.later(1);
    form.access->tick();
    QVERIFY(form.access->person().isEmpty());
    QCOMPARE(login->text(), QStringLiteral("Вход"));

    // Entries made from the login button are recorded as "Вход", entries asked for by a screen as
    // "Ввод кода" with the screen's name. Opening a screen within a running session adds no
    // record, hence six lines for many more clicks.
    QCOMPARE(trail(a, "'Вход', 'Квитирование', 'Выход', 'Ввод кода', 'Выход по бездействию'"),
             (QStringList{"оператор|Иванов И.|Вход|Вход||принят",
                          "оператор|Иванов И.|Квитирование|Т2: квитировано, ниже минимума (Иванов И.)||выполнено",
                          "оператор|Иванов И.|Выход|||выполнено",
                          "оператор|общий код оператора|Ввод кода|Уставки||принят",
                          "оператор|Иванов И.|Вход|Вход||принят",
                          "оператор|Иванов И.|Выход по бездействию|||после 300 с без касания"}));
}

// Walks the count from five tries down to the lock using different kinds of wrong entry, then lets
// the lock run out. The wrong entries are 0000, the unknown name, the operator's PIN on the
// editor, 1111 and 1112: five in all.
void AccountsScreensTest::wrongPins_countTowardsTheLock_triesShown()
{
    AlarmFixture a;
    TForm1& form = a.shown(QSize(1280, 800));
    addAccount(a, "Петров", accounts::Role::Operator, "2468");
    addAccount(a, "Смирнова", accounts::Role::Administrator, "13579");
    QLabel* tries = form.access->triesLabel();

    form.btnShowRef->click();
    QVERIFY(tries->text().isEmpty()); // nothing to say before a wrong entry
    enter(form, "Петров", "0000");
    QCOMPARE(form.Label9->text(), QStringLiteral("Ошибка!"));
    QCOMPARE(tries->text(), QStringLiteral("Осталось попыток: 4"));
    enter(form, "Нет Такого", "2468"); // an unknown name is a wrong entry too
    enter(form, "Петров", "");         // an empty one is not
    QCOMPARE(tries->text(), QStringLiteral("Осталось попыток: 3"));
    // an operator's right PIN does not open the administrator's screens, and counts as wrong there
    clickButton(form.pnlPass, "btnNumC");
    // The editor needs the administrator's level. The tries already used on the operator's screen
    // still count here: two were spent before, this refusal is the third, and 5 - 3 leaves 2.
    form.btnShowEditor->click();
    enter(form, "Петров", "2468");
    QVERIFY(!form.pnlEditor->isVisible());
    QCOMPARE(tries->text(), QStringLiteral("Осталось попыток: 2"));
    enter(form, "Петров", "1111");
    enter(form, "Петров", "1112");
    QCOMPARE(form.Label9->text(), QStringLiteral("Блокировка: 60 с"));
    enter(form, "Смирнова", "13579"); // the right PIN while locked is not even looked at
    QVERIFY(!form.pnlEditor->isVisible());
    // The full 60 s pass, and the tick then puts the ordinary prompt back on the keypad, which
    // stayed open during the lock.
    a.later(60);
    form.access->tick();
    QCOMPARE(form.Label9->text(), QStringLiteral("Введите код!"));
    enter(form, "Смирнова", "13579");
    QVERIFY(form.pnlEditor->isVisible());
    QCOMPARE(form.access->level(), audit::Level::Administrator);

    // In a refusal the level is "нет" and the actor "-", because nobody was let in. The name that
    // was tried stands in the result text, and the entry that set off the lock also carries its
    // length.
    const QStringList refusals = trail(a, "'Ввод кода'");
    QCOMPARE(refusals.first(), QStringLiteral("нет|-|Ввод кода|Уставки||отказ (запрошен уровень «оператор»): неверный PIN (Петров)"));
    QVERIFY(refusals.contains("нет|-|Ввод кода|Редактор||отказ (запрошен уровень «администратор»): неверный PIN (Петров); блокировка 60 с"));
    // Neither the two right PINs nor the last wrong one may end up in the trail. CONCAT_WS skips
    // NULL columns, so a record without an object is still searched by its result.
    QCOMPARE(a.f.db.scalar("SELECT COUNT(*) FROM audit WHERE CONCAT_WS('|', object, result) REGEXP '2468|13579|1112'").toInt(), 0);
}

// Keeps the locks of the two levels apart: five wrong administrator codes must not stop the
// operator from silencing the horn and acknowledging.
void AccountsScreensTest::lockedAdministrator_operatorStillAcknowledges_hornSilencedWithoutCode()
{
    AlarmFixture a;
    const qint64 t1 = a.channel("Т1", 95);
    TForm1& form = a.shown(QSize(1280, 800));
    a.pass();
    QVERIFY(a.board().hornOn());

    // someone guesses at the administrator's code until it locks
    for (int i = 0; i < 5; ++i) {
        form.btnShowAdmin->click();
        enter(form, QString(), "0000");
    }
    QCOMPARE(form.Label9->text(), QStringLiteral("Блокировка: 60 с"));
    QCOMPARE(form.access->remainingS(audit::Level::Operator), 0);
    // Closes the keypad still waiting for the administrator, so that the next request starts from
    // the operator's own prompt.
    clickButton(form.pnlPass, "btnNumC");

    // the horn needs no code at all
    QTest::mouseClick(a.board().banner()->silenceButton(), Qt::LeftButton);
    QVERIFY(!a.board().hornOn());

    // the operator's code acknowledges; the keypad shows no lock for it
    QTest::mouseClick(a.board().banner()->listButton(), Qt::LeftButton);
    AlarmListScreen* list = a.board().list();
    list->selectRow(0);
    clickButton(list, "btnAlarmAck");
    QVERIFY(form.pnlPass->isVisible());
    QCOMPARE(form.Label9->text(), QStringLiteral("Введите код!"));
    enter(form, QString(), "1111");
    QCOMPARE(a.state(t1, Condition::AboveMax), State::Acked);
    QCOMPARE(a.journal(200), QStringList{"201|Т1: квитировано, выше максимума (общий код оператора)"});
    form.btnShowAdmin->click();
    QCOMPARE(form.Label9->text(), QStringLiteral("Блокировка: 60 с"));

    // the lock of each level is kept over a restart
    a.later(10);
    // The restarted panel comes back as a new reference, and the checks that follow go through it.
    TForm1& again = a.restart();
    again.show();
    again.btnShowAdmin->click();
    // 10 s of the 60 passed before the restart, so 50 are left. The table row below still says 60:
    // it stores the length of the lock, not the remainder.
    QCOMPARE(again.Label9->text(), QStringLiteral("Блокировка: 50 с"));
    QCOMPARE(a.f.db.scalar("SELECT lock_s FROM access_lockout WHERE id = 1").toInt(), 60);
    QCOMPARE(a.f.db.scalar("SELECT lock_s FROM access_lockout WHERE id = 2").toInt(), 0);
}

// Takes the accounts screen through refused and accepted changes, then proves each one at the
// keypad. Rows are picked by position, so the order of the table is part of what the steps rely
// on.
void AccountsScreensTest::accountsScreen_addNewPinDisable_sharedCodesSwitchedOff()
{
    AlarmFixture a;
    TForm1& form = a.shown(QSize(1280, 800));
    form.btnShowAdmin->click();
    enter(form, QString(), "2222");
    QVERIFY(form.pnlAdmin->isVisible());
    AccountsScreen* screen = form.accounts->screen();
    form.pnlAdmin->setCurrentWidget(screen);
    QVERIFY(screen->isVisible());

    // Role index 0 stands for operator and 1 for administrator, as the status texts and the trail
    // show.
    auto add = [&](const QString& name, int role, const QString& pin) {
        screen->nameField()->setText(name);
        screen->roleField()->setCurrentIndex(role);
        screen->pinField()->setText(pin);
        clickButton(screen, "btnAccountAdd");
    };
    add("Кузнецов", 0, "12");
    QCOMPARE(screen->status()->text(), QStringLiteral("PIN короче 4 цифр"));
    QCOMPARE(screen->table()->rowCount(), 0);
    add("Кузнецов", 0, "1357");
    QCOMPARE(screen->status()->text(), QStringLiteral("Добавлен: Кузнецов (оператор)"));
    QVERIFY(screen->pinField()->text().isEmpty()); // a PIN never stays on the screen
    // Names are compared without regard to case, so the lower-case spelling is a duplicate even
    // with another role and PIN.
    add("кузнецов", 1, "9999");
    QCOMPARE(screen->status()->text(), QStringLiteral("имя «кузнецов» уже есть"));

    // the shared codes stay while no administrator account could take their place
    QVERIFY(screen->sharedCodesBox()->isChecked());
    QTest::mouseClick(screen->sharedCodesBox(), Qt::LeftButton);
    QVERIFY(screen->sharedCodesBox()->isChecked());
    QVERIFY(screen->status()->text().contains("нет ни одного включённого администратора"));
    add("Соколова", 1, "86420");
    QCOMPARE(screen->table()->rowCount(), 2);
    QTest::mouseClick(screen->sharedCodesBox(), Qt::LeftButton);
    QVERIFY(!screen->sharedCodesBox()->isChecked());
    // The box was clicked twice but one question was recorded: the refused click was turned down
    // without asking.
    QCOMPARE(a.f.questions.size(), 1); // asked first

    screen->table()->selectRow(0);
    QCOMPARE(screen->table()->item(0, 0)->text(), QStringLiteral("Кузнецов"));
    screen->pinField()->setText("2460");
    clickButton(screen, "btnAccountPin");
    QCOMPARE(screen->status()->text(), QStringLiteral("PIN изменён: Кузнецов"));
    QVERIFY(!save(form, QStringLiteral("accounts_screen.png")).isEmpty());

    // with the shared codes off only a name and PIN open anything, and the old PIN is gone
    clickButton(form.Panel1, "btnShowGeneral");
    form.btnShowRef->click();
    enter(form, QString(), "1111");
    // A bare shared code now gets a request for a name rather than "Ошибка!", and the keypad stays
    // open for the next entry.
    QCOMPARE(form.Label9->text(), QStringLiteral("Выберите имя"));
    QVERIFY(form.pnlPass->isVisible());
    enter(form, "Кузнецов", "1357");
    QCOMPARE(form.Label9->text(), QStringLiteral("Ошибка!"));
    enter(form, "Кузнецов", "2460");
    QVERIFY(!form.pnlPass->isVisible());
    QCOMPARE(form.access->person(), QStringLiteral("Кузнецов"));
    // Logs Кузнецов out, since the next step needs an administrator to enter by name.
    QTest::mouseClick(form.access->loginButton(), Qt::LeftButton);

    // disabled: no longer offered, no longer let in
    form.btnShowAdmin->click();
    enter(form, "Соколова", "86420");
    form.pnlAdmin->setCurrentWidget(screen);
    screen->table()->selectRow(0);
    clickButton(screen, "btnAccountDisable");
    QCOMPARE(screen->status()->text(), QStringLiteral("Отключён: Кузнецов"));
    // Disabling moves the row: Кузнецов was row 0 and is now row 1, behind the enabled Соколова.
    // Only the first 8 characters are compared, the length of "отключён", as more text may follow.
    QCOMPARE(screen->table()->item(1, 3)->text().left(8), QStringLiteral("отключён"));

    // an administrator who disables their own account is logged out at once
    add("Морозов", 1, "11223");
    // Морозов sorts before Соколова and pushes her to row 1. Checking the name first makes sure
    // the next click disables the account in use; Морозов also remains as an enabled
    // administrator.
    QCOMPARE(screen->table()->item(1, 0)->text(), QStringLiteral("Соколова"));
    screen->table()->selectRow(1);
    clickButton(screen, "btnAccountDisable");
    QVERIFY(form.access->person().isEmpty());
    QVERIFY(!form.pnlAdmin->isVisible());

    QTest::mouseClick(form.access->loginButton(), Qt::LeftButton); // the keypad for the next one
    QCOMPARE(form.accounts->picker()->findText("Кузнецов"), -1);
    QCOMPARE(form.accounts->picker()->findText("Соколова"), -1);
    // The name is no longer in the list, so typeIn() types it by hand. Even with the right PIN a
    // disabled account gets the same answer as a wrong entry.
    enter(form, "Кузнецов", "2460");
    QCOMPARE(form.Label9->text(), QStringLiteral("Ошибка!"));

    // Refused changes are recorded along with those carried out, and a new PIN appears as "***".
    // The actor changes from the shared code to Соколова once she enters by name, and the record
    // of her disabling herself still bears her name.
    QCOMPARE(trail(a, "'Добавление пользователя', 'Новый PIN', 'Отключение пользователя', 'Общие коды'"),
             (QStringList{"администратор|общий код администратора|Добавление пользователя|Кузнецов|оператор|отказ: PIN короче 4 цифр",
                          "администратор|общий код администратора|Добавление пользователя|Кузнецов|оператор|выполнено",
                          "администратор|общий код администратора|Добавление пользователя|кузнецов|администратор|отказ: имя «кузнецов» уже есть",
                          "администратор|общий код администратора|Общие коды|object|выкл|отказ: общие коды нельзя отключить, пока нет ни одного включённого администратора",
                          "администратор|общий код администратора|Добавление пользователя|Соколова|администратор|выполнено",
                          "администратор|общий код администратора|Общие коды|object|выкл|выполнено",
                          "администратор|общий код администратора|Новый PIN|Кузнецов|***|выполнено",
                          "администратор|Соколова|Отключение пользователя|Кузнецов|отключён|выполнено",
                          "администратор|Соколова|Добавление пользователя|Морозов|администратор|выполнено",
                          "администратор|Соколова|Отключение пользователя|Соколова|отключён|выполнено"}));
}

// Q_OBJECT stands in a .cpp file here, so the generated .moc has to be included after the class;
// without it the test does not link.
QTEST_MAIN(AccountsScreensTest)
#include "tst_accounts_screens.moc"
