#pragma once

#include <QObject>
#include <QString>

#include <atomic>
#include <deque>
#include <mutex>
#include <thread>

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
    // Says "offline", disconnects and ends the thread (waits at most about a second once connected).
    ~MqttLink() override;

    void start();
    // Asks the thread to say goodbye and end without waiting for it; `finished` follows.
    void finish();
    // Any thread; the messages keep their order.
    void publish(QList<fleetrules::Message> messages);
    bool isConnected() const { return connected_; }
    int queued() const;
    QString address() const;

signals:
    void connectedChanged(bool connected);
    void logLine(const QString& text, bool isError);
    void finished();

private:
    struct Session;
    void run();
    bool session();
    void waitFor(int ms);
    void wake();
    void requeue(Session& s);
    void noteDropped(int dropped);
    void fail(const QString& reason);

    const Config config_;
    std::thread thread_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> connected_{false};
    int wakeFd_ = -1;
    mutable std::mutex mutex_;
    fleetrules::OutQueue queue_;
    bool overflowReported_ = false; // under mutex_
    bool outageReported_ = false;   // thread only
};
