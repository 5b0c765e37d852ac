/*
 * Takes audit records from callers into an in-memory queue and writes them to the database on a
 * separate thread. AuditLog fills the queue in Shared and posts a drain; AuditWriter copies a
 * batch, inserts it and takes it off the queue only once the insert has succeeded. Reads and
 * pruning are posted to the same thread, so they take turns with the writes on one connection.
 * Answers return through Shared::toOwner as queued calls on the log's thread. After finish()
 * nothing more may be posted, because the writer is deleted when its thread ends.
 */
#include "audit/audit_log.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QSqlDriver>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>
#include <QWaitCondition>

#include "common/worker_thread.h"
#include "db/link_cut.h"
#include "db/panel_schema.h"

namespace {
constexpr int kBatch = 200;
constexpr int kPruneBatch = 500;
constexpr int kPrunePauseMs = 50;
constexpr int kPruneEveryMs = 3600 * 1000;

const char* const kInsertSql =
    "INSERT INTO audit (`datetime`, `level`, `actor`, `action`, `object`, `old_value`, `new_value`, `result`)"
    " VALUES (?, ?, ?, ?, ?, ?, ?, ?)";
} // namespace

// The records on their way, shared by the log and its writer thread. The thread holds this too, so a
// thread left running after the log went touches nothing that is gone; it reaches the log only through
// `owner`, cleared under the lock.
struct AuditLog::Shared {
    QMutex mutex;
    // Woken when the queue is empty or a write has failed, not after each batch; flush() sleeps on
    // it.
    QWaitCondition idle;
    std::deque<audit::Record> queue;
    // Stays true from one batch to the next within a drain; it tells record() that the front of
    // the queue is in use.
    bool writing = false;
    // Keeps a burst to one posted call: 50 records added before the writer wakes cause a single
    // drain.
    bool drainPosted = false;
    bool failing = false; // the writer waits for its retry
    int dropped = 0;
    int failedWrites = 0;
    AuditLog* owner = nullptr;
    LinkCut link;

    // Runs `f` with the log on its thread, unless the log is gone.
    void toOwner(std::function<void(AuditLog*)> f)
    {
        // The lock is held across the post, so the destructor cannot clear `owner` between the
        // test and the call; Qt discards a posted call whose log is destroyed first. The mutex is
        // not recursive, so callers must have released it.
        QMutexLocker l(&mutex);
        if (AuditLog* log = owner)
            QMetaObject::invokeMethod(log, [log, f = std::move(f)] { f(log); }, Qt::QueuedConnection);
    }
};

// Lives on the audit thread and owns the connection there; touches the queue only under its lock.
class AuditWriter : public QObject {
    Q_OBJECT
public:
    AuditWriter(std::shared_ptr<AuditLog::Shared> shared, DbConnection::Params params)
        : s_(std::move(shared)), params_(std::move(params))
    {
    }
    ~AuditWriter() override { dropConnection(); }

    // Writes batch after batch until the queue is empty or a write fails. In an outage a plain
    // drain returns before it clears `drainPosted`, so later records post nothing more; the retry
    // clears the flag and takes them all.
    void drain(bool retry)
    {
        if (failing_ && !retry)
            return; // the retry timer tries again; every record meanwhile would only hammer a dead server
        for (;;) {
            std::vector<audit::Record> batch;
            {
                QMutexLocker l(&s_->mutex);
                // Cleared under the same lock that reads the queue: a record added after this
                // point posts a new drain, so none is left behind.
                s_->drainPosted = false;
                if (s_->queue.empty()) {
                    s_->writing = false;
                    s_->idle.wakeAll();
                    return;
                }
                s_->writing = true;
                const size_t n = std::min<size_t>(kBatch, s_->queue.size());
                // Copied, not moved: the records stay queued during the insert, and a failed write
                // loses none of them.
                batch.assign(s_->queue.begin(), s_->queue.begin() + qsizetype(n));
                inFlight_ = n;
            }
            QString error;
            const bool ok = connectDb(&error) && insert(batch, &error);
            {
                QMutexLocker l(&s_->mutex);
                // The batch is still at the front here, since record() appends at the back and,
                // while `writing` is set, evicts only from beyond the batch.
                if (ok)
                    s_->queue.erase(s_->queue.begin(), s_->queue.begin() + qsizetype(std::min(inFlight_, s_->queue.size())));
                inFlight_ = 0;
                s_->failing = !ok;
                if (!ok) {
                    ++s_->failedWrites;
                    s_->writing = false;
                    s_->idle.wakeAll();
                }
            }
            if (!ok) {
                dropConnection(); // the next try connects afresh
                failing_ = true;
                // Posted outside the locked block, as toOwner takes the same mutex.
                s_->toOwner([error](AuditLog* log) { log->onFailed(error); });
                QTimer::singleShot(retryMs, this, [this] { drain(true); });
                return;
            }
            if (failing_) {
                failing_ = false;
                s_->toOwner([](AuditLog* log) { log->onRestored(); });
            }
            // Sent once per batch, not per record.
            s_->toOwner([](AuditLog* log) { emit log->written(); });
        }
    }

