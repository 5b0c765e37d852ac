// Reports: a month's heat statement with 8 archived channels and a 30-day alarm report over a journal of
// 100,000 records, each made whole (figures, pages, PDF file); the heat statement's archive read the naive
// way (one statement per day and channel) against ours, in turns; and the longest stall of the window's
// event loop while both reports are made for the screen (worker thread, preview pages shown).
#include <QApplication>
#include <QElapsedTimer>
#include <QFileInfo>
#include <QSignalSpy>
#include <QSqlError>
#include <QTemporaryDir>
#include <QThread>
#include <QWidget>

#include <benchmark/benchmark.h>

#include "db/db.h"
#include "exchange_peers.h"
#include "reports/report_maker.h"
#include "reports/report_renderer.h"
#include "reports/report_source.h"
#include "reports/reports.h"
#include "test_db.h"

namespace {

const reports::Period kMonth{QDate(2025, 1, 1), QDate(2025, 1, 31)};
const reports::Period kThirtyDays{QDate(2025, 1, 2), QDate(2025, 1, 31)};
const QDateTime kNow(QDate(2025, 2, 3), QTime(8, 0));
constexpr int kJournal = 100000;

// One database for every benchmark: 8 channels a minute for the month, the meter's days, the journal.
struct Data {
    TestDatabase db;
    DbConnection conn{QStringLiteral("bench_reports")};
    reportmaker::Context context;
    QTemporaryDir dir;

    Data()
    {
        db.loadFile(sourcePath(QStringLiteral("sql/panel.sql")));
        db.exec("INSERT INTO object (name, id, password, adminpass, bkt7_enable, bkt7_dt_start) "
                "VALUES ('CTP5', 5, '1111', '2222', 1, '2024-01-01')");
        QStringList channels;
        for (int id = 1; id <= 8; ++id)
            channels << QStringLiteral("(1, %1, %1, '%2', 1, 1)").arg(id).arg(id == 8 ? QStringLiteral("Q, Гкал")
                                                                                       : QStringLiteral("Т%1, °C").arg(id));
        db.exec(QStringLiteral("INSERT INTO main (slot, number, id, name, vivod, localarhiv) VALUES ") +
                channels.join(QLatin1Char(',')));
        for (int id = 1; id <= 8; ++id)
            db.exec(QStringLiteral("INSERT INTO localarchive (id, dt, value) SELECT %1, '2025-01-01' + INTERVAL seq MINUTE, "
                                   "%2 FROM seq_0_to_%3")
                        .arg(id)
                        .arg(id == 8 ? QStringLiteral("1500 + seq * 0.0023") : QStringLiteral("50 + 20 * SIN(seq / 700.0 + %1)").arg(id))
                        .arg(31 * 1440 - 1));
        db.exec("INSERT INTO bkt7_sutki (dt, V1, V2, BHP, BOC, sended) SELECT '2025-01-01 23:59:59' + INTERVAL seq DAY, "
                "1200 + seq * 1.37, 1180 + seq * 1.21, 24, 0, 0 FROM seq_0_to_30 WHERE seq MOD 7 <> 6");
        // 100,000 records over the 30 days: rises, returns and acknowledgements of 200 channels
        db.exec(QStringLiteral(
                    "INSERT INTO alarm (alarm, `datetime`, `type`, color) SELECT "
                    "CASE seq MOD 3 WHEN 0 THEN CONCAT('Канал ', seq DIV 3 MOD 200, ': выше максимума (91 > 90)') "
                    "WHEN 1 THEN CONCAT('Канал ', seq DIV 3 MOD 200, ': квитировано, выше максимума (оператор)') "
                    "ELSE CONCAT('Канал ', seq DIV 3 MOD 200, ': норма (максимум)') END, "
                    "'2025-01-02' + INTERVAL (seq DIV 3) * 77 + (seq MOD 3) * 20 SECOND, "
                    "CASE seq MOD 3 WHEN 0 THEN 2 WHEN 1 THEN 201 ELSE 102 END, 255 FROM seq_0_to_%1")
                    .arg(kJournal - 1));
        conn.setParams(db.params());
        conn.connect();
        context.version = QStringLiteral("bench");
        context.channels.heat = 8;
        context.channels.temps = {1, 2, 3, 4, 5, 6, 7};
    }

