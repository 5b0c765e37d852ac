#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

#include "accounts/account_command.h"
#include "app/form1.h"
#include "app/settings.h"
#include "common/password_hash.h"
#include "common/worker_thread.h"
#include "reports/report_command.h"

namespace {
constexpr int kMinRecoveryDigits = 6;

// Reads the recovery code from standard input (not the command line, where other users and the shell's
// history would see it) and prints the settings line holding its hash.
int printRecoveryHash()
{
    termios saved{};
    const bool terminal = ::isatty(STDIN_FILENO) && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (terminal) {
        termios quiet = saved;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &quiet);
        std::fputs("Recovery code (digits): ", stderr);
    }
    std::string line;
    std::getline(std::cin, line);
    if (terminal) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        std::fputc('\n', stderr);
    }
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    const QString code = QString::fromStdString(line);
    // the keypad has digits only: any other code could never be typed
    bool digits = code.size() >= kMinRecoveryDigits;
    for (QChar c : code)
        digits = digits && c >= QLatin1Char('0') && c <= QLatin1Char('9');
    if (!digits) {
        std::fprintf(stderr, "The recovery code must be at least %d digits, nothing else.\n", kMinRecoveryDigits);
        return 2;
    }
    const QString hash = pwhash::hash(code);
    if (hash.isEmpty()) {
        std::fputs("The hash could not be made (out of memory?).\n", stderr);
        return 1;
    }
    std::printf("AdminRecoveryHash=%s\n", hash.toLatin1().constData());
    return 0;
}
} // namespace

int main(int argc, char* argv[])
{
    // Before the window system: the owner runs it at a shell, possibly with no display.
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--hash-code") == 0)
            return printRecoveryHash();

    // Without TZ, glibc re-reads /etc/localtime on every local-time conversion (thousands per tick).
    if (qEnvironmentVariableIsEmpty("TZ"))
        qputenv("TZ", ":/etc/localtime");
    if (reportcommand::wanted(argc, argv))
        return reportcommand::run(argc, argv);
    if (accountcommand::wanted(argc, argv))
        return accountcommand::run(argc, argv);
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
    const QCommandLineOption hashCode(QStringLiteral("hash-code"),
                                      QStringLiteral("Read a recovery code from standard input and print its settings line."));
    cli.addOptions({config, echoLog, windowed, screenshot, quitAfter, hashCode});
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
