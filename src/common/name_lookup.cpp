/*
 * Turns a host name into numeric addresses without letting the caller wait past its deadline. An
 * empty or numeric host is answered at once; otherwise getaddrinfo runs on a worker::Thread while
 * the caller waits on a condition variable. The two sides meet only in a Pending block held by
 * shared pointer, so the thread can still write its result after the caller has left.
 */
#include "common/name_lookup.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <condition_variable>
#include <memory>
#include <mutex>

#include "common/worker_thread.h"

namespace namelookup {

namespace {
// What the look-up thread and its caller share; the thread may outlive the caller's wait.
struct Pending {
    std::mutex mutex;
    std::condition_variable done;
    bool finished = false;
    Result result;
};
} // namespace

bool isNumeric(const QString& host)
{
    const QByteArray h = host.toUtf8();
    // in6_addr is the larger of the two forms, so one buffer serves both attempts.
    unsigned char buf[sizeof(in6_addr)];
    return inet_pton(AF_INET, h.constData(), buf) == 1 || inet_pton(AF_INET6, h.constData(), buf) == 1;
}

Result resolve(const QString& host, int port, std::chrono::steady_clock::time_point deadline,
               const std::atomic<bool>* abort)
{
    if (host.isEmpty() || isNumeric(host)) {
        Result r;
        r.status = Result::Found;
        if (!host.isEmpty())
            r.addresses << host;
        return r;
    }
    auto pending = std::make_shared<Pending>();
    worker::Thread thread;
    // Host and port are captured as copies, since a thread left behind outlives the caller's
    // arguments.
    thread.start([pending, name = host.toUtf8(), service = QByteArray::number(port)] {
        addrinfo hints{};
        hints.ai_family = AF_UNSPEC;
        // Naming one socket type keeps getaddrinfo from listing an address once per type.
        hints.ai_socktype = SOCK_STREAM;
        addrinfo* list = nullptr;
        const int rc = ::getaddrinfo(name.constData(), service.constData(), &hints, &list);
        Result r;
        if (rc == 0) {
            for (addrinfo* a = list; a; a = a->ai_next) {
                char text[INET6_ADDRSTRLEN] = {};
                const void* at = a->ai_family == AF_INET
                                     ? static_cast<const void*>(&reinterpret_cast<sockaddr_in*>(a->ai_addr)->sin_addr)
                                     : static_cast<const void*>(&reinterpret_cast<sockaddr_in6*>(a->ai_addr)->sin6_addr);
                if ((a->ai_family == AF_INET || a->ai_family == AF_INET6) && inet_ntop(a->ai_family, at, text, sizeof text)) {
                    const QString address = QString::fromLatin1(text);
                    if (!r.addresses.contains(address))
                        r.addresses << address;
                }
            }
            ::freeaddrinfo(list);
        }
        r.status = r.addresses.isEmpty() ? Result::NotFound : Result::Found;
        if (rc != 0)
            r.error = QString::fromLocal8Bit(::gai_strerror(rc));
        // The result is stored before the flag, both under the mutex, so a waiter that sees
        // finished may read it.
        std::lock_guard lock(pending->mutex);
        pending->result = std::move(r);
        pending->finished = true;
        pending->done.notify_all();
    });

    std::unique_lock lock(pending->mutex);
    for (;;) {
        // Checked before abort and deadline: an answer that has arrived is returned even when the
        // time is up.
        if (pending->finished) {
            lock.unlock();
            thread.join(1000);
            return pending->result;
        }
        if (abort && abort->load()) {
            lock.unlock();
            // With a zero wait, a thread still inside getaddrinfo is detached and counted as
            // abandoned.
            thread.join(0);
            Result r;
            r.status = Result::Aborted;
            return r;
        }
        const auto now = std::chrono::steady_clock::now();
        if (now >= deadline) {
            lock.unlock();
            thread.join(0);
            Result r;
            r.status = Result::TimedOut;
            return r;
        }
        // short slices, so an abort is seen soon
        pending->done.wait_until(lock, std::min(deadline, now + std::chrono::milliseconds(100)));
    }
}

} // namespace namelookup
