#include "db/db_probe.h"

#include <chrono>

#include <mysql.h>

DbProbe::DbProbe(DbConnection::Params params) : params_(std::move(params)) {}

DbProbe::~DbProbe()
{
    if (thread_.joinable())
        thread_.join();
}

void DbProbe::start()
{
    std::lock_guard<std::mutex> lock(m_);
    if (running_ || answer_)
        return;
    if (thread_.joinable())
        thread_.join(); // finished: its answer was taken
    running_ = true;
    thread_ = std::thread([this] { run(); });
}

std::optional<bool> DbProbe::take(int waitMs)
{
    std::unique_lock<std::mutex> lock(m_);
    if (running_ && waitMs > 0)
        done_.wait_for(lock, std::chrono::milliseconds(waitMs), [this] { return !running_; });
    std::optional<bool> a = answer_;
    answer_.reset();
    return a;
}

bool DbProbe::running() const
{
    std::lock_guard<std::mutex> lock(m_);
    return running_;
}

QString DbProbe::lastError() const
{
    std::lock_guard<std::mutex> lock(m_);
    return error_;
}

void DbProbe::run()
{
    const unsigned int timeout = unsigned(qMax(1, params_.connectTimeoutS));
    const QByteArray host = params_.host.toUtf8();
    const QByteArray user = params_.user.toUtf8();
    const QByteArray password = params_.password.toUtf8();
    const QByteArray database = params_.database.toUtf8();
    const QByteArray socket = params_.socket.toUtf8();
    bool ok = false;
    QString error;
    if (MYSQL* m = mysql_init(nullptr)) {
        mysql_options(m, MYSQL_OPT_CONNECT_TIMEOUT, &timeout);
        mysql_options(m, MYSQL_OPT_READ_TIMEOUT, &timeout);
        mysql_options(m, MYSQL_OPT_WRITE_TIMEOUT, &timeout);
        if (mysql_real_connect(m, host.isEmpty() ? nullptr : host.constData(), user.constData(), password.constData(),
                               database.isEmpty() ? nullptr : database.constData(), unsigned(params_.port),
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
    mysql_thread_end();
    {
        std::lock_guard<std::mutex> lock(m_);
        running_ = false;
        answer_ = ok;
        error_ = error;
    }
    done_.notify_all();
}
