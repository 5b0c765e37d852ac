// The audit trail's cost per action, the status strip's cost per tick, and the longest event-loop stall of
// the demo plant with every timer on (PANEL_STALL_SECONDS, default 600), with what ran during it.
#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QPixmap>
#include <QThread>
#include <QTimer>

#include <benchmark/benchmark.h>

#include "../tests/integration/devices/threaded_host.h"
#include "audit/audit_log.h"
#include "devices/serial_port.h"
#include "fieldsim/device_registry.h"
#include "form_fixture.h"
#include "health/health_monitor.h"

// The window thread's share of one audit record: the call returns before anything is written.
static void BM_AuditRecordCall(benchmark::State& state)
{
    FormFixture f;
    TForm1& form = f.start();
    for (auto _ : state)
        form.audit->record(QStringLiteral("Уставка"), QStringLiteral("main: autoinc=15 (Т подачи)"), QStringLiteral("55"),
                           QStringLiteral("56"), QStringLiteral("записано"));
    if (!form.audit->flush(60000))
        state.SkipWithError("records not written");
}
BENCHMARK(BM_AuditRecordCall)->Unit(benchmark::kMicrosecond);

// One action's record from the call until it is stored on the local server.
static void BM_AuditWritePerAction(benchmark::State& state)
{
    FormFixture f;
    TForm1& form = f.start();
    form.audit->flush(5000);
    for (auto _ : state) {
        form.audit->record(QStringLiteral("Уставка"), QStringLiteral("main: autoinc=15 (Т подачи)"), QStringLiteral("55"),
                           QStringLiteral("56"), QStringLiteral("записано"));
        if (!form.audit->flush(5000))
            state.SkipWithError("record not written");
    }
}
BENCHMARK(BM_AuditWritePerAction)->Unit(benchmark::kMillisecond)->MinTime(2);

// One tick of the status strip on the demo plant: facts, texts and the strip painted.
static void BM_HealthStripTick(benchmark::State& state)
{
    FormFixture f;
    f.db.loadFile(sourcePath(QStringLiteral("sql/demo.sql")));
    TForm1& form = f.start();
    form.resize(1280, 800);
    form.show();
    QDateTime now = QDateTime::currentDateTime();
    form.panelClock = [&now] { return now; };
    QWidget* strip = form.health->strip();
    QPixmap canvas(strip->size());
    for (auto _ : state) {
        now = now.addSecs(1);
        form.health->lineGood(HealthMonitor::Rack);
        form.health->tick();
        strip->render(&canvas);
    }
}
BENCHMARK(BM_HealthStripTick)->Unit(benchmark::kMillisecond)->MinTime(2);

// The demo plant with its four devices on pseudo-terminals and every timer on; a 10 ms ticker measures how
// late the event loop comes back. Reports the longest stall and the handler that ran during it.
static void BM_DemoStall(benchmark::State& state)
{
    const int seconds = qEnvironmentVariableIsSet("PANEL_STALL_SECONDS") ? qEnvironmentVariableIntValue("PANEL_STALL_SECONDS") : 600;
    fieldsim::registerBuiltinDevices();
    auto& registry = fieldsim::DeviceRegistry::instance();
    ThreadedHost rack(registry.make(QStringLiteral("rack:slot=1/8/6/60/25,slot=2/8/6/4.5/1.2,slot=3/8/6/50/50,ask=5")));
    ThreadedHost bkt(registry.make(QStringLiteral("bkt")));
    ThreadedHost mkts(registry.make(QStringLiteral("mkts")));
    ThreadedHost wdt(registry.make(QStringLiteral("wdt")));
    FormFixture f;
    f.db.loadFile(sourcePath(QStringLiteral("sql/demo.sql")));
    f.db.exec(QStringLiteral("DELETE FROM modem"));
    f.db.exec(QStringLiteral("INSERT INTO modem (name, device) VALUES ('corzina', '%1'), ('bkt', '%2'), ('mkts', '%3'), ('wdt', '%4')")
                  .arg(rack.path(), bkt.path(), mkts.path(), wdt.path()));
    f.db.exec(QStringLiteral("UPDATE object SET bkt7_enable=1, bkt7_dt_start=NOW() - INTERVAL 20 DAY"));
    TForm1& form = f.start();
    form.resize(1280, 800);
    form.show();
    form.CheckBox1->setChecked(true); // the journal view too: every timer on
    form.tSayParams->setInterval(60000); // uploads (to no server) more often than every 5 min

    // What ran last: every timer and port hands its name over when it fires.
    QString last = QStringLiteral("-");
    for (auto [timer, name] : {std::pair{form.tUpdMnemo, "tUpdMnemo"}, std::pair{form.tAlarm, "tAlarm"},
                               std::pair{form.tSayParams, "tSayParams"}, std::pair{form.bkt7_current, "bkt7_current"},
                               std::pair{form.tVSE, "tVSE"}, std::pair{form.tWDT, "tWDT"}})
        QObject::connect(timer, &QTimer::timeout, timer, [&last, name] { last = QString::fromLatin1(name); }, Qt::DirectConnection);
    for (SerialPort* p : {form.SSCorzina, form.SSBKT, form.SSVSE, form.SSWDT})
        QObject::connect(p, &SerialPort::OnRxData, p, [&last, p] { last = p->objectName(); }, Qt::DirectConnection);

    for (auto _ : state) {
        qint64 worst = 0;
        QString worstBy;
        int over = 0;
        QElapsedTimer clock;
        clock.start();
        qint64 previous = 0;
        QTimer ticker;
        ticker.setInterval(10);
        QObject::connect(&ticker, &QTimer::timeout, [&] {
            const qint64 at = clock.elapsed();
            const qint64 stall = at - previous - 10;
            if (stall > worst) {
                worst = stall;
                worstBy = last;
            }
            if (stall > 100)
                ++over;
            previous = at;
        });
        ticker.start();
        QTimer::singleShot(seconds * 1000, qApp, &QCoreApplication::quit);
        qApp->exec();
        ticker.stop();
        state.counters["longest_stall_ms"] = double(worst);
        state.counters["stalls_over_100ms"] = double(over);
        state.SetLabel(QStringLiteral("%1 s, longest during %2").arg(seconds).arg(worstBy).toStdString());
    }
}
BENCHMARK(BM_DemoStall)->Unit(benchmark::kSecond)->Iterations(1);