    static Data& get()
    {
        static Data d;
        return d;
    }
};

void makeWhole(benchmark::State& state, reports::Kind kind, const reports::Period& period)
{
    Data& d = Data::get();
    reportmaker::Request r;
    r.kind = kind;
    r.period = period;
    r.now = kNow;
    r.pdfPath = d.dir.filePath(reports::kindName(kind) + QStringLiteral(".pdf"));
    reportmaker::Result result;
    for (auto _ : state) {
        result = reportmaker::make(d.conn.database(), r, d.context);
        if (!result.error.isEmpty() || !result.writeError.isEmpty()) {
            state.SkipWithError(qPrintable(result.error + result.writeError));
            return;
        }
    }
    state.counters["pdf_kb"] = double(QFileInfo(r.pdfPath).size()) / 1024.0;
    state.counters["pages"] = result.pageCount;

    // where the time goes, once more: the rows read, the figures and pages, the PDF written
    QElapsedTimer t;
    t.start();
    ReportSource source(d.conn.database());
    heatreport::Input heat;
    alarmreport::Input alarms;
    if (kind == reports::Kind::Heat)
        heat = source.heatInput(period, d.context.channels, kNow);
    else
        alarms = source.alarmInput(period, kNow);
    state.counters["read_ms"] = double(t.nsecsElapsed()) / 1e6;
    t.restart();
    reports::Header h;
    h.kind = kind;
    h.period = period;
    const reportdoc::Document doc = kind == reports::Kind::Heat
                                        ? reportdoc::heatDocument(h, heatreport::compute(heat))
                                        : reportdoc::alarmsDocument(h, alarmreport::compute(alarms));
    const ReportRenderer renderer(doc);
    state.counters["figures_ms"] = double(t.nsecsElapsed()) / 1e6;
    t.restart();
    QString why;
    renderer.savePdf(r.pdfPath, &why);
    state.counters["pdf_ms"] = double(t.nsecsElapsed()) / 1e6;
}

void BM_Reports_HeatMonth8Channels(benchmark::State& state)
{
    makeWhole(state, reports::Kind::Heat, kMonth);
}

void BM_Reports_Alarms30Days100k(benchmark::State& state)
{
    makeWhole(state, reports::Kind::Alarms, kThirtyDays);
    state.counters["records"] = double(Data::get().db.scalar("SELECT COUNT(*) FROM alarm").toInt());
}

// The month's archive figures one statement per day and channel, and ours, in turns.
void BM_Reports_HeatArchive_NaiveVsOurs(benchmark::State& state)
{
    Data& d = Data::get();
    ReportSource source(d.conn.database());
    QList<qint64> ids = d.context.channels.temps;
    ids << d.context.channels.heat;
    // medians of runs in turns, who goes first changing: the server's load moves a lot on a busy machine
    QList<double> ours, naive;
    bool oursFirst = true;
    for (auto _ : state) {
        for (int turn = 0; turn < 2; ++turn) {
            QElapsedTimer t;
            t.start();
            if ((turn == 0) == oursFirst) {
                const heatreport::Input in = source.heatInput(kMonth, d.context.channels, kNow);
                ours << double(t.nsecsElapsed()) / 1e6;
                if (in.archive.size() != ids.size() * kMonth.days())
                    state.SkipWithError("days missing");
            } else {
                const QList<heatreport::ArchiveDay> slow = source.archiveDaysNaive(kMonth, ids);
                naive << double(t.nsecsElapsed()) / 1e6;
                if (slow.size() != ids.size() * kMonth.days())
                    state.SkipWithError("days missing");
            }
        }
        oursFirst = !oursFirst;
    }
    std::sort(ours.begin(), ours.end());
    std::sort(naive.begin(), naive.end());
    state.counters["ours_ms"] = ours.at(ours.size() / 2);
    state.counters["naive_ms"] = naive.at(naive.size() / 2);
    state.counters["ratio"] = naive.at(naive.size() / 2) / ours.at(ours.size() / 2);
}

// Both reports asked of the worker as the screen asks (pages for the preview), the window's loop watched.
void BM_Reports_WindowStall(benchmark::State& state)
{
    Data& d = Data::get();
    QWidget window;
    window.resize(1280, 771);
    const Settings s = d.db.settings();
    Reports::Host h;
    h.db.socket = s.localDbSocket;
    h.db.user = s.localDbUser;
    h.db.password = s.localDbPassword;
    h.db.database = s.localDbName;
    h.clock = [] { return kNow; };
    h.screenParent = &window;
    h.channels = d.context.channels;
    h.exportDir = d.dir.path() + QLatin1Char('/');
    h.reportsDir = d.dir.path() + QLatin1Char('/');
    Reports reports(std::move(h));
    reports.showScreen();
    window.show();
    QCoreApplication::processEvents();
    ReportScreen* screen = reports.screen();
    qint64 worst = 0;
    qint64 idle = 0; // the same loop with nothing to do: what the machine's load alone costs it
    for (auto _ : state) {
        {
            StallProbe probe;
            QElapsedTimer t;
            t.start();
            while (t.elapsed() < 3000)
                QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
            idle = qMax(idle, probe.longestGapMs());
        }
        StallProbe probe;
        for (const auto& [kind, period] : {std::pair{reports::Kind::Heat, kMonth}, std::pair{reports::Kind::Alarms, kThirtyDays}}) {
            QSignalSpy shown(screen, &ReportScreen::previewShown);
            screen->setKind(kind);
            screen->setPeriod(period);
            if (!shown.wait(120000)) {
                state.SkipWithError("no preview");
                return;
            }
            screen->repaint(); // the pages painted as the operator sees them
        }
        worst = qMax(worst, probe.longestGapMs());
    }
    state.counters["stall_ms"] = double(worst);
    state.counters["idle_stall_ms"] = double(idle);
}

} // namespace

BENCHMARK(BM_Reports_HeatMonth8Channels)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_Reports_Alarms30Days100k)->Unit(benchmark::kMillisecond)->MinTime(3.0);
BENCHMARK(BM_Reports_HeatArchive_NaiveVsOurs)->Unit(benchmark::kMillisecond)->Iterations(11);
BENCHMARK(BM_Reports_WindowStall)->Unit(benchmark::kMillisecond)->Iterations(5);
