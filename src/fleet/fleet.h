#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QSqlDatabase>
#include <QString>
#include <QVariant>

#include <functional>
#include <memory>
#include <optional>

#include "common/clock.h"
#include "fleet/fleet_rules.h"
#include "fleet/fleet_text.h"

struct Settings;
class MqttLink;
class ModbusServer;

// The panel in a fleet: its channels, alarms and heat-meter days on an MQTT broker, and its channels
// for a central SCADA on a read-only Modbus TCP server. Both read one snapshot of table `main` per tick.
class Fleet : public QObject {
    Q_OBJECT
public:
    struct Config {
        QString mqttHost; // empty: no broker
        int mqttPort = 1883;
        QString mqttUser;
        QString mqttPassword;
        bool mqttTls = false;
        QString mqttCaFile;
        QString mqttTopicPrefix = QStringLiteral("substation");
        int mqttPeriodS = 10;
        int modbusPort = 0; // 0: no server
        QString modbusAllow;
        int connectTimeoutS = 5;
        int retryMinMs = 1000; // first pause before a reconnect, doubling up to a minute

        static Config from(const Settings& s);
        bool any() const { return !mqttHost.isEmpty() || modbusPort > 0; }
    };

    // What the panel lends: each is asked at the moment it is needed.
    struct Sources {
        std::function<QSqlDatabase()> database; // the local database while connected, else an invalid one
        std::function<std::optional<double>(const QVariant& value, const QVariant& formula)> evaluate;
        std::function<QString()> objectName;
        std::function<quint16()> linesUp; // bit 0 rack, 1 heat meter, 2 energy meter, 3 watchdog
        std::function<void(const QString& text, bool isError)> log;
        PanelClock clock;
    };

    Fleet(Config config, Sources sources, QObject* parent = nullptr);
    ~Fleet() override;

    // After the scheme refresh and the alarm pass: one snapshot of the channels for both ways out.
    void afterTick();
    // After a journal record is stored.
    void journalRecord(const QString& text, const QDateTime& when, int type, qint64 color);
    // After a heat-meter day is stored.
    void heatMeterDay(const QDateTime& day, double V1, double V2, double BHP, double BOC);

    MqttLink* mqtt() const { return link_.get(); }
    ModbusServer* modbus() const { return modbus_; }
    const QList<fleetrules::ChannelSample>& samples() const { return samples_; }

private:
    bool readSnapshot();
    void publishChannels();
    void updateModbus(bool fresh);
    bool ensureLink();
    void onLinkState(bool connected);
    void logOnce(const QString& key, const QString& text, bool isError = true);

    Config config_;
    Sources sources_;
    std::optional<QString> prefix_; // none: MQTT off
    std::unique_ptr<MqttLink> link_;
    QString linkObject_;
    fleettext::Topics topics_;
    fleetrules::ChannelTracker tracker_;
    QList<fleetrules::ChannelSample> samples_;
    bool haveSamples_ = false;
    ModbusServer* modbus_ = nullptr;
    bool snapshotFailing_ = false;
    QSet<QString> logged_;
};
