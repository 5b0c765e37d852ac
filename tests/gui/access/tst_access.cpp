/*
 * Drives the whole form through its keypad and reads captions, visible panels and the audit table
 * to check how access opens, locks and closes. Panel has a working database and two clocks the
 * test moves by hand; LatePanel starts the form against a socket path that does not exist yet and
 * lets the database appear later. Both get their form from FormFixture and can destroy and rebuild
 * it while the fixture's database and settings carry over. Audit records can wait for their
 * writer, so the helpers flush before they query.
 */
#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QtTest>

#include "access/access_guard.h"
#include "access/commissioning.h"
#include "app/log_view.h"
#include "audit/audit_log.h"
#include "common/password_hash.h"
#include "db/db_grid_view.h"
#include "form_fixture.h"

namespace {
// A shown panel whose clock the test moves.
struct Panel {
    FormFixture f;
    QDateTime now{QDate(2025, 3, 10), QTime(10, 0)};
    qint64 steady = 5'000'000; // lockouts and the idle time run on it
    // Set again by open(), because restart() destroys the form it pointed to.
    TForm1* form = nullptr;

    // The codes go into the SQL as written, operator's first and administrator's second, quotes
    // included; that is what lets a test pass NULL.
    explicit Panel(const char* codes = "'1111', '2222'")
    {
        f.db.exec(QStringLiteral("INSERT INTO object (name, id, password, adminpass) VALUES ('CTP5', 5, %1)").arg(QLatin1String(codes)));
        open();
    }
    void open()
    {
        form = &f.make();
        // Both clocks are replaced before FormCreate(), so start-up already runs on the test's
        // time. The lambdas hold `this`, so a Panel must stay where it was built.
        form->panelClock = [this] { return now; };
        form->steadyClock = [this] { return steady; };
        form->FormCreate();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form));
    }
    // The old form is gone before the new one is made, and the clocks keep their values. What the
    // new form knows of the past therefore has to come from storage.
    void restart()
    {
        f.form.reset();
        open();
    }
    // Moves both clocks in one jump and ticks once at the end, so a test sees the state after the
    // interval and not the seconds between. The steady clock counts milliseconds, hence the factor
    // 1000.
    void pass(int seconds)
    {
        now = now.addSecs(seconds);
        steady += qint64(seconds) * 1000;
        form->access->tick();
    }
    // Calls the screen button's handler through a member pointer, fills the field and confirms. It
    // checks nothing itself, so it also serves for entries that a lock must refuse.
    void enter(void (TForm1::*screen)(), const QString& digits)
    {
        (form->*screen)();
        form->edtPass->setText(digits);
        form->btnNumEnterClick();
    }
    QString caption() const { return form->Label9->text(); }
    bool shown(QWidget* w) const { return w->isVisibleTo(form); }
    QStringList results(const QString& action)
    {
        form->audit->flush(5000);
        QStringList out;
        for (const auto& r : f.db.rows(QStringLiteral("SELECT result FROM audit WHERE action='%1' ORDER BY autoinc").arg(action)))
            out << r[0].toString();
        return out;
    }
};

// A panel whose local database sits behind a link that is not there yet, as after a reboot while the
// server is away; `commissioned`: a start-up has completed on it before.
struct LatePanel {
    FormFixture f;
    QString link;

