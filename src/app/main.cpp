#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

#include <cstdio>
#include <cstdlib>

#include "app/form1.h"
#include "app/settings.h"
#include "common/worker_thread.h"

int main(int argc, char* argv[])
{
    // Without TZ, glibc re-reads /etc/localtime on every local-time conversion (thousands per tick).
    if (qEnvironmentVariableIsEmpty("TZ"))
        qputenv("TZ", ":/etc/localtime");
    QApplication app(argc, argv);
    QApplication::setApplicationName(QStringLiteral("substation-panel"));

    QCommandLineParser cli;
    cli.setApplicationDescription(QStringLiteral("Operator panel of a district-heating substation"));
    cli.addHelpOption();
    const QCommandLineOption config(QStringLiteral("config"), QStringLiteral("Settings file."), QStringLiteral("FILE"));
    const QCommandLineOption echoLog(QStringLiteral("echo-log"), QStringLiteral("Also write the event log to standard output."));
    const QCommandLineOption windowed(QStringLiteral("windowed"), QStringLiteral("Do not go full-screen."));
    const QCommandLineOption screenshot(QStringLiteral("screenshot"), QStringLiteral("Save a picture of the window, then end."),
                                        QStringLiteral("FILE"));
    const QCommandLineOption quitAfter(QStringLiteral("quit-after"), QStringLiteral("Seconds before the screenshot."),
                                       QStringLiteral("SECONDS"), QStringLiteral("10"));
    cli.addOptions({config, echoLog, windowed, screenshot, quitAfter});
    cli.process(app);

    const Settings settings = Settings::load(Settings::defaultPath(cli.value(config)));
    StartOptions options;
    options.echoLog = cli.isSet(echoLog);
    options.windowed = cli.isSet(windowed);

    int rc = 0;
    {
        TForm1 form(settings, options);
        form.FormCreate();
        if (options.windowed) {
            form.resize(1280, 800);
            form.show();
        } else {
            form.showFullScreen();
        }

        if (cli.isSet(screenshot)) {
            bool ok = false;
            const double seconds = cli.value(quitAfter).toDouble(&ok);
            const QString file = cli.value(screenshot);
            QTimer::singleShot(int((ok ? seconds : 10.0) * 1000), &form, [&form, file] {
                form.grab().save(file);
                QApplication::quit();
            });
        }
        rc = app.exec();
    }
    // A worker left running (a statement or a look-up that would not end) must not meet the static
    // destructors of the libraries it is still inside.
    if (worker::abandoned() > 0) {
        std::fflush(nullptr);
        std::_Exit(rc);
    }
    return rc;
}
