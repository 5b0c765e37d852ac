#include "exchange/transfer_worker.h"

#include "common/worker_thread.h"

struct TransferItem {
    quint64 number = 0;
    std::function<void(TransferWorker::Job&)> work;
    std::function<QString()> done;
};

// What the worker's thread uses; it outlives the worker while a thread left running still holds it.
struct TransferWorker::Shared : worker::Queue<TransferWorker, TransferItem> {};

TransferWorker::TransferWorker(QObject* parent) : QObject(parent), shared_(std::make_shared<Shared>())
{
    shared_->owner = this;
    thread_.start([s = shared_] { run(s); });
}

TransferWorker::~TransferWorker()
{
    stop();
    shared_->release();
    thread_.join(kEndBoundMs);
}

void TransferWorker::stop()
{
    shared_->close();
}

quint64 TransferWorker::post(std::function<void(Job&)> work, std::function<QString()> done)
{
    const quint64 number = ++posted_;
    ++pending_;
    shared_->push({number, std::move(work), std::move(done)});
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
    while (auto next = s->next()) {
        TransferItem& item = *next;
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
