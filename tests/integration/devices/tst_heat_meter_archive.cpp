/*
 * Drives the panel form's reading of daily records from a simulated heat meter that runs on its
 * own thread. A test builds a Rig from a start date and a meter clock, fills the meter's archive,
 * runs btnBktSutkiValidClick and compares the days the meter was asked for with the rows in
 * bkt7_sutki. A run walks from the meter's current day back towards the start date and asks for
 * days that have no record yet. The meter's request list grows from run to run unless a test
 * clears it, so later expectations repeat the days of earlier runs.
 */
#include <QCheckBox>
#include <QPushButton>
#include <QtTest>

#include "devices/bkt7_codec.h"
#include "devices/serial_port.h"
#include "fieldsim/heat_meter.h"
#include "form_fixture.h"
#include "threaded_host.h"

using fieldsim::HeatMeter;

namespace {

// A panel with the heat meter in use from startDate, its port on the simulated meter's line.
struct Rig {
    FormFixture f;
    ThreadedHost line{std::make_unique<HeatMeter>()};
    HeatMeter& meter = line.device<HeatMeter>(); // touched only inside line.call
    TForm1* form = nullptr;

    Rig(const QString& startDate, const QDateTime& meterClock, bool open = true)
    {
        // The clock and both database rows are in place before the form starts below.
        line.call([&] { meter.clock = meterClock; });
        f.db.exec(QStringLiteral("INSERT INTO object (name, id, bkt7_enable, bkt7_dt_start) VALUES ('CTP', 1, 1, '%1')")
                      .arg(startDate));
        f.db.exec(QStringLiteral("INSERT INTO modem (name, device, baudrate) VALUES ('bkt', '%1', 5)").arg(line.path()));
        form = &f.start();
        // An hour between ticks keeps this timer from adding requests of its own to the lists the
        // tests compare.
        form->bkt7_current->setInterval(3600000);
        if (!open) {
            // The port and its box are switched off together, the state from which
            // closedPort_onlyOpensIt expects both to come back on.
            form->SSBKT->setActive(false);
            form->CheckBox5->setChecked(false);
        }
    }

    // Returns a copy made on the meter's thread, so the caller can compare it while the meter goes
    // on.
    QList<QDate> dayRequests() { return line.call([&] { return meter.dayRequests; }); }
    QStringList requests() { return line.call([&] { return meter.requests; }); }
    QList<QVariantList> records()
    {
        // Oldest first, the reverse of the order in which a run asks for days.
        return f.db.rows(QStringLiteral("SELECT dt, V1, V2, BHP, BOC, sended FROM bkt7_sutki ORDER BY dt"));
    }
};

QDateTime at(int y, int m, int d, int h = 0, int min = 0)
{
    return QDateTime(QDate(y, m, d), QTime(h, min));
}

} // namespace

class HeatMeterArchiveTest : public QObject {
    Q_OBJECT
private slots:
    void startAtMidnight_meterSameDay_dayReadAndStoredOnce();
    void startAfterMeterTime_readsNothing();
    void recordAtNoon_marksItsDayPresent();
    void popalli_bothEndsIncluded();
    void missingDays_areAskedAgainAfterAWhile();
    void holeLargerThanRunBound_olderDaysStillRead_nothingBeforeArchiveStart();
    void longGap_newestDaysFirst_boundedPerRun();
    void closedPort_onlyOpensIt();
    void clockUnreadable_endsSilently();
    void databaseErrorInWalk_logsAndEnds();
    void notEnabled_doesNothing();
};

void HeatMeterArchiveTest::startAtMidnight_meterSameDay_dayReadAndStoredOnce()
{
    Rig r(QStringLiteral("2024-03-05 00:00:00"), at(2024, 3, 5, 10, 20));
    // The first two numbers are hundredths: 1050 is stored as 10.5 and -1 as -0.01. The other two,
    // 300 and 24, are stored as they are.
    r.line.call([&] { r.meter.archive[QDate(2024, 3, 5)] = {1050, -1, 300, 24}; });
    r.form->btnBktSutkiValidClick();
    QCOMPARE(r.dayRequests(), QList<QDate>{QDate(2024, 3, 5)});
    const QList<QVariantList> rec = r.records();
    QCOMPARE(rec.size(), 1);
    // A day's record carries the last second of that day.
    QCOMPARE(rec[0][0].toDateTime(), QDateTime(QDate(2024, 3, 5), QTime(23, 59, 59)));
    QCOMPARE(rec[0][1].toDouble(), 10.5);
    // The reading passes through a float, and -0.01f widened to double is too far from the double
    // -0.01 for QCOMPARE to take them as equal.
    QCOMPARE(rec[0][2].toDouble(), double(-0.01f));
    QCOMPARE(rec[0][3].toDouble(), 300.0);
    QCOMPARE(rec[0][4].toDouble(), 24.0);
    QCOMPARE(rec[0][5].toInt(), 0);
    QVERIFY(!r.form->ZTbkt7_sutki->isOpen());

    // One hour into the next day: 5 March now has a record, so the second run asks for 6 March
    // alone.
    r.line.call([&] { r.meter.clock = at(2024, 3, 6, 1, 0); });
    r.form->btnBktSutkiValidClick();
    QCOMPARE(r.dayRequests(), (QList<QDate>{QDate(2024, 3, 5), QDate(2024, 3, 6)}));
    QCOMPARE(r.records().size(), 1); // 6 March is not in the meter's archive
}