    // A commissioned panel first completes a start-up over the working socket, which leaves the
    // commissioning mark in programDir. That form is then dropped and the settings are pointed at
    // the missing link, so the second start cannot complete.
    LatePanel(bool commissioned, const QString& recoveryHash = {})
    {
        f.db.exec(QStringLiteral("INSERT INTO object (name, id, password, adminpass) VALUES ('CTP5', 5, '1111', '2222')"));
        f.settings.adminRecoveryHash = recoveryHash;
        if (commissioned) {
            QVERIFY(f.start().StartupComplete);
            QVERIFY(commissioning::done(f.settings.programDir));
            f.form.reset();
        }
        link = f.db.gpioRoot() + QStringLiteral("/late.sock");
        f.settings.localDbSocket = link;
        TForm1& form = f.start();
        // A short retry keeps trail() from waiting long for records made before the database
        // arrived.
        form.audit->setRetryMs(100);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QVERIFY(!form.StartupComplete);
    }
    TForm1& form() { return *f.form; }
    // Expects the keypad to appear, so it cannot be used where the administrator's screen opens
    // without a code; that test calls the button's handler directly.
    void admin(const QString& digits)
    {
        form().btnShowAdminClick();
        QVERIFY(form().pnlPass->isVisibleTo(&form()));
        form().edtPass->setText(digits);
        form().btnNumEnterClick();
    }
    void databaseArrives()
    {
        QVERIFY(QFile::link(TestDatabase::socket(), link));
        // The comma expression runs the connection check on each poll and then reads the flag, so
        // the wait drives the start-up itself and needs no timer of the form.
        QTRY_VERIFY_WITH_TIMEOUT((form().checkLocalConnection(), form().StartupComplete), 20000);
    }
    bool adminShown() { return form().pnlAdmin->isVisibleTo(&form()); }
    // The access records of this run: level|action|object|result.
    QStringList trail()
    {
        // records made while the database was away wait for the writer's next try
        if (!QTest::qWaitFor([this] { return form().audit->flush(1000); }, 20000))
            return {QStringLiteral("audit not written")};
        QStringList out;
        // Limited to the four access actions, so that other records of a start-up do not disturb
        // the exact lists the tests compare.
        for (const auto& r : f.db.rows(QStringLiteral("SELECT level, action, object, result FROM audit WHERE action IN "
                                                      "('Ввод кода', 'Вход без кода', 'Конец доступа без БД', 'Подключение') "
                                                      "ORDER BY autoinc")))
            out << QStringList{r[0].toString(), r[1].toString(), r[2].toString(), r[3].toString()}.join(QLatin1Char('|'));
        return out;
    }
};

// What a session without the database may use, and what it may not.
void checkLimited(TForm1& form)
{
    for (QWidget* w : std::initializer_list<QWidget*>{form.btnGetAllTables, form.btnDBDisconnect, form.SynEdit1, form.btnClearErrors,
                                                      form.btnClose, form.btnReboot, form.CheckBox2, form.edtSerialComand,
                                                      form.findChild<QPushButton*>(QStringLiteral("btnActiveCorzina"))})
        QVERIFY2(w->isEnabled(), qPrintable(w->objectName()));
    for (QWidget* w : std::initializer_list<QWidget*>{form.rxdbgObject, form.rxdbgMain, form.rxdbgFormuls, form.rxdbgmodem,
                                                      form.btnFormuls, form.btnGetVSE, form.btnBktSutkiValid})
        QVERIFY2(!w->isEnabled(), qPrintable(w->objectName()));
    for (int i = 0; i < form.pnlAdmin->count(); ++i) {
        QWidget* page = form.pnlAdmin->widget(i);
        // Just these two tabs may stay enabled; a tab added to the form later fails here until it
        // is disabled in a limited session or listed.
        const bool open = page == form.tsAdmin || page == form.pcSettings;
        QVERIFY2(form.pnlAdmin->isTabEnabled(i) == open, qPrintable(form.pnlAdmin->tabText(i)));
    }
    // The new-panel test leaves another tab current beforehand, so this also shows that opening
    // the session moves to a permitted page.
    QCOMPARE(form.pnlAdmin->currentWidget(), form.tsAdmin);
}
} // namespace

