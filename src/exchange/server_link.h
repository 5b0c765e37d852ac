#pragma once

#include <QObject>

#include <atomic>
#include <functional>
#include <memory>

#include "common/worker_thread.h"
#include "exchange/server_session.h"

// The central server's connection (`ZConServ`): one session on a thread of its own. Work is handed
// over in order and its outcome handed back to the window's thread, so the window, the scheme tick,
// the alarm pass and the serial lines never wait on the server.
class ServerLink : public QObject {
    Q_OBJECT
public:
    explicit ServerLink(const ServerParams& params, QObject* parent = nullptr);
    // Waits for the running work at most kEndBoundMs (an abort ends a step at its next wait); a work
    // still running then is left to end alone with what it holds.
    ~ServerLink() override;
    static constexpr int kEndBoundMs = 1500;

    const ServerParams& params() const { return params_; }

    // What a piece of work may do besides using the session.
    struct Work {
        ServerSession& session;
        // Run `ui` on the window's thread (progress, for example).
        std::function<void(std::function<void()> ui)> toWindow;
        // Leave the session open after this work (the next work finds it connected).
        bool keepOpen = false;
    };

    // `work` runs on the link's thread after the work handed over before it; `done` then runs on the
    // window's thread. Nothing in `work` may touch widgets or the local database.
    void post(std::function<void(Work&)> work, std::function<void()> done = {});

    // The session is open (as of the last finished work).
    bool connected() const;
    // Close a session left open; queued after the work already handed over.
    void disconnect();
    // No work queued or running.
    bool idle() const { return pending_.load() == 0; }
    // Drops the queued work and aborts the running step; for the way out (the destructor waits).
    void stop();

private:
    struct Shared;
    static void run(std::shared_ptr<Shared> s);

    ServerParams params_;
    std::shared_ptr<Shared> shared_; // with the link's thread, which may outlive this object
    std::atomic<int> pending_{0};
    worker::Thread thread_;
};
