// The longest time the window goes without handling its events while a file transfer runs: against
// hostile servers (a body arriving one byte a second, a silent HTTP server, an FTP server answering
// garbage, one that stops reading in the middle of a store) and against healthy ones with large files
// (the progress handed to the window must not flood it). Goal: ≤ 100 ms in every case; the same probe
// over an idle second beside it shows what the machine's own load adds.
#include <QApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QJsonObject>
#include <QPushButton>
#include <QTimer>

#include <benchmark/benchmark.h>

#include "exchange/transfer_worker.h"
#include "exchange_peers.h"
#include "form_fixture.h"

namespace {
constexpr qint64 kProbeTickMs = 20; // StallProbe's own interval, not part of a stall

QByteArray bytes(qint64 n)
{
    QByteArray b(n, Qt::Uninitialized);
    for (qint64 i = 0; i < n; ++i)
        b[i] = char('a' + i % 23);
    return b;
}

enum Case { Drip, SilentHttp, GarbageFtp, HangFtp, LargeDownload, LargeUpload };

const char* caseName(int c)
{
    switch (c) {
    case Drip: return "http one byte a second";
    case SilentHttp: return "http silent";
    case GarbageFtp: return "ftp garbage";
    case HangFtp: return "ftp stops reading mid-store";
    case LargeDownload: return "http healthy 64 MiB";
    default: return "ftp healthy 32 MiB";
    }
}
} // namespace

static void BM_TransferStall(benchmark::State& state)
{
    const int which = int(state.range(0));
    HttpPeer http;
    FtpPeer ftp;
    std::unique_ptr<FaultPeer> hostile;
    FormFixture f(false);
    http.applyTo(f.settings);
    ftp.applyTo(f.settings);
    const char* button = "btnGetImageFromServer";
    switch (which) {
    case Drip: // at the production bounds: one byte a second is slow enough to go on
        http.put("/images/CTP5.jpg", bytes(8));
        http.rule("/images/CTP5.jpg", {{"drip", 1.0}});
        break;
    case SilentHttp:
        f.settings.connectTimeoutS = 1;
        http.put("/images/CTP5.jpg", bytes(8));
        http.rule("/images/CTP5.jpg", {{"stall", true}});
        break;
    case GarbageFtp:
    case HangFtp:
        f.settings.connectTimeoutS = 1;
        hostile = std::make_unique<FaultPeer>(QStringList{which == GarbageFtp ? QStringLiteral("garbage") : QStringLiteral("hang-ftp")});
        f.settings.ftpPort = hostile->port();
        button = "btnUploadPic";
        break;
    case LargeDownload:
        http.put("/images/CTP5.jpg", bytes(64 * 1024 * 1024));
        break;
    default:
        button = "btnUploadPic";
        break;
    }
    TForm1& form = f.make();
    form.ObjectName = QStringLiteral("CTP5");
    writeFile(f.settings.programDirectory() + QStringLiteral("pic.jpg"),
              bytes(which == LargeUpload ? 32 * 1024 * 1024 : 3 * 1024 * 1024));
    auto* b = form.findChild<QPushButton*>(QLatin1String(button));

    qint64 stall = 0;
    qint64 took = 0;
    qint64 idleStall = 0;
    for (auto _ : state) {
        {
            // The machine's own share: the same probe over a second with nothing running.
            StallProbe idle;
            QEventLoop rest;
            QTimer::singleShot(1000, &rest, &QEventLoop::quit);
            rest.exec();
            idleStall = qMax<qint64>(0, idle.longestGapMs() - kProbeTickMs);
        }
        StallProbe probe;
        QElapsedTimer clock;
        clock.start();
        b->click();
        QEventLoop wait;
        QTimer poll;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (form.transfers->idle())
                wait.quit();
        });
        poll.start(5);
        wait.exec();
        took = clock.elapsed();
        stall = qMax<qint64>(0, probe.longestGapMs() - kProbeTickMs);
    }
    const bool shouldFail = which == SilentHttp || which == GarbageFtp || which == HangFtp;
    if (form.logLines().isEmpty() == shouldFail)
        state.SkipWithError(qPrintable(QStringLiteral("unexpected outcome: ") + form.logLines().join(QStringLiteral(" | "))));
    state.SetLabel(caseName(which));
    state.counters["max_stall_ms"] = double(stall);
    state.counters["idle_ref_stall_ms"] = double(idleStall);
    state.counters["transfer_s"] = double(took) / 1000.0;
}
BENCHMARK(BM_TransferStall)
    ->DenseRange(Drip, LargeUpload)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1);