// Qt Test runs the private slots one by one in the order declared. Each builds its own Panel or
// LatePanel, so none relies on a form left by another.
class AccessTest : public QObject {
    Q_OBJECT
private slots:
    void fiveWrongOperatorCodes_lockEvenTheRightOne_thenTheLockDoubles();
    void clockSetBack_whileLocked_doesNotStretchTheLock();
    void lockout_survivesARestart();
    void emptyCode_neverOpens_andIsNotCountedAsAGuess();
    void idleScreens_closeAfterTheBound_aTouchKeepsThemOpen();
    void barShowsTheOpenLevel();
    void databaseLate_onACommissionedPanel_adminNeedsItsCode();
    void newPanel_adminWithoutCode_onlyWhatNeedsNoDatabase_untilStartUpCompletes();
    void recoveryCode_opensWhatNeedsNoDatabase_onlyUntilStartUpCompletes();
};

void AccessTest::fiveWrongOperatorCodes_lockEvenTheRightOne_thenTheLockDoubles()
{
    Panel p;
    // Four wrong codes count down 4, 3, 2, 1 without a lock. The 5 s between them shows that such
    // a pause does not win tries back.
    for (int i = 0; i < 4; ++i) {
        p.enter(&TForm1::btnShowRefClick, "9999");
        QCOMPARE(p.caption(), QStringLiteral("Ошибка!"));
        QCOMPARE(p.form->access->triesLabel()->text(), QStringLiteral("Осталось попыток: %1").arg(4 - i));
        p.pass(5);
    }
    p.enter(&TForm1::btnShowRefClick, "9999");
    QCOMPARE(p.caption(), QStringLiteral("Блокировка: 30 с")); // the operator's level locks briefly
    p.enter(&TForm1::btnShowRefClick, "1111"); // the right code, but the keypad is locked
    QCOMPARE(p.caption(), QStringLiteral("Блокировка: 30 с"));
    QVERIFY(p.shown(p.form->pnlPass));
    QCOMPARE(p.form->access->level(), audit::Level::None);
    QVERIFY(p.form->edtPass->text().isEmpty());
    // guesses at an operator entry count at the administrator's level too
    QCOMPARE(p.form->access->remainingS(audit::Level::Administrator), 60);

    p.pass(15);
    QCOMPARE(p.caption(), QStringLiteral("Блокировка: 15 с"));
    // The lock runs out after 15 + 15 s, but the count of wrong codes is not cleared: a single try
    // is left, not five.
    p.pass(15);
    QCOMPARE(p.caption(), QStringLiteral("Введите код!"));
    QCOMPARE(p.form->access->triesLabel()->text(), QStringLiteral("Осталось попыток: 1"));
    p.enter(&TForm1::btnShowRefClick, "9999"); // one more wrong code: twice as long
    QCOMPARE(p.caption(), QStringLiteral("Блокировка: 60 с"));
    p.pass(60);
    p.enter(&TForm1::btnShowRefClick, "9999");
    QCOMPARE(p.caption(), QStringLiteral("Блокировка: 120 с"));
    // The lock has gone 30, 60, 120; doubling once more would give 240.
    p.pass(120);
    p.enter(&TForm1::btnShowRefClick, "9999");
    QCOMPARE(p.caption(), QStringLiteral("Блокировка: 120 с")); // the operator's cap
    p.pass(120);
    p.enter(&TForm1::btnShowRefClick, "1111");
    QVERIFY(!p.shown(p.form->pnlPass));
    QCOMPARE(p.form->access->level(), audit::Level::Operator);

    // Ten entries were made: four plain refusals, the fifth that locks for 30 s, one during the
    // lock, one that locks for 60 s, two for 120 s, and the accepted one.
    const QStringList r = p.results("Ввод кода");
    QCOMPARE(r.count("отказ (запрошен уровень «оператор»): неверный код"), 4);
    QCOMPARE(r.count("отказ (запрошен уровень «оператор»): неверный код; блокировка 30 с"), 1);
    QCOMPARE(r.count("отказ (запрошен уровень «оператор»): блокировка, осталось 30 с"), 1);
    QCOMPARE(r.count("отказ (запрошен уровень «оператор»): неверный код; блокировка 60 с"), 1);
    QCOMPARE(r.count("отказ (запрошен уровень «оператор»): неверный код; блокировка 120 с"), 2);
    QCOMPARE(r.last(), QStringLiteral("принят"));
    // a refusal is recorded at the level open then (none), never as the level asked, and never with the code typed
    QCOMPARE(p.f.db.scalar("SELECT COUNT(*) FROM audit WHERE action='Ввод кода' AND result LIKE 'отказ%' AND level<>'нет'").toInt(), 0);
    // CONCAT_WS skips NULL columns. Plain CONCAT would turn the whole text into NULL for such a
    // row, and a code recorded there would go unseen.
    QCOMPARE(p.f.db.scalar("SELECT COUNT(*) FROM audit WHERE CONCAT_WS('|', object, old_value, new_value, result) LIKE '%9999%'").toInt(), 0);
}

