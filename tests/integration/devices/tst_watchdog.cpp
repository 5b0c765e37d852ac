#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include "devices/serial_port.h"
#include "fieldsim/watchdog.h"
#include "form_fixture.h"
#include "meter_line.h"

namespace {

struct Rig {
    FormFixture f;
    fieldsim::Watchdog wdt;
    MeterLine line{wdt};
    TForm1* form = nullptr;

    Rig()
    {
        f.db.exec(QStringLiteral("INSERT INTO modem (name, device, baudrate) VALUES ('wdt', '%1', 5)").arg(line.path()));
        form = &f.start();
        form->tWDT->setInterval(3600000);
    }

    QStringList commands() { return line.locked([&] { return wdt.commands; }); }
    // Wait until the module has received count commands.
    bool received(int count)
    {
        return QTest::qWaitFor([&] { return commands().size() >= count; }, 2000);
    }
    QStringList memoLines() { return form->Memo1->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
};

} // namespace

class WatchdogTest : public QObject {
    Q_OBJECT
private slots:
    void opening_sendsStartCommand_andSwitchesFeedOn();
    void tick_feeds();
    void answerInTwoReceiveEvents_fillsTwoLines();
    void startButtonTwice_sendsStartTwice();
    void closedPort_feedSwitchesOff_reopeningStartsAgain();
    void startOnClosedPort_logsPortError();
};

void WatchdogTest::opening_sendsStartCommand_andSwitchesFeedOn()
{
    Rig r;
    QVERIFY(r.received(1));
    QCOMPARE(r.commands(), QStringList{"~013102FF"});
    QVERIFY(r.form->CheckBox7->isChecked());
    QVERIFY(r.form->tWDT->isActive());
    // the module's answer is shown as it came
    QVERIFY(QTest::qWaitFor([&] { return r.form->Memo1->toPlainText().contains(QLatin1String("!01")); }, 2000));
}

void WatchdogTest::tick_feeds()
{
    Rig r;
    r.form->tWDTTimer();
    r.form->tWDTTimer();
    QVERIFY(r.received(3));
    QCOMPARE(r.commands(), (QStringList{"~013102FF", "~**", "~**"}));
}

void WatchdogTest::answerInTwoReceiveEvents_fillsTwoLines()
{
    Rig r;
    QVERIFY(QTest::qWaitFor([&] { return !r.memoLines().isEmpty(); }, 2000));
    r.form->Memo1->clear();
    r.line.locked([&] {
        r.wdt.startAnswer = "!01OK\r";
        r.wdt.splitAfterMs = 400;
    });
    r.form->btnStartWDTClick();
    QVERIFY(QTest::qWaitFor([&] { return r.memoLines().size() >= 2; }, 3000));
    QTest::qWait(200);
    const QStringList lines = r.memoLines();
    QCOMPARE(lines.size(), 2);
    QCOMPARE(lines[0], QStringLiteral("!01"));
    QVERIFY(lines[1].startsWith(QLatin1String("OK")));
}

void WatchdogTest::startButtonTwice_sendsStartTwice()
{
    Rig r;
    QTest::mouseClick(r.form->btnStartWDT, Qt::LeftButton);
    QTest::mouseClick(r.form->btnStartWDT, Qt::LeftButton);
    QVERIFY(r.received(3));
    QCOMPARE(r.commands(), (QStringList{"~013102FF", "~013102FF", "~013102FF"}));
}

void WatchdogTest::closedPort_feedSwitchesOff_reopeningStartsAgain()
{
    Rig r;
    QVERIFY(r.received(1));
    r.form->SSWDT->setActive(false);
    r.form->tWDTTimer();
    QVERIFY(!r.form->CheckBox7->isChecked());
    QVERIFY(!r.form->tWDT->isActive());

    r.form->btnActiveWDTClick();
    QVERIFY(r.received(2));
    QCOMPARE(r.commands(), (QStringList{"~013102FF", "~013102FF"}));
    QVERIFY(r.form->CheckBox7->isChecked());
    QVERIFY(r.form->tWDT->isActive());
}

void WatchdogTest::startOnClosedPort_logsPortError()
{
    Rig r;
    r.form->SSWDT->setActive(false);
    r.form->btnStartWDTClick();
    QVERIFY(logHas(*r.form, QStringLiteral("[ERR]: Ошибка порта WDT")));
}

QTEST_MAIN(WatchdogTest)
#include "tst_watchdog.moc"
