#pragma once

#include <QString>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

#include "db/db.h"

// Asks a database server whether it answers (connect and "SELECT 1") on a thread of its own, so that a
// server that accepts connections but never answers cannot hold the window while the panel waits for it.
class DbProbe {
public:
    explicit DbProbe(DbConnection::Params params);
    ~DbProbe(); // waits for a running probe, which its time-outs bound
    DbProbe(const DbProbe&) = delete;
    DbProbe& operator=(const DbProbe&) = delete;

    // Starts a probe unless one is running or its answer has not been taken yet.
    void start();
    // The answer of a finished probe (true: the server answered), waiting at most waitMs for a running one;
    // nothing while none has finished. Taking the answer makes room for the next start().
    std::optional<bool> take(int waitMs);
    bool running() const;
    QString lastError() const;

private:
    void run();

    DbConnection::Params params_;
    mutable std::mutex m_;
    std::condition_variable done_;
    std::thread thread_;
    bool running_ = false;
    std::optional<bool> answer_;
    QString error_;
};