    // Deletes in steps and posts itself again while a step comes back full: 1200 old rows go as
    // 500, 500 and 200, and the last, short step ends the chain. A failure here is neither logged
    // nor counted as an outage.
    void prune(const QDateTime& cutoff)
    {
        if (!cutoff.isValid() || failing_)
            return;
        QString error;
        if (!connectDb(&error))
            return;
        QSqlQuery q(conn_->database());
        q.prepare(QStringLiteral("DELETE FROM audit WHERE `datetime` < ? ORDER BY `datetime` LIMIT %1").arg(kPruneBatch));
        q.addBindValue(cutoff);
        if (!q.exec())
            return; // the next hour tries again
        // A full batch means more is left: go on after a pause, so writes are not held behind one long delete.
        if (q.numRowsAffected() >= kPruneBatch)
            QTimer::singleShot(kPrunePauseMs, this, [this, cutoff] { prune(cutoff); });
    }

    // Does not look at `failing_`, so a request during an outage tries to connect at once. The
    // answer goes out in either case; on failure it has an empty list and the error text.
    void rows(int ticket, const QDate& day, const QString& action, int limit)
    {
        QList<audit::Record> out;
        QString error;
        if (connectDb(&error)) {
            QSqlQuery q(conn_->database());
            q.setForwardOnly(true);
            QString sql = QStringLiteral("SELECT `datetime`, `level`, `action`, `object`, `old_value`, `new_value`, `result`, `actor`"
                                         " FROM audit WHERE `datetime` >= ? AND `datetime` < ?");
            if (!action.isEmpty())
                sql += QStringLiteral(" AND `action` = ?");
            // The second key gives records with the same time a fixed order. A limit of 0 or less
            // becomes 1.
            sql += QStringLiteral(" ORDER BY `datetime` DESC, autoinc DESC LIMIT %1").arg(qMax(1, limit));
            q.prepare(sql);
            // The day is a half-open range, from its midnight up to but not including the next, so
            // a record at 23:59:59.999 still belongs to it. Values are bound in the order of the
            // placeholders.
            q.addBindValue(QDateTime(day, QTime(0, 0)));
            q.addBindValue(QDateTime(day.addDays(1), QTime(0, 0)));
            if (!action.isEmpty())
                q.addBindValue(action);
            if (q.exec()) {
                while (q.next()) {
                    audit::Record r;
                    r.at = q.value(0).toDateTime();
                    r.level = audit::levelFromText(q.value(1).toString());
                    r.action = q.value(2).toString();
                    r.object = q.value(3).toString();
                    r.oldValue = q.value(4).toString();
                    r.newValue = q.value(5).toString();
                    r.result = q.value(6).toString();
                    r.actor = q.value(7).toString();
                    out << r;
                }
            } else {
                error = q.lastError().text();
            }
        }
        s_->toOwner([ticket, out, error](AuditLog* log) { emit log->rows(ticket, out, error); });
    }

    // A failure is answered with an empty list, without an error text.
    void actions()
    {
        QStringList names;
        QString error;
        if (connectDb(&error)) {
            QSqlQuery q(conn_->database());
            if (q.exec(QStringLiteral("SELECT DISTINCT `action` FROM audit ORDER BY `action`")))
                while (q.next())
                    names << q.value(0).toString();
        }
        s_->toOwner([names](AuditLog* log) { emit log->actions(names); });
    }

    // Read and changed only on the writer's thread, hence no lock; a retry already scheduled keeps
    // its old delay.
    int retryMs = AuditLog::kRetryMs;

private:
    // Reuses a live connection, otherwise opens one and checks the schema before anyone uses it.
    // Exceptions from connecting end here as an error text, so callers only test the result.
    bool connectDb(QString* error)
    {
        if (conn_ && conn_->connected())
            return true;
        try {
            // Made on this thread: a connection belongs to the thread that opens it.
            conn_ = std::make_unique<DbConnection>(QStringLiteral("audit_%1").arg(quintptr(this), 0, 16));
            conn_->setParams(params_);
            conn_->connect();
        } catch (const std::exception& e) {
            *error = QString::fromUtf8(e.what());
            conn_.reset();
            return false;
        }
        // Published before the schema step, so that the log's thread can cut the connection during
        // that step too.
        s_->link.publish(conn_->database());
        QString schemaError;
        if (!panelschema::ensure(conn_->database(), &schemaError)) {
            *error = schemaError;
            dropConnection();
            return false;
        }
        return true;
    }

