/*
 * Builds the topics and JSON payloads that go to the broker. Topics computes its base once from
 * the prefix and object name, and each topic appends a fixed tail to it, so a renamed object needs
 * a new Topics.
 */
#include "fleet/fleet_text.h"

#include "common/json_text.h"

namespace fleettext {

QString topicLevel(const QString& name)
{
    QString out;
    out.reserve(name.size());
    for (const QChar c : name) {
        const char16_t u = c.unicode();
        // "A/B" becomes "A%2FB". Since "%" is escaped too, a name typed as "A%2FB" becomes
        // "A%252FB" and stays distinct.
        if (u < 0x20 || u == 0x7f || u == '/' || u == '+' || u == '#' || u == '%' || u == '$')
            out += QStringLiteral("%%1").arg(int(u), 2, 16, QLatin1Char('0')).toUpper();
        else
            out += c;
    }
    return out;
}

std::optional<QString> topicPrefix(const QString& prefix)
{
    QString p = prefix.trimmed();
    while (p.endsWith(QLatin1Char('/')))
        p.chop(1);
    // MQTT forbids wildcards and NUL in a topic that is published to.
    if (p.contains(QLatin1Char('+')) || p.contains(QLatin1Char('#')) || p.contains(QChar(0)))
        return std::nullopt;
    return p;
}

Topics::Topics(const QString& prefix, const QString& objectName)
{
    // An empty prefix adds no slash, as a leading "/" would create an empty first level. Inner
    // slashes of the prefix remain level separators, unlike those of the object name.
    if (!prefix.isEmpty())
        base_ = prefix.toUtf8() + '/';
    base_ += topicLevel(objectName).toUtf8() + '/';
}

QByteArray Topics::channel(qint64 slot, qint64 number) const
{
    return base_ + "channel/" + QByteArray::number(slot) + '_' + QByteArray::number(number);
}

QByteArray channelPayload(const fleetrules::ChannelSample& s)
{
    // The quality goes in as raw JSON, quoted by hand; its fixed words need no escaping.
    return jsontext::Object()
        .text("name", s.name)
        .num("value", s.value)
        .num("raw", s.raw)
        .time("time", s.time)
        .raw("quality", QByteArray('"' + QByteArray(fleetrules::qualityText(s.quality)) + '"'))
        .done();
}

QByteArray alarmPayload(const QString& text, const QDateTime& when, int type, qint64 color)
{
    return jsontext::Object().text("text", text).time("time", when).integer("type", type).integer("color", color).done();
}

QByteArray heatMeterDayPayload(const QDateTime& day, double V1, double V2, double BHP, double BOC)
{
    return jsontext::Object()
        .time("day", day)
        .num("V1", V1)
        .num("V2", V2)
        .num("BHP", BHP)
        .num("BOC", BOC)
        .done();
}

} // namespace fleettext
