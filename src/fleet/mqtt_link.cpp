#include "fleet/mqtt_link.h"

#include <mosquitto.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

std::once_flag libraryReady;

QString refusal(int code)
{
    switch (code) {
    case 1: return QStringLiteral("брокер не поддерживает версию протокола");
    case 2: return QStringLiteral("брокер отклонил идентификатор клиента");
    case 3: return QStringLiteral("брокер не готов");
    case 4: return QStringLiteral("неверное имя или пароль");
    case 5: return QStringLiteral("нет прав на подключение");
    default: return QStringLiteral("брокер отказал (код %1)").arg(code);
    }
}

// Why a call of the library failed, in the operators' words.
QString failure(int rc, int err)
{
    switch (rc) {
    case MOSQ_ERR_EAI: return QStringLiteral("адрес брокера не найден");
    case MOSQ_ERR_TLS: return QStringLiteral("ошибка TLS (сертификат или настройки)");
    case MOSQ_ERR_INVAL: return QStringLiteral("неверные параметры подключения");
    case MOSQ_ERR_NOMEM: return QStringLiteral("не хватает памяти");
    case MOSQ_ERR_ERRNO:
        switch (err) {
        case ECONNREFUSED: return QStringLiteral("соединение отвергнуто");
        case ETIMEDOUT: return QStringLiteral("брокер не ответил вовремя");
        case EHOSTUNREACH:
        case ENETUNREACH: return QStringLiteral("брокер недоступен");
        default: break;
        }
        break;
    default: break;
    }
    return QStringLiteral("связь прервалась");
}

} // namespace

// The state of one connection, on the link's thread only.
struct MqttLink::Session {
    mosquitto* m = nullptr;
    bool connack = false;
    int refused = 0;
    bool lost = false;
    std::deque<std::pair<int, fleetrules::Message>> inflight;

    ~Session()
    {
        if (m)
            mosquitto_destroy(m);
    }

    static void onConnect(mosquitto*, void* self, int rc)
    {
        auto* s = static_cast<Session*>(self);
        if (rc == 0)
            s->connack = true;
        else
            s->refused = rc;
    }
    static void onDisconnect(mosquitto*, void* self, int) { static_cast<Session*>(self)->lost = true; }
    static void onPublish(mosquitto*, void* self, int mid)
    {
        auto& f = static_cast<Session*>(self)->inflight;
        for (auto it = f.begin(); it != f.end(); ++it)
            if (it->first == mid) {
                f.erase(it);
                return;
            }
    }
};

MqttLink::MqttLink(Config config, QObject* parent) : QObject(parent), config_(std::move(config)), queue_(config_.queueBound)
{
    std::call_once(libraryReady, [] { mosquitto_lib_init(); });
    wakeFd_ = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
}

MqttLink::~MqttLink()
{
    stop_ = true;
    wake();
    if (thread_.joinable())
        thread_.join();
    if (wakeFd_ >= 0)
        ::close(wakeFd_);
}

void MqttLink::start()
{
    if (!thread_.joinable())
        thread_ = std::thread([this] { run(); });
}

void MqttLink::finish()
{
    stop_ = true;
    wake();
}

QString MqttLink::address() const
{
    return config_.host + QLatin1Char(':') + QString::number(config_.port);
}

void MqttLink::publish(QList<fleetrules::Message> messages)
{
    if (messages.isEmpty())
        return;
    int dropped = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (fleetrules::Message& m : messages)
            dropped += queue_.push(std::move(m));
    }
    noteDropped(dropped);
    wake();
}

int MqttLink::queued() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return queue_.size();
}

void MqttLink::noteDropped(int dropped)
{
    if (dropped == 0)
        return;
    bool report = false;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        report = !overflowReported_;
        overflowReported_ = true;
    }
    if (report)
        emit logLine(QStringLiteral("MQTT: очередь полна (%1 сообщений), самые старые отбрасываются").arg(config_.queueBound),
                     true);
}

void MqttLink::wake()
{
    if (wakeFd_ >= 0) {
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd_, &one, sizeof one);
    }
}

void MqttLink::waitFor(int ms)
{
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    while (!stop_) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0)
            return;
        pollfd p{wakeFd_, POLLIN, 0};
        if (::poll(&p, 1, int(left)) > 0) {
            uint64_t n = 0;
            [[maybe_unused]] const ssize_t r = ::read(wakeFd_, &n, sizeof n);
        }
    }
}

void MqttLink::fail(const QString& reason)
{
    if (outageReported_)
        return;
    outageReported_ = true;
    emit logLine(QStringLiteral("MQTT: нет связи с брокером %1 (%2)").arg(address(), reason), true);
}

void MqttLink::requeue(Session& s)
{
    QList<fleetrules::Message> back;
    for (auto& [mid, m] : s.inflight)
        back.append(std::move(m));
    s.inflight.clear();
    int dropped = 0;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        dropped = queue_.pushFront(back);
    }
    noteDropped(dropped);
}

void MqttLink::run()
{
    int retryMs = config_.retryMinMs;
    while (!stop_) {
        if (session())
            retryMs = config_.retryMinMs;
        if (stop_)
            break;
        waitFor(retryMs);
        retryMs = qMin(retryMs * 2, config_.retryMaxMs);
    }
    emit finished();
}

