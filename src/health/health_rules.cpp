/*
 * Turns facts gathered elsewhere into lights and short texts for the strip. The functions keep
 * nothing between calls and read no clock: the caller passes the current time in milliseconds, and
 * a last success of 0 means there was none yet. Serial lines and the server share one scale, green
 * below two periods and red from six, counted from the last success or, failing that, from the
 * switching on. Error lines are assigned to a part by searching them for fixed words.
 */
#include "health/health_rules.h"

#include <QStringList>

#include <algorithm>

namespace health {

QString partName(Part part)
{
    switch (part) {
    case Part::Database: return QStringLiteral("БД");
    case Part::Rack: return QStringLiteral("Корзина");
    case Part::HeatMeter: return QStringLiteral("ВКТ");
    case Part::Watchdog: return QStringLiteral("WDT");
    case Part::EnergyMeter: return QStringLiteral("ВСЭ");
    case Part::Server: return QStringLiteral("Сервер");
    case Part::Alarms: return QStringLiteral("Аварии");
    case Part::Other: break;
    }
    return QStringLiteral("Прочее");
}

qint64 lineAgeMs(const LineFacts& f, qint64 nowMs)
{
    const qint64 from = f.lastGoodMs > 0 ? f.lastGoodMs : f.enabledSinceMs;
    return std::max<qint64>(0, nowMs - from);
}

Light lineLight(const LineFacts& f, qint64 nowMs)
{
    // Checked before the switch, so a lost line stays red even when it is no longer enabled.
    if (f.lost)
        return Light::Red;
    if (!f.enabled)
        return Light::Grey;
    // At least 1 ms, so a period of 0 cannot make both limits 0. With 10000 ms the line can be
    // green below 20 s, is amber below 60 s and red from 60 s on.
    const qint64 period = std::max<qint64>(1, f.periodMs);
    const qint64 age = lineAgeMs(f, nowMs);
    if (f.lastGoodMs > 0 && f.lastGoodMs >= f.enabledSinceMs && age < 2 * period)
        return Light::Green;
    return age < 6 * period ? Light::Amber : Light::Red;
}

Light alarmLight(const AlarmFacts& f)
{
    // Tested before known, so alarms waiting for acknowledgement show red even when the states
    // were not read.
    if (f.unacked > 0)
        return Light::Red;
    if (!f.known)
        return Light::Amber;
    if (f.active > 0 || f.shelved > 0 || f.outOfService > 0)
        return Light::Amber;
    return Light::Green;
}

QString alarmText(const AlarmFacts& f)
{
    if (!f.known)
        return QStringLiteral("Аварии: неизвестно (состояния не прочитаны)");
    if (f.active == 0 && f.unacked == 0 && f.shelved == 0 && f.outOfService == 0)
        return QStringLiteral("Аварии: нет");
    QStringList parts;
    // The active count goes in even when it is 0: with a single shelved alarm the text is "Аварии:
    // 0, отложено 1".
    parts << QString::number(f.active);
    if (f.unacked > 0)
        parts << QStringLiteral("не квит. %1").arg(f.unacked);
    if (f.shelved > 0)
        parts << QStringLiteral("отложено %1").arg(f.shelved);
    if (f.outOfService > 0)
        parts << QStringLiteral("выведено %1").arg(f.outOfService);
    return QStringLiteral("Аварии: ") + parts.join(QStringLiteral(", "));
}

qint64 nextPeriodEstimate(qint64 estimateMs, qint64 gapMs)
{
    if (gapMs <= 0)
        return estimateMs;
    // The cap keeps a long silence from swamping the estimate: at 10000 ms a gap of an hour counts
    // as 120000 and gives (30000 + 120000) / 4 = 37500.
    gapMs = std::clamp<qint64>(gapMs, 500, 120000);
    if (estimateMs <= 0)
        return gapMs;
    // A quarter of the new gap: one late message does not turn the line amber by itself.
    return (3 * estimateMs + gapMs) / 4;
}

Light serverLight(const ServerFacts& f, qint64 nowMs)
{
    if (!f.enabled)
        return Light::Grey;
    const qint64 period = std::max<qint64>(1, f.periodMs);
    const qint64 since = f.lastSuccessMs > 0 ? f.lastSuccessMs : f.enabledSinceMs;
    if (nowMs - since >= 6 * period)
        return Light::Red;
    const bool fresh = f.lastSuccessMs > 0 && nowMs - f.lastSuccessMs < 2 * period;
    const bool failedSince = f.lastFailureMs > f.lastSuccessMs;
    if (fresh && !failedSince && f.backlog == 0)
        return Light::Green;
    return Light::Amber;
}

Part partOfError(const QString& line)
{
    // The fixed texts of the handlers; the first match decides.
    struct Rule {
        const char* text;
        Part part;
    };
    // Order matters because a line can hold several of these words: one with both "сервер" and
    // "БД" goes to the server. Matching is case-sensitive, hence the words listed in two
    // spellings.
    static const Rule rules[] = {
        {"Журнал аудита", Part::Other},
        {"журнала аварий", Part::Alarms},
        {"SSCorzina", Part::Rack},
        {"SSBKT", Part::HeatMeter},
        {"SSWDT", Part::Watchdog},
        {"SSVSE", Part::EnergyMeter},
        {"сервер", Part::Server},
        {"Сервер", Part::Server},
        {"Мастер", Part::Server},
        {"мастер", Part::Server},
        {"локальн", Part::Database},
        {"БД", Part::Database},
        {"таблиц", Part::Database},
        {"корзин", Part::Rack},
        {"Корзин", Part::Rack},
        {"BKT", Part::HeatMeter},
        {"btk", Part::HeatMeter},
        {"ВКТ", Part::HeatMeter},
        {"теплосчетчик", Part::HeatMeter},
        {"WDT", Part::Watchdog},
        {"wdt", Part::Watchdog},
        {"ВСЭ", Part::EnergyMeter},
        {"загрузки", Part::Server},
        {"скачивания", Part::Server},
    };
    for (const Rule& r : rules)
        if (line.contains(QString::fromUtf8(r.text)))
            return r.part;
    return Part::Other;
}

QString ageText(qint64 ms)
{
    // Units change at two, not one, and fractions are cut: 119 s stays "119 с", 120 s becomes "2
    // мин", 47 hours stay "47 ч".
    const qint64 s = std::max<qint64>(0, ms) / 1000;
    if (s < 120)
        return QStringLiteral("%1 с").arg(s);
    if (s < 2 * 3600)
        return QStringLiteral("%1 мин").arg(s / 60);
    if (s < 2 * 86400)
        return QStringLiteral("%1 ч").arg(s / 3600);
    return QStringLiteral("%1 сут").arg(s / 86400);
}

unsigned lightRgb(Light l)
{
    switch (l) {
    case Light::Green: return 0x1EA03C;
    case Light::Amber: return 0xF0A000;
    case Light::Red: return 0xD21E1E;
    case Light::Grey: break;
    }
    return 0x9A9A9A;
}

} // namespace health
