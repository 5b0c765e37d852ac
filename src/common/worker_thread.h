#pragma once

#include <QMetaObject>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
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

// Work queued for one thread of its own, and its way back to the owner on the owner's thread. The
// thread holds this too, so a thread left running after its owner went touches nothing that is gone: it
// reaches the owner only through `owner`, cleared under the lock.
template <typename Owner, typename Item>
struct Queue {
    std::atomic<bool> stop{false};
    std::mutex mutex;
    std::condition_variable wake;
    std::deque<Item> queue;
    Owner* owner = nullptr;

    void push(Item item)
    {
        {
            std::lock_guard lock(mutex);
            queue.push_back(std::move(item));
        }
        wake.notify_all();
    }
    // The next item, waiting for one; none once stopped.
    std::optional<Item> next()
    {
        std::unique_lock lock(mutex);
        wake.wait(lock, [&] { return stop || !queue.empty(); });
        if (stop)
            return std::nullopt;
        Item item = std::move(queue.front());
        queue.pop_front();
        return item;
    }
    // Runs `f` on the owner's thread, unless the owner is gone.
    void toOwner(std::function<void()> f)
    {
        std::lock_guard lock(mutex);
        if (owner)
            QMetaObject::invokeMethod(owner, std::move(f), Qt::QueuedConnection);
    }
    // Queued items are dropped and the thread ends at its next wait (a running step too, where it looks).
    void close()
    {
        {
            std::lock_guard lock(mutex);
            stop = true;
            queue.clear();
        }
        wake.notify_all();
    }
    // The owner goes: answers already posted to it go with it.
    void release()
    {
        std::lock_guard lock(mutex);
        owner = nullptr;
    }
};

// Threads left running so far in this process; the program ends without the static destructors they
// might still be using.
int abandoned();
void noteAbandoned();

} // namespace worker
