#include "exchange/transfer_worker.h"

#include <QMetaObject>

TransferWorker::TransferWorker(QObject* parent) : QObject(parent)
{
    thread_ = std::thread([this] { run(); });
}

TransferWorker::~TransferWorker()
{
    {
        std::lock_guard lock(mutex_);
        stop_ = true;
        queue_.clear();
    }
    wake_.notify_all();
    thread_.join();
}

quint64 TransferWorker::post(std::function<void(Job&)> work, std::function<QString()> done)
{
    const quint64 number = ++posted_;
    ++pending_;
    {
        std::lock_guard lock(mutex_);
        queue_.push_back({number, std::move(work), std::move(done)});
    }
    wake_.notify_all();
    return number;
}

bool TransferWorker::afterLastSince(quint64 mark, std::function<void(const QString& failure)> then)
{
    if (posted_ == mark)
        return false;
    followers_.insert(posted_, std::move(then));
    return true;
}

void TransferWorker::run()
{
    for (;;) {
        Item item;
        {
            std::unique_lock lock(mutex_);
            wake_.wait(lock, [this] { return stop_ || !queue_.empty(); });
            if (stop_)
                return;
            item = std::move(queue_.front());
            queue_.pop_front();
        }
        Job job{stop_, [this](std::function<void()> ui) { QMetaObject::invokeMethod(this, std::move(ui), Qt::QueuedConnection); }};
        try {
            item.work(job);
        } catch (...) {
            // The work reports its own failures; anything else must not end the worker.
        }
        item.work = nullptr; // its state goes here, off the window's thread
        QMetaObject::invokeMethod(
            this,
            [this, number = item.number, done = std::move(item.done)] {
                --pending_;
                const QString failure = done ? done() : QString();
                if (auto then = followers_.take(number))
                    then(failure);
            },
            Qt::QueuedConnection);
    }
}
