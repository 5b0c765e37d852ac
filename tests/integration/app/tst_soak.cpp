#include <QApplication>
#include <QCheckBox>
#include <QDir>
#include <QFile>
#include <QPlainTextEdit>
#include <QtTest>

#include <unistd.h>

#include "../devices/threaded_host.h"
#include "app/log_view.h"
#include "db/db.h"
#include "devices/serial_port.h"
#include "exchange_peers.h"
#include "fieldsim/energy_meter.h"
#include "fieldsim/heat_meter.h"
#include "fieldsim/rack.h"
#include "fieldsim/watchdog.h"
#include "form_fixture.h"
#include "reports/reports.h"

// Hours of panel time at full speed: every handler is called at its own rate of panel time, without the
// waits between ticks. PANEL_SOAK_HOURS stretches the run (24 for a whole day); the default keeps CI short.
// The meter polls keep the waits of their protocols, so they run once per PANEL_SOAK_POLL_EVERY_S
// seconds of panel time (600 by default) instead of every 10 and 15 seconds.
class SoakTest : public QObject {
    Q_OBJECT
private slots:
    void handlersAtFullSpeed_resourcesStayFlat();
};

namespace {
double envNumber(const char* name, double fallback)
{
    bool ok = false;
    const double v = qEnvironmentVariable(name).toDouble(&ok);
    return ok && v > 0 ? v : fallback;
}

qint64 residentKiB()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return -1;
    const QList<QByteArray> fields = f.readAll().split(' ');
    return fields.size() > 1 ? fields[1].toLongLong() * (sysconf(_SC_PAGESIZE) / 1024) : -1;
}

int openFiles()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::NoDotAndDotDot | QDir::AllEntries | QDir::System).size());
}

struct Sample {
    double hour = 0;
    qint64 rssKiB = 0;
    int fds = 0;
    int connections = 0;
    int journalRows = 0; // what the journal view holds: every record of the day
};
} // namespace

