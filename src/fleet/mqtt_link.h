#pragma once

#include <QObject>
#include <QString>

#include <memory>

#include "common/worker_thread.h"
#include "fleet/fleet_rules.h"

struct mosquitto;

// One connection to an MQTT broker, run by a thread of its own so that name look-ups, connects and a
// silent broker never hold the window. Messages wait in a bounded queue while the broker is away; the
// thread reconnects with a growing pause and says "online" (retained) on every connect, with "offline"
// as its will and as its last word on a clean stop.
class MqttLink : public QObject {
    Q_OBJECT
public:
    struct Config {
        QString host;
        int port = 1883;
        QString user;
        QString password;
        bool tls = false;
        QString caFile;       // empty: the system's certificate authorities
        QByteArray statusTopic;
        int keepaliveS = 30;
        int connectTimeoutS = 5;
        int retryMinMs = 1000;
        int retryMaxMs = 60000;
        int queueBound = 10000;
        int window = 100;     // messages handed to the broker and not yet acknowledged
    };

    explicit MqttLink(Config config, QObject* parent = nullptr);
    // Says "offline", disconnects and ends the thread: waits at most kEndBoundMs, then leaves a thread
    // still running (a look-up the resolver holds) to end alone with what it holds.
    ~MqttLink() override;
    static constexpr int kEndBoundMs = 2000;

    void start();
    // Asks the thread to say goodbye and end without waiting for it; `finished` follows.
    void finish();
    // Any thread; the messages keep their order.
    void publish(QList<fleetrules::Message> messages);
    bool isConnected() const;
    // Connects tried so far (each retry counts).
    int attempts() const;
    int queued() const;
    QString address() const;

signals:
    void connectedChanged(bool connected);
    void logLine(const QString& text, bool isError);
    void finished();

private:
    struct Core;
    struct Session;

    std::shared_ptr<Core> core_; // with the link's thread, which may outlive this object
    worker::Thread thread_;
};
