/*
 * Serves the program's report mode: it parses and checks the command line, loads the settings,
 * connects to the local database, has the report made and turns the outcome into an exit code. The
 * checks run from cheap to costly, so a wrong argument is reported before the settings are read or
 * the database is opened. Errors leave through one helper; success prints a single line to stdout.
 */
#include "reports/report_command.h"

#include <QCommandLineParser>
#include <QFileInfo>
#include <QGuiApplication>

#include <cstdio>

#include "app/command_line.h"
#include "app/local_db.h"
#include "app/settings.h"
#include "db/db.h"
#include "reports/report_maker.h"
#include "reports/report_rules.h"

namespace reportcommand {

namespace {

// Taking Exit instead of int makes the compiler refuse a bare number, so callers have to name one
// of the listed codes.
int fail(Exit code, const QString& text)
{
    return commandline::fail(code, text);
}

} // namespace

bool wanted(int argc, char** argv)
{
    return commandline::has(argc, argv, "--report");
}

int run(int argc, char** argv)
{
    // No window is opened: fonts and the PDF writer need no display.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // The platform plugin is chosen while this object is constructed, so the variable has to be
    // set before it. A value already present in the environment is kept.
    QGuiApplication app(argc, argv);
    QGuiApplication::setApplicationName(QStringLiteral("substation-panel"));

    QCommandLineParser cli;
    cli.setApplicationDescription(QStringLiteral("Отчёт из локальной БД панели без окна"));
    cli.addHelpOption();
    const QCommandLineOption config(QStringLiteral("config"), QStringLiteral("Файл настроек."), QStringLiteral("FILE"));
    const QCommandLineOption report(QStringLiteral("report"), QStringLiteral("heat или alarms."), QStringLiteral("KIND"));
    const QCommandLineOption from(QStringLiteral("from"), QStringLiteral("Первые сутки, ГГГГ-ММ-ДД."), QStringLiteral("DATE"));
    const QCommandLineOption to(QStringLiteral("to"), QStringLiteral("Последние сутки, ГГГГ-ММ-ДД."), QStringLiteral("DATE"));
    const QCommandLineOption out(QStringLiteral("out"), QStringLiteral("Файл .pdf или .csv."), QStringLiteral("FILE"));
    cli.addOptions({config, report, from, to, out});
    // parse() only reports errors, where process() would print them and exit by itself; this way
    // the exit code stays under control here. It also leaves --help to be handled below, ahead of
    // the required options.
    if (!cli.parse(QCoreApplication::arguments()))
        return fail(BadArguments, cli.errorText());
    if (cli.isSet(QStringLiteral("help"))) {
        std::fputs(cli.helpText().toUtf8().constData(), stdout);
        return Ok;
    }
    if (!cli.positionalArguments().isEmpty())
        return fail(BadArguments, QStringLiteral("лишние аргументы: ") + cli.positionalArguments().join(QLatin1Char(' ')));
    // --config is not in the list because it may be omitted. The message names the first missing
    // option in this order.
    for (const QCommandLineOption* o : {&report, &from, &to, &out})
        if (!cli.isSet(*o))
            return fail(BadArguments, QStringLiteral("не задан --") + o->names().first());

    const std::optional<reports::Kind> kind = reports::kindFromName(cli.value(report));
    if (!kind)
        return fail(BadArguments, QStringLiteral("неизвестный отчёт «%1»: heat или alarms").arg(cli.value(report)));
    const std::optional<QDate> first = reports::parseDate(cli.value(from));
    const std::optional<QDate> last = reports::parseDate(cli.value(to));
    // When both dates are wrong, the message quotes --from; --to is quoted only if --from could be
    // read.
    if (!first || !last)
        return fail(BadArguments, QStringLiteral("неверная дата «%1»: нужна ГГГГ-ММ-ДД")
                                      .arg(first ? cli.value(to) : cli.value(from)));
    const reports::Period period{*first, *last};
    const QString why = reports::checkPeriod(period);
    if (!why.isEmpty())
        return fail(BadArguments, why);
    const QString file = cli.value(out);
    // Only the part after the last dot counts, in either case: `heat.may.PDF` gives pdf.
    const QString suffix = QFileInfo(file).suffix().toLower();
    if (suffix != QLatin1String("pdf") && suffix != QLatin1String("csv"))
        return fail(BadArguments, QStringLiteral("файл «%1»: нужно расширение .pdf или .csv").arg(file));

    const Settings s = Settings::load(Settings::defaultPath(cli.value(config)));
    DbConnection conn(QStringLiteral("report_command"));
    DbConnection::Params p = localDbParams(s);
    conn.setParams(p);
    try {
        conn.connect();
    } catch (const std::exception& e) {
        return fail(NoDatabase, QStringLiteral("нет связи с локальной БД: ") + QString::fromUtf8(e.what()));
    }

    reportmaker::Request r;
    r.kind = *kind;
    r.period = period;
    r.now = QDateTime::currentDateTime();
    (suffix == QLatin1String("pdf") ? r.pdfPath : r.csvPath) = file;
    reportmaker::Context context;
    context.version = reportmaker::panelVersion();
    context.channels.heat = s.reportHeatChannel;
    context.channels.temps = reports::parseIds(s.reportTempChannels);
    const reportmaker::Result result = reportmaker::make(conn.database(), r, context);
    // Disconnecting before the result is examined closes the connection on the error returns below
    // too.
    conn.disconnect();
    if (!result.error.isEmpty())
        return fail(NoDatabase, result.error);
    if (!result.writeError.isEmpty())
        return fail(NotWritten, QStringLiteral("файл не записан: ") + result.writeError);
    // The file name and the note go in with one arg() call, so a `%4` inside the file name isn't
    // taken for a placeholder. A period without data still counts as success: the line says so and
    // the exit code stays 0.
    const QString done = QStringLiteral("%1 за %2 записан: %3%4\n")
                             .arg(reports::kindTitle(*kind), period.from.toString(QStringLiteral("dd.MM.yyyy")) +
                                                                 QStringLiteral(" — ") +
                                                                 period.to.toString(QStringLiteral("dd.MM.yyyy")))
                             .arg(file, result.hasData ? QString() : QStringLiteral(" (данных за период нет)"));
    std::fputs(done.toUtf8().constData(), stdout);
    return Ok;
}

} // namespace reportcommand
