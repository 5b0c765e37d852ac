#pragma once

#include <QString>

#include <memory>
#include <optional>

#include "common/worker_thread.h"
#include "db/db.h"

// Asks a database server whether it answers (connect and "SELECT 1") on a thread of its own, so that a
// server that accepts connections but never answers cannot hold the window while the panel waits for it.
class DbProbe {
public:
    explicit DbProbe(DbConnection::Params params);
    ~DbProbe(); // never waits: a running probe ends alone (its time-outs bound it)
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
    struct Shared;
    static void run(const std::shared_ptr<Shared>& s);

    std::shared_ptr<Shared> s_; // with the probe's thread, which may outlive this object
    worker::Thread thread_;
};
