#include "exchange/transfer_worker.h"

#include <QMetaObject>

#include <condition_variable>
#include <deque>
#include <mutex>

// What the worker's thread uses. The thread holds it too, so a thread left running after the worker
// went touches nothing that is gone; it reaches the window only through `owner`, cleared under the lock.
struct TransferWorker::Shared {
    struct Item {
        quint64 number = 0;
        std::function<void(Job&)> work;
        std::function<QString()> done;
    };
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Item> queue;
    TransferWorker* owner = nullptr;

    // Runs `f` on the owner's thread, unless the owner is gone.
    void toOwner(std::function<void()> f)
    {
        std::lock_guard lock(mutex);
        if (owner)
            QMetaObject::invokeMethod(owner, std::move(f), Qt::QueuedConnection);
    }
};

TransferWorker::TransferWorker(QObject* parent) : QObject(parent), shared_(std::make_shared<Shared>())
{
    shared_->owner = this;
    thread_.start([s = shared_] { run(s); });
}

TransferWorker::~TransferWorker()
{
    stop();
    {
        // Outcomes already queued to this object go with it.
        std::lock_guard lock(shared_->mutex);
        shared_->owner = nullptr;
    }
    thread_.join(kEndBoundMs);
}

void TransferWorker::stop()
{
    {
        std::lock_guard lock(shared_->mutex);
        shared_->stop = true;
        shared_->queue.clear();
    }
    shared_->wake.notify_all();
}

quint64 TransferWorker::post(std::function<void(Job&)> work, std::function<QString()> done)
{
    const quint64 number = ++posted_;
    ++pending_;
    {
        std::lock_guard lock(shared_->mutex);
        shared_->queue.push_back({number, std::move(work), std::move(done)});
    }
    shared_->wake.notify_all();
    return number;
}

bool TransferWorker::afterLastSince(quint64 mark, std::function<void(const QString& failure)> then)
{
    if (posted_ == mark)
        return false;
    followers_.insert(posted_, std::move(then));
    return true;
}

void TransferWorker::run(std::shared_ptr<Shared> s)
{
    for (;;) {
        Shared::Item item;
        {
            std::unique_lock lock(s->mutex);
            s->wake.wait(lock, [&] { return s->stop || !s->queue.empty(); });
            if (s->stop)
                return;
            item = std::move(s->queue.front());
            s->queue.pop_front();
        }
        Job job{s->stop, [s](std::function<void()> ui) { s->toOwner(std::move(ui)); }};
        try {
            item.work(job);
        } catch (...) {
            // The work reports its own failures; anything else must not end the worker.
        }
        item.work = nullptr; // its state goes here, off the window's thread
        s->toOwner([s, number = item.number, done = std::move(item.done)] {
            // On the owner's thread, which alone clears `owner`: it runs only while the owner is there.
            TransferWorker* w = s->owner;
            --w->pending_;
            const QString failure = done ? done() : QString();
            if (auto then = w->followers_.take(number))
                then(failure);
        });
    }
}
