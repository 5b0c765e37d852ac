/*
 * Builds the SQL that picks journal records by day and channel, and splits a record's text back
 * into channel and event at the same ": " separator.
 */
#include "alarms/alarm_journal_text.h"

namespace alarmjournal {

QString filterSql(const QDate& from, const QDate& to, const QString& channel)
{
    const QString day = QStringLiteral("yyyy-MM-dd");
    // The end is exclusive at the next midnight: 1 to 2 March gives >= 1 March and < 3 March, so
    // the last second of 2 March is included.
    QString sql = QStringLiteral("SELECT * FROM alarm WHERE alarm.datetime >= '%1 00:00:00' AND alarm.datetime < '%2 00:00:00'")
                      .arg(from.toString(day), to.addDays(1).toString(day));
    if (!channel.isEmpty()) {
        const QString prefix = channel + QStringLiteral(": ");
        // LEFT counts characters, so the length is taken in code points; size() of the QString
        // would count a character outside the basic plane twice.
        sql += QStringLiteral(" AND LEFT(alarm.alarm, %1) = CONVERT(X'%2' USING utf8mb4)")
                   .arg(prefix.toUcs4().size())
                   .arg(QString::fromLatin1(prefix.toUtf8().toHex()));
    }
    return sql + QStringLiteral("\nORDER BY alarm.datetime DESC");
}

Parts splitRecord(const QString& text, const QStringList& knownChannels)
{
    const QString sep = QStringLiteral(": ");
    qsizetype best = -1;
    for (const QString& c : knownChannels)
        if (c.size() > best && text.startsWith(c + sep))
            best = c.size();
    if (best < 0)
        best = text.indexOf(sep);
    // No separator, or one at the very start, leaves no channel, and the whole text becomes the
    // event.
    if (best <= 0)
        return {QString(), text.trimmed()};
    return {text.left(best).trimmed(), text.mid(best + sep.size()).trimmed()};
}

} // namespace alarmjournal