    void dropConnection()
    {
        // Withdrawn first, so the link no longer offers a connection that is being destroyed.
        s_->link.withdraw();
        conn_.reset();
    }

    // Prepares once and binds each record anew. With a transaction open, a record that fails, say
    // the 150th of 200, undoes those before it, so the retry can send the whole batch again
    // without doubling them.
    bool insert(const std::vector<audit::Record>& batch, QString* error)
    {
        QSqlDatabase db = conn_->database();
        QSqlQuery q(db);
        if (!q.prepare(QString::fromUtf8(kInsertSql))) {
            *error = q.lastError().text();
            return false;
        }
        // A single insert is atomic by itself and needs no transaction.
        const bool tx = batch.size() > 1 && db.transaction();
        for (const audit::Record& r : batch) {
            q.addBindValue(r.at);
            q.addBindValue(audit::levelText(r.level));
            // An empty actor is stored as NULL; rows() reads it back as an empty string.
            q.addBindValue(r.actor.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(r.actor));
            q.addBindValue(r.action);
            q.addBindValue(r.object);
            q.addBindValue(r.oldValue);
            q.addBindValue(r.newValue);
            q.addBindValue(r.result);
            if (!q.exec()) {
                *error = q.lastError().text();
                if (tx)
                    db.rollback();
                return false;
            }
        }
        if (tx && !db.commit()) {
            *error = db.lastError().text();
            db.rollback();
            return false;
        }
        return true;
    }

    std::shared_ptr<AuditLog::Shared> s_;
    DbConnection::Params params_;
    std::unique_ptr<DbConnection> conn_;
    size_t inFlight_ = 0;
    // The writer's own copy of the outage state, used without the lock; `Shared::failing` is the
    // one flush() sees.
    bool failing_ = false;
};

AuditLog::AuditLog(Host host, QObject* parent) : QObject(parent), host_(std::move(host)), s_(std::make_shared<Shared>())
{
    s_->owner = this;
    DbConnection::Params p = host_.db;
    // A hung server holds only this thread, and only this long.
    p.readTimeoutS = qMax(5, p.connectTimeoutS * 2);
    thread_ = new QThread(this);
    thread_->setObjectName(QStringLiteral("audit"));
    // Created without a parent, since Qt cannot move an object that has one to another thread.
    writer_ = new AuditWriter(s_, p);
    writer_->moveToThread(thread_);
    // The writer and its connection end on their own thread.
    connect(thread_, &QThread::finished, writer_, [w = writer_] { delete w; }, Qt::DirectConnection);
    thread_->start();

    pruneTimer_ = new QTimer(this);
    pruneTimer_->setInterval(kPruneEveryMs);
    connect(pruneTimer_, &QTimer::timeout, this, &AuditLog::prune);
    pruneTimer_->start();
}

// The order matters: flush while the writer can still work, then clear `owner` so it posts no more
// calls here, then end the thread. The cut holds its own reference to the shared state.
AuditLog::~AuditLog()
{
    if (!finished_)
        flush(kFlushBoundMs);
    {
        QMutexLocker l(&s_->mutex);
        s_->owner = nullptr;
    }
    // An insert on a frozen server would hold the thread for its whole read time-out: it is cut.
    worker::endThread(thread_, 200, kEndBoundMs, [s = s_] { s->link.cut(); });
}

// Sets `finished_` first; from then on the public calls post nothing to a writer that may already
// be deleted. A second call does nothing, and the destructor then skips its flush.
void AuditLog::finish()
{
    if (finished_)
        return;
    finished_ = true;
    pruneTimer_->stop();
    flush(kFlushBoundMs);
    s_->link.cut();
    thread_->quit();
}

int AuditLog::failedWrites() const
{
    QMutexLocker l(&s_->mutex);
    return s_->failedWrites;
}

void AuditLog::setRetryMs(int ms)
{
    if (finished_)
        return;
    QMetaObject::invokeMethod(writer_, [w = writer_, ms] { w->retryMs = ms; }, Qt::QueuedConnection);
}

audit::Level AuditLog::level() const
{
    return host_.level ? host_.level() : audit::Level::None;
}

