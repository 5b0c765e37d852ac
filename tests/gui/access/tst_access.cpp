#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QtTest>

#include "access/access_guard.h"
#include "audit/audit_log.h"
#include "form_fixture.h"

namespace {
// A shown panel whose clock the test moves.
struct Panel {
    FormFixture f;
    QDateTime now{QDate(2025, 3, 10), QTime(10, 0)};
    TForm1* form = nullptr;

    explicit Panel(const char* codes = "'1111', '2222'")
    {
        f.db.exec(QStringLiteral("INSERT INTO object (name, id, password, adminpass) VALUES ('CTP5', 5, %1)").arg(QLatin1String(codes)));
        open();
    }
    void open()
    {
        form = &f.make();
        form->panelClock = [this] { return now; };
        form->FormCreate();
        form->show();
        QVERIFY(QTest::qWaitForWindowExposed(form));
    }
    void restart()
    {
        f.form.reset();
        open();
    }
    void pass(int seconds)
    {
        now = now.addSecs(seconds);
        form->access->tick();
    }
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
} // namespace

class AccessTest : public QObject {
    Q_OBJECT
private slots:
    void fiveWrongCodes_lockEvenTheRightOne_thenTheLockDoubles();
    void lockout_survivesARestart();
    void emptyCode_neverOpens_andIsNotCountedAsAGuess();
    void idleScreens_closeAfterTheBound_aTouchKeepsThemOpen();
    void barShowsTheOpenLevel();
};

void AccessTest::fiveWrongCodes_lockEvenTheRightOne_thenTheLockDoubles()
{
    Panel p;
    for (int i = 0; i < 4; ++i) {
        p.enter(&TForm1::btnShowRefClick, "9999");
        QCOMPARE(p.caption(), QStringLiteral("Ошибка!"));
        p.pass(5);
    }
    p.enter(&TForm1::btnShowRefClick, "9999");
    QCOMPARE(p.caption(), QStringLiteral("Блокировка: 60 с"));
    p.enter(&TForm1::btnShowRefClick, "1111"); // the right code, but the keypad is locked
    QCOMPARE(p.caption(), QStringLiteral("Блокировка: 60 с"));
    QVERIFY(p.shown(p.form->pnlPass));
    QCOMPARE(p.form->access->level(), audit::Level::None);
    QVERIFY(p.form->edtPass->text().isEmpty());

    p.pass(30);
    QCOMPARE(p.caption(), QStringLiteral("Блокировка: 30 с"));
    p.pass(30);
    QCOMPARE(p.caption(), QStringLiteral("Введите код!"));
    p.enter(&TForm1::btnShowRefClick, "9999"); // one more wrong code: twice as long
    QCOMPARE(p.caption(), QStringLiteral("Блокировка: 120 с"));
    p.pass(120);
    p.enter(&TForm1::btnShowRefClick, "1111");
    QVERIFY(!p.shown(p.form->pnlPass));
    QCOMPARE(p.form->access->level(), audit::Level::Operator);

    const QStringList r = p.results("Ввод кода");
    QCOMPARE(r.count("неверный код"), 4);
    QCOMPARE(r.count("неверный код; блокировка 60 с"), 1);
    QCOMPARE(r.count("отклонён: блокировка, осталось 60 с"), 1);
    QCOMPARE(r.count("неверный код; блокировка 120 с"), 1);
    QCOMPARE(r.last(), QStringLiteral("принят"));
}

void AccessTest::lockout_survivesARestart()
{
    Panel p;
    for (int i = 0; i < 5; ++i)
        p.enter(&TForm1::btnShowAdminClick, "0000");
    QCOMPARE(p.caption(), QStringLiteral("Блокировка: 60 с"));
    QCOMPARE(p.f.db.scalar("SELECT lock_s FROM access_lockout WHERE id=1").toInt(), 60);
    p.now = p.now.addSecs(10);
    p.restart();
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
    for (int i = 0; i < 6; ++i) {
        p.enter(&TForm1::btnShowRefClick, "");
        QCOMPARE(p.caption(), QStringLiteral("Ошибка!"));
        p.enter(&TForm1::btnShowEditorClick, "");
        QCOMPARE(p.caption(), QStringLiteral("Ошибка!"));
    }
    QVERIFY(!p.shown(p.form->pnlEditor));
    QCOMPARE(p.form->access->level(), audit::Level::None);
    QCOMPARE(p.form->access->remainingS(), 0);
    QCOMPARE(p.results("Ввод кода"), QStringList(QList<QString>(12, "пустой код")));
}

void AccessTest::idleScreens_closeAfterTheBound_aTouchKeepsThemOpen()
{
    Panel p;
    p.enter(&TForm1::btnShowAdminClick, "2222");
    QVERIFY(p.shown(p.form->pnlAdmin));
    p.pass(200);
    QTest::mouseClick(p.form->pnlAdmin, Qt::LeftButton); // a touch restarts the count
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
    QTRY_VERIFY(level->geometry().left() > p.form->btnShowAdmin->geometry().right()); // beside the screen buttons, never over them
    p.enter(&TForm1::btnShowEditorClick, "2222");
    QCOMPARE(level->text(), QStringLiteral("Администратор"));
    p.form->btnShowGeneralClick();
    QVERIFY(!level->isVisible());
}

QTEST_MAIN(AccessTest)
#include "tst_access.moc"
