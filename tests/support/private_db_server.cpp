#include "private_db_server.h"

#include <QDir>
#include <QFile>
#include <QProcess>

#include <csignal>

#include "test_db.h"

PrivateDbServer::~PrivateDbServer()
{
    if (const qint64 p = pid())
        ::kill(pid_t(p), SIGCONT);
    command(QStringLiteral("stop"));
}

QString PrivateDbServer::command(const QString& cmd)
{
    QProcess p;
    p.start(sourcePath(QStringLiteral("tools/dbserver.sh")), {cmd, dir_.filePath(QStringLiteral("db"))});
    // Past the script's own bound on a starting server, so that the script says what it waited for.
    if (!p.waitForFinished(400000)) {
        p.kill();
        p.waitForFinished();
        qWarning("tools/dbserver.sh %s did not finish within 400 s", qPrintable(cmd));
    } else if (p.exitCode() != 0) {
        qWarning("tools/dbserver.sh %s failed: %s", qPrintable(cmd), p.readAllStandardError().constData());
    }
    return QString::fromUtf8(p.readAllStandardOutput());
}

QString PrivateDbServer::exec(const QString& sql, const QStringList& options, QString* out)
{
    QProcess p;
    p.start(QStringLiteral("mariadb"), QStringList{"--no-defaults", "--socket=" + socket(), "-upanel", "-ppanel"} + options +
                                           QStringList{"-e", sql});
    if (!p.waitForFinished(120000))
        return QStringLiteral("mariadb did not finish");
    if (out)
        *out = QString::fromUtf8(p.readAllStandardOutput());
    return p.exitCode() == 0 ? QString() : QString::fromUtf8(p.readAllStandardError());
}

qint64 PrivateDbServer::pid() const
{
    QFile f(dir_.filePath(QStringLiteral("db/mysqld.pid")));
    const qint64 pid = f.open(QIODevice::ReadOnly) ? f.readAll().trimmed().toLongLong() : 0;
    if (pid <= 0)
        return 0;
    // A pid file left by a killed server can name an unrelated process once the numbers come round:
    // only this folder's server is ever stopped or frozen.
    QFile cmdline(QStringLiteral("/proc/%1/cmdline").arg(pid));
    if (!cmdline.open(QIODevice::ReadOnly))
        return 0;
    const QByteArray own = "--datadir=" + QDir(dir_.filePath(QStringLiteral("db/data"))).canonicalPath().toUtf8() + '\0';
    return cmdline.readAll().contains(own) ? pid : 0;
}

Settings PrivateDbServer::settings(const QString& database) const
{
    Settings s;
    s.localDbSocket = socket();
    s.localDbUser = QStringLiteral("panel");
    s.localDbPassword = QStringLiteral("panel");
    s.localDbName = database;
    s.startupDelayMs = 0;
    s.gpioRoot = path();
    s.rebootCommand = QStringLiteral("true");
    return s;
}