void SoakTest::handlersAtFullSpeed_resourcesStayFlat()
{
#ifdef __SANITIZE_ADDRESS__
    const double hours = envNumber("PANEL_SOAK_HOURS", 0.3); // several times slower: memory errors, not trends
#else
    const double hours = envNumber("PANEL_SOAK_HOURS", 1);
#endif
    const int pollEveryS = int(envNumber("PANEL_SOAK_POLL_EVERY_S", 600));
    const qint64 seconds = qint64(hours * 3600);

    FormFixture f;
    ServerDatabase server;
    server.applyTo(f.settings);
    f.db.loadFile(sourcePath(QStringLiteral("sql/demo.sql")));
    fieldsim::RackDevice::Options rackOptions;
    rackOptions.periodMs = 0;
    ThreadedHost rackLine{std::make_unique<fieldsim::RackDevice>(rackOptions)};
    ThreadedHost heatLine{std::make_unique<fieldsim::HeatMeter>()};
    ThreadedHost energyLine{std::make_unique<fieldsim::EnergyMeter>()};
    ThreadedHost wdtLine{std::make_unique<fieldsim::WatchdogDevice>()};
    f.db.exec(QStringLiteral("INSERT INTO modem (name, device) VALUES ('corzina', '%1'), ('bkt', '%2'), ('mkts', '%3'), ('wdt', '%4')")
                  .arg(rackLine.path(), heatLine.path(), energyLine.path(), wdtLine.path()));
    f.db.exec("UPDATE object SET bkt7_dt_start = NOW() - INTERVAL 3 DAY");
    TForm1& form = f.start();
    QVERIFY(form.StartupComplete);
    for (QTimer* t : {form.tUpdMnemo, form.tAlarm, form.tSayParams, form.bkt7_current, form.tVSE, form.tWDT})
        t->stop(); // the loop below is the clock
    for (SerialPort* p : {form.SSCorzina, form.SSBKT, form.SSVSE, form.SSWDT})
        QVERIFY(p->Active());
    // The reports' threads open their connections at their first pass, a minute after start-up: run it now, so
    // the samples see every connection the panel keeps.
    form.reports->runSchedule();
    form.reports->kickUpload();
    form.cbErrorCorzina->setChecked(true); // detail lines for every value: the event log's bound is reached
    form.CheckBox3->setChecked(true);
    form.CheckBox11->setChecked(true);

    // The rack's messages as the device makes them: three modules drifting, every fifth asking for setpoints.
    fieldsim::RackDevice::Options demo;
    demo.periodMs = 0;
    demo.askEvery = 5;
    demo.layout = {{1, 8, 6, 60, 25}, {2, 8, 6, 4.5, 1.2}, {3, 8, 6, 50, 50}};
    fieldsim::RackDevice messages(demo);

    auto connections = [&] {
        // Only this test's databases: other tests may run beside it on the same server.
        return f.db.scalar(QStringLiteral("SELECT COUNT(*) FROM information_schema.PROCESSLIST WHERE DB IN ('%1', '%2')")
                               .arg(f.db.name(), server.db.name()))
            .toInt();
    };
    QList<Sample> samples;
    auto sample = [&](qint64 t) {
        samples.append({double(t) / 3600, residentKiB(), openFiles(), connections(), int(form.ZQAlarm->rowCount())});
    };

    qint64 polls = 0;
    QElapsedTimer wall;
    wall.start();
    for (qint64 t = 1; t <= seconds; ++t) {
        const QByteArray message = messages.nextMessage();
        form.Zapis(QString::fromLatin1(message));
        if (message.contains('$'))
            form.setUstavki();
        if (t % 5 == 0)
            form.tUpdMnemoTimer();
        if (t % 10 == 0) {
            form.tAlarmTimer();
            form.tWDTTimer();
        }
        if (t % 300 == 0)
            form.tSayParamsTimer();
        if (t % pollEveryS == 0) {
            form.bkt7_currentTimer();
            form.tVSETimer();
            ++polls;
        }
        QCoreApplication::processEvents();
        // The first sample once the bounded views are full (they grow until then by design) and caches have grown.
        const bool viewsFull = form.SynEdit1->document()->blockCount() >= 20000 && form.Memo4->document()->blockCount() >= 5000;
        if ((samples.isEmpty() && t >= 600 && (viewsFull || t >= seconds / 2)) || (!samples.isEmpty() && t % 3600 == 0) || t == seconds)
            sample(t);
    }
    const double wallS = double(wall.elapsed()) / 1000;
    for (const Sample& s : samples)
        qInfo("hour %6.2f  RSS %7lld KiB  fds %3d  server connections %d  journal rows %d", s.hour, s.rssKiB, s.fds,
              s.connections, s.journalRows);
    qInfo("%lld s of panel time in %.0f s: %lld rack messages, %lld ticks, %lld meter polls; log %d lines, Memo4 %d lines",
          seconds, wallS, seconds, seconds / 5, polls, form.SynEdit1->document()->blockCount(), form.Memo4->document()->blockCount());

    QVERIFY(samples.size() >= 2);
    const Sample& first = samples.first();
    const Sample& last = samples.last();
    QCOMPARE(last.fds, first.fds);
    QCOMPARE(last.connections, first.connections);
    // Flat within a few MiB, except for the journal view, which holds the whole day's records by design
    // (about a kilobyte each with the driver's copy); a leak per message or tick would show as tens of MiB.
    // Judged by the normal build only: ASan holds freed blocks in its quarantine, and its shorter run samples
    // before the bounded views are full.
#ifndef __SANITIZE_ADDRESS__
    const qint64 allowedKiB = 16 * 1024 + 2 * qMax(0, last.journalRows - first.journalRows);
    QVERIFY2(last.rssKiB - first.rssKiB < allowedKiB,
             qPrintable(QStringLiteral("RSS grew by %1 KiB, %2 allowed").arg(last.rssKiB - first.rssKiB).arg(allowedKiB)));
#endif
    QVERIFY(form.SynEdit1->document()->blockCount() <= 20000);
    QVERIFY(form.Memo4->document()->blockCount() <= 5000);
    // The work really happened: values, journal and uploads are there.
    QVERIFY(f.db.scalar("SELECT COUNT(*) FROM main WHERE slot = 1 AND datetime > NOW() - INTERVAL 1 HOUR").toInt() == 8);
    QVERIFY(f.db.scalar("SELECT COUNT(*) FROM alarm").toInt() > 0);
    if (seconds >= 300)
        QVERIFY(server.db.scalar("SELECT COUNT(*) FROM CTP5").toInt() > 0);
    QVERIFY(f.messages.isEmpty());
}

int main(int argc, char** argv)
{
    // A whole day of panel time runs far past the test library's usual five minutes.
    if (!qEnvironmentVariableIsSet("QTEST_FUNCTION_TIMEOUT"))
        qputenv("QTEST_FUNCTION_TIMEOUT", "14400000");
    QApplication app(argc, argv);
    SoakTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}

#include "tst_soak.moc"
