#pragma once

#include <QByteArray>
#include <QJsonObject>
#include <QList>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>

#include <atomic>
#include <mutex>
#include <optional>

#include "app/settings.h"

struct mosquitto;

// A mosquitto broker of the test's own on 127.0.0.1 with its own configuration (never the system's service).
class MqttBroker {
public:
    // 0: a free port. `config` holds the listener's further lines; empty: anyone may connect.
    explicit MqttBroker(int port = 0, const QString& config = {});
    ~MqttBroker();
    int port() const { return port_; }
    void start(); // again, on the same port
    void stop();
    void applyTo(Settings& s) const;
    QString dir() const { return dir_.path(); }

private:
    QTemporaryDir dir_;
    QProcess process_;
    int port_ = 0;
};

struct MqttMessage {
    QString topic;
    QByteArray payload;
    bool retain = false;
    QJsonObject json() const;
};

// A subscriber on its own libmosquitto thread that keeps every message it receives.
class MqttProbe {
public:
    explicit MqttProbe(int port, const QString& filter = QStringLiteral("#"));
    ~MqttProbe();
    MqttProbe(const MqttProbe&) = delete;
    MqttProbe& operator=(const MqttProbe&) = delete;

    bool subscribed() const { return subscribed_; }
    QList<MqttMessage> messages() const;
    QList<MqttMessage> on(const QString& topic) const;
    std::optional<MqttMessage> last(const QString& topic) const;
    // The payload of the last message on topic, empty when none came.
    QByteArray lastPayload(const QString& topic) const;

private:
    static void onConnect(mosquitto*, void* self, int rc);
    static void onSubscribe(mosquitto*, void* self, int, int, const int*);
    static void onMessage(mosquitto*, void* self, const struct mosquitto_message* m);

    mosquitto* m_ = nullptr;
    QByteArray filter_;
    std::atomic<bool> subscribed_{false};
    mutable std::mutex mutex_;
    QList<MqttMessage> messages_;
};