// One connection from connect to loss or stop; true when the broker accepted it.
bool MqttLink::session()
{
    Session s;
    s.m = mosquitto_new(nullptr, true, &s);
    if (!s.m) {
        fail(QStringLiteral("не хватает памяти"));
        return false;
    }
    mosquitto_int_option(s.m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_max_inflight_messages_set(s.m, unsigned(config_.window));
    mosquitto_connect_callback_set(s.m, &Session::onConnect);
    mosquitto_disconnect_callback_set(s.m, &Session::onDisconnect);
    mosquitto_publish_callback_set(s.m, &Session::onPublish);
    static const char offline[] = "offline";
    mosquitto_will_set(s.m, config_.statusTopic.constData(), int(sizeof offline - 1), offline, 1, true);
    if (!config_.user.isEmpty())
        mosquitto_username_pw_set(s.m, config_.user.toUtf8().constData(),
                                  config_.password.isEmpty() ? nullptr : config_.password.toUtf8().constData());
    if (config_.tls) {
        const QByteArray ca = config_.caFile.toLocal8Bit();
        const int rc = mosquitto_tls_set(s.m, ca.isEmpty() ? nullptr : ca.constData(),
                                         ca.isEmpty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            fail(failure(rc, errno));
            return false;
        }
    }

    errno = 0;
    int rc = mosquitto_connect_async(s.m, config_.host.toUtf8().constData(), config_.port, config_.keepaliveS);
    if (rc != MOSQ_ERR_SUCCESS) {
        fail(failure(rc, errno));
        return false;
    }
    const auto deadline = Clock::now() + std::chrono::seconds(config_.connectTimeoutS);
    bool announced = false;
    bool stopping = false;
    int goodbyeMid = -1;
    auto goodbyeUntil = Clock::now();

    for (;;) {
        if (s.refused) {
            fail(refusal(s.refused));
            break;
        }
        if (!s.connack && Clock::now() > deadline) {
            fail(QStringLiteral("брокер не ответил вовремя"));
            break;
        }
        if (s.connack && !announced) {
            announced = true;
            static const char online[] = "online";
            mosquitto_publish(s.m, nullptr, config_.statusTopic.constData(), int(sizeof online - 1), online, 1, true);
            {
                std::lock_guard<std::mutex> lock(mutex_);
                overflowReported_ = false;
            }
            outageReported_ = false;
            connected_ = true;
            emit logLine(QStringLiteral("MQTT: связь с брокером %1 установлена").arg(address()), false);
            emit connectedChanged(true);
        }
        if (stop_ && !stopping) {
            stopping = true;
            if (!s.connack)
                break;
            // The last word, so a subscriber knows the panel went away on purpose.
            static const char offline[] = "offline";
            mosquitto_publish(s.m, &goodbyeMid, config_.statusTopic.constData(), int(sizeof offline - 1), offline, 1, true);
            s.inflight.emplace_back(goodbyeMid, fleetrules::Message{});
            goodbyeUntil = Clock::now() + std::chrono::seconds(1);
        }
        if (stopping) {
            const bool acked = std::none_of(s.inflight.begin(), s.inflight.end(),
                                            [&](const auto& e) { return e.first == goodbyeMid; });
            if (acked || Clock::now() > goodbyeUntil) {
                mosquitto_disconnect(s.m);
                mosquitto_loop_write(s.m, 1);
                s.inflight.clear(); // what was not acknowledged is lost with the program
                break;
            }
        }
        if (s.connack && !stopping) {
            while (int(s.inflight.size()) < config_.window) {
                std::optional<fleetrules::Message> next;
                {
                    std::lock_guard<std::mutex> lock(mutex_);
                    next = queue_.pop();
                }
                if (!next)
                    break;
                int mid = 0;
                rc = mosquitto_publish(s.m, &mid, next->topic.constData(), int(next->payload.size()),
                                       next->payload.constData(), 1, next->retain);
                if (rc != MOSQ_ERR_SUCCESS) {
                    if (rc == MOSQ_ERR_PAYLOAD_SIZE || rc == MOSQ_ERR_INVAL || rc == MOSQ_ERR_MALFORMED_UTF8)
                        continue; // a message no broker takes is dropped, not retried forever
                    s.inflight.emplace_back(-1, std::move(*next));
                    s.lost = true;
                    fail(failure(rc, errno));
                    break;
                }
                s.inflight.emplace_back(mid, std::move(*next));
            }
        }
        if (s.lost)
            break;

        const int sock = mosquitto_socket(s.m);
        if (sock < 0) {
            s.lost = true;
            fail(QStringLiteral("связь прервалась"));
            break;
        }
        pollfd fds[2] = {{sock, short(POLLIN | (mosquitto_want_write(s.m) ? POLLOUT : 0)), 0}, {wakeFd_, POLLIN, 0}};
        const int n = ::poll(fds, 2, 500);
        if (n < 0 && errno != EINTR)
            break;
        if (fds[1].revents & POLLIN) {
            uint64_t v = 0;
            [[maybe_unused]] const ssize_t r = ::read(wakeFd_, &v, sizeof v);
        }
        errno = 0;
        rc = MOSQ_ERR_SUCCESS;
        if (fds[0].revents & (POLLIN | POLLERR | POLLHUP))
            rc = mosquitto_loop_read(s.m, 1);
        if (rc == MOSQ_ERR_SUCCESS && (fds[0].revents & POLLOUT || mosquitto_want_write(s.m)))
            rc = mosquitto_loop_write(s.m, 1);
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_loop_misc(s.m);
        if (rc != MOSQ_ERR_SUCCESS || s.lost) {
            if (!s.refused)
                fail(failure(rc, errno));
            else
                fail(refusal(s.refused));
            break;
        }
    }

    const bool accepted = s.connack;
    if (!stopping)
        requeue(s);
    if (connected_) {
        connected_ = false;
        emit connectedChanged(false);
    }
    return accepted;
}
