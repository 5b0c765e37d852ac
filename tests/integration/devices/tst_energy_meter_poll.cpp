/*
 * Runs the panel form's energy meter poll against a simulated meter that answers from its own
 * thread over a pseudo-terminal. Rig puts the line's path and nine rows with known old contents
 * into the database before it starts the form, so a stored row can be told from an untouched one.
 * A test then starts a poll through the timer handler or the button and compares the rows with the
 * meter's register groups and with the requests the meter saw. The meter belongs to the line's
 * thread, so its state is read and changed through line.call.
 */
#include <QCheckBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "devices/serial_port.h"
#include "fieldsim/energy_meter.h"
#include "form_fixture.h"
#include "threaded_host.h"

using fieldsim::EnergyMeter;

namespace {

const QDateTime kOld(QDate(2020, 1, 1), QTime(0, 0));

// Rows of one register group: first, second and third value.
QList<int> rowsOf(int group)
{
    // 7359 gives rows 8845, 8848 and 8851, and 7360 gives 8846, 8849 and 8852. Any other number
    // counts as the third group, so 7362 gives 8847, 8850 and 8853.
    const int i = group == 7359 ? 0 : group == 7360 ? 1 : 2;
    return {8845 + i, 8848 + i, 8851 + i};
}

struct Rig {
    FormFixture f;
    // Has to stay above meter, which is bound to the device inside it.
    ThreadedHost line{std::make_unique<EnergyMeter>()};
    EnergyMeter& meter = line.device<EnergyMeter>(); // touched only inside line.call
    TForm1* form = nullptr;

    Rig()
    {
        f.db.exec(QStringLiteral("INSERT INTO modem (name, device, baudrate) VALUES ('mkts', '%1', 5)").arg(line.path()));
        // The value 5 and the 2020 date are what checkGroup expects of a row the poll left alone.
        for (int id = 8845; id <= 8853; ++id)
            f.db.exec(QStringLiteral("INSERT INTO main (id, name, value, datetime) VALUES (%1, 'vse', 5, '2020-01-01 00:00:00')")
                          .arg(id));
        form = &f.start();
        // An hour between ticks keeps the form's own timer from adding polls, so the request lists
        // hold just what a test started.
        form->tVSE->setInterval(3600000);
    }

    // Goes by the date and not the value, so a stored reading that happens to be 5 still counts.
    bool stored(int id) { return f.db.scalar(QStringLiteral("SELECT datetime FROM main WHERE id=%1").arg(id)).toDateTime() != kOld; }
    double value(int id) { return f.db.scalar(QStringLiteral("SELECT value FROM main WHERE id=%1").arg(id)).toDouble(); }
    // A failed check returns from this helper alone: the test is marked failed but its next lines
    // still run. The parameter hides the method of the same name, hence this-> below.
    void checkGroup(int group, bool stored)
    {
        const QList<int> rows = rowsOf(group);
        const EnergyMeter::Values v = line.call([&] { return meter.groups.value(group); });
        for (int id : rows)
            QVERIFY2(this->stored(id) == stored, qPrintable(QStringLiteral("row %1").arg(id)));
        if (stored) {
            QCOMPARE(value(rows[0]), double(v.first));
            QCOMPARE(value(rows[1]), double(v.second));
            QCOMPARE(value(rows[2]), double(v.third));
        } else {
            for (int id : rows)
                QCOMPARE(value(id), 5.0);
        }
    }
};

} // namespace

class EnergyMeterPollTest : public QObject {
    Q_OBJECT
private slots:
    void poll_goodMeter_storesNineRows();
    void poll_groupFault_othersStillStored_data();
    void poll_groupFault_othersStillStored();
    void leftoverAnswer_isPurgedBeforeNextRequest();
    void tick_closedPort_switchesItselfOff();
    void button_runsThePoll();
    void poll_windowLiveDuringWaits_secondPollSkipped();
};

void EnergyMeterPollTest::poll_goodMeter_storesNineRows()
{
    Rig r;
    QVERIFY(r.form->SSVSE->Active());
    QVERIFY(r.form->CheckBox6->isChecked());
    r.form->tVSETimer();
    for (int g : {7359, 7360, 7362})
        r.checkGroup(g, true);
    QCOMPARE(r.line.call([&] { return r.meter.requests; }), (QList<int>{7359, 7360, 7362}));
    QVERIFY(r.form->CheckBox6->isChecked());
}

