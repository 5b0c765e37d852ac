#include <QtTest>

#include "fieldsim/plant.h"
#include "fieldsim/rack.h"
#include "form_fixture.h"
#include "reports/alarm_report_rules.h"

using fieldsim::DemoPlant;

namespace {
// Sixty winter days at ten-minute steps.
const qint64 kFrom = DemoPlant::wall(QDateTime(QDate(2025, 1, 1), QTime(0, 0)));
constexpr qint64 kStep = 600;
constexpr int kSteps = 60 * 144;
} // namespace

// The demo plant must look like a real substation: these are the rules an operator would check it by.
class DemoPlantTest : public QObject {
    Q_OBJECT
private slots:
    void temperatures_followTheWeatherAndTheHeatingCurve();
    void totals_riseWithTheFlow();
    void pumps_tripNowAndThen();
    void shownValues_areTheDemoFormulasOnTheDeviceValues();
    void history_oneLinePerArchivedChannelAndMinute();
    void meterAndAlarmHistory_asThePanelWouldHaveStoredThem();
};

void DemoPlantTest::temperatures_followTheWeatherAndTheHeatingCurve()
{
    DemoPlant plant;
    double coldest = qInf();
    double warmest = -qInf();
    double previous = qQNaN();
    QList<DemoPlant::State> states;
    for (int i = 0; i < kSteps; ++i) {
        const DemoPlant::State s = plant.at(kFrom + i * kStep);
        QVERIFY2(s.outdoor >= -15 && s.outdoor <= 5, qPrintable(QString::number(s.outdoor)));
        if (!qIsNaN(previous))
            QVERIFY2(qAbs(s.outdoor - previous) < 1.0, "the weather moves slowly");
        previous = s.outdoor;
        coldest = qMin(coldest, s.outdoor);
        warmest = qMax(warmest, s.outdoor);
        QVERIFY(s.t2 < s.t1);   // primary return colder than supply
        QVERIFY(s.t21 < s.t11); // heating return colder than supply
        QVERIFY(s.t11 < s.t1);  // the heat exchanger gives less than it gets
        QVERIFY2(s.t3 >= 55 && s.t3 <= 60, qPrintable(QString::number(s.t3)));
        QVERIFY(s.t4 < s.t3);
        states << s;
    }
    QVERIFY2(warmest - coldest > 12, "a winter of cold spells and thaws");
    // heating curve: whenever it is at least 5 degrees colder outside, the heating supply is hotter
    for (int i = 0; i < states.size(); i += 37) {
        for (int j = i + 1; j < states.size(); j += 53) {
            if (states[j].outdoor < states[i].outdoor - 5)
                QVERIFY(states[j].t11 > states[i].t11);
            if (states[j].outdoor > states[i].outdoor + 5)
                QVERIFY(states[j].t11 < states[i].t11);
        }
    }
}

void DemoPlantTest::totals_riseWithTheFlow()
{
    DemoPlant plant;
    DemoPlant::Totals last = plant.totals(kFrom);
    for (int i = 1; i < kSteps; ++i) {
        const qint64 t = kFrom + i * kStep;
        const DemoPlant::Totals now = plant.totals(t);
        QVERIFY(now.v1 > last.v1 && now.v2 > last.v2 && now.heat > last.heat && now.hours > last.hours);
        QVERIFY(now.active > last.active && now.reactive > last.reactive && now.apparent > last.apparent);
        // ten minutes at the flow of the moment, give or take what the flow changed meanwhile
        const double flow = plant.at(t).g1;
        QVERIFY2(qAbs((now.v1 - last.v1) * 6 - flow) < 0.5, qPrintable(QString::number((now.v1 - last.v1) * 6)));
        last = now;
    }
    // the same moment gives the same counters, however it was reached
    QCOMPARE(DemoPlant().totals(kFrom + 12345).v1, plant.totals(kFrom + 12345).v1);
    // the meters' own registers rise minute by minute too
    qint32 heatRegister = 0;
    qint32 energyRegister = 0;
    for (int m = 0; m < 120; ++m) {
        const qint64 t = kFrom + m * 60;
        const qint32 heat = plant.heatMeterTotals(t)[0].second;
        const qint32 energy = plant.energyGroups(t)[0].second;
        QVERIFY(heat > heatRegister && energy >= energyRegister);
        heatRegister = heat;
        energyRegister = energy;
    }
}

void DemoPlantTest::pumps_tripNowAndThen()
{
    DemoPlant plant;
    int trips = 0;
    bool wasTripped = false;
    for (qint64 t = kFrom; t < kFrom + 30 * 86400; t += 60) {
        const DemoPlant::State s = plant.at(t);
        if (s.pumpTrip && !wasTripped)
            ++trips;
        wasTripped = s.pumpTrip;
        QCOMPARE(s.pump1, !s.pumpTrip);
        QVERIFY(s.pump3);
        if (!s.pumpTrip)
            QVERIFY(!s.pump2); // the standby pump waits
    }
    QVERIFY2(trips >= 15 && trips <= 90, qPrintable(QString::number(trips)));
}

