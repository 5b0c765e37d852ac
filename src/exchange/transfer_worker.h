#pragma once

#include <QHash>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

#include "common/worker_thread.h"

// File transfers with the exchange server on a thread of their own, one at a time in the order they
// were handed over, so a slow or hostile server never holds the window. What a transfer shows and
// logs is handed back to the window's thread.
class TransferWorker : public QObject {
    Q_OBJECT
public:
    explicit TransferWorker(QObject* parent = nullptr);
    // Ends the running transfer at its next wait and drops those queued; their outcome is not reported.
    // Waits at most kEndBoundMs; a transfer still running then is left to end alone with what it holds.
    ~TransferWorker() override;
    static constexpr int kEndBoundMs = 1500;

    struct Job {
        const std::atomic<bool>& stop; // the panel closes: give up at once
        // Run `ui` on the window's thread (progress, for example), in order with the transfer's end.
        std::function<void(std::function<void()> ui)> toWindow;
    };

    // `work` runs on the worker's thread after the transfers handed over before it; nothing in it may
    // touch widgets or the window's state. Then `done` runs on the window's thread and gives the
    // transfer's failure in words (empty when it succeeded). Gives the transfer's number.
    quint64 post(std::function<void(Job&)> work, std::function<QString()> done);

    // The number of the last transfer handed over (0: none yet).
    quint64 mark() const { return posted_; }
    // When a transfer was handed over after `mark`: `then` gets the last one's failure once it ended,
    // and the answer is true. False when none was.
    bool afterLastSince(quint64 mark, std::function<void(const QString& failure)> then);

    // No transfer queued or running.
    bool idle() const { return pending_.load() == 0; }
    // Drops the queued transfers and ends the running one at its next wait; for the way out (the
    // destructor waits).
    void stop();

private:
    struct Shared;
    static void run(std::shared_ptr<Shared> s);

    std::shared_ptr<Shared> shared_; // with the worker's thread, which may outlive this object
    std::atomic<int> pending_{0};
    quint64 posted_ = 0; // the window's thread only
    QHash<quint64, std::function<void(const QString&)>> followers_;
    worker::Thread thread_;
};
