#pragma once

#include <functional>
#include <future>
#include <thread>

class QThread;

// Threads the panel starts for blocking work (database statements, name look-ups, a broker or a server
// that may never answer). Their end is bounded: an owner that goes waits a fixed time at most, and a
// thread still running then is left to end by itself, holding only what it shares with nobody else.
namespace worker {

// A std::thread whose end can be awaited with a bound.
class Thread {
public:
    Thread() = default;
    ~Thread(); // leaves a running thread to end alone (call join() first where waiting is wanted)
    Thread(const Thread&) = delete;
    Thread& operator=(const Thread&) = delete;

    void start(std::function<void()> body);
    bool started() const { return thread_.joinable(); }
    // The body has returned.
    bool ended() const;
    // Joins when the body returns within `ms`; otherwise the thread is left to end alone (and counted).
    // True when it was joined.
    bool join(int ms);

private:
    std::thread thread_;
    std::future<void> ended_;
};

// Ends a QThread within a bound: its event loop is asked to quit, `cut` (when given) ends what it waits
// on after `graceMs`, and a thread still running at `boundMs` is left to finish alone; its QThread is
// then deleted when it finishes, never before. True when the thread ended.
bool endThread(QThread* thread, int graceMs, int boundMs, const std::function<void()>& cut = {});

// Threads left running so far in this process; the program ends without the static destructors they
// might still be using.
int abandoned();
void noteAbandoned();

} // namespace worker
