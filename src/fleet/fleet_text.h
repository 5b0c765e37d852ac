#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>

#include "fleet/fleet_rules.h"

// Topic names and message texts of the panel on an MQTT broker.
namespace fleettext {

// A name as one topic level: "/", "+", "#" (which would add a level or a wildcard), "%" (the escape
// itself), "$" (reserved at a topic's start) and control characters become %XX, so no two names meet.
QString topicLevel(const QString& name);
// The configured prefix without surrounding blanks and trailing "/"; none when it holds a wildcard or NUL.
std::optional<QString> topicPrefix(const QString& prefix);

// <prefix>/<object name>/…, the object name as one level.
class Topics {
public:
    Topics() = default;
    Topics(const QString& prefix, const QString& objectName);
    QByteArray status() const { return base_ + "status"; }
    QByteArray alarm() const { return base_ + "alarm"; }
    QByteArray heatMeterArchive() const { return base_ + "archive/heatmeter"; }
    QByteArray channel(qint64 slot, qint64 number) const;

private:
    QByteArray base_; // ends with "/"
};

QByteArray channelPayload(const fleetrules::ChannelSample& s);
QByteArray alarmPayload(const QString& text, const QDateTime& when, int type, qint64 color);
QByteArray heatMeterDayPayload(const QDateTime& day, double V1, double V2, double BHP, double BOC);

} // namespace fleettext