void AccessTest::clockSetBack_whileLocked_doesNotStretchTheLock()
{
    Panel p;
    // The editor asks for the administrator's level, where the fifth wrong code locks for 60 s
    // instead of 30.
    for (int i = 0; i < 5; ++i)
        p.enter(&TForm1::btnShowEditorClick, "0000");
    QCOMPARE(p.caption(), QStringLiteral("Блокировка: 60 с"));
    p.pass(50);
    p.now = p.now.addSecs(-3600); // the wall clock is set an hour back
    // The steady clock now stands 51 s into the lock, which leaves 9. Counted on the wall clock,
    // which is 3549 s before the start of the lock, 3609 s would remain.
    p.pass(1);
    QCOMPARE(p.caption(), QStringLiteral("Блокировка: 9 с"));
    p.pass(9);
    p.enter(&TForm1::btnShowEditorClick, "2222");
    QVERIFY(p.shown(p.form->pnlEditor));
}

void AccessTest::lockout_survivesARestart()
{
    Panel p;
    for (int i = 0; i < 5; ++i)
        p.enter(&TForm1::btnShowAdminClick, "0000");
    QCOMPARE(p.caption(), QStringLiteral("Блокировка: 60 с"));
    QCOMPARE(p.f.db.scalar("SELECT lock_s FROM access_lockout WHERE id=1").toInt(), 60);
    // Just the wall clock moves here, with no tick and no change of the steady clock. The 50 s
    // shown after the restart must come from the stored lock and wall time: 60 - 10.
    p.now = p.now.addSecs(10);
    p.restart();
    // The right code, so the refusal can only be due to the lock carried over.
    p.enter(&TForm1::btnShowAdminClick, "2222");
    QCOMPARE(p.caption(), QStringLiteral("Блокировка: 50 с"));
    QVERIFY(!p.shown(p.form->pnlAdmin));
    p.pass(50);
    p.enter(&TForm1::btnShowAdminClick, "2222");
    QVERIFY(p.shown(p.form->pnlAdmin));
}

void AccessTest::emptyCode_neverOpens_andIsNotCountedAsAGuess()
{
    Panel p("NULL, ''"); // codes left empty in the object row
    // Six rounds make twelve refusals, well past the five wrong codes that lock in the tests
    // above. That remainingS() is still 0 shows that none of them was counted.
    for (int i = 0; i < 6; ++i) {
        p.enter(&TForm1::btnShowRefClick, "");
        QCOMPARE(p.caption(), QStringLiteral("Ошибка!"));
        p.enter(&TForm1::btnShowEditorClick, "");
        QCOMPARE(p.caption(), QStringLiteral("Ошибка!"));
    }
    QVERIFY(!p.shown(p.form->pnlEditor));
    QCOMPARE(p.form->access->level(), audit::Level::None);
    QCOMPARE(p.form->access->remainingS(), 0);
    QStringList empty;
    // The expected records alternate between the two levels in the order of entry, and comparing
    // the whole list also rules out a lock or an acceptance in between.
    for (int i = 0; i < 6; ++i)
        empty << "отказ (запрошен уровень «оператор»): пустой код" << "отказ (запрошен уровень «администратор»): пустой код";
    QCOMPARE(p.results("Ввод кода"), empty);
}

