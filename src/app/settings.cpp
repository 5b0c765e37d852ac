#include "app/settings.h"

#include <QCoreApplication>
#include <QFileInfo>
#include <QSettings>

#include <algorithm>

namespace {
constexpr int kMaxConnectTimeoutS = 3600;
constexpr int kMaxStartupDelayMs = 600000;
} // namespace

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
    // A port number that no socket can have keeps the default rather than failing every connect.
    auto port = [&](const char* key, int& out) {
        int v = out;
        number(key, v);
        if (v >= 1 && v <= 65535)
            out = v;
    };
    text("ServerHost", s.serverHost);
    port("ServerDbPort", s.serverDbPort);
    text("ServerDbUser", s.serverDbUser);
    text("ServerDbPassword", s.serverDbPassword);
    text("ServerDbName", s.serverDbName);
    port("FtpPort", s.ftpPort);
    text("FtpUser", s.ftpUser);
    text("FtpPassword", s.ftpPassword);
    port("HttpPort", s.httpPort);
    auto flag = [&](const char* key, bool& out) {
        int v = out ? 1 : 0;
        number(key, v);
        out = v != 0;
    };
    flag("ServerDbTls", s.serverDbTls);
    text("ServerDbCaFile", s.serverDbCaFile);
    flag("FtpTls", s.ftpTls);
    number("MaxDownloadMiB", s.maxDownloadMiB);
    number("MinFreeMiB", s.minFreeMiB);
    number("OutboxDays", s.outboxDays);
    text("LocalDbHost", s.localDbHost);
    port("LocalDbPort", s.localDbPort);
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
    text("ExportDir", s.exportDir);
    number("AuditDays", s.auditDays);
    number("IdleLogoutS", s.idleLogoutS);
    s.hornSound = ini.value(QStringLiteral("HornSound"), s.hornSound).toBool();
    number("HornPin", s.hornPin);
    if (s.hornPin < -1)
        s.hornPin = -1;
    number("ArchiveDays", s.archiveDays);
    text("MqttHost", s.mqttHost);
    port("MqttPort", s.mqttPort);
    text("MqttUser", s.mqttUser);
    text("MqttPassword", s.mqttPassword);
    int tls = s.mqttTls ? 1 : 0;
    number("MqttTls", tls);
    s.mqttTls = tls == 1;
    text("MqttCaFile", s.mqttCaFile);
    text("MqttTopicPrefix", s.mqttTopicPrefix);
    number("MqttPeriodS", s.mqttPeriodS);
    s.mqttPeriodS = std::clamp(s.mqttPeriodS, 1, 86400);
    port("ModbusPort", s.modbusPort);
    text("ModbusAllow", s.modbusAllow);
    // The connect bound is multiplied into the read and stall bounds, so it is capped well inside an int.
    s.connectTimeoutS = std::clamp(s.connectTimeoutS, 1, kMaxConnectTimeoutS);
    // A delay of days would leave the panel without data as surely as a fault.
    s.startupDelayMs = std::clamp(s.startupDelayMs, 0, kMaxStartupDelayMs);
    s.maxDownloadMiB = std::clamp(s.maxDownloadMiB, 1, 1024 * 1024);
    s.minFreeMiB = std::clamp(s.minFreeMiB, 0, 1024 * 1024);
    s.outboxDays = std::clamp(s.outboxDays, 1, 3650);
    if (s.startupSettleMs < 0)
        s.startupSettleMs = 0;
    s.auditDays = qMax(0, s.auditDays);
    s.idleLogoutS = qMax(0, s.idleLogoutS);
    s.sourcePath = path;
    const QFileInfo file(path);
    if (file.exists())
        s.sourceModified = file.lastModified();
    s.archiveDays = std::clamp(s.archiveDays, 1, 3660);
    text("ReportsDir", s.reportsDir);
    number("ReportsKeepMonths", s.reportsKeepMonths);
    s.reportsKeepMonths = std::clamp(s.reportsKeepMonths, 1, 1200);
    number("ReportHeatChannel", s.reportHeatChannel);
    // a list written with commas comes back from the INI reader as a list
    const QVariant temps = ini.value(QStringLiteral("ReportTempChannels"));
    if (temps.isValid())
        s.reportTempChannels = temps.typeId() == QMetaType::QStringList ? temps.toStringList().join(QLatin1Char(','))
                                                                       : temps.toString();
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

QString Settings::exportDirectory() const
{
    if (exportDir.isEmpty())
        return programDirectory();
    return exportDir.endsWith(QLatin1Char('/')) ? exportDir : exportDir + QLatin1Char('/');
}
