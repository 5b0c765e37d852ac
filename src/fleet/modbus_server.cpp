/*
 * Serves Modbus TCP clients from one event loop, with non-blocking sockets and Qt notifiers. An
 * accepted client's bytes gather in its input buffer, complete frames are answered from the shared
 * image into its output buffer, and flush sends as much as the socket takes. A timer closes
 * clients that leave a frame half sent. Each path that ends a connection goes through drop, which
 * destroys the Client, so a caller must not touch the pointer afterwards.
 */
#include "fleet/modbus_server.h"

#include <QRegularExpression>
#include <QSocketNotifier>
#include <QTimer>

#include <arpa/inet.h>
#include <fcntl.h>
#include <modbus/modbus.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

namespace {

constexpr int kReadChunk = 4096;
// Bytes read from one client per wake-up. The check comes before each read, so the last chunk can
// start just below the limit.
constexpr int kReadPerWakeup = 64 * 1024; // then the loop serves the others
constexpr int kLoggedKeys = 256;

} // namespace

ModbusServer::ModbusServer(int port, const QString& allow, Log log, QObject* parent)
    : QObject(parent), port_(port), log_(std::move(log))
{
    uptime_.start();
    const QStringList entries = allow.split(QRegularExpression(QStringLiteral("[,;\\s]+")), Qt::SkipEmptyParts);
    for (const QString& e : entries) {
        // A full address without a mask is taken as a /32 subnet, a single host.
        const auto subnet = QHostAddress::parseSubnet(e);
        if (subnet.first.isNull() || subnet.first.protocol() != QAbstractSocket::IPv4Protocol)
            log_(QStringLiteral("Modbus: адрес «%1» в ModbusAllow не понят и пропущен").arg(e), true);
        else
            allow_.append(subnet);
    }
    // Judged by what was typed, not by what was understood: a list with only bad entries leaves
    // allow_ empty and every client is refused, instead of falling back to local access.
    localOnly_ = entries.isEmpty();
    if (localOnly_)
        allow_.append({QHostAddress(QHostAddress::LocalHost), 32});
    stalled_ = new QTimer(this);
    // Checking five times per limit closes a silent client at most about a fifth of the limit
    // late. The timer starts only when readClient leaves a partial frame.
    stalled_->setInterval(kPartialFrameMs / 5);
    connect(stalled_, &QTimer::timeout, this, &ModbusServer::dropStalledFrames);
}

ModbusServer::~ModbusServer()
{
    // drop removes the client from clients_, which is what ends this loop.
    while (!clients_.empty())
        drop(clients_.front().get());
    if (listenFd_ >= 0)
        ::close(listenFd_);
}

bool ModbusServer::listen()
{
    // Without a list of clients only this computer may ask, so the port is not even open outside.
    modbus_t* ctx = modbus_new_tcp(localOnly_ ? "127.0.0.1" : "0.0.0.0", port_);
    if (!ctx) {
        log_(QStringLiteral("Modbus: порт %1 недоступен (%2)").arg(port_).arg(QString::fromLocal8Bit(std::strerror(errno))), true);
        return false;
    }
    const int fd = modbus_tcp_listen(ctx, 128);
    // Saved at once, since freeing the context may overwrite errno before the message is built.
    const int err = errno;
    modbus_free(ctx); // the listening socket stays ours
    if (fd < 0) {
        log_(QStringLiteral("Modbus: порт %1 недоступен (%2)").arg(port_).arg(QString::fromLocal8Bit(std::strerror(err))), true);
        return false;
    }
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    listenFd_ = fd;
    listener_ = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(listener_, &QSocketNotifier::activated, this, [this] { acceptClients(); });
    log_(QStringLiteral("Modbus: сервер слушает порт %1").arg(port_), false);
    return true;
}

bool ModbusServer::allowed(const QHostAddress& peer) const
{
    for (const auto& subnet : allow_)
        if (peer.isInSubnet(subnet))
            return true;
    return false;
}

