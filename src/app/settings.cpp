/*
 * Turns the settings text into a Settings value whose numbers lie in workable ranges, and derives
 * the folders from it. load() has the text parsed first, copies each known key over its default
 * through small helpers, and then clamps the numbers. Trouble is collected in problems instead of
 * being thrown, so a damaged file still gives a complete set of values. The folder functions work
 * from the stored text at each call and add the closing slash.
 */
#include "app/settings.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <optional>

#include "app/settings_text.h"
#include "common/password_hash.h"

namespace {
constexpr int kMaxConnectTimeoutS = 3600;
// Ten minutes.
constexpr int kMaxStartupDelayMs = 600000;
} // namespace

// Starts from the defaults in the struct, so a key that is absent or unreadable needs no handling
// of its own.
Settings Settings::load(const QString& path)
{
    Settings s;
    settingstext::File parsed;
    QFile in(path);
    // A missing file is not reported as a problem; only one that exists and cannot be opened is.
    if (in.exists()) {
        if (in.open(QIODevice::ReadOnly))
            parsed = settingstext::parse(in.readAll());
        else
            s.problems << QStringLiteral("Файл настроек %1 не прочитан (%2): все значения по умолчанию").arg(path, in.errorString());
    }
    s.problems << parsed.problems;
    // The value of a key that is there and readable; an unreadable one is reported (never its text) and skipped.
    auto raw = [&](const char* key) -> std::optional<QString> {
        // The lookup is case-sensitive: "httpport" does not set HttpPort.
        const auto it = parsed.values.constFind(QLatin1String(key));
        if (it == parsed.values.constEnd())
            return std::nullopt;
        if (!it->error.isEmpty()) {
            s.problems << QStringLiteral("Настройка %1 (строка %2) не прочитана: %3; оставлено значение по умолчанию")
                              .arg(QLatin1String(key))
                              .arg(it->line)
                              .arg(it->error);
            return std::nullopt;
        }
        return it->text;
    };
    // A key with nothing after the equals sign is present, so it replaces the default with an
    // empty string.
    auto text = [&](const char* key, QString& out) {
        if (const auto v = raw(key))
            out = *v;
    };
    // The whole text must be one decimal number that fits an int. "5s" or a number too large
    // leaves the target as it was, and the message shows the value kept.
    auto number = [&](const char* key, int& out) {
        const auto v = raw(key);
        if (!v)
            return;
        bool ok = false;
        const int n = v->toInt(&ok);
        if (ok)
            out = n;
        else
            s.problems << QStringLiteral("Настройка %1: «%2» не целое число; оставлено %3").arg(QLatin1String(key), *v).arg(out);
    };
    // A port number that no socket can have keeps the default rather than failing every connect.
    auto port = [&](const char* key, int& out, bool zeroIsOff = false) {
        // 70000 is reported and the default stays. Zero passes only where the caller lets it mean
        // "off", which is the case for ModbusPort.
        const auto v = raw(key);
        if (!v)
            return;
        bool ok = false;
        const int n = v->toInt(&ok);
        if (ok && ((n >= 1 && n <= 65535) || (zeroIsOff && n == 0)))
            out = n;
        else
            s.problems << QStringLiteral("Настройка %1: «%2» не номер порта (1–65535); оставлено %3").arg(QLatin1String(key), *v).arg(out);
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
    // Goes through number(), so any non-zero number means true, and a word such as "true" is
    // reported and leaves the default.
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
    text("AdminRecoveryHash", s.adminRecoveryHash);
    // A hash that cannot be used is reported once here and then dropped, so later code sees an
    // empty setting, not a broken one.
    if (!s.adminRecoveryHash.isEmpty() && !pwhash::usable(s.adminRecoveryHash)) {
        s.problems << QStringLiteral("Настройка AdminRecoveryHash: не хэш кода восстановления (его даёт "
                                     "substation-panel --hash-code); вход по нему закрыт");
        s.adminRecoveryHash.clear();
    }
    // Unlike the numeric flags, this one also accepts words: an empty value, 0 or "false" in any
    // case turns the horn off, and any other text turns it on.
    if (const auto v = raw("HornSound"))
        s.hornSound = !(v->isEmpty() || *v == QLatin1String("0") || v->compare(QLatin1String("false"), Qt::CaseInsensitive) == 0);
    number("HornPin", s.hornPin);
    // Every negative number ends up as -1, the one value that means no pin.
    if (s.hornPin < -1)
        s.hornPin = -1;
    number("ArchiveDays", s.archiveDays);
    text("MqttHost", s.mqttHost);
    port("MqttPort", s.mqttPort);
    text("MqttUser", s.mqttUser);
    text("MqttPassword", s.mqttPassword);
    int tls = s.mqttTls ? 1 : 0;
    number("MqttTls", tls);
    // Only 1 turns this on, where the flags read through flag() take any non-zero number.
    s.mqttTls = tls == 1;
    text("MqttCaFile", s.mqttCaFile);
    text("MqttTopicPrefix", s.mqttTopicPrefix);
    number("MqttPeriodS", s.mqttPeriodS);
    // At least one second, so the period is never zero, and at most one day of 86400 seconds.
    s.mqttPeriodS = std::clamp(s.mqttPeriodS, 1, 86400);
    port("ModbusPort", s.modbusPort, true);
    text("ModbusAllow", s.modbusAllow);
    // The connect bound is multiplied into the read and stall bounds, so it is capped well inside an int.
    s.connectTimeoutS = std::clamp(s.connectTimeoutS, 1, kMaxConnectTimeoutS);
    // A delay of days would leave the panel without data as surely as a fault.
    s.startupDelayMs = std::clamp(s.startupDelayMs, 0, kMaxStartupDelayMs);
    // The upper bound of 1024 * 1024 MiB is one tebibyte. The lower bound is 1 here but 0 for the
    // free room, where zero asks for no reserve.
    s.maxDownloadMiB = std::clamp(s.maxDownloadMiB, 1, 1024 * 1024);
    s.minFreeMiB = std::clamp(s.minFreeMiB, 0, 1024 * 1024);
    s.outboxDays = std::clamp(s.outboxDays, 1, 3650);
    if (s.startupSettleMs < 0)
        s.startupSettleMs = 0;
    // Zero has a meaning of its own for these two, so a negative number is raised to it and not to
    // 1.
    s.auditDays = qMax(0, s.auditDays);
    s.idleLogoutS = qMax(0, s.idleLogoutS);
    s.sourcePath = path;
    const QFileInfo file(path);
    if (file.exists())
        s.sourceModified = file.lastModified();
    s.archiveDays = std::clamp(s.archiveDays, 1, 3660);
    text("ReportsDir", s.reportsDir);
    number("ReportsKeepMonths", s.reportsKeepMonths);
    // 1200 months are a hundred years; at least one month is kept.
    s.reportsKeepMonths = std::clamp(s.reportsKeepMonths, 1, 1200);
    number("ReportHeatChannel", s.reportHeatChannel);
    text("ReportTempChannels", s.reportTempChannels);
    return s;
}

QString Settings::defaultPath(const QString& fromCommandLine)
{
    if (!fromCommandLine.isEmpty())
        return fromCommandLine;
    // A variable that is set but empty counts as not set.
    const QString env = qEnvironmentVariable("PANEL_CONFIG");
    if (!env.isEmpty())
        return env;
    return QStringLiteral("/etc/substation-panel/panel.conf");
}

QString Settings::programDirectory() const
{
    // The fallback asks QCoreApplication for the executable's folder, so the application object
    // must exist before this is called with no folder configured.
    QString dir = programDir.isEmpty() ? QCoreApplication::applicationDirPath() : programDir;
    if (!dir.endsWith(QLatin1Char('/')))
        dir += QLatin1Char('/');
    return dir;
}

QString Settings::exportDirectory() const
{
    // The fallback already ends with a slash, so it is returned as it is; a configured "/data/csv"
    // becomes "/data/csv/".
    if (exportDir.isEmpty())
        return programDirectory();
    return exportDir.endsWith(QLatin1Char('/')) ? exportDir : exportDir + QLatin1Char('/');
}
