#include "exchange/server_link.h"

#include <QMetaObject>

#include <condition_variable>
#include <deque>
#include <mutex>

// What the link's thread uses. The thread holds it too, so a thread left running after the link went
// touches nothing that is gone; it reaches the window only through `owner`, cleared under the lock.
struct ServerLink::Shared {
    explicit Shared(const ServerParams& p) : params(p) {}
    ServerParams params;
    std::atomic<bool> stop{false};
    std::atomic<bool> connected{false};
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<std::pair<std::function<void(Work&)>, std::function<void()>>> queue;
    ServerLink* owner = nullptr;

    // Runs `f` on the owner's thread, unless the owner is gone.
    void toOwner(std::function<void()> f)
    {
        std::lock_guard lock(mutex);
        if (owner)
            QMetaObject::invokeMethod(owner, std::move(f), Qt::QueuedConnection);
    }
};

ServerLink::ServerLink(const ServerParams& params, QObject* parent)
    : QObject(parent), params_(params), shared_(std::make_shared<Shared>(params))
{
    shared_->owner = this;
    thread_.start([s = shared_] { run(s); });
}

ServerLink::~ServerLink()
{
    stop();
    {
        // Posted answers already queued to this object go with it.
        std::lock_guard lock(shared_->mutex);
        shared_->owner = nullptr;
    }
    thread_.join(kEndBoundMs);
}

void ServerLink::stop()
{
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stop = true; // also ends the running step at its next wait
        shared_->queue.clear();
    }
    shared_->wake.notify_all();
}

bool ServerLink::connected() const
{
    return shared_->connected.load();
}

void ServerLink::post(std::function<void(Work&)> work, std::function<void()> done)
{
    ++pending_;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->queue.emplace_back(std::move(work), std::move(done));
    }
    shared_->wake.notify_all();
}

void ServerLink::disconnect()
{
    post([](Work&) {}, {});
}

void ServerLink::run(std::shared_ptr<Shared> s)
{
    ServerSession session(s->params, &s->stop);
    for (;;) {
        std::pair<std::function<void(Work&)>, std::function<void()>> item;
        {
            std::unique_lock lock(s->mutex);
            s->wake.wait(lock, [&] { return s->stop || !s->queue.empty(); });
            if (s->stop)
                return;
            item = std::move(s->queue.front());
            s->queue.pop_front();
        }
        Work w{session, [s](std::function<void()> ui) { s->toOwner(std::move(ui)); }};
        try {
            item.first(w);
        } catch (...) {
            // The work reports its own failures; anything else must not end the link.
            w.keepOpen = false;
        }
        if (!w.keepOpen)
            session.close();
        s->connected = session.connected();
        auto done = std::move(item.second);
        s->toOwner([s, done = std::move(done)] {
            // On the owner's thread, which alone sets `owner`: it runs only while the owner is there.
            --s->owner->pending_;
            if (done)
                done();
        });
    }
}