void HeatMeterArchiveTest::startAfterMeterTime_readsNothing()
{
    // The start lies one hour after the meter's time, which leaves no day to walk.
    Rig r(QStringLiteral("2024-03-06 00:00:00"), at(2024, 3, 5, 23, 0));
    r.form->btnBktSutkiValidClick();
    QVERIFY(r.dayRequests().isEmpty());
    // Shows that the meter was reached, so the empty list above does not come from a dead line.
    QVERIFY(r.requests().contains(QString::fromLatin1(bkt7::kClock))); // the clock was read
    QVERIFY(r.records().isEmpty());
}

void HeatMeterArchiveTest::recordAtNoon_marksItsDayPresent()
{
    Rig r(QStringLiteral("2024-03-04 00:00:00"), at(2024, 3, 6, 9, 0));
    // Records made by the panel are stamped 23:59:59; one at any other time must still keep its
    // day from being asked again.
    r.f.db.exec(QStringLiteral("INSERT INTO bkt7_sutki (dt, V1, sended) VALUES ('2024-03-05 12:00:00', 1, 1)"));
    r.form->btnBktSutkiValidClick();
    QCOMPARE(r.dayRequests(), (QList<QDate>{QDate(2024, 3, 6), QDate(2024, 3, 4)}));
}

void HeatMeterArchiveTest::popalli_bothEndsIncluded()
{
    Rig r(QStringLiteral("2024-03-04 00:00:00"), at(2024, 3, 6, 9, 0));
    // One record sits exactly on the lower bound of its day and the other exactly on the upper
    // bound; 6 March has none.
    r.f.db.exec(QStringLiteral("INSERT INTO bkt7_sutki (dt) VALUES ('2024-03-05 00:00:00'), ('2024-03-07 23:59:59')"));
    TForm1& form = *r.form;
    QVERIFY(form.popalli_bkt7_dt_sutki(at(2024, 3, 5), QDateTime(QDate(2024, 3, 5), QTime(23, 59, 59))));
    QVERIFY(form.popalli_bkt7_dt_sutki(at(2024, 3, 7), QDateTime(QDate(2024, 3, 7), QTime(23, 59, 59))));
    QVERIFY(!form.popalli_bkt7_dt_sutki(at(2024, 3, 6), QDateTime(QDate(2024, 3, 6), QTime(23, 59, 59))));
}

void HeatMeterArchiveTest::missingDays_areAskedAgainAfterAWhile()
{
    Rig r(QStringLiteral("2024-03-01 00:00:00"), at(2024, 3, 4, 10, 0));
    QDateTime now = at(2024, 3, 4, 10, 0);
    // Holds now by reference, so changing now moves the panel's time at once. The meter's clock
    // stays at 10:00 on 4 March.
    r.form->panelClock = [&now] { return now; };
    r.line.call([&] {
        r.meter.archive[QDate(2024, 3, 1)] = {100, 200, 3, 4};
        r.meter.archive[QDate(2024, 3, 3)] = {300, 400, 5, 6};
    });
    r.form->btnBktSutkiValidClick();
    // 1 and 3 March were stored; the meter does not hold 2 and 4 March.
    QCOMPARE(r.records().size(), 2);
    r.line.call([&] { r.meter.dayRequests.clear(); });
    // One second short of six hours after the failed reads. The two seconds added below pass that
    // limit by one.
    now = now.addSecs(6 * 3600 - 1);
    r.form->btnBktSutkiValidClick();
    QVERIFY(r.dayRequests().isEmpty()); // the days it just failed to supply wait
    now = now.addSecs(2);
    r.form->btnBktSutkiValidClick();
    // 3 and 1 March have records by now, so just the two failed days are asked again.
    QCOMPARE(r.dayRequests(), (QList<QDate>{QDate(2024, 3, 4), QDate(2024, 3, 2)}));
    QCOMPARE(r.records().size(), 2);
}

