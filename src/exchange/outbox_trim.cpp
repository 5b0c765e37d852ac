/*
 * Deletes surplus and aged outbox rows in small chunks on a separate thread. start() queues one
 * pass to the worker, which works on its own clone of the source connection and posts a report
 * back; the finished signal then lets the next pass start. Owner and worker meet in Shared: the
 * mutex guards the owner pointer, the flag stops a pass between chunks, and the link lets the
 * destructor break a statement that hangs.
 */
#include "exchange/outbox_trim.h"

#include <QCoreApplication>
#include <QMutex>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>

#include <atomic>

#include "common/worker_thread.h"
#include "db/link_cut.h"

// Held by shared pointer from both sides, so a pass that outlasts its owner still finds the mutex
// and the flag.
struct OutboxTrim::Shared {
    QMutex mutex;
    OutboxTrim* owner = nullptr; // cleared when it goes: a pass still running reports to nobody
    std::atomic<bool> abort{false};
    LinkCut link; // the pass' connection, so a statement a hung server holds can be cut
};

// Lives on the trim thread and owns the cloned connection there.
class OutboxTrimWorker : public QObject {
public:
    OutboxTrimWorker(QString source, std::shared_ptr<OutboxTrim::Shared> shared)
        : source_(std::move(source)), shared_(std::move(shared)),
          name_(QStringLiteral("outbox_trim_%1").arg(quintptr(this), 0, 16))
    {
    }
    ~OutboxTrimWorker() override
    {
        close();
        if (QSqlDatabase::contains(name_))
            QSqlDatabase::removeDatabase(name_);
    }

    void pass(qint64 maxReadings, qint64 maxAgeS, int chunkRows, int pauseMs)
    {
        OutboxTrim::Report r;
        r.offWindowThread = QThread::currentThread() != QCoreApplication::instance()->thread();
        try {
            QSqlDatabase db = open();
            QSqlQuery q(db);
            q.setForwardOnly(true);
            // A failed statement becomes an exception, so the one handler below ends the pass with
            // the figures gathered so far. The query is reused: each call discards the previous
            // result, hence values are copied out first.
            auto exec = [&q](const QString& sql) {
                if (!q.exec(sql))
                    throw std::runtime_error(q.lastError().text().toStdString());
            };
            exec(QStringLiteral("SELECT queue_s FROM outbox ORDER BY id DESC LIMIT 1"));
            if (q.next()) {
                const QVariant newest = q.value(0);
                // Skips the newest rows within the bound and lands on the first one beyond it: ids
                // 1 to 5 with a bound of 3 give id 2, so 3, 4 and 5 stay. No row means nothing is
                // over the count.
                exec(QStringLiteral("SELECT id FROM outbox ORDER BY id DESC LIMIT 1 OFFSET %1").arg(qMax<qint64>(1, maxReadings)));
                const QVariant countCut = q.next() ? q.value(0) : QVariant();
                // Oldest first by either measure, a chunk per statement; each says what it dropped.
                auto drop = [&](const QString& where, const QString& order) {
                    for (;;) {
                        if (shared_->abort)
                            throw std::runtime_error("прервано");
                        exec(QStringLiteral("DELETE FROM outbox WHERE %1 ORDER BY %2 LIMIT %3 RETURNING datesend")
                                 .arg(where, order)
                                 .arg(qMax(1, chunkRows)));
                        int n = 0;
                        while (q.next()) {
                            const QDateTime t = q.value(0).toDateTime();
                            // Deletion follows id or queue_s, which need not follow datesend, so
                            // both ends are compared row by row.
                            if (!r.from.isValid() || t < r.from)
                                r.from = t;
                            if (!r.to.isValid() || t > r.to)
                                r.to = t;
                            ++n;
                        }
                        r.dropped += n;
                        if (n > 0)
                            ++r.chunks;
                        // A short chunk means nothing more matches: 1200 rows in chunks of 500 go
                        // as 500, 500 and 200.
                        if (n < chunkRows)
                            return;
                        QThread::msleep(ulong(qMax(0, pauseMs)));
                    }
                };
                if (countCut.isValid())
                    drop(QStringLiteral("id <= %1").arg(countCut.toLongLong()), QStringLiteral("id"));
                // With the newest row at 1000000 and an age of 86400, rows below 913600 go.
                if (!newest.isNull())
                    drop(QStringLiteral("queue_s < %1").arg(newest.toLongLong() - maxAgeS), QStringLiteral("queue_s"));
            }
        } catch (const std::exception& e) {
            r.error = QString::fromUtf8(e.what());
            close(); // the next pass starts on a fresh connection
        }
        // Held across the post: the destructor needs the same mutex to clear `owner`, so the
        // object cannot vanish between the check and the call.
        QMutexLocker lock(&shared_->mutex);
        if (OutboxTrim* owner = shared_->owner)
            QMetaObject::invokeMethod(owner, [owner, r] {
                emit owner->finished(r);
            }, Qt::QueuedConnection);
    }

private:
    QSqlDatabase open()
    {
        if (QSqlDatabase::contains(name_)) {
            QSqlDatabase d = QSqlDatabase::database(name_, false);
            if (d.isOpen())
                return d;
            QSqlDatabase::removeDatabase(name_);
        }
        // Cloned by name, the form Qt provides for a source that belongs to another thread; only
        // the settings are copied, so it still has to be opened.
        QSqlDatabase d = QSqlDatabase::cloneDatabase(source_, name_);
        if (!d.open())
            throw std::runtime_error(d.lastError().text().toStdString());
        shared_->link.publish(d);
        return d;
    }

    void close()
    {
        shared_->link.withdraw();
        if (QSqlDatabase::contains(name_))
            QSqlDatabase::database(name_, false).close();
    }

    QString source_;
    std::shared_ptr<OutboxTrim::Shared> shared_;
    QString name_;
};

OutboxTrim::OutboxTrim(const QString& sourceConnection, QObject* parent)
    : QObject(parent), shared_(std::make_shared<Shared>())
{
    shared_->owner = this;
    thread_ = new QThread(this);
    thread_->setObjectName(QStringLiteral("outbox trim"));
    worker_ = new OutboxTrimWorker(sourceConnection, shared_);
    worker_->moveToThread(thread_);
    // The worker and its connection end on their own thread.
    connect(thread_, &QThread::finished, worker_, [w = worker_] { delete w; }, Qt::DirectConnection);
    // Connected before any outside listener, so a slot on finished() may already call start()
    // again.
    connect(this, &OutboxTrim::finished, this, [this] { running_ = false; });
    thread_->start();
}

OutboxTrim::~OutboxTrim()
{
    {
        QMutexLocker lock(&shared_->mutex);
        shared_->owner = nullptr;
    }
    shared_->abort = true;
    // A statement a hung server holds would keep the thread for its whole read time-out: it is cut.
    worker::endThread(thread_, 200, kEndBoundMs, [s = shared_] { s->link.cut(); });
}

bool OutboxTrim::start(qint64 maxReadings, qint64 maxAgeS)
{
    if (running_)
        return false;
    running_ = true;
    // Copied here on the caller's thread; a change during a pass takes effect with the next one.
    const int rows = chunkRows;
    const int pause = pauseMs;
    QMetaObject::invokeMethod(worker_, [w = worker_, maxReadings, maxAgeS, rows, pause] { w->pass(maxReadings, maxAgeS, rows, pause); },
                              Qt::QueuedConnection);
    return true;
}
