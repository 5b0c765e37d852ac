#include <QPointer>
#include <QThread>
#include <QtTest>

#include <unistd.h>

#include <atomic>

#include "common/worker_thread.h"

// Worker threads whose end is bounded: one that ends in time is joined, one that does not is left to end
// alone and its thread object goes only once it has.
class WorkerThreadTest : public QObject {
    Q_OBJECT
private slots:
    void qthread_cutEndsTheWait_elseLeftAndDeletedWhenDone();
    void stdThread_joinedInTime_elseLeftRunning();
};

namespace {
// A pipe the worker blocks on until the test writes (or closes) it.
struct Gate {
    int fds[2] = {-1, -1};
    Gate() { QVERIFY(::pipe(fds) == 0); }
    ~Gate()
    {
        for (int fd : fds)
            if (fd >= 0)
                ::close(fd);
    }
    void wait() const
    {
        char c;
        [[maybe_unused]] const ssize_t n = ::read(fds[0], &c, 1);
    }
    void open() const { [[maybe_unused]] const ssize_t n = ::write(fds[1], "x", 1); }
};
} // namespace

void WorkerThreadTest::qthread_cutEndsTheWait_elseLeftAndDeletedWhenDone()
{
    // The cut opens the gate: the thread ends inside the bound and is not left behind.
    {
        Gate gate;
        QThread* t = QThread::create([&gate] { gate.wait(); });
        t->start();
        const int before = worker::abandoned();
        QVERIFY(worker::endThread(t, 50, 5000, [&gate] { gate.open(); }));
        QVERIFY(t->isFinished());
        QCOMPARE(worker::abandoned(), before);
        delete t;
    }
    // Nothing ends the wait: the thread is left running, its object kept until it has finished.
    auto gate = std::make_shared<Gate>();
    QThread* t = QThread::create([gate] { gate->wait(); });
    QPointer<QThread> watched(t);
    t->start();
    const int before = worker::abandoned();
    QElapsedTimer clock;
    clock.start();
    QVERIFY(!worker::endThread(t, 50, 300, [] {}));
    QVERIFY(clock.elapsed() < 5000);
    QCOMPARE(worker::abandoned(), before + 1);
    QVERIFY(watched);
    QTest::qWait(100);
    QVERIFY(watched); // still running: never deleted under it
    gate->open();
    QTRY_VERIFY(!watched);
}

void WorkerThreadTest::stdThread_joinedInTime_elseLeftRunning()
{
    std::atomic<bool> ran{false};
    worker::Thread quick;
    quick.start([&ran] { ran = true; });
    QVERIFY(quick.join(5000));
    QVERIFY(ran);

    auto gate = std::make_shared<Gate>();
    auto done = std::make_shared<std::atomic<bool>>(false);
    const int before = worker::abandoned();
    {
        worker::Thread slow;
        slow.start([gate, done] {
            gate->wait();
            *done = true;
        });
        QVERIFY(!slow.ended());
        QVERIFY(!slow.join(100));
    }
    QCOMPARE(worker::abandoned(), before + 1);
    gate->open();
    QTRY_VERIFY(done->load()); // it went on with what it holds
}

QTEST_MAIN(WorkerThreadTest)
#include "tst_worker_thread.moc"
