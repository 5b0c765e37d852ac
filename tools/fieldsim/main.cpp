/*
 * Puts simulated field devices on pseudo-terminals and serves them until a signal arrives, or
 * prints a stretch of demo history and exits at once. Device specs are only collected while
 * arguments are read and become hosts afterwards, so a bad argument leaves no terminal or link
 * behind. The signal handler and the event loop meet at signalPipe, and a failed setup and a
 * normal end share one cleanup. The exit code is 1 for a failed write or pipe and 2 for bad
 * arguments or a device that could not be set up.
 */
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QSocketNotifier>

#include <csignal>
#include <cstdio>
#include <fcntl.h>
#include <memory>
#include <stdexcept>
#include <unistd.h>
#include <vector>

#include "fieldsim/device_registry.h"
#include "fieldsim/plant.h"
#include "fieldsim/pty_host.h"

namespace {
// Written by onSignal and watched by the notifier in main, so it must be open before the handlers
// are installed.
int signalPipe[2] = {-1, -1};

// A handler may call only async-signal-safe functions, which rules out Qt and stdio but allows
// write(). It leaves one byte in the pipe and the event loop does the quitting.
void onSignal(int)
{
    const char c = 1;
    const ssize_t n = ::write(signalPipe[1], &c, 1);
    (void)n;
}

// The list of kinds comes from the registry, so registerBuiltinDevices() has to run before this.
void usage(FILE* to)
{
    std::fputs("usage: fieldsim [--verbose] [--link DIR] --device KIND[:OPTIONS] [--device ...]\n"
               "       fieldsim --history DAYS   the demo plant's archive of the last DAYS days, as the panel\n"
               "                                 stores it (id, date time, value; tab-separated) on standard output\n"
               "       fieldsim --meter-history DAYS   the heat meter's daily archive of the DAYS days before today\n"
               "                                 (every 7th missing, as the bkt device holds it), for bkt7_sutki\n"
               "       fieldsim --alarm-history DAYS   the alarm journal of the last DAYS days, for table alarm\n"
               "  one pseudo-terminal per device; prints \"<kind> <slave path>\" per device and runs until\n"
               "  SIGINT or SIGTERM. --link DIR also makes DIR/<kind> (DIR/<kind>2, ...) point at each path.\n"
               "kinds:\n",
               to);
    const fieldsim::DeviceRegistry& r = fieldsim::DeviceRegistry::instance();
    for (const QString& k : r.kinds())
        std::fprintf(to, "  %s  %s\n", qPrintable(k), qPrintable(r.help(k)));
}
} // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    fieldsim::registerBuiltinDevices();

    QStringList specs;
    QString linkDir;
    bool verbose = false;
    const QStringList args = app.arguments().mid(1);
    // An option with a value matches only when another argument follows, so a trailing --device
    // ends up as an unexpected argument. The history options return from inside the loop, and
    // arguments after them are not looked at.
    for (int i = 0; i < args.size(); ++i) {
        const QString& a = args[i];
        if (a == QLatin1String("--device") && i + 1 < args.size()) {
            specs << args[++i];
        } else if (a == QLatin1String("--link") && i + 1 < args.size()) {
            linkDir = args[++i];
        } else if (a.startsWith(QLatin1String("--device="))) {
            specs << a.mid(9);
        } else if (a == QLatin1String("--history") && i + 1 < args.size()) {
            bool ok = false;
            const int days = args[++i].toInt(&ok);
            if (!ok || days < 0 || days > 400) {
                std::fprintf(stderr, "fieldsim: --history wants 0..400 days\n");
                return 2;
            }
            // The window is in wall-clock seconds and ends now: 2 days means from now - 172800 up
            // to, but not including, now.
            const qint64 now = fieldsim::DemoPlant::wall(QDateTime::currentDateTime());
            const QByteArray lines = fieldsim::DemoPlant().history(now - qint64(days) * 86400, now);
            return std::fwrite(lines.constData(), 1, size_t(lines.size()), stdout) == size_t(lines.size()) ? 0 : 1;
        } else if ((a == QLatin1String("--meter-history") || a == QLatin1String("--alarm-history")) && i + 1 < args.size()) {
            bool ok = false;
            const int days = args[++i].toInt(&ok);
            if (!ok || days < 0 || days > 400) {
                std::fprintf(stderr, "fieldsim: %s wants 0..400 days\n", qPrintable(a));
                return 2;
            }
            const QDateTime now = QDateTime::currentDateTime();
            const fieldsim::DemoPlant plant;
            const QByteArray lines =
                a == QLatin1String("--meter-history")
                    ? plant.meterHistory(now.date().addDays(-days), now.date().addDays(-1), 7)
                    : plant.alarmHistory(fieldsim::DemoPlant::wall(now) - qint64(days) * 86400, fieldsim::DemoPlant::wall(now));
            return std::fwrite(lines.constData(), 1, size_t(lines.size()), stdout) == size_t(lines.size()) ? 0 : 1;
        } else if (a == QLatin1String("--verbose")) {
            verbose = true;
        } else if (a == QLatin1String("--help") || a == QLatin1String("-h")) {
            usage(stdout);
            return 0;
        } else {
            std::fprintf(stderr, "fieldsim: unexpected argument \"%s\"\n", qPrintable(a));
            usage(stderr);
            return 2;
        }
    }
    if (specs.isEmpty()) {
        usage(stderr);
        return 2;
    }

    if (pipe(signalPipe) != 0) {
        std::perror("fieldsim: pipe");
        return 1;
    }
    fcntl(signalPipe[0], F_SETFD, FD_CLOEXEC);
    fcntl(signalPipe[1], F_SETFD, FD_CLOEXEC);
    struct sigaction sa{};
    sa.sa_handler = onSignal;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGINT, &sa, nullptr);
    sigaction(SIGTERM, &sa, nullptr);
    // A signal that comes before app.exec() is not lost: its byte waits in the pipe and the
    // notifier fires once the loop runs. A quit() called before exec() would have no effect.
    QSocketNotifier stopper(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&stopper, &QSocketNotifier::activated, &app, [] { QCoreApplication::quit(); });

    std::vector<std::unique_ptr<fieldsim::PtyHost>> hosts;
    QStringList links;
    // Links go before the hosts whose slave paths they point at.
    auto cleanup = [&] {
        for (const QString& l : links)
            QFile::remove(l);
        hosts.clear();
    };
    try {
        QHash<QString, int> seen;
        for (const QString& spec : specs) {
            auto host = std::make_unique<fieldsim::PtyHost>(fieldsim::DeviceRegistry::instance().make(spec));
            const QString kind = QString::fromLatin1(host->device()->kind());
            // kind is captured by value because it ends with this loop pass while the connection
            // lives on. Percent encoding keeps binary input on one line: bytes 01 03 print as
            // %01%03.
            if (verbose)
                QObject::connect(host.get(), &fieldsim::PtyHost::bytesReceived, &app, [kind](const QByteArray& b) {
                    std::fprintf(stderr, "%s <- %s\n", qPrintable(kind), b.toPercentEncoding(" ").constData());
                });
            std::printf("%s %s\n", qPrintable(kind), qPrintable(host->slavePath()));
            if (!linkDir.isEmpty()) {
                // Counted per kind: two bkt specs and one mkts give the links bkt, bkt2 and mkts.
                const int n = ++seen[kind];
                const QString link = QDir(linkDir).filePath(n == 1 ? kind : kind + QString::number(n));
                // QFile::link fails when the name exists, so a link left by an earlier run has to
                // go first.
                QFile::remove(link);
                if (!QFile::link(host->slavePath(), link))
                    throw std::runtime_error(("cannot make link " + link).toStdString());
                links << link;
            }
            hosts.push_back(std::move(host));
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "fieldsim: %s\n", e.what());
        cleanup();
        return 2;
    }
    // Into a pipe or file stdout is fully buffered; without the flush a script waiting for the
    // slave paths would see nothing until exit.
    std::fflush(stdout);

    const int rc = app.exec();
    cleanup();
    return rc;
}
