/*
 * Bounds how long an owner waits for a thread to end, for std::thread and QThread alike. start
 * pairs the thread with a future that becomes ready once the body has returned; ended, join and
 * the destructor read it to choose between joining and detaching. Threads given up on are added to
 * one process-wide counter.
 */
#include "common/worker_thread.h"

#include <QDeadlineTimer>
#include <QThread>

#include <atomic>
#include <chrono>

namespace worker {

namespace {
std::atomic<int> gAbandoned{0};
} // namespace

int abandoned()
{
    return gAbandoned.load();
}

void noteAbandoned()
{
    ++gAbandoned;
}

Thread::~Thread()
{
    if (thread_.joinable()) {
        if (ended())
            thread_.join();
        else {
            thread_.detach();
            noteAbandoned();
        }
    }
}

void Thread::start(std::function<void()> body)
{
    std::promise<void> done;
    ended_ = done.get_future();
    // An earlier thread must be joined or detached by now: assigning over a joinable std::thread
    // ends the process.
    thread_ = std::thread([body = std::move(body), done = std::move(done)]() mutable {
        body();
        done.set_value();
    });
}

bool Thread::ended() const
{
    return !ended_.valid() || ended_.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
}

bool Thread::join(int ms)
{
    if (!thread_.joinable())
        return true;
    if (ended_.valid() && ended_.wait_for(std::chrono::milliseconds(qMax(0, ms))) != std::future_status::ready) {
        thread_.detach();
        noteAbandoned();
        return false;
    }
    thread_.join();
    return true;
}

bool endThread(QThread* thread, int graceMs, int boundMs, const std::function<void()>& cut)
{
    if (!thread || thread->isFinished() || !thread->isRunning())
        return true;
    // Started before the grace wait, so the bound covers both waits together.
    QDeadlineTimer bound(qMax(graceMs, boundMs));
    thread->quit();
    if (thread->wait(QDeadlineTimer(graceMs)))
        return true;
    if (cut)
        cut();
    if (thread->wait(bound))
        return true;
    // Deleting a running QThread ends the process: it goes once it has finished.
    thread->setParent(nullptr);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    noteAbandoned();
    return false;
}

} // namespace worker
