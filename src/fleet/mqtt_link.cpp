/*
 * Keeps one MQTT connection alive on a worker thread and carries queued messages over it. MqttLink
 * is the front: publish() fills the queue under the mutex and pokes an eventfd, while Core::run()
 * on the thread calls session() for each connection and pauses between attempts. session() drives
 * libmosquitto from its own poll loop, moving messages from the queue to the inflight list, where
 * acknowledgements erase them; what is left after a loss goes back to the front of the queue.
 * Signals travel the other way through toOwner(), which posts them to the link's thread.
 */
#include "fleet/mqtt_link.h"

#include <QSet>

#include <mosquitto.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>

#include "common/name_lookup.h"

namespace {

using Clock = std::chrono::steady_clock;

std::once_flag libraryReady;

// The codes are the CONNACK return codes of MQTT 3.1.1, the version session() asks for; 0 means
// accepted and is never passed in.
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
    // err counts only for MOSQ_ERR_ERRNO, where the library leaves the cause in errno.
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
    // The callbacks leave these flags for the loop in session(), which decides what follows. They
    // run inside library calls on that same thread, so no lock is needed.
    bool connack = false;
    int refused = 0;
    bool lost = false;
    // Messages handed to the library and not yet acknowledged, in publishing order, each with its
    // message id. They are kept whole so that requeue() can send them again.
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
    // With QoS 1 this runs when the broker's acknowledgement arrives. An id not in the list is
    // ignored, as for "online", which is published without being recorded.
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

// Everything the link's thread uses. The thread holds it too, so a thread left running after the link
// went touches nothing that is gone; it reaches the link only through `owner`, cleared under the lock.
struct MqttLink::Core {
    explicit Core(Config c) : config(std::move(c)), queue(config.queueBound) {}
    ~Core()
    {
        if (wakeFd >= 0)
            ::close(wakeFd);
    }

    const Config config;
    // Nothing clears it once set, so the loops can test it without the mutex.
    std::atomic<bool> stop{false};
    std::atomic<bool> connected{false};
    std::atomic<int> attempts{0};
    // An eventfd that breaks the thread out of poll() on new messages or a stop. If it is -1,
    // poll() ignores the entry and waits end by their timeouts alone.
    int wakeFd = -1;
    std::mutex mutex;
    fleetrules::OutQueue queue;
    bool overflowReported = false; // under mutex
    MqttLink* owner = nullptr;     // under mutex
    QSet<QString> reported;        // thread only: the causes told in this outage

    void run();
    bool session();
    void waitFor(int ms);
    void wake();
    void requeue(Session& s);
    // The line to tell when messages were dropped, once until the next connect.
    std::optional<QString> overflow(int dropped);
    void fail(const QString& reason);
    QString address() const { return config.host + QLatin1Char(':') + QString::number(config.port); }

