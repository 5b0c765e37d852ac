/*
 * Runs one account command from the command line and ends with an exit code. The checks go from
 * cheap to costly: the arguments, then the PIN from standard input, then the settings, the
 * connection and the panel's tables. The list is printed and returns early; the commands that
 * change something share one tail, which records the result in the audit trail, disconnects and
 * reports. Prompts go to standard error, so standard output carries only results and help.
 */
#include "accounts/account_command.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDateTime>

#include <cstdio>
#include <iostream>
#include <string>
#include <termios.h>
#include <unistd.h>

#include "accounts/account_store.h"
#include "app/command_line.h"
#include "app/local_db.h"
#include "app/settings.h"
#include "audit/audit_log.h"
#include "db/db.h"
#include "db/panel_schema.h"

namespace accountcommand {

namespace {

int fail(Exit code, const QString& text)
{
    return commandline::fail(code, text);
}

// One line of standard input; on a terminal asked for and not echoed.
QString readLine(const char* prompt, bool terminal)
{
    termios saved{};
    // The terminal's settings are read first because this copy is what restores them after the
    // line is typed. Piped input skips all of this and gets no prompt.
    const bool quiet = terminal && ::tcgetattr(STDIN_FILENO, &saved) == 0;
    if (quiet) {
        termios noEcho = saved;
        // Only ECHO is cleared, so backspace still edits the line; TCSAFLUSH also drops what was
        // typed before the prompt.
        noEcho.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &noEcho);
        std::fputs(prompt, stderr);
    }
    std::string line;
    std::getline(std::cin, line);
    if (quiet) {
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
        // The user's Enter was not echoed either, so the line is ended here.
        std::fputc('\n', stderr);
    }
    // getline() removes the '\n' but leaves the '\r' of a CRLF file: "1234\r" becomes "1234". At
    // the end of input the line stays empty and goes on to the PIN check as such.
    while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
        line.pop_back();
    return QString::fromStdString(line);
}

// The PIN, checked before anything is written; on a terminal typed twice.
bool readPin(QString* pin, QString* why)
{
    const bool terminal = ::isatty(STDIN_FILENO);
    *pin = readLine("PIN (цифры): ", terminal);
    *why = accounts::pinProblem(*pin);
    if (!why->isEmpty())
        return false;
    // Piped input is read once, so a script supplies a single line.
    if (terminal && readLine("PIN ещё раз: ", terminal) != *pin) {
        *why = QStringLiteral("PIN не совпал");
        return false;
    }
    return true;
}

QString who()
{
    // LOGNAME is used only when USER is not set at all. With USER=root the trail shows "командная
    // строка (root)"; with no name the brackets are left out.
    const QString user = qEnvironmentVariable("USER", qEnvironmentVariable("LOGNAME"));
    return QStringLiteral("командная строка") + (user.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(user));
}

} // namespace

bool wanted(int argc, char** argv)
{
    // Looks at the raw arguments, so it can be asked before run() creates the application object.
    return commandline::has(argc, argv, "--user");
}

