#pragma once

#include <QObject>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>

#include "exchange/server_session.h"

// The central server's connection (`ZConServ`): one session on a thread of its own. Work is handed
// over in order and its outcome handed back to the window's thread, so the window, the scheme tick,
// the alarm pass and the serial lines never wait on the server.
class ServerLink : public QObject {
    Q_OBJECT
public:
    explicit ServerLink(const ServerParams& params, QObject* parent = nullptr);
    ~ServerLink() override;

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
    bool connected() const { return connected_.load(); }
    // Close a session left open; queued after the work already handed over.
    void disconnect();
    // No work queued or running.
    bool idle() const { return pending_.load() == 0; }

private:
    void run();

    ServerParams params_;
    std::atomic<bool> stop_{false};
    std::atomic<bool> connected_{false};
    std::atomic<int> pending_{0};
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::pair<std::function<void(Work&)>, std::function<void()>>> queue_;
    std::thread thread_;
};
