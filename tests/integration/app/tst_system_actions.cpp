/*
 * Checks what the panel does to the system around it: timers, the GPIO pin, the reboot command,
 * the window size and closing. Most tests use `make()`, which gives a form without the start-up
 * sequence, and call handlers or click buttons themselves; only the close test needs `start()`,
 * for its open connection. Pin files and the reboot marker live under the fixture's `gpioRoot()`,
 * so effects are checked by reading plain files back.
 */
#include <QCheckBox>
#include <QFile>
#include <QGuiApplication>
#include <QPushButton>
#include <QScreen>
#include <QTimer>
#include <QtTest>

#include "form_fixture.h"

class SystemActionsTest : public QObject {
    Q_OBJECT
private slots:
    void timersFollowTheirBoxes_data();
    void timersFollowTheirBoxes();
    void fixedTimers_intervalsAndStates();
    void pinClaimedAndReleased();
    void rebootRunsTheCommand();
    void maxButtons_sizeTheWindow();
    void closeButton_disconnects();
};

// A file that cannot be opened gives an empty string, the same as an empty file. The callers
// compare with non-empty text, so a missing file shows up as a failed comparison.
static QString readFile(const QString& path)
{
    QFile f(path);
    f.open(QIODevice::ReadOnly);
    return QString::fromUtf8(f.readAll());
}

void SystemActionsTest::timersFollowTheirBoxes_data()
{
    QTest::addColumn<QString>("box");
    QTest::addColumn<QString>("timer");
    QTest::addColumn<int>("interval");
    // Intervals are in milliseconds: 10000 is 10 s and 300000 is 5 min.
    QTest::newRow("alarm") << "CheckBox1" << "tAlarm" << 10000;
    QTest::newRow("upload") << "CheckBox2" << "tSayParams" << 300000;
    QTest::newRow("bkt7") << "CheckBox5" << "bkt7_current" << 10000;
    QTest::newRow("vse") << "CheckBox6" << "tVSE" << 15000;
    QTest::newRow("wdt") << "CheckBox7" << "tWDT" << 10000;
}

void SystemActionsTest::timersFollowTheirBoxes()
{
    QFETCH(QString, box);
    QFETCH(QString, timer);
    QFETCH(int, interval);
    FormFixture f;
    TForm1& form = f.make();
    const QHash<QString, QCheckBox*> boxes{{"CheckBox1", form.CheckBox1}, {"CheckBox2", form.CheckBox2},
                                           {"CheckBox5", form.CheckBox5}, {"CheckBox6", form.CheckBox6},
                                           {"CheckBox7", form.CheckBox7}};
    // The data rows are built before any form exists, so they carry names and the pointers are
    // looked up here. A name absent from either hash yields a null pointer, which the lines below
    // would dereference; a new row needs its entry in both.
    const QHash<QString, QTimer*> timers{{"tAlarm", form.tAlarm}, {"tSayParams", form.tSayParams},
                                         {"bkt7_current", form.bkt7_current}, {"tVSE", form.tVSE}, {"tWDT", form.tWDT}};
    QCheckBox* c = boxes.value(box);
    QTimer* t = timers.value(timer);
    QCOMPARE(t->interval(), interval);
    QVERIFY(!c->isChecked());
    QVERIFY(!t->isActive());
    c->click();
    QVERIFY(t->isActive());
    c->setChecked(false); // a change made by code acts the same
    QVERIFY(!t->isActive());
}

void SystemActionsTest::fixedTimers_intervalsAndStates()
{
    FormFixture f;
    TForm1& form = f.make();
    QCOMPARE(form.tUpdMnemo->interval(), 5000);
    QVERIFY(form.tUpdMnemo->isActive());
    // 72000000 ms is 72000 s, or 20 hours. Both timers here run from creation, with no box to
    // switch them on.
    QCOMPARE(form.tReboot->interval(), 72000000);
    QVERIFY(form.tReboot->isActive());
}

void SystemActionsTest::pinClaimedAndReleased()
{
    FormFixture f;
    TForm1& form = f.make();
    const QString root = f.db.gpioRoot();
    form.FormActivate();
    QCOMPARE(readFile(root + "/export"), QStringLiteral("17"));
    QCOMPARE(readFile(root + "/gpio17/direction"), QStringLiteral("out"));
    form.FormClose();
    QCOMPARE(readFile(root + "/unexport"), QStringLiteral("17"));

    // missing pin files are ignored, and never created
    f.settings.gpioRoot = root + "/absent";
    FormFixture g;
    // The root is changed before `make()`, so this second form works with the absent directory
    // from the beginning.
    g.settings.gpioRoot = root + "/absent";
    g.make().FormActivate();
    QVERIFY(!QFile::exists(root + "/absent/export"));
}

void SystemActionsTest::rebootRunsTheCommand()
{
    FormFixture f;
    const QString marker = f.db.gpioRoot() + "/rebooted";
    // The redirection needs a shell, and the quotes keep a path with spaces in one piece. The
    // marker is read right after the handler returns, so the command must have finished by then.
    f.settings.rebootCommand = "echo done > '" + marker + "'";
    TForm1& form = f.make();
    form.tRebootTimer();
    QCOMPARE(readFile(marker).trimmed(), QStringLiteral("done"));
}

void SystemActionsTest::maxButtons_sizeTheWindow()
{
    FormFixture f;
    TForm1& form = f.make();
    const QSize screen = QGuiApplication::primaryScreen()->size();
    form.btnMax_50->click();
    // On a screen 1080 pixels high this expects a height of 1030, with the window still at the top
    // left corner.
    QCOMPARE(form.geometry(), QRect(0, 0, screen.width(), screen.height() - 50));
    form.btnMax->click();
    QCOMPARE(form.geometry(), QRect(0, 0, screen.width(), screen.height()));
}

void SystemActionsTest::closeButton_disconnects()
{
    FormFixture f;
    TForm1& form = f.start();
    QVERIFY(form.ZConNiz->connected());
    form.show();
    form.btnCloseClick();
    QVERIFY(!form.ZConNiz->connected());
    QVERIFY(!form.isVisible());
    // Closing through the button has to release the pin as well, just as a direct `FormClose()`
    // does.
    QCOMPARE(readFile(f.db.gpioRoot() + "/unexport"), QStringLiteral("17"));
}

QTEST_MAIN(SystemActionsTest)
#include "tst_system_actions.moc"