int run(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("substation-panel"));

    QCommandLineParser cli;
    cli.setApplicationDescription(QStringLiteral("Личные учётные записи панели без окна"));
    cli.addHelpOption();
    const QCommandLineOption config(QStringLiteral("config"), QStringLiteral("Файл настроек."), QStringLiteral("FILE"));
    const QCommandLineOption user(QStringLiteral("user"), QStringLiteral("add, pin, disable, list или shared-codes."),
                                  QStringLiteral("COMMAND"));
    const QCommandLineOption role(QStringLiteral("role"), QStringLiteral("operator или administrator (для add)."),
                                  QStringLiteral("ROLE"));
    cli.addOptions({config, user, role});
    cli.addPositionalArgument(QStringLiteral("NAME|on|off"), QStringLiteral("Имя пользователя; для shared-codes: on или off."));
    // parse() is used because process() would end the program by itself on an error or --help;
    // here both leave through this function's own exit codes.
    if (!cli.parse(QCoreApplication::arguments()))
        return fail(BadArguments, cli.errorText());
    if (cli.isSet(QStringLiteral("help"))) {
        std::fputs(cli.helpText().toUtf8().constData(), stdout);
        return Ok;
    }
    const QString command = cli.value(user);
    const QStringList args = cli.positionalArguments();
    const bool named = command == QLatin1String("add") || command == QLatin1String("pin") || command == QLatin1String("disable");
    // The number of positional arguments the command takes, -1 for an unknown command. An unquoted
    // `add Shift Lead` gives two where one is wanted and is refused below.
    const int wantedArgs = named || command == QLatin1String("shared-codes") ? 1 : command == QLatin1String("list") ? 0 : -1;
    if (wantedArgs < 0)
        return fail(BadArguments, QStringLiteral("неизвестная команда «%1»: add, pin, disable, list или shared-codes").arg(command));
    if (args.size() != wantedArgs)
        return fail(BadArguments, wantedArgs == 0 ? QStringLiteral("лишние аргументы: ") + args.join(QLatin1Char(' '))
                                  : named         ? QStringLiteral("нужно одно имя (в кавычках, если в нём пробел)")
                                                  : QStringLiteral("нужно on или off"));
    if (cli.isSet(role) && command != QLatin1String("add"))
        return fail(BadArguments, QStringLiteral("--role только для add"));

    // Filled for `add` only, and dereferenced only in that branch further down; sharedOn follows
    // the same rule for `shared-codes`. A bad role or name is refused here, before anyone is asked
    // for a PIN.
    std::optional<accounts::Role> newRole;
    if (command == QLatin1String("add")) {
        if (!cli.isSet(role))
            return fail(BadArguments, QStringLiteral("не задан --role: operator или administrator"));
        newRole = accounts::roleFromKey(cli.value(role));
        if (!newRole)
            return fail(BadArguments, QStringLiteral("неизвестная роль «%1»: operator или administrator").arg(cli.value(role)));
        if (QString why = accounts::nameProblem(args.first()); !why.isEmpty())
            return fail(BadArguments, why);
    }
    std::optional<bool> sharedOn;
    if (command == QLatin1String("shared-codes")) {
        if (args.first() == QLatin1String("on"))
            sharedOn = true;
        else if (args.first() == QLatin1String("off"))
            sharedOn = false;
        else
            return fail(BadArguments, QStringLiteral("shared-codes: нужно on или off, а не «%1»").arg(args.first()));
    }
    // The PIN before the database: a bad one is refused without a connection, and the database waits on no one.
    QString pin;
    if (command == QLatin1String("add") || command == QLatin1String("pin")) {
        QString why;
        if (!readPin(&pin, &why))
            return fail(BadArguments, why);
    }

    const Settings s = Settings::load(Settings::defaultPath(cli.value(config)));
    DbConnection conn(QStringLiteral("account_command"));
    DbConnection::Params p = localDbParams(s);
    conn.setParams(p);
    try {
        conn.connect();
    } catch (const std::exception& e) {
        return fail(NoDatabase, QStringLiteral("нет связи с локальной БД: ") + QString::fromUtf8(e.what()));
    }
    QString schemaError;
    // Runs before the store is used, since the store works on these tables; a failure here ends
    // with the same exit code as a missing connection.
    if (!panelschema::ensure(conn.database(), &schemaError))
        return fail(NoDatabase, QStringLiteral("таблицы панели не созданы: ") + schemaError);

    AccountStore store(conn.database());
    const QDateTime now = QDateTime::currentDateTime();
    if (command == QLatin1String("list")) {
        QString error;
        const QList<AccountStore::Account> all = store.list(&error);
        if (!error.isEmpty())
            return fail(NoDatabase, error);
        const bool shared = store.sharedCodes(&error);
        for (const AccountStore::Account& a : all) {
            // Fields are separated by tabs because a name may contain spaces, and the state of a
            // disabled account has one too, before its time.
            const QString line = QStringLiteral("%1\t%2\t%3\n")
                                     .arg(a.name, accounts::roleKey(a.role),
                                          a.enabled() ? QStringLiteral("enabled")
                                                      : QStringLiteral("disabled ") + a.disabled.toString(Qt::ISODate));
            std::fputs(line.toUtf8().constData(), stdout);
        }
        std::fputs(shared ? "shared-codes on\n" : "shared-codes off\n", stdout);
        return Ok;
    }

    QString error;
    QString action;
    // The trail and the final message show the normalised name, while the store is given the name
    // as typed. For `shared-codes` this first holds "on" or "off" and is replaced below.
    QString object = accounts::normalName(args.value(0));
    QString newValue;
    if (command == QLatin1String("add")) {
        error = store.add(args.first(), *newRole, pin, now);
        action = QStringLiteral("Добавление пользователя");
        newValue = accounts::roleText(*newRole);
    } else if (command == QLatin1String("pin")) {
        error = store.setPin(args.first(), pin);
        action = QStringLiteral("Новый PIN");
        // The trail tells that the PIN was changed, never the PIN itself; `add` likewise records
        // only the role.
        newValue = QStringLiteral("***");
    } else if (command == QLatin1String("disable")) {
        error = store.disable(args.first(), now);
        action = QStringLiteral("Отключение пользователя");
    } else {
        // Only `shared-codes` can get here: unknown commands were refused by the argument count
        // and `list` has returned, so sharedOn is set.
        error = store.setSharedCodes(*sharedOn, now);
        action = QStringLiteral("Общие коды");
        object = QStringLiteral("object");
        newValue = *sharedOn ? QStringLiteral("вкл") : QStringLiteral("выкл");
    }
    // A database failure ends here without a trail record. Any other refusal goes on, so that the
    // attempt is recorded with its reason before the program returns Refused.
    if (!error.isEmpty() && store.lastFailure() == AccountStore::Failure::Database)
        return fail(NoDatabase, error);
    {
        // the same trail as the screen's changes, written before the program ends
        AuditLog::Host ah;
        // The log gets the connection parameters rather than the open connection, and the
        // enclosing block destroys it before conn is disconnected.
        ah.db = p;
        AuditLog audit(std::move(ah));
        audit.record(audit::Level::Administrator, who(), action, object, QString(), newValue,
                     error.isEmpty() ? QStringLiteral("выполнено") : QStringLiteral("отказ: ") + error);
        audit.flush(AuditLog::kFlushBoundMs);
    }
    conn.disconnect();
    if (!error.isEmpty())
        return fail(Refused, error);
    std::fputs((QStringLiteral("%1: %2\n").arg(action, object)).toUtf8().constData(), stdout);
    return Ok;
}

} // namespace accountcommand
