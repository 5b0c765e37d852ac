/*
 * Drives the form's heat meter poll against a simulated meter and checks which rows of the
 * database were written, which requests went over the line and whether the poll timer keeps
 * running. Each test builds a Rig, prepares the meter through line.call and then calls the tick or
 * button handler directly. The handler returns when its work is over, so results can be read right
 * after it. The last two tests start a second job from a single-shot timer that fires while the
 * first is still waiting for replies.
 */
#include <QCheckBox>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "devices/bkt7_codec.h"
#include "devices/serial_port.h"
#include "fieldsim/heat_meter.h"
#include "form_fixture.h"
#include "threaded_host.h"

using fieldsim::HeatMeter;
using Fault = HeatMeter::Fault;
using Target = HeatMeter::Target;

namespace {

// Three groups that succeed or fail as a whole: 7691 and 7692 are current values, 7693 to 7696
// totals, 7697 the clock.
const QList<int> kRows = {7691, 7692, 7693, 7694, 7695, 7696, 7697};
// Has to equal the time stamp the Rig inserts, or stored() would report untouched rows as written.
const QDateTime kOld(QDate(2020, 1, 1), QTime(0, 0));

// A panel whose heat meter port is the simulated meter's line; the rows start at 5 from 2020.
struct Rig {
    // Members are destroyed in reverse order, so the line goes down before the form fixture. meter
    // refers into line and must stay declared after it.
    FormFixture f;
    ThreadedHost line{std::make_unique<HeatMeter>()};
    HeatMeter& meter = line.device<HeatMeter>(); // touched only inside line.call
    TForm1* form = nullptr;

    // The object and modem rows have to be in place before f.start(), because startup opens the
    // port from them. With open false the port is closed only afterwards, so the form has still
    // started normally.
    explicit Rig(const QString& startDate = QStringLiteral("2024-12-31 00:00:00"), bool open = true)
    {
        f.db.exec(QStringLiteral("INSERT INTO object (name, id, bkt7_enable, bkt7_dt_start) VALUES ('CTP', 1, 1, '%1')")
                      .arg(startDate));
        f.db.exec(QStringLiteral("INSERT INTO modem (name, device, baudrate) VALUES ('bkt', '%1', 5)").arg(line.path()));
        for (int id : kRows)
            f.db.exec(QStringLiteral("INSERT INTO main (id, name, value, datetime) VALUES (%1, 'bkt', 5, '2020-01-01 00:00:00')")
                          .arg(id));
        form = &f.start();
        // ticks come from the tests, not from the clock
        form->bkt7_current->setInterval(3600000);
        if (!open)
            form->SSBKT->setActive(false);
        // the first tick would run the archive check; tests that want it clear this
        form->Bkt7LastArchiveCheck = QDateTime::currentDateTime();
    }

    // Looks at the time stamp, not the value: a poll that wrote 5 again would still count as
    // stored.
    bool stored(int id) { return f.db.scalar(QStringLiteral("SELECT datetime FROM main WHERE id=%1").arg(id)).toDateTime() != kOld; }
    double value(int id) { return f.db.scalar(QStringLiteral("SELECT value FROM main WHERE id=%1").arg(id)).toDouble(); }
    // The lambda returns by value, so the test gets a copy while the meter can go on recording.
    QStringList requests() { return line.call([&] { return meter.requests; }); }
    QList<QDate> dayRequests() { return line.call([&] { return meter.dayRequests; }); }
    int archiveRows() { return f.db.scalar(QStringLiteral("SELECT COUNT(*) FROM bkt7_sutki")).toInt(); }
};

// One read takes five requests in this order; only the type and the item list differ between
// reads.
QStringList sequence(const char* type, const char* items)
{
    return {bkt7::kOpening, type, bkt7::kPrepare, items, bkt7::kData};
}

} // namespace

