#include "exchange/server_link.h"

#include <QMetaObject>

ServerLink::ServerLink(const ServerParams& params, QObject* parent) : QObject(parent), params_(params)
{
    thread_ = std::thread([this] { run(); });
}

ServerLink::~ServerLink()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true; // also ends the running step at its next wait
        queue_.clear();
    }
    wake_.notify_all();
    thread_.join();
}

void ServerLink::post(std::function<void(Work&)> work, std::function<void()> done)
{
    ++pending_;
    {
        std::lock_guard lock(mutex_);
        queue_.emplace_back(std::move(work), std::move(done));
    }
    wake_.notify_all();
}

void ServerLink::disconnect()
{
    post([](Work&) {}, {});
}

void ServerLink::run()
{
    ServerSession session(params_, &stop_);
    for (;;) {
        std::pair<std::function<void(Work&)>, std::function<void()>> item;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (stop_)
                return;
            item = std::move(queue_.front());
            queue_.pop_front();
        }
        Work w{session, [this](std::function<void()> ui) { QMetaObject::invokeMethod(this, std::move(ui), Qt::QueuedConnection); }};
        try {
            item.first(w);
        } catch (...) {
            // The work reports its own failures; anything else must not end the link.
            w.keepOpen = false;
        }
        if (!w.keepOpen)
            session.close();
        connected_ = session.connected();
        auto done = std::move(item.second);
        QMetaObject::invokeMethod(
            this,
            [this, done = std::move(done)] {
                --pending_;
                if (done)
                    done();
            },
            Qt::QueuedConnection);
    }
}