void ModbusServer::logOnce(const QString& key, const QString& text)
{
    // Once the set is full, new keys are no longer logged, which bounds both memory and log lines
    // when many different addresses connect.
    if (logged_.contains(key) || logged_.size() >= kLoggedKeys)
        return;
    logged_.insert(key);
    log_(text, true);
}

void ModbusServer::acceptClients()
{
    // Takes all waiting connections in one wake-up; the listening socket is non-blocking, so the
    // loop ends when none is left.
    for (;;) {
        sockaddr_in addr{};
        socklen_t len = sizeof addr;
        const int fd = ::accept4(listenFd_, reinterpret_cast<sockaddr*>(&addr), &len, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return; // EAGAIN: all taken; anything else: the next wake-up tries again
        QHostAddress peer(reinterpret_cast<const sockaddr*>(&addr));
        if (!allowed(peer)) {
            ::close(fd);
            logOnce(QStringLiteral("deny ") + peer.toString(),
                    QStringLiteral("Modbus: клиенту %1 отказано (его нет в ModbusAllow)").arg(peer.toString()));
            continue;
        }
        if (int(clients_.size()) >= kMaxClients) {
            // A new client is served; the one silent longest makes room.
            auto oldest = std::min_element(clients_.begin(), clients_.end(),
                                           [](const auto& a, const auto& b) { return a->lastRequest < b->lastRequest; });
            logOnce(QStringLiteral("full"),
                    QStringLiteral("Modbus: больше %1 клиентов, закрыт самый давно молчащий").arg(kMaxClients));
            drop(oldest->get());
        }
        // Answers are small; without this option TCP might hold one back while waiting for an
        // acknowledgement.
        const int one = 1;
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        auto c = std::make_unique<Client>();
        c->fd = fd;
        c->peer = peer;
        // Connecting counts as activity; otherwise a newcomer would look like the longest silent
        // client and be the next to make room.
        c->lastRequest = uptime_.elapsed();
        // The lambdas keep this plain pointer. It stays valid while clients_ moves its unique_ptrs
        // around, and drop disables both notifiers before the Client goes.
        Client* raw = c.get();
        c->reader = new QSocketNotifier(fd, QSocketNotifier::Read, this);
        c->writer = new QSocketNotifier(fd, QSocketNotifier::Write, this);
        // An idle socket is nearly always writable, so an enabled writer would wake the loop
        // endlessly; flush enables it when output is left over.
        c->writer->setEnabled(false);
        connect(c->reader, &QSocketNotifier::activated, this, [this, raw] { readClient(raw); });
        connect(c->writer, &QSocketNotifier::activated, this, [this, raw] { flush(raw); });
        clients_.push_back(std::move(c));
    }
}

void ModbusServer::readClient(Client* c)
{
    char buf[kReadChunk];
    int total = 0;
    bool closed = false;
    // Bytes left in the socket are not lost: the notifier fires again for them.
    while (total < kReadPerWakeup) {
        const ssize_t n = ::recv(c->fd, buf, sizeof buf, 0);
        if (n > 0) {
            c->in.append(buf, int(n));
            c->lastByte = uptime_.elapsed();
            total += int(n);
            // A short read means the socket is most likely empty, which saves a further call.
            if (n < ssize_t(sizeof buf))
                break;
            continue;
        }
        // Only noted here, so that requests received before the peer closed are still answered
        // below.
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            closed = true;
        break;
    }

    // Done before the frames are answered, so a health read gets the present uptime and data age.
    updateLiveHealth();
    size_t at = 0;
    const auto* data = reinterpret_cast<const uint8_t*>(c->in.constData());
    const size_t size = size_t(c->in.size());
    // One read may hold several requests. They are answered in order, and c->in stays unchanged
    // until the loop ends because data points into it.
    for (;;) {
        const modbus::Frame f = modbus::frameAt(data + at, size - at);
        if (f.status == modbus::FrameStatus::Incomplete)
            break;
        if (f.status == modbus::FrameStatus::Malformed) {
            logOnce(QStringLiteral("frame ") + c->peer.toString(),
                    QStringLiteral("Modbus: клиент %1 прислал неверный кадр, соединение закрыто").arg(c->peer.toString()));
            // Earlier answers still in c->out are discarded with the client.
            drop(c);
            return;
        }
        const std::vector<uint8_t> answer = modbus::reply(data + at, f.length, image_);
        c->out.append(reinterpret_cast<const char*>(answer.data()), int(answer.size()));
        at += f.length;
        c->lastRequest = uptime_.elapsed();
    }
    // Removes the answered frames and keeps the start of an unfinished one for the next read.
    c->in.remove(0, int(at));
    if (!c->in.isEmpty() && !stalled_->isActive())
        stalled_->start();
    // flush returns false when it has already dropped the client, so c may be used only after
    // true.
    if (flush(c) && closed)
        drop(c);
}

void ModbusServer::dropStalledFrames()
{
    const qint64 now = uptime_.elapsed();
    // Collected first and dropped later, because drop erases from clients_ and would break the
    // loop over it.
    QList<Client*> stalled;
    bool partial = false;
    for (const auto& c : clients_) {
        if (c->in.isEmpty())
            continue;
        if (now - c->lastByte >= kPartialFrameMs)
            stalled << c.get();
        else
            partial = true;
    }
    for (Client* c : stalled) {
        logOnce(QStringLiteral("stalled ") + c->peer.toString(),
                QStringLiteral("Modbus: клиент %1 прислал часть кадра и замолчал, соединение закрыто").arg(c->peer.toString()));
        drop(c);
    }
    // No client is left in the middle of a frame, so the timer rests until readClient starts it
    // again.
    if (!partial)
        stalled_->stop();
}

// Sends what the socket accepts and returns false if the client was dropped and c is no longer
// valid. Called after each read and by the writer notifier.
bool ModbusServer::flush(Client* c)
{
    while (!c->out.isEmpty()) {
        const ssize_t n = ::send(c->fd, c->out.constData(), size_t(c->out.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (n > 0) {
            // send may take only a part; the rest goes round again.
            c->out.remove(0, int(n));
            continue;
        }
        // The socket cannot take more now; the rest waits for the writer notifier.
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            break;
        drop(c);
        return false;
    }
    // Measured after sending, so only bytes the socket refused count against the limit.
    if (c->out.size() > kMaxPendingOutput) {
        // It asks and never reads: its answers would pile up here.
        logOnce(QStringLiteral("unread ") + c->peer.toString(),
                QStringLiteral("Modbus: клиент %1 не читает ответы, соединение закрыто").arg(c->peer.toString()));
        drop(c);
        return false;
    }
    c->writer->setEnabled(!c->out.isEmpty());
    return true;
}

void ModbusServer::drop(Client* c)
{
    for (auto it = clients_.begin(); it != clients_.end(); ++it) {
        if (it->get() != c)
            continue;
        // The notifiers may be the ones calling: they go once their signal has returned.
        c->reader->setEnabled(false);
        // Both notifiers must be off before the close: the system may give the same descriptor
        // number to the next connection.
        c->writer->setEnabled(false);
        c->reader->deleteLater();
        c->writer->deleteLater();
        ::close(c->fd);
        // Destroys the Client; the iterator and c are invalid from here, hence the immediate
        // return.
        clients_.erase(it);
        return;
    }
}

void ModbusServer::updateLiveHealth()
{
    // Split into two words: 70000 seconds read as high 1 and low 4464.
    const qint64 up = uptime_.elapsed() / 1000;
    image_.setHealth(modbus::UptimeHigh, uint16_t(up >> 16));
    image_.setHealth(modbus::UptimeLow, uint16_t(up & 0xffff));
    // A map that was never refreshed reads as 65535, the same as the greatest age that fits.
    const qint64 age = refreshed_.isValid() ? refreshed_.elapsed() / 1000 : std::numeric_limits<uint16_t>::max();
    image_.setHealth(modbus::DataAge, uint16_t(qMin<qint64>(age, std::numeric_limits<uint16_t>::max())));
}