class HeatMeterPollTest : public QObject {
    Q_OBJECT
private slots:
    void poll_goodMeter_storesSevenRows();
    void poll_faults_data();
    void poll_faults();
    void poll_failingStep_sendsNoLaterRequest();
    void poll_closedPort_switchesItselfOff();
    void poll_staleBytesOnTheLine_areDroppedBeforeTheRequests();
    void poll_heatMeterNotEnabled_keepsTimerRunning();
    void poll_firstTick_runsArchiveCheckOnce();
    void buttonDuringPoll_archiveCheckWaitsForThePoll();
    void tickDuringArchiveCheck_isSkipped();
};

// Totals 0x03 and 0x04 are stored as hundredths, -250 becoming -2.5, while 0x11 and 0x12 are
// stored undivided. The third current value and total 0x05 reach none of the seven rows. The clock
// row is a day number counted from 1899-12-30: 45657 is 2024-12-31, and 659/1440 of a day is
// 10:59.
void HeatMeterPollTest::poll_goodMeter_storesSevenRows()
{
    Rig r;
    QVERIFY(r.form->SSBKT->Active());
    QVERIFY(r.form->CheckBox5->isChecked());
    r.line.call([&] {
        r.meter.current = {61.5f, -0.125f, 3.0f};
        r.meter.totals = {{0x03, 123456789}, {0x04, -250}, {0x05, 1}, {0x11, 4321}, {0x12, -17}};
    });
    r.form->bkt7_currentTimer();

    QCOMPARE(r.value(7691), 61.5);
    QCOMPARE(r.value(7692), -0.125);
    // 123456789 / 100 is 1234567.89, but floats of that size lie 0.125 apart, so it rounds to
    // 1234567.875. QCOMPARE on doubles allows about one part in 10^12, far less than this
    // difference.
    QCOMPARE(r.value(7693), double(1234567.875f)); // divided in single precision
    QCOMPARE(r.value(7694), -2.5);
    QCOMPARE(r.value(7695), 4321.0);
    QCOMPARE(r.value(7696), -17.0);
    // the meter's 2024-12-31 10:20 is taken as 10:59:00
    QCOMPARE(r.value(7697), 45657.0 + (10 * 60 + 59) / 1440.0);
    for (int id : kRows)
        QVERIFY2(qAbs(r.f.db.scalar(QStringLiteral("SELECT datetime FROM main WHERE id=%1").arg(id)).toDateTime().secsTo(
                          QDateTime::currentDateTime())) < 60,
                 qPrintable(QString::number(id)));
    QCOMPARE(r.requests(), sequence(bkt7::kTypeCurrent, bkt7::kItemsCurrent) + sequence(bkt7::kTypeTotals, bkt7::kItemsTotals)
                               + QStringList{bkt7::kClock});
    QVERIFY(r.form->bkt7_current->isActive());
    QVERIFY(!r.form->bkt7Busy);
}

// A failure costs only the rows of the read it hits: damaged current values lose two rows, damaged
// totals all four, a bad clock just its own. Noise before the address byte costs none.
void HeatMeterPollTest::poll_faults_data()
{
    QTest::addColumn<int>("fault");
    QTest::addColumn<int>("target");
    QTest::addColumn<QList<int>>("keep"); // rows that keep their old value and time
    const QList<int> current{7691, 7692};
    const QList<int> totals{7693, 7694, 7695, 7696};
    QTest::newRow("noise before every address byte") << int(Fault::Noise) << int(Target::All) << QList<int>{};
    QTest::newRow("exception reply to the current values") << int(Fault::Exception) << int(Target::CurrentData) << current;
    QTest::newRow("bad crc on the totals") << int(Fault::BadCrc) << int(Target::TotalsData) << totals;
    QTest::newRow("pause inside the current values") << int(Fault::Gap) << int(Target::CurrentData) << current;
    QTest::newRow("clock starts too late") << int(Fault::LateStart) << int(Target::Clock) << QList<int>{7697};
    QTest::newRow("totals too short for five items") << int(Fault::ShortReply) << int(Target::TotalsData) << totals;
    QTest::newRow("clock too short") << int(Fault::ShortReply) << int(Target::Clock) << QList<int>{7697};
    QTest::newRow("silent meter") << int(Fault::Silence) << int(Target::All) << kRows;
}