// A block of days the meter cannot supply, larger than one run's reads and newer than missing days it does
// hold, must not keep those from ever being read; days before the meter's archive start are never asked.
void HeatMeterArchiveTest::holeLargerThanRunBound_olderDaysStillRead_nothingBeforeArchiveStart()
{
    Rig r(QStringLiteral("2024-03-01 00:00:00"), at(2024, 3, 10, 10, 0));
    // The panel's time stands still, so the wait after a failed day does not run out during this
    // test.
    r.form->panelClock = [] { return at(2024, 3, 10, 10, 0); };
    r.line.call([&] {
        // Later than the start date in the database, so 1 and 2 March must not show up among the
        // requests.
        r.meter.archiveStart = at(2024, 3, 3);
        for (int d : {3, 4, 5, 10})
            r.meter.archive[QDate(2024, 3, d)] = {d * 100, 0, d, 0};
    });
    r.form->bkt7ArchiveReadsPerRun = 3; // the hole 6..9 March is four days
    for (int run = 0; run < 4; ++run)
        r.form->btnBktSutkiValidClick();
    // With three reads a run this makes 10, 9, 8, then 7, 6, 5, then 4, 3. The fourth run asks
    // nothing, since the days still missing failed a moment ago.
    QCOMPARE(r.dayRequests(), (QList<QDate>{QDate(2024, 3, 10), QDate(2024, 3, 9), QDate(2024, 3, 8), QDate(2024, 3, 7),
                                            QDate(2024, 3, 6), QDate(2024, 3, 5), QDate(2024, 3, 4), QDate(2024, 3, 3)}));
    QList<QDate> stored;
    for (const QVariantList& row : r.records())
        stored << row[0].toDate();
    QCOMPARE(stored, (QList<QDate>{QDate(2024, 3, 3), QDate(2024, 3, 4), QDate(2024, 3, 5), QDate(2024, 3, 10)}));
}

void HeatMeterArchiveTest::longGap_newestDaysFirst_boundedPerRun()
{
    Rig r(QStringLiteral("2024-03-01 00:00:00"), at(2024, 3, 4, 10, 0));
    r.line.call([&] {
        for (int d = 1; d <= 4; ++d)
            r.meter.archive[QDate(2024, 3, d)] = {d * 100, 0, d, 0};
    });
    r.form->bkt7ArchiveReadsPerRun = 2;
    r.form->btnBktSutkiValidClick();
    QCOMPARE(r.dayRequests(), (QList<QDate>{QDate(2024, 3, 4), QDate(2024, 3, 3)}));
    r.form->btnBktSutkiValidClick();
    // The second run passes over 4 and 3 March, which are stored, without counting them towards
    // its two reads, and so reaches 2 and 1 March.
    QCOMPARE(r.dayRequests(), (QList<QDate>{QDate(2024, 3, 4), QDate(2024, 3, 3), QDate(2024, 3, 2), QDate(2024, 3, 1)}));
    QCOMPARE(r.records().size(), 4);
}

void HeatMeterArchiveTest::closedPort_onlyOpensIt()
{
    Rig r(QStringLiteral("2024-03-05 00:00:00"), at(2024, 3, 5, 10, 0), false);
    QVERIFY(!r.form->SSBKT->Active());
    r.form->btnBktSutkiValid->click();
    QVERIFY(r.form->SSBKT->Active());
    QVERIFY(r.form->CheckBox5->isChecked());
    QVERIFY(logHas(*r.form, QStringLiteral("Порт btk открыт")));
    // Leaves time for a request to reach the meter, so that the empty list below means something.
    QTest::qWait(100);
    QVERIFY(r.requests().isEmpty());
}

void HeatMeterArchiveTest::clockUnreadable_endsSilently()
{
    Rig r(QStringLiteral("2024-03-01 00:00:00"), at(2024, 3, 4, 10, 0));
    // Just the answer to the clock request is spoilt. Without the meter's time the run has no day
    // to start from and asks for none.
    r.line.call([&] { r.meter.setFault(HeatMeter::Fault::BadCrc, HeatMeter::Target::Clock); });
    r.form->btnBktSutkiValidClick();
    QVERIFY(r.dayRequests().isEmpty());
    QVERIFY(!logHas(*r.form, QStringLiteral("Ошибка подключения к BKT")));
}

void HeatMeterArchiveTest::databaseErrorInWalk_logsAndEnds()
{
    Rig r(QStringLiteral("2024-03-01 00:00:00"), at(2024, 3, 4, 10, 0));
    // The meter still answers, so it is the look-up of stored days that fails.
    r.f.db.exec(QStringLiteral("DROP TABLE bkt7_sutki"));
    r.form->btnBktSutkiValidClick();
    QVERIFY(logHas(*r.form, QStringLiteral("[ERR]: Ошибка подключения к BKT")));
    QVERIFY(r.dayRequests().isEmpty());
    // The busy flag has to come down on the error path as well.
    QVERIFY(!r.form->bkt7Busy);
}

void HeatMeterArchiveTest::notEnabled_doesNothing()
{
    Rig r(QStringLiteral("2024-03-01 00:00:00"), at(2024, 3, 4, 10, 0), false);
    // The database row enables the meter, so the flag is cleared after the form has started.
    r.form->Bkt7Enabled = false;
    r.form->btnBktSutkiValidClick();
    // With the meter enabled the same click opens a closed port, as closedPort_onlyOpensIt shows;
    // here it must not get that far.
    QVERIFY(!r.form->SSBKT->Active());
    QVERIFY(r.requests().isEmpty());
}

QTEST_MAIN(HeatMeterArchiveTest)
#include "tst_heat_meter_archive.moc"