void AuditLog::record(audit::Level level, const QString& action, const QString& object, const QString& oldValue,
                      const QString& newValue, const QString& result)
{
    // The host is not asked for an actor at level None; the record then has an empty one.
    record(level, host_.actor && level != audit::Level::None ? host_.actor() : QString(), action, object, oldValue, newValue,
           result);
}

void AuditLog::record(audit::Level level, const QString& actor, const QString& action, const QString& object,
                      const QString& oldValue, const QString& newValue, const QString& result)
{
    audit::Record r;
    // Stamped here and not at the insert, so a record that waited out an outage keeps the time of
    // its action.
    r.at = clockNow(host_.clock);
    r.level = level;
    r.actor = actor;
    r.action = action;
    r.object = object;
    r.oldValue = oldValue;
    r.newValue = newValue;
    r.result = result;
    r = audit::fitted(std::move(r));
    bool post = false;
    {
        QMutexLocker l(&s_->mutex);
        // At 10000 records one is erased before the new one is added, so the size stays at the
        // limit. While a batch is being written the victim is index 200, the first place no batch
        // can reach; otherwise it is index 0.
        if (int(s_->queue.size()) >= kMaxQueued) {
            // The oldest record not on its way out goes; the count is told when the trail is back.
            const size_t at = s_->writing ? std::min<size_t>(kBatch, s_->queue.size() - 1) : 0;
            s_->queue.erase(s_->queue.begin() + qsizetype(at));
            ++s_->dropped;
        }
        s_->queue.push_back(std::move(r));
        if (!s_->drainPosted && !finished_) {
            s_->drainPosted = true;
            post = true;
        }
    }
    if (post)
        QMetaObject::invokeMethod(writer_, [w = writer_] { w->drain(false); }, Qt::QueuedConnection);
}

void AuditLog::record(const QString& action, const QString& object, const QString& oldValue, const QString& newValue,
                      const QString& result)
{
    record(level(), action, object, oldValue, newValue, result);
}

// Only waits and posts no drain itself: it relies on the one record() posted or on the retry. Must
// not run on the writer's thread, which has to do the writing.
bool AuditLog::flush(int timeoutMs)
{
    // One deadline for the whole call, so repeated wake-ups do not lengthen the wait.
    QDeadlineTimer deadline(timeoutMs);
    QMutexLocker l(&s_->mutex);
    while (!s_->queue.empty() || s_->writing) {
        if (s_->failing && !s_->writing)
            return false; // nothing is written before the retry
        // The wait releases the mutex, which lets the writer go on. After a time-out the state is
        // tested once more, in case the last batch ended just then.
        if (!s_->idle.wait(&s_->mutex, deadline))
            return s_->queue.empty() && !s_->writing;
    }
    return true;
}

int AuditLog::queued() const
{
    QMutexLocker l(&s_->mutex);
    return int(s_->queue.size());
}

// A total since the log was created; nothing resets it.
int AuditLog::dropped() const
{
    QMutexLocker l(&s_->mutex);
    return s_->dropped;
}

void AuditLog::prune()
{
    const QDateTime cutoff = audit::retentionCutoff(clockNow(host_.clock), host_.retentionDays);
    if (!cutoff.isValid() || finished_)
        return;
    QMetaObject::invokeMethod(writer_, [w = writer_, cutoff] { w->prune(cutoff); }, Qt::QueuedConnection);
}

// Each call uses up a ticket, but after finish() no answer follows.
int AuditLog::requestRows(const QDate& day, const QString& action, int limit)
{
    const int ticket = nextTicket_++;
    if (finished_)
        return ticket;
    QMetaObject::invokeMethod(writer_, [w = writer_, ticket, day, action, limit] { w->rows(ticket, day, action, limit); },
                              Qt::QueuedConnection);
    return ticket;
}

void AuditLog::requestActions()
{
    if (finished_)
        return;
    QMetaObject::invokeMethod(writer_, [w = writer_] { w->actions(); }, Qt::QueuedConnection);
}

// Called for each failed try; `outage_` decides which of them is logged.
void AuditLog::onFailed(const QString& error)
{
    if (outage_.failed() && host_.logError)
        host_.logError(QStringLiteral("Журнал аудита: запись не удалась, записи ждут в памяти: ") + error);
}

void AuditLog::onRestored()
{
    if (!outage_.succeeded())
        return;
    const int lost = dropped();
    if (host_.logInfo)
        host_.logInfo(lost > 0 ? QStringLiteral("Журнал аудита восстановлен; не поместилось в память записей: %1").arg(lost)
                               : QStringLiteral("Журнал аудита восстановлен"));
}

#include "audit_log.moc"
