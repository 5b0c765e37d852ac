/*
 * Checks a database server on a separate thread and hands the result back through a shared block.
 * start() marks the probe as running and launches run(), which connects, queries, stores the
 * answer and wakes a waiting take(). Emptying the answer in take() is what allows another start().
 * The thread holds its own shared_ptr to the block, so the block stays valid after the probe
 * object is destroyed.
 */
#include "db/db_probe.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

#include <mysql.h>

// The mutex guards running, answer and error. The params are written before the thread exists and
// only read afterwards, so run() reads them without the lock.
struct DbProbe::Shared {
    DbConnection::Params params;
    std::mutex m;
    std::condition_variable done;
    bool running = false;
    std::optional<bool> answer;
    QString error;
};

DbProbe::DbProbe(DbConnection::Params params) : s_(std::make_shared<Shared>())
{
    s_->params = std::move(params);
}

DbProbe::~DbProbe()
{
    thread_.join(0);
}

void DbProbe::start()
{
    std::lock_guard<std::mutex> lock(s_->m);
    if (s_->running || s_->answer)
        return;
    if (thread_.started())
        thread_.join(1000); // finished: its answer was taken
    s_->running = true;
    thread_.start([s = s_] { run(s); });
}

std::optional<bool> DbProbe::take(int waitMs)
{
    std::unique_lock<std::mutex> lock(s_->m);
    // The wait releases the mutex, so run() can store its answer meanwhile. On a time-out the
    // answer is still empty and the caller gets nothing.
    if (s_->running && waitMs > 0)
        s_->done.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return !s_->running; });
    std::optional<bool> a = s_->answer;
    s_->answer.reset();
    return a;
}

bool DbProbe::running() const
{
    std::lock_guard<std::mutex> lock(s_->m);
    return s_->running;
}

QString DbProbe::lastError() const
{
    std::lock_guard<std::mutex> lock(s_->m);
    return s_->error;
}

void DbProbe::run(const std::shared_ptr<Shared>& s)
{
    const DbConnection::Params& p = s->params;
    // A zero or negative setting becomes one second; cast directly, -1 would turn into a huge
    // unsigned number.
    const unsigned int timeout = unsigned(qMax(1, p.connectTimeoutS));
    const QByteArray host = p.host.toUtf8();
    const QByteArray user = p.user.toUtf8();
    const QByteArray password = p.password.toUtf8();
    const QByteArray database = p.database.toUtf8();
    const QByteArray socket = p.socket.toUtf8();
    bool ok = false;
    QString error;
    if (MYSQL* m = mysql_init(nullptr)) {
        mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
        mysql_options(m, MYSQL_OPT_READ_TIMEOUT, &timeout);
        mysql_options(m, MYSQL_OPT_WRITE_TIMEOUT, &timeout);
        if (mysql_real_connect(m, host.isEmpty() ? nullptr : host.constData(), user.constData(), password.constData(),
                               database.isEmpty() ? nullptr : database.constData(), unsigned(p.port),
                               socket.isEmpty() ? nullptr : socket.constData(), 0)
            && mysql_query(m, "SELECT 1") == 0) {
            if (MYSQL_RES* r = mysql_store_result(m))
                mysql_free_result(r);
            ok = true;
        } else {
            error = QString::fromUtf8(mysql_error(m));
        }
        mysql_close(m);
    }
    // Frees the client library's per-thread data, which mysql_init() set up for this thread.
    mysql_thread_end();
    {
        std::lock_guard<std::mutex> lock(s->m);
        s->running = false;
        s->answer = ok;
        s->error = error;
    }
    s->done.notify_all();
}