void HeatMeterPollTest::poll_faults()
{
    QFETCH(int, fault);
    QFETCH(int, target);
    QFETCH(QList<int>, keep);
    Rig r;
    r.line.call([&] {
        r.meter.setFault(Fault(fault), Target(target));
        // well past the 200 byte waits even when a busy machine stretches each of them
        r.meter.lateMs = 5000;
    });
    r.form->bkt7_currentTimer();
    for (int id : kRows) {
        const bool kept = keep.contains(id);
        // Works in both directions: a row on the keep list must be untouched, and a row off it
        // must be fresh in spite of the fault.
        QVERIFY2(r.stored(id) != kept, qPrintable(QStringLiteral("row %1").arg(id)));
        if (kept)
            QCOMPARE(r.value(id), 5.0);
    }
    for (const QString& l : r.form->logLines())
        QVERIFY2(!l.contains(QLatin1String("BKT")), qPrintable(l)); // failures are silent
}

// Of the 11 requests of a full poll three remain, since both reads skip their type, prepare, items
// and data steps.
void HeatMeterPollTest::poll_failingStep_sendsNoLaterRequest()
{
    Rig r;
    r.line.call([&] { r.meter.setFault(Fault::Exception, Target::All); });
    r.form->bkt7_currentTimer();
    // each procedure ends at its opening request; the clock request is a procedure of its own
    QCOMPARE(r.requests(), (QStringList{bkt7::kOpening, bkt7::kOpening, bkt7::kClock}));
    for (int id : kRows)
        QVERIFY(!r.stored(id));
}

void HeatMeterPollTest::poll_staleBytesOnTheLine_areDroppedBeforeTheRequests()
{
    Rig r;
    // Noise that came while no poll was reading: more than the attempts of several receptions.
    r.line.call([&] { r.meter.send(QByteArray(3000, '\x55'), 0); });
    // The noise must already be in the port's buffer when the poll starts, otherwise it would
    // arrive among the replies and test something else.
    QTRY_VERIFY(r.form->SSBKT->WaitingData() >= 3000);
    r.form->bkt7_currentTimer();
    for (int id : kRows)
        QVERIFY2(r.stored(id), qPrintable(QString::number(id)));
}

// A tick that finds the port closed clears the check box and stops the timer. The timer is seen
// active first, so the final check cannot pass on one that never ran.
void HeatMeterPollTest::poll_closedPort_switchesItselfOff()
{
    Rig r(QStringLiteral("2024-12-31 00:00:00"), false);
    r.form->CheckBox5->setChecked(true);
    QVERIFY(r.form->bkt7_current->isActive());
    r.form->bkt7_currentTimer();
    QVERIFY(!r.form->CheckBox5->isChecked());
    QVERIFY(!r.form->bkt7_current->isActive());
    QVERIFY(r.requests().isEmpty());
}

// Unlike a closed port, a disabled heat meter does not stop the timer; the tick just does nothing.
void HeatMeterPollTest::poll_heatMeterNotEnabled_keepsTimerRunning()
{
    Rig r;
    r.form->Bkt7Enabled = false;
    r.form->bkt7_currentTimer();
    QVERIFY(r.requests().isEmpty());
    QVERIFY(r.form->bkt7_current->isActive());
    for (int id : kRows)
        QVERIFY(!r.stored(id));
}