void EnergyMeterPollTest::poll_groupFault_othersStillStored_data()
{
    QTest::addColumn<int>("fault");
    QTest::newRow("silence") << int(EnergyMeter::Fault::Silence);
    QTest::newRow("noise before the reply") << int(EnergyMeter::Fault::Noise);
    QTest::newRow("short reply") << int(EnergyMeter::Fault::ShortReply);
    QTest::newRow("wrong header") << int(EnergyMeter::Fault::WrongHeader);
    QTest::newRow("reply for another group") << int(EnergyMeter::Fault::OtherGroup);
}

void EnergyMeterPollTest::poll_groupFault_othersStillStored()
{
    QFETCH(int, fault);
    Rig r;
    // The middle group is the one hit, so the checks around it show that the poll kept the group
    // before and went on to the one after.
    r.line.call([&] { r.meter.setFault(EnergyMeter::Fault(fault), 7360); });
    r.form->btnGetVSEClick();
    r.checkGroup(7359, true);
    r.checkGroup(7360, false);
    r.checkGroup(7362, true);
    QVERIFY(!logHas(*r.form, QStringLiteral("Ошибка получения данных с ВСЭ")));
}

void EnergyMeterPollTest::leftoverAnswer_isPurgedBeforeNextRequest()
{
    Rig r;
    // the last group answers after the panel stopped listening: its bytes wait on the line
    r.line.call([&] {
        r.meter.lateMs = 1200;
        r.meter.setFault(EnergyMeter::Fault::LateStart, 7362);
    });
    r.form->btnGetVSEClick();
    r.checkGroup(7362, false);
    // The answer starts 1200 ms after the request and the panel waits about a second, so some 200
    // ms are left when the poll returns.
    QTest::qWait(400);
    QVERIFY(r.form->SSVSE->WaitingData() > 0);

    // Back to the seed, or groups 7359 and 7360 would pass on what the first poll stored.
    r.f.db.exec(QStringLiteral("UPDATE main SET value=5, datetime='2020-01-01 00:00:00' WHERE id BETWEEN 8845 AND 8853"));
    r.line.call([&] { r.meter.setFault(EnergyMeter::Fault::None); });
    r.form->btnGetVSEClick();
    for (int g : {7359, 7360, 7362})
        r.checkGroup(g, true);
}

void EnergyMeterPollTest::tick_closedPort_switchesItselfOff()
{
    Rig r;
    r.form->SSVSE->setActive(false);
    // Closing the port leaves the timer running; it is the tick below that stops it and clears the
    // box.
    QVERIFY(r.form->tVSE->isActive());
    r.form->tVSETimer();
    QVERIFY(!r.form->CheckBox6->isChecked());
    QVERIFY(!r.form->tVSE->isActive());
    QVERIFY(r.line.call([&] { return r.meter.requests; }).isEmpty());
    r.checkGroup(7359, false);
}

void EnergyMeterPollTest::button_runsThePoll()
{
    Rig r;
    // A negative reading must keep its sign all the way to the database.
    r.line.call([&] { r.meter.groups[7359].second = -123456; });
    QTest::mouseClick(r.form->btnGetVSE, Qt::LeftButton);
    r.checkGroup(7359, true);
    QCOMPARE(r.value(8848), -123456.0);
}

void EnergyMeterPollTest::poll_windowLiveDuringWaits_secondPollSkipped()
{
    Rig r;
    int beats = 0;
    QTimer beat;
    beat.setInterval(10);
    QObject::connect(&beat, &QTimer::timeout, [&] { ++beats; });
    beat.start();
    // A tick and a tap while the first request waits for its answer.
    QTimer::singleShot(200, r.form, [&] { r.form->tVSETimer(); });
    QTimer::singleShot(300, r.form, [&] { r.form->btnGetVSE->click(); });
    QElapsedTimer t;
    t.start();
    // Returns when the whole poll is over. The beats and both single shots run inside this call,
    // from the events handled during its waits.
    r.form->tVSETimer();
    const qint64 took = t.elapsed();
    beat.stop();
    QVERIFY2(took >= 2950, qPrintable(QString::number(took))); // the full second per group, as ever
    // A window that slept through the waits would have seen a handful of beats, between the groups only.
    QVERIFY2(beats > 50, qPrintable(QString::number(beats)));
    // One poll's worth of requests: the tick and the tap in the middle added none.
    QCOMPARE(r.line.call([&] { return r.meter.requests; }), (QList<int>{7359, 7360, 7362}));
    for (int g : {7359, 7360, 7362})
        r.checkGroup(g, true);
    QVERIFY(!r.form->vseBusy);
}

QTEST_MAIN(EnergyMeterPollTest)
#include "tst_energy_meter_poll.moc"