void DemoPlantTest::shownValues_areTheDemoFormulasOnTheDeviceValues()
{
    FormFixture f;
    f.db.loadFile(sourcePath(QStringLiteral("sql/demo.sql")));
    TForm1& form = f.start();
    const QList<QVariantList> rows = f.db.rows(
        "SELECT id, formula, `min`, `max`, `type` FROM main WHERE localarhiv = 1 AND chart = 1 ORDER BY id");
    QList<int> ids;
    for (const QVariantList& r : rows)
        ids << r[0].toInt();
    QCOMPARE(ids, DemoPlant::archivedIds());

    DemoPlant plant;
    fieldsim::RackDevice rack(fieldsim::RackDevice::parse(QStringLiteral("slot=1/8/6,slot=2/8/6,slot=3/8/6,plant")));
    for (int i = 0; i < 400; ++i) {
        const qint64 t = kFrom + i * 3607;
        const bool trip = plant.at(t).pumpTrip;
        for (const QVariantList& r : rows) {
            const int id = r[0].toInt();
            double raw = 0;
            if (id < 400)
                raw = *plant.rackValue(id / 100, id % 100 - 1, t);
            else if (id == 7691 || id == 7692)
                raw = plant.heatMeterCurrent(t)[size_t(id - 7691)];
            else if (id == 7693)
                raw = plant.heatMeterTotals(t)[0].second / 100.0;
            else if (id == 7695)
                raw = plant.heatMeterTotals(t)[3].second;
            else
                raw = id == 8845 ? plant.energyGroups(t)[0].first
                                 : id == 8848 ? plant.energyGroups(t)[0].second : plant.energyGroups(t)[0].third;
            const std::optional<double> panel = form.evalChannel(raw, r[1]);
            QVERIFY(panel);
            QCOMPARE(*plant.shown(id, t), *panel);
            // in normal running no analog channel leaves its alarm limits
            const int type = r[4].toInt();
            if (type != 1 && type != 3 && !trip)
                QVERIFY2(*panel >= r[2].toDouble() && *panel <= r[3].toDouble(), qPrintable(QString::number(id)));
        }
    }
    // the rack simulator sends the plant's values in its frames
    const QByteArray message = rack.nextMessage();
    QVERIFY(message.startsWith("<1<"));
    QVERIFY(message.contains("<3<"));
}

void DemoPlantTest::history_oneLinePerArchivedChannelAndMinute()
{
    DemoPlant plant;
    const QByteArray text = plant.history(kFrom + 30, kFrom + 30 + 3600);
    const QList<QByteArray> lines = text.trimmed().split('\n');
    QCOMPARE(lines.size(), 60 * DemoPlant::archivedIds().size());
    const QList<QByteArray> first = lines.first().split('\t');
    QCOMPARE(first.size(), 3);
    QCOMPARE(first[0].toInt(), DemoPlant::archivedIds().first());
    QCOMPARE(first[1], QByteArray("2025-01-01 00:01:00"));
    QVERIFY(qAbs(first[2].toDouble() - *plant.shown(first[0].toInt(), kFrom + 60)) < 1e-6);
}

void DemoPlantTest::meterAndAlarmHistory_asThePanelWouldHaveStoredThem()
{
    DemoPlant plant;
    // the meter's days: every 7th absent, each day what the counters grew by
    const QList<QByteArray> days = plant.meterHistory(QDate(2025, 1, 1), QDate(2025, 1, 28), 7).trimmed().split('\n');
    QCOMPARE(days.size(), 24);
    QVERIFY(days.at(5).startsWith("2025-01-06 23:59:59\t"));
    QVERIFY(days.at(6).startsWith("2025-01-08 23:59:59\t"));
    const QList<QByteArray> jan6 = days.at(5).split('\t');
    const double grew = plant.totals(kFrom + 6 * 86400).v1 - plant.totals(kFrom + 5 * 86400).v1;
    QVERIFY(qAbs(jan6.at(1).toDouble() - grew) < 0.01);
    QCOMPARE(jan6.at(3).toInt() + jan6.at(4).toInt(), 24);

    // the journal reads as the panel's own records: every one names its channel and what happened
    const QList<QByteArray> records = plant.alarmHistory(kFrom, kFrom + 30 * 86400).trimmed().split('\n');
    QVERIFY(records.size() > 200);
    QByteArray previous;
    QHash<QString, int> rises;
    for (const QByteArray& line : records) {
        const QList<QByteArray> cells = line.split('\t');
        QCOMPARE(cells.size(), 4);
        QVERIFY(cells.at(1) >= previous);
        previous = cells.at(1);
        const alarmreport::Event e = alarmreport::parseRecord(cells.at(2).toInt(), QString::fromUtf8(cells.at(0)));
        QVERIFY2(e.what != alarmreport::Event::What::Other && !e.channel.isEmpty(), line.constData());
        if (e.what == alarmreport::Event::What::Rise)
            ++rises[e.channel];
    }
    QVERIFY(rises.value(QStringLiteral("Авария насосов")) > 20); // the trips
    QVERIFY(rises.value(QStringLiteral("Р1, бар")) >= 18);        // six chattering bursts
    QVERIFY(rises.contains(QStringLiteral("Т1, °C")));            // the rack's stall
}

QTEST_MAIN(DemoPlantTest)
#include "tst_demo_plant.moc"