// An invalid last check time makes the archive check due, so one tick both checks and polls. The
// start date and the meter's clock are both 2024-12-31, hence exactly one day is requested.
void HeatMeterPollTest::poll_firstTick_runsArchiveCheckOnce()
{
    Rig r;
    r.line.call([&] { r.meter.archive[QDate(2024, 12, 31)] = {1050, 2000, 7, 8}; });
    r.form->Bkt7LastArchiveCheck = QDateTime();
    r.form->bkt7_currentTimer();
    QVERIFY(r.form->Bkt7LastArchiveCheck.isValid());
    QCOMPARE(r.dayRequests(), QList<QDate>{QDate(2024, 12, 31)});
    QCOMPARE(r.archiveRows(), 1);
    QVERIFY(r.stored(7691));

    // within the hour the next tick only polls
    const int asked = int(r.requests().size());
    r.form->bkt7_currentTimer();
    // 5 + 5 + 1 requests are the two reads and the clock, so nothing of an archive check is among
    // them.
    QCOMPARE(r.requests().size(), asked + 11);
    QCOMPARE(r.dayRequests().size(), 1);
}

// The shot fires inside bkt7_currentTimer, which lets events run while it waits. The archive check
// is put off until the poll ends but still runs before the call returns, so 11 poll requests are
// followed by 5 + 2 + 6 = 13 archive requests.
void HeatMeterPollTest::buttonDuringPoll_archiveCheckWaitsForThePoll()
{
    Rig r;
    r.line.call([&] { r.meter.archive[QDate(2024, 12, 31)] = {1050, 2000, 7, 8}; });
    bool pressedWhileBusy = false;
    // pressed while the poll waits for its first replies
    QTimer::singleShot(300, r.form, [&] {
        pressedWhileBusy = r.form->bkt7Busy;
        r.form->btnBktSutkiValid->click();
    });
    r.form->bkt7_currentTimer();
    // Without this the order below would prove nothing, as the click might have come after the
    // poll.
    QVERIFY(pressedWhileBusy);
    QVERIFY(!r.form->bkt7ArchiveDeferred);

    // the poll's three sequences come whole, then the archive check's
    const QStringList poll = sequence(bkt7::kTypeCurrent, bkt7::kItemsCurrent)
        + sequence(bkt7::kTypeTotals, bkt7::kItemsTotals) + QStringList{bkt7::kClock};
    QStringList day = sequence(bkt7::kTypeDaily, bkt7::kItemsDaily);
    // The date request goes between the item list and the data request, making six.
    day.insert(4, bkt7::archiveDateBody(QDate(2024, 12, 31)));
    const QStringList archive = sequence(bkt7::kTypeTotals, bkt7::kItemsTotals) + QStringList{bkt7::kClock, bkt7::kClock} + day;
    QCOMPARE(r.requests(), poll + archive);
    QCOMPARE(r.archiveRows(), 1);
    for (int id : kRows)
        QVERIFY(r.stored(id));
}

// The reverse case: a tick during the archive check is dropped, not put off. The test looks for
// kTypeCurrent because the archive check reads totals and clock itself, so those requests would
// not give a poll away.
void HeatMeterPollTest::tickDuringArchiveCheck_isSkipped()
{
    Rig r;
    r.line.call([&] { r.meter.archive[QDate(2024, 12, 31)] = {1050, 2000, 7, 8}; });
    bool tickedWhileBusy = false;
    QTimer::singleShot(300, r.form, [&] {
        tickedWhileBusy = r.form->bkt7Busy;
        r.form->bkt7_currentTimer();
    });
    r.form->btnBktSutkiValidClick();
    QVERIFY(tickedWhileBusy);
    QVERIFY(!r.requests().contains(QString::fromLatin1(bkt7::kTypeCurrent)));
    QCOMPARE(r.archiveRows(), 1);
    for (int id : kRows)
        QVERIFY(!r.stored(id));
    QVERIFY(r.form->bkt7_current->isActive()); // the skipped tick leaves the timer running
}

QTEST_MAIN(HeatMeterPollTest)
#include "tst_heat_meter_poll.moc"
