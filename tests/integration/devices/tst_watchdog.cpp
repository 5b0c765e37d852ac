/*
 * Runs the main form against a simulated watchdog on a pseudo-terminal and checks the bytes on the
 * line, the feed switch with its timer, and the memo that shows the answers. Building a Rig starts
 * the form, which opens the port and sends the start command, so the expected traffic in every
 * test begins with kStart. The host's record is compared as a whole, so a surplus or misplaced
 * command fails as well as a lost one.
 */
#include <QCheckBox>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QtTest>

#include "devices/serial_port.h"
#include "fieldsim/line_device.h"
#include "fieldsim/watchdog.h"
#include "form_fixture.h"
#include "threaded_host.h"

using fieldsim::LineDevice;
using fieldsim::WatchdogDevice;

namespace {

// A panel whose watchdog port is the far end's line.
template <class Device>
struct Rig {
    FormFixture f;
    ThreadedHost line{std::make_unique<Device>()};
    Device& wdt = line.device<Device>(); // touched only inside line.call
    TForm1* form = nullptr;

    Rig()
    {
        // The row has to be in the table before the form starts, since it carries the path of the
        // line to open.
        f.db.exec(QStringLiteral("INSERT INTO modem (name, device, baudrate) VALUES ('wdt', '%1', 5)").arg(line.path()));
        form = &f.start();
        // An hour between ticks keeps the timer from feeding during a test; feeds come only from
        // direct calls of tWDTTimer().
        form->tWDT->setInterval(3600000);
    }

    QByteArray written() { return line.call([&] { return line.host().received(); }); }
    // Wait until the line carried exactly text, in this order.
    bool wrote(const QByteArray& text) { return QTest::qWaitFor([&] { return written() == text; }, 2000); }
    QStringList memoLines() { return form->Memo1->toPlainText().split(QLatin1Char('\n'), Qt::SkipEmptyParts); }
};

const QByteArray kStart("~013102FF\r");
const QByteArray kFeed("~**\r");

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
    Rig<WatchdogDevice> r;
    QVERIFY(r.wrote(kStart));
    QVERIFY(r.form->CheckBox7->isChecked());
    QVERIFY(r.form->tWDT->isActive());
    QVERIFY(QTest::qWaitFor([&] { return r.memoLines() == QStringList{"!013102FF WDT START"}; }, 2000));
}

void WatchdogTest::tick_feeds()
{
    Rig<WatchdogDevice> r;
    r.form->tWDTTimer();
    r.form->tWDTTimer();
    // Waiting for the bytes first makes sure that both feeds have reached the line before the
    // device is asked for its count.
    QVERIFY(r.wrote(kStart + kFeed + kFeed));
    QCOMPARE(r.line.call([&] { return r.wdt.feeds(); }), 2);
}

void WatchdogTest::answerInTwoReceiveEvents_fillsTwoLines()
{
    Rig<LineDevice> r;
    QVERIFY(r.wrote(kStart));
    // The second part only once the first was received: on a loaded machine both could otherwise wait
    // in the line together and come as one receive event.
    r.line.call([&] { r.wdt.say("!01"); });
    QVERIFY(QTest::qWaitFor([&] { return r.memoLines().size() >= 1; }, 10000));
    r.line.call([&] { r.wdt.say("OK\r"); });
    QVERIFY(QTest::qWaitFor([&] { return r.memoLines().size() >= 2; }, 10000));
    // Gives a stray third line time to show up.
    QTest::qWait(200);
    QCOMPARE(r.memoLines(), (QStringList{"!01", "OK"}));
    // memoLines() skips empty lines, so only the block count reveals a blank one, such as the
    // closing \r might leave.
    QCOMPARE(r.form->Memo1->document()->blockCount(), 2);
}

void WatchdogTest::startButtonTwice_sendsStartTwice()
{
    Rig<WatchdogDevice> r;
    QTest::mouseClick(r.form->btnStartWDT, Qt::LeftButton);
    QTest::mouseClick(r.form->btnStartWDT, Qt::LeftButton);
    // One start comes from opening the port, the other two from the clicks.
    QVERIFY(r.wrote(kStart + kStart + kStart));
    QVERIFY(r.form->btnStartWDT->window() == r.form);
    QVERIFY(r.form->tsAdmin->isAncestorOf(r.form->btnStartWDT));
}

void WatchdogTest::closedPort_feedSwitchesOff_reopeningStartsAgain()
{
    Rig<WatchdogDevice> r;
    QVERIFY(r.wrote(kStart));
    r.form->SSWDT->setActive(false);
    // The tick finds the port closed and must switch off both the check box and the timer. It must
    // send nothing either: the comparison after reopening has room for two start commands and no
    // feed.
    r.form->tWDTTimer();
    QVERIFY(!r.form->CheckBox7->isChecked());
    QVERIFY(!r.form->tWDT->isActive());

    r.form->btnActiveWDTClick();
    QVERIFY(r.wrote(kStart + kStart));
    QVERIFY(r.form->CheckBox7->isChecked());
    QVERIFY(r.form->tWDT->isActive());
}

void WatchdogTest::startOnClosedPort_logsPortError()
{
    Rig<WatchdogDevice> r;
    r.form->SSWDT->setActive(false);
    r.form->btnStartWDTClick();
    // The failure has to end up in the log; an exception leaving the click handler would fail the
    // test before this check.
    QVERIFY(logHas(*r.form, QStringLiteral("[ERR]: Ошибка порта WDT")));
}

QTEST_MAIN(WatchdogTest)
#include "tst_watchdog.moc"