    // Runs `f` with the link on its thread, unless the link is gone.
    void toOwner(std::function<void(MqttLink*)> f)
    {
        // Held until the call is posted, so the destructor cannot clear owner between the test and
        // the post. Calls still waiting when the link is destroyed are discarded by Qt.
        std::lock_guard<std::mutex> lock(mutex);
        if (MqttLink* link = owner)
            QMetaObject::invokeMethod(link, [link, f = std::move(f)] { f(link); }, Qt::QueuedConnection);
    }
    void say(const QString& text, bool isError)
    {
        toOwner([text, isError](MqttLink* link) { emit link->logLine(text, isError); });
    }
};

MqttLink::MqttLink(Config config, QObject* parent) : QObject(parent), core_(std::make_shared<Core>(std::move(config)))
{
    std::call_once(libraryReady, [] { mosquitto_lib_init(); });
    core_->wakeFd = eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    core_->owner = this;
}

MqttLink::~MqttLink()
{
    {
        std::lock_guard<std::mutex> lock(core_->mutex);
        // Cleared before the stop, so the thread's last lines and `finished` are not posted to an
        // object being destroyed.
        core_->owner = nullptr;
    }
    core_->stop = true;
    core_->wake();
    thread_.join(kEndBoundMs);
}

void MqttLink::start()
{
    // The lambda holds its own shared_ptr to Core, which keeps the mutex, queue and eventfd alive
    // if the destructor's join gives up.
    if (!thread_.started())
        thread_.start([c = core_] { c->run(); });
}

void MqttLink::finish()
{
    core_->stop = true;
    // Without the wake a stop would go unnoticed until the retry pause or the 500 ms poll ran out.
    core_->wake();
}

bool MqttLink::isConnected() const
{
    return core_->connected;
}

int MqttLink::attempts() const
{
    return core_->attempts;
}

QString MqttLink::address() const
{
    return core_->address();
}

void MqttLink::publish(QList<fleetrules::Message> messages)
{
    if (messages.isEmpty())
        return;
    int dropped = 0;
    {
        // One lock for the whole list keeps its messages together. It is released before
        // overflow(), which takes the same non-recursive mutex.
        std::lock_guard<std::mutex> lock(core_->mutex);
        for (fleetrules::Message& m : messages)
            dropped += core_->queue.push(std::move(m));
    }
    // On the caller's thread: the line comes before the call returns.
    if (const auto line = core_->overflow(dropped))
        emit logLine(*line, true);
    core_->wake();
}

int MqttLink::queued() const
{
    std::lock_guard<std::mutex> lock(core_->mutex);
    return core_->queue.size();
}

std::optional<QString> MqttLink::Core::overflow(int dropped)
{
    if (dropped == 0)
        return std::nullopt;
    {
        std::lock_guard<std::mutex> lock(mutex);
        if (overflowReported)
            return std::nullopt;
        overflowReported = true;
    }
    return QStringLiteral("MQTT: очередь полна (%1 сообщений), самые старые отбрасываются").arg(config.queueBound);
}

void MqttLink::Core::wake()
{
    if (wakeFd >= 0) {
        // eventfd adds the value to a counter, so several wakes before the next read merge into
        // one.
        const uint64_t one = 1;
        [[maybe_unused]] const ssize_t n = ::write(wakeFd, &one, sizeof one);
    }
}

void MqttLink::Core::waitFor(int ms)
{
    const auto until = Clock::now() + std::chrono::milliseconds(ms);
    // publish() wakes this wait too, but only a stop may cut it short, so the time left is worked
    // out anew: woken 300 ms into a 1000 ms pause, it polls again for about 700.
    while (!stop) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
        if (left <= 0)
            return;
        pollfd p{wakeFd, POLLIN, 0};
        if (::poll(&p, 1, int(left)) > 0) {
            uint64_t n = 0;
            // Resets the counter; otherwise poll() would return at once and the loop would spin.
            [[maybe_unused]] const ssize_t r = ::read(wakeFd, &n, sizeof n);
        }
    }
}

void MqttLink::Core::fail(const QString& reason)
{
    // One line per cause and outage: a refusal after a first "unreachable" is still told, a broker
    // refusing every retry is told once.
    if (reported.contains(reason) || reported.size() >= 8)
        return;
    // Emptied on the next accepted connect. After eight causes, new ones stay silent until then.
    reported.insert(reason);
    say(QStringLiteral("MQTT: нет связи с брокером %1 (%2)").arg(address(), reason), true);
}

void MqttLink::Core::requeue(Session& s)
{
    // Collected in publishing order and put ahead of anything published meanwhile. A message whose
    // acknowledgement got lost is sent twice, which QoS 1 permits.
    QList<fleetrules::Message> back;
    for (auto& [mid, m] : s.inflight)
        back.append(std::move(m));
    s.inflight.clear();
    int dropped = 0;
    {
        std::lock_guard<std::mutex> lock(mutex);
        dropped = queue.pushFront(back);
    }
    if (const auto line = overflow(dropped))
        say(*line, true);
}

