#include "app/settings.h"

#include <QCoreApplication>
#include <QSettings>

Settings Settings::load(const QString& path)
{
    Settings s;
    QSettings ini(path, QSettings::IniFormat);
    auto text = [&](const char* key, QString& out) { out = ini.value(QLatin1String(key), out).toString(); };
    auto number = [&](const char* key, int& out) {
        bool ok = false;
        const int v = ini.value(QLatin1String(key), out).toInt(&ok);
        if (ok)
            out = v;
    };
    text("ServerHost", s.serverHost);
    number("ServerDbPort", s.serverDbPort);
    text("ServerDbUser", s.serverDbUser);
    text("ServerDbPassword", s.serverDbPassword);
    text("ServerDbName", s.serverDbName);
    number("FtpPort", s.ftpPort);
    text("FtpUser", s.ftpUser);
    text("FtpPassword", s.ftpPassword);
    number("HttpPort", s.httpPort);
    text("LocalDbHost", s.localDbHost);
    number("LocalDbPort", s.localDbPort);
    text("LocalDbSocket", s.localDbSocket);
    text("LocalDbUser", s.localDbUser);
    text("LocalDbPassword", s.localDbPassword);
    text("LocalDbName", s.localDbName);
    number("ConnectTimeoutS", s.connectTimeoutS);
    number("StartupDelayMs", s.startupDelayMs);
    number("StartupSettleMs", s.startupSettleMs);
    text("RebootCommand", s.rebootCommand);
    text("GpioRoot", s.gpioRoot);
    text("DbDataDir", s.dbDataDir);
    text("ProgramDir", s.programDir);
    if (s.connectTimeoutS < 1)
        s.connectTimeoutS = 1;
    if (s.startupDelayMs < 0)
        s.startupDelayMs = 0;
    if (s.startupSettleMs < 0)
        s.startupSettleMs = 0;
    return s;
}

QString Settings::defaultPath(const QString& fromCommandLine)
{
    if (!fromCommandLine.isEmpty())
        return fromCommandLine;
    const QString env = qEnvironmentVariable("PANEL_CONFIG");
    if (!env.isEmpty())
        return env;
    return QStringLiteral("/etc/substation-panel/panel.conf");
}

QString Settings::programDirectory() const
{
    QString dir = programDir.isEmpty() ? QCoreApplication::applicationDirPath() : programDir;
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}
