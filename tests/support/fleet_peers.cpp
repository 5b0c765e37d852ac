/*
 * Runs a mosquitto broker for a test and records what is published on it. MqttBroker writes its
 * configuration once, and start() returns only when the port takes connections, so a probe may be
 * built right after. MqttProbe's callbacks run on libmosquitto's thread and fill a list under a
 * mutex; the test's thread reads copies of it. Wait for subscribed() before publishing, as earlier
 * messages arrive only if retained.
 */
#include "fleet_peers.h"

#include <QElapsedTimer>
#include <QFile>
#include <QJsonDocument>
#include <QTcpSocket>
#include <QThread>

#include <mosquitto.h>

#include <stdexcept>

#include "exchange_peers.h"

MqttBroker::MqttBroker(int port, const QString& config) : port_(port ? port : closedPort())
{
    QFile conf(dir_.filePath(QStringLiteral("mosquitto.conf")));
    if (!conf.open(QIODevice::WriteOnly))
        throw std::runtime_error("cannot write the broker's configuration");
    conf.write(QStringLiteral("listener %1 127.0.0.1\npersistence false\n%2\n")
                   .arg(port_)
                   .arg(config.isEmpty() ? QStringLiteral("allow_anonymous true") : config)
                   .toUtf8());
    conf.close();
    start();
}

MqttBroker::~MqttBroker()
{
    stop();
}

void MqttBroker::start()
{
    process_.setProcessChannelMode(QProcess::MergedChannels);
    process_.start(QStringLiteral("/usr/sbin/mosquitto"), {QStringLiteral("-c"), dir_.filePath(QStringLiteral("mosquitto.conf"))});
    if (!process_.waitForStarted(10000))
        throw std::runtime_error("cannot start mosquitto");
    // Ready once it takes connections.
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 15000) {
        QTcpSocket s;
        s.connectToHost(QStringLiteral("127.0.0.1"), quint16(port_));
        if (s.waitForConnected(500))
            return;
        // A broker that has exited ends the wait early, and its merged output goes into the
        // exception.
        if (process_.state() == QProcess::NotRunning)
            break;
        QThread::msleep(50);
    }
    throw std::runtime_error("mosquitto did not listen: " + process_.readAll().toStdString());
}

void MqttBroker::stop()
{
    if (process_.state() == QProcess::NotRunning)
        return;
    // SIGTERM lets the broker shut down in order; kill is for one still running after 10 s.
    process_.terminate();
    if (!process_.waitForFinished(10000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

void MqttBroker::applyTo(Settings& s) const
{
    s.mqttHost = QStringLiteral("127.0.0.1");
    s.mqttPort = port_;
}

QJsonObject MqttMessage::json() const
{
    return QJsonDocument::fromJson(payload).object();
}

MqttProbe::MqttProbe(int port, const QString& filter) : filter_(filter.toUtf8())
{
    static std::once_flag ready;
    std::call_once(ready, [] { mosquitto_lib_init(); });
    m_ = mosquitto_new(nullptr, true, this);
    // Callbacks are set before the network thread starts, so the first connect answer is not
    // missed.
    mosquitto_connect_callback_set(m_, &MqttProbe::onConnect);
    mosquitto_subscribe_callback_set(m_, &MqttProbe::onSubscribe);
    mosquitto_message_callback_set(m_, &MqttProbe::onMessage);
    if (mosquitto_connect(m_, "127.0.0.1", port, 30) != MOSQ_ERR_SUCCESS || mosquitto_loop_start(m_) != MOSQ_ERR_SUCCESS)
        throw std::runtime_error("the probe cannot reach the broker");
}

MqttProbe::~MqttProbe()
{
    mosquitto_disconnect(m_);
    // The network thread must have ended before the handle is destroyed, since its callbacks use
    // this object.
    mosquitto_loop_stop(m_, true);
    mosquitto_destroy(m_);
}

void MqttProbe::onConnect(mosquitto* m, void* self, int rc)
{
    // Subscribing here also covers a reconnect: the session is clean, so the broker forgets the
    // filter each time.
    if (rc == 0)
        mosquitto_subscribe(m, nullptr, static_cast<MqttProbe*>(self)->filter_.constData(), 1);
}

void MqttProbe::onSubscribe(mosquitto*, void* self, int, int, const int*)
{
    static_cast<MqttProbe*>(self)->subscribed_ = true;
}

void MqttProbe::onMessage(mosquitto*, void* self, const mosquitto_message* m)
{
    auto* p = static_cast<MqttProbe*>(self);
    // The library frees the message after the callback, hence the deep copy, made before the lock
    // is taken.
    MqttMessage msg{QString::fromUtf8(m->topic), QByteArray(static_cast<const char*>(m->payload), m->payloadlen), m->retain};
    std::lock_guard<std::mutex> lock(p->mutex_);
    p->messages_.append(std::move(msg));
}

QList<MqttMessage> MqttProbe::messages() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return messages_;
}

QList<MqttMessage> MqttProbe::on(const QString& topic) const
{
    QList<MqttMessage> out;
    // messages() locks and copies, so this function must not hold the non-recursive mutex itself.
    for (const auto& m : messages())
        if (m.topic == topic)
            out.append(m);
    return out;
}

std::optional<MqttMessage> MqttProbe::last(const QString& topic) const
{
    const auto all = on(topic);
    if (all.isEmpty())
        return std::nullopt;
    return all.last();
}

QByteArray MqttProbe::lastPayload(const QString& topic) const
{
    const auto m = last(topic);
    // An empty payload and no message look alike here; last() tells them apart.
    return m ? m->payload : QByteArray();
}