void AccessTest::idleScreens_closeAfterTheBound_aTouchKeepsThemOpen()
{
    Panel p;
    p.enter(&TForm1::btnShowAdminClick, "2222");
    QVERIFY(p.shown(p.form->pnlAdmin));
    p.pass(200);
    QTest::mouseClick(p.form->pnlAdmin, Qt::LeftButton); // a touch restarts the count
    // 499 s have now passed since the code but 299 since the touch, so the screen may still be
    // open; the next second reaches the bound of 300.
    p.pass(299);
    QVERIFY(p.shown(p.form->pnlAdmin));
    p.pass(1);
    QVERIFY(!p.shown(p.form->pnlAdmin));
    QCOMPARE(p.form->access->level(), audit::Level::None);
    QCOMPARE(p.results("Выход по бездействию"), QStringList{"после 300 с без касания"});

    // a keypad left open goes too
    p.form->btnShowEditorClick();
    p.pass(300);
    QVERIFY(!p.shown(p.form->pnlPass));
}

void AccessTest::barShowsTheOpenLevel()
{
    Panel p;
    QLabel* level = p.form->access->levelLabel();
    QVERIFY(level && !level->isVisible());
    QCOMPARE(level->parentWidget(), p.form->Panel1);
    p.enter(&TForm1::btnShowRefClick, "1111");
    QTRY_VERIFY(level->isVisible());
    QCOMPARE(level->text(), QStringLiteral("Оператор"));
    // Positions settle once the event loop has run the layout, so the comparison is retried
    // instead of made once.
    QTRY_VERIFY(level->geometry().left() > p.form->btnShowAdmin->geometry().right()); // beside the screen buttons, never over them
    // Entered while the operator's level is still open: the label has to change in place, without
    // a return to the general screen between.
    p.enter(&TForm1::btnShowEditorClick, "2222");
    QCOMPARE(level->text(), QStringLiteral("Администратор"));
    p.form->btnShowGeneralClick();
    QVERIFY(!level->isVisible());
}

void AccessTest::databaseLate_onACommissionedPanel_adminNeedsItsCode()
{
    LatePanel p(true);
    for (const QString code : {"2222", ""}) { // no code can be checked while the database is away
        p.admin(code);
        QCOMPARE(p.form().Label9->text(), QStringLiteral("Ошибка!"));
        QVERIFY(!p.adminShown());
        QCOMPARE(p.form().access->level(), audit::Level::None);
    }
    // The arrival of the database completes the start-up but must not open anything by itself; the
    // earlier entry of the right code is not remembered.
    p.databaseArrives();
    QVERIFY(!p.adminShown());
    QCOMPARE(p.form().access->level(), audit::Level::None);
    p.admin("2222");
    QVERIFY(p.adminShown());
    QVERIFY(p.form().rxdbgObject->isEnabled());
    // The two refusals were made while no database could take them. They still come first, so
    // waiting records are written later in their original order.
    QCOMPARE(p.trail(), (QStringList{"нет|Ввод кода|Админ|отказ (запрошен уровень «администратор»): неверный код",
                                     "нет|Ввод кода|Админ|отказ (запрошен уровень «администратор»): пустой код",
                                     "администратор|Ввод кода|Админ|принят"}));
}

