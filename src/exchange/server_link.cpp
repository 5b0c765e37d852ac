#include "exchange/server_link.h"

#include "common/worker_thread.h"

// What the link's thread uses; it outlives the link while a thread left running still holds it.
struct ServerLink::Shared : worker::Queue<ServerLink, std::pair<std::function<void(ServerLink::Work&)>, std::function<void()>>> {
    explicit Shared(const ServerParams& p) : params(p) {}
    ServerParams params;
    std::atomic<bool> connected{false};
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
    shared_->release();
    thread_.join(kEndBoundMs);
}

void ServerLink::stop()
{
    shared_->close();
}

bool ServerLink::connected() const
{
    return shared_->connected.load();
}

void ServerLink::post(std::function<void(Work&)> work, std::function<void()> done)
{
    ++pending_;
    shared_->push({std::move(work), std::move(done)});
}

void ServerLink::disconnect()
{
    post([](Work&) {}, {});
}

void ServerLink::run(std::shared_ptr<Shared> s)
{
    ServerSession session(s->params, &s->stop);
    while (auto next = s->next()) {
        auto& item = *next;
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
