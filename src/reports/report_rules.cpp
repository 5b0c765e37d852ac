/*
 * Holds the rules on what a report may cover and turns text, presets and periods into dates and
 * times. A period is kept as two inclusive dates and becomes an interval through startOf() and
 * endOf(), whose end is the midnight after the last day. checkPeriod() answers with an empty
 * string when the period can be used.
 */
#include "reports/report_rules.h"

#include <QRegularExpression>

#include "trends/archive_rules.h"

namespace reports {

QString kindName(Kind k)
{
    return k == Kind::Heat ? QStringLiteral("heat") : QStringLiteral("alarms");
}

std::optional<Kind> kindFromName(const QString& name)
{
    if (name == QLatin1String("heat"))
        return Kind::Heat;
    if (name == QLatin1String("alarms"))
        return Kind::Alarms;
    return std::nullopt;
}

QString kindTitle(Kind k)
{
    return k == Kind::Heat ? QStringLiteral("Тепловая ведомость") : QStringLiteral("Работа сигнализации");
}

QString checkPeriod(const Period& p)
{
    if (!p.from.isValid() || !p.to.isValid())
        return QStringLiteral("Неверная дата периода");
    if (p.to < p.from)
        return QStringLiteral("Конец периода (%1) раньше его начала (%2)")
            .arg(p.to.toString(QStringLiteral("dd.MM.yyyy")), p.from.toString(QStringLiteral("dd.MM.yyyy")));
    if (p.days() > kMaxDays)
        return QStringLiteral("Период длиннее %1 суток (%2): выберите период короче").arg(kMaxDays).arg(p.days());
    return {};
}

std::optional<QDate> parseDate(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("^\\d{4}-\\d{2}-\\d{2}$"));
    if (!form.match(text).hasMatch())
        return std::nullopt;
    // The pattern checks only the form; 2024-02-30 passes it and is turned away as an invalid
    // date.
    const QDate d = QDate::fromString(text, QStringLiteral("yyyy-MM-dd"));
    if (!d.isValid())
        return std::nullopt;
    return d;
}

QDateTime startOf(const Period& p)
{
    return QDateTime(p.from, QTime(0, 0));
}

QDateTime endOf(const Period& p)
{
    return QDateTime(p.to.addDays(1), QTime(0, 0));
}

QDateTime effectiveEnd(const Period& p, const QDateTime& now)
{
    const QDateTime end = endOf(p);
    // A period that has not begun yet ends at its own start, so the interval is empty and not
    // negative.
    if (now.isValid() && now < end)
        return now < startOf(p) ? startOf(p) : now;
    return end;
}

Period preset(Preset p, const QDate& today)
{
    switch (p) {
    case Preset::Yesterday: return {today.addDays(-1), today.addDays(-1)};
    case Preset::SevenDays: return {today.addDays(-6), today};
    case Preset::ThisMonth: return {QDate(today.year(), today.month(), 1), today};
    case Preset::LastMonth: {
        // Counting from the first of the month avoids differing month lengths: 15 March 2024 gives
        // 1 February, and a month on less a day is 29 February.
        const QDate first = QDate(today.year(), today.month(), 1).addMonths(-1);
        return {first, first.addMonths(1).addDays(-1)};
    }
    }
    return {today, today};
}

Period defaultPeriod(Kind k, const QDate& today)
{
    return k == Kind::Heat ? preset(Preset::LastMonth, today) : preset(Preset::SevenDays, today);
}

QList<qint64> parseIds(const QString& text, QStringList* bad)
{
    static const QRegularExpression separators(QStringLiteral("[\\s,;]+"));
    QList<qint64> ids;
    for (const QString& word : text.split(separators, Qt::SkipEmptyParts)) {
        bool ok = false;
        const qint64 id = word.toLongLong(&ok);
        // A repeated id is dropped without being reported as bad: "101, 101; x" gives 101 and one
        // bad word.
        if (ok && !ids.contains(id))
            ids << id;
        else if (!ok && bad)
            *bad << word;
    }
    return ids;
}

// The offset is kept for the last hour asked for, so rows in time order rarely need a look-up. At
// an offset of +3 hours, 03:00 on 1970-01-01 gives 10800 - 10800 = 0.
qint64 EpochOf::operator()(qint64 wall)
{
    const qint64 hour = archive::floorTo(wall, 3600);
    if (hour != hour_) {
        hour_ = hour;
        const QDateTime local = archive::fromWallSeconds(hour);
        offset_ = local.offsetFromUtc();
    }
    constexpr qint64 kEpochWall = 2440588LL * archive::kDay; // 1970-01-01 00:00 as wall seconds
    return wall - kEpochWall - offset_;
}

} // namespace reports