void AccessTest::newPanel_adminWithoutCode_onlyWhatNeedsNoDatabase_untilStartUpCompletes()
{
    LatePanel p(false);
    TForm1& form = p.form();
    form.pnlAdmin->setCurrentWidget(form.tsInternet); // where the last session left it
    form.btnShowAdminClick();
    QVERIFY(!form.pnlPass->isVisibleTo(&form));
    QVERIFY(p.adminShown());
    QCOMPARE(form.access->limited(), AccessGuard::Limited::Commissioning);
    // A limited session is told by limited() and not by the level. The level stays none, and the
    // records made before the code is entered carry «нет».
    QCOMPARE(form.access->level(), audit::Level::None);
    QCOMPARE(form.access->levelLabel()->text(), QStringLiteral("Пусконаладка"));
    checkLimited(form);

    // the technician mends the database and connects: the session ends with the start-up
    QVERIFY(QFile::link(TestDatabase::socket(), p.link));
    // Unlike databaseArrives(), nothing is polled: the click itself has to finish the start-up, as
    // the flag is read straight after it.
    form.btnGetAllTables->click();
    QVERIFY(form.StartupComplete);
    QVERIFY(commissioning::done(p.f.settings.programDir));
    QVERIFY(!p.adminShown());
    QCOMPARE(form.access->limited(), AccessGuard::Limited::No);
    QVERIFY(!form.access->levelLabel()->isVisible());

    // from now on the administrator's code, and with it everything again
    form.btnShowAdminClick();
    QVERIFY(form.pnlPass->isVisibleTo(&form));
    QVERIFY(!p.adminShown());
    p.admin("2222");
    QVERIFY(p.adminShown());
    // The same form served the limited session, so this catches a tab or button that was disabled
    // for it and not given back.
    for (int i = 0; i < form.pnlAdmin->count(); ++i)
        QVERIFY(form.pnlAdmin->isTabEnabled(i));
    for (QWidget* w : std::initializer_list<QWidget*>{form.rxdbgObject, form.btnFormuls, form.btnGetVSE})
        QVERIFY(w->isEnabled());
    // The end of the limited session is recorded before the connection that caused it, and the
    // comparison depends on that order.
    QCOMPARE(p.trail(), (QStringList{"нет|Вход без кода|Админ|пусконаладка (запуск ещё ни разу не завершён): только то, что работает без БД",
                                     "нет|Конец доступа без БД|пусконаладка|запуск завершён; дальше нужен код администратора",
                                     "нет|Подключение||выполнено",
                                     "администратор|Ввод кода|Админ|принят"}));
}

void AccessTest::recoveryCode_opensWhatNeedsNoDatabase_onlyUntilStartUpCompletes()
{
    // The hash goes into the settings before the first start, so it is there without the database.
    // The panel is commissioned, so the session can only come from the code and not from a first
    // set-up.
    LatePanel p(true, pwhash::hash("654321"));
    TForm1& form = p.form();
    // A wrong code is refused here as on any panel, and its record does not tell that a recovery
    // code was being compared.
    p.admin("123456");
    QCOMPARE(form.Label9->text(), QStringLiteral("Ошибка!"));
    QVERIFY(!p.adminShown());
    p.admin("654321");
    QVERIFY(p.adminShown());
    QCOMPARE(form.access->limited(), AccessGuard::Limited::RecoveryCode);
    QCOMPARE(form.access->levelLabel()->text(), QStringLiteral("Без БД"));
    checkLimited(form);

    p.databaseArrives();
    QVERIFY(!p.adminShown());
    QCOMPARE(form.access->limited(), AccessGuard::Limited::No);
    p.admin("654321"); // the database's code only, once it is there
    QCOMPARE(form.Label9->text(), QStringLiteral("Ошибка!"));
    p.admin("2222");
    QVERIFY(p.adminShown());
    QVERIFY(form.rxdbgObject->isEnabled());
    // The accepted recovery code is recorded at «нет» too: it opens the screen without granting
    // the administrator's level, which appears first in the last record.
    QCOMPARE(p.trail(), (QStringList{"нет|Ввод кода|Админ|отказ (запрошен уровень «администратор»): неверный код",
                                     "нет|Ввод кода|Админ|принят код восстановления: только то, что работает без БД, до завершения запуска",
                                     "нет|Конец доступа без БД|код восстановления|запуск завершён; дальше нужен код администратора",
                                     "нет|Ввод кода|Админ|отказ (запрошен уровень «администратор»): неверный код",
                                     "администратор|Ввод кода|Админ|принят"}));
}

// The include after it is needed because a class with Q_OBJECT is declared in this .cpp, so its
// meta-object code has to be compiled here.
QTEST_MAIN(AccessTest)
#include "tst_access.moc"