void MqttLink::Core::run()
{
    // With the defaults the pauses run 1000, 2000, 4000 and so on to 32000, then stay at 60000.
    // After an accepted connection the first pause is 1000 again.
    int retryMs = config.retryMinMs;
    while (!stop) {
        if (session())
            retryMs = config.retryMinMs;
        if (stop)
            break;
        waitFor(retryMs);
        retryMs = qMin(retryMs * 2, config.retryMaxMs);
    }
    toOwner([](MqttLink* link) { emit link->finished(); });
}

// One connection from connect to loss or stop; true when the broker accepted it.
bool MqttLink::Core::session()
{
    ++attempts;
    Session s;
    // A null client id needs a clean session, so the broker keeps no state between connections and
    // resending rests on inflight alone. The callbacks get the address of s, so s must stay in
    // place while m lives.
    s.m = mosquitto_new(nullptr, true, &s);
    if (!s.m) {
        fail(QStringLiteral("не хватает памяти"));
        return false;
    }
    mosquitto_int_option(s.m, MOSQ_OPT_PROTOCOL_VERSION, MQTT_PROTOCOL_V311);
    mosquitto_max_inflight_messages_set(s.m, unsigned(config.window));
    mosquitto_connect_callback_set(s.m, &Session::onConnect);
    mosquitto_disconnect_callback_set(s.m, &Session::onDisconnect);
    mosquitto_publish_callback_set(s.m, &Session::onPublish);
    static const char offline[] = "offline";
    // The will travels in the CONNECT packet, so it must be set before connecting. sizeof counts
    // the closing zero, hence the - 1: 7 bytes are sent.
    mosquitto_will_set(s.m, config.statusTopic.constData(), int(sizeof offline - 1), offline, 1, true);
    if (!config.user.isEmpty())
        mosquitto_username_pw_set(s.m, config.user.toUtf8().constData(),
                                  config.password.isEmpty() ? nullptr : config.password.toUtf8().constData());
    if (config.tls) {
        const QByteArray ca = config.caFile.toLocal8Bit();
        const int rc = mosquitto_tls_set(s.m, ca.isEmpty() ? nullptr : ca.constData(),
                                         ca.isEmpty() ? "/etc/ssl/certs" : nullptr, nullptr, nullptr, nullptr);
        if (rc != MOSQ_ERR_SUCCESS) {
            fail(failure(rc, errno));
            return false;
        }
    }

    // The library's own look-up could hold this thread as long as the resolver likes: the name is
    // looked up here first, within the connect bound, and a stop ends the wait.
    const namelookup::Result found = namelookup::resolve(
        config.host, config.port, Clock::now() + std::chrono::seconds(qMax(1, config.connectTimeoutS)), &stop);
    if (found.status == namelookup::Result::Aborted)
        return false;
    if (found.status != namelookup::Result::Found) {
        fail(found.status == namelookup::Result::TimedOut ? QStringLiteral("адрес брокера не найден вовремя")
                                                          : QStringLiteral("адрес брокера не найден"));
        return false;
    }
    // One address found is used as it is, so the library looks nothing up again; with several the
    // library tries each in turn, and with TLS the certificate is checked against the name.
    const QByteArray target = (!config.tls && found.addresses.size() == 1 ? found.addresses.first() : config.host).toUtf8();
    errno = 0;
    int rc = mosquitto_connect_async(s.m, target.constData(), config.port, config.keepaliveS);
    if (rc != MOSQ_ERR_SUCCESS) {
        fail(failure(rc, errno));
        return false;
    }
    // Counted from here, after the look-up with its own bound: with the default of 5 seconds each
    // may take 5.
    const auto deadline = Clock::now() + std::chrono::seconds(config.connectTimeoutS);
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
        // Done once per connection and before the queue is drained below, so "online" goes ahead
        // of waiting messages. Clearing overflowReported and reported lets the next outage tell
        // its causes again.
        if (s.connack && !announced) {
            announced = true;
            static const char online[] = "online";
            mosquitto_publish(s.m, nullptr, config.statusTopic.constData(), int(sizeof online - 1), online, 1, true);
            {
                std::lock_guard<std::mutex> lock(mutex);
                overflowReported = false;
            }
            reported.clear();
            connected = true;
            say(QStringLiteral("MQTT: связь с брокером %1 установлена").arg(address()), false);
            toOwner([](MqttLink* link) { emit link->connectedChanged(true); });
        }
        if (stop && !stopping) {
            stopping = true;
            if (!s.connack)
                break;
            // The last word, so a subscriber knows the panel went away on purpose.
            static const char offline[] = "offline";
            // A clean disconnect makes the broker discard the will, so "offline" has to be
            // published explicitly.
            mosquitto_publish(s.m, &goodbyeMid, config.statusTopic.constData(), int(sizeof offline - 1), offline, 1, true);
            // The empty message is a marker: onPublish() erases it by id, which tells the loop
            // that the goodbye was acknowledged.
            s.inflight.emplace_back(goodbyeMid, fleetrules::Message{});
            // One second fits within the 2000 ms the destructor waits.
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
            while (int(s.inflight.size()) < config.window) {
                std::optional<fleetrules::Message> next;
                {
                    // Locked for the pop alone, so publish() is not held up while the library
                    // sends.
                    std::lock_guard<std::mutex> lock(mutex);
                    next = queue.pop();
                }
                if (!next)
                    break;
                int mid = 0;
                rc = mosquitto_publish(s.m, &mid, next->topic.constData(), int(next->payload.size()),
                                       next->payload.constData(), 1, next->retain);
                if (rc != MOSQ_ERR_SUCCESS) {
                    if (rc == MOSQ_ERR_PAYLOAD_SIZE || rc == MOSQ_ERR_INVAL || rc == MOSQ_ERR_MALFORMED_UTF8)
                        continue; // a message no broker takes is dropped, not retried forever
                    // The library did not take it, so it has no id; -1 at the end of the list lets
                    // requeue() return it in its place.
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
        // POLLOUT is asked for only while the library has output: an idle socket is usually
        // writable, and poll() would return at once.
        pollfd fds[2] = {{sock, short(POLLIN | (mosquitto_want_write(s.m) ? POLLOUT : 0)), 0}, {wakeFd, POLLIN, 0}};
        // The 500 ms bound gives the connect deadline, the goodbye limit and the keepalive their
        // turn when nothing arrives.
        const int n = ::poll(fds, 2, 500);
        if (n < 0 && errno != EINTR)
            break;
        if (fds[1].revents & POLLIN) {
            uint64_t v = 0;
            [[maybe_unused]] const ssize_t r = ::read(wakeFd, &v, sizeof v);
        }
        errno = 0;
        rc = MOSQ_ERR_SUCCESS;
        // Errors and hang-ups go through the read as well, so that the library finds the loss
        // itself.
        if (fds[0].revents & (POLLIN | POLLERR | POLLHUP))
            rc = mosquitto_loop_read(s.m, 1);
        if (rc == MOSQ_ERR_SUCCESS && (fds[0].revents & POLLOUT || mosquitto_want_write(s.m)))
            rc = mosquitto_loop_write(s.m, 1);
        // Handles the keepalive: sends pings and notices a broker that no longer answers them.
        if (rc == MOSQ_ERR_SUCCESS)
            rc = mosquitto_loop_misc(s.m);
        if (rc != MOSQ_ERR_SUCCESS || s.lost) {
            // A broker closes the connection after refusing it, so the refusal is the real cause
            // and is told instead of the library's code.
            if (!s.refused)
                fail(failure(rc, errno));
            else
                fail(refusal(s.refused));
            break;
        }
    }

    const bool accepted = s.connack;
    // Only a loss puts messages back; after a stop there is no next connection to send them on.
    if (!stopping)
        requeue(s);
    // True only if this connection was announced, so failed attempts emit no
    // connectedChanged(false).
    if (connected) {
        connected = false;
        toOwner([](MqttLink* link) { emit link->connectedChanged(false); });
    }
    return accepted;
}
