/*
 * Writes one row per archived channel each minute on the window's thread, then lets summaries and
 * retention deletes trickle along behind on a maintenance thread. A successful tick() arms the
 * step timer, postStep() sends a copy of the progress to the worker, and the worker leaves its
 * Result in the Handoff, from where collect() applies it and arms the next step while there is
 * more. One step is out at a time, so m_ and the store's marks travel there and back without being
 * edited on both sides. maintenanceStep() does the same work on the caller's thread, after waiting
 * for a step that is still out.
 */
#include "trends/archive_writer.h"

#include <QElapsedTimer>
#include <QMutex>
#include <QSqlError>
#include <QSqlQuery>
#include <QThread>
#include <QTimer>
#include <QWaitCondition>

#include "common/worker_thread.h"
#include "db/db.h"
#include "db/link_cut.h"
#include "trends/archive_store.h"

namespace {
// One maintenance statement should stay short, so the minute's insert never waits long behind it.
constexpr int kStepTargetMs = 10;
constexpr qint64 kRetentionEvery = 3600;
} // namespace

// A step's result on its way to the window. The maintenance thread holds this too, so a thread left
// running after the writer went touches nothing that is gone.
struct ArchiveWriter::Handoff {
    // Guards busy, finished and owner once the thread runs; link is also used without it.
    QMutex mutex;
    QWaitCondition idle;
    // True from the moment postStep() claims the step until the worker has stored its result.
    bool busy = false;
    // Stays filled until collect() or waitForStep() takes it, and postStep() sends nothing new
    // before that.
    std::optional<Result> finished;
    ArchiveWriter* owner = nullptr; // cleared (under the lock) when the writer goes
    LinkCut link;
};

// Lives on the maintenance thread with its own connection (a clone of the panel's) and its own store.
class ArchiveMaintenance : public QObject {
public:
    // Built on the window's thread, so it only notes the name; Qt wants a connection used on the
    // thread that created it, and open() runs on the maintenance thread. The store looks the
    // connection up by name each time and thus finds a renewed one; false keeps the lookup from
    // opening it.
    ArchiveMaintenance(std::shared_ptr<ArchiveWriter::Handoff> handoff, const QString& name)
        : handoff_(std::move(handoff)), name_(name), store_([this] { return QSqlDatabase::database(name_, false); })
    {
    }
    ~ArchiveMaintenance() override
    {
        handoff_->link.withdraw();
        if (QSqlDatabase::contains(name_)) {
            // Both calls work through temporaries, so no QSqlDatabase object is left when the
            // connection is removed, as Qt requires. The store holds no query either, because
            // insertMinute() is not called on it.
            QSqlDatabase::database(name_, false).close();
            QSqlDatabase::removeDatabase(name_);
        }
    }

    // Connects ahead of the first step, so the panel holds its connections from start-up on.
    void prepare(const QString& source)
    {
        // Runs from the thread's event loop, which an exception must not reach.
        try {
            open(source);
        } catch (const std::exception&) {
            // the first step tries again and reports it
        }
    }

    // Stores a result whether the step succeeded or threw, since busy would otherwise stay set and
    // waitForStep() would wait forever. m is this step's own copy; what the step changed in it
    // before an error goes back as well.
    void run(const QString& source, ArchiveWriter::Maintenance m,
             const std::optional<ArchiveStore::Marks>& marks, qint64 archivedTo, qint64 cutoff)
    {
        ArchiveWriter::Result r;
        store_.setMarks(marks);
        try {
            open(source);
            r.more = ArchiveWriter::step(store_, m, archivedTo, cutoff, r.ms);
        } catch (const std::exception& e) {
            r.error = QString::fromUtf8(e.what());
            // the next step starts on a fresh connection
            handoff_->link.withdraw();
            // Closing is enough: open() replaces a connection that is known but not open.
            QSqlDatabase::database(name_, false).close();
        }
        r.m = m;
        r.marks = store_.marks();
        r.thread = QThread::currentThreadId();
        // Result and busy change under one lock, so a waiter that sees busy cleared also finds the
        // result. The call to the owner is posted under it too, which keeps the writer from
        // clearing owner and going away in between.
        QMutexLocker l(&handoff_->mutex);
        handoff_->finished = std::move(r);
        handoff_->busy = false;
        handoff_->idle.wakeAll();
        if (ArchiveWriter* w = handoff_->owner)
            QMetaObject::invokeMethod(w, [w] { w->collect(); }, Qt::QueuedConnection);
    }

private:
    // Keeps an open connection and otherwise builds a new one. The old name has to be removed
    // before it is used again.
    void open(const QString& source)
    {
        if (QSqlDatabase::contains(name_) && QSqlDatabase::database(name_, false).isOpen())
            return;
        if (QSqlDatabase::contains(name_))
            QSqlDatabase::removeDatabase(name_);
        // Cloning by name, not from a QSqlDatabase object, is the form Qt offers for a connection
        // that belongs to another thread. The clone copies the settings but is not open yet.
        QSqlDatabase d = QSqlDatabase::cloneDatabase(source, name_);
        if (!d.open())
            throw DbError(QStringLiteral("Архив: обслуживание: ") + d.lastError().text());
        handoff_->link.publish(d);
    }

    std::shared_ptr<ArchiveWriter::Handoff> handoff_;
    QString name_;
    ArchiveStore store_;
};

// Both timers are single-shot and get armed anew for each run, so a slow run cannot pile up
// timeouts. archiveDays is at least 1, so a setting of 0 does not empty the archive.
ArchiveWriter::ArchiveWriter(ArchiveStore& store, std::function<QSqlDatabase()> db, Evaluate evaluate,
                             PanelClock clock, int archiveDays, Log log, QObject* parent)
    : QObject(parent),
      store_(store),
      db_(std::move(db)),
      evaluate_(std::move(evaluate)),
      clock_(std::move(clock)),
      archiveDays_(qMax(1, archiveDays)),
      log_(std::move(log)),
      minuteTimer_(new QTimer(this)),
      stepTimer_(new QTimer(this))
{
    minuteTimer_->setSingleShot(true);
    minuteTimer_->setTimerType(Qt::PreciseTimer);
    connect(minuteTimer_, &QTimer::timeout, this, &ArchiveWriter::tick);
    stepTimer_->setSingleShot(true);
    connect(stepTimer_, &QTimer::timeout, this, &ArchiveWriter::postStep);
    handoff_ = std::make_shared<Handoff>();
    handoff_->owner = this;
    thread_ = new QThread(this);
    thread_->setObjectName(QStringLiteral("archive"));
    // The writer's address makes the connection name unique among living writers. The worker has
    // no parent because Qt does not move an object with a parent to another thread.
    worker_ = new ArchiveMaintenance(handoff_, QStringLiteral("archive_maintenance_%1").arg(quintptr(this), 0, 16));
    worker_->moveToThread(thread_);
    // The worker and its connection end on their own thread.
    connect(thread_, &QThread::finished, worker_, [w = worker_] { delete w; }, Qt::DirectConnection);
    thread_->start();
}

// The owner is cleared before the thread is ended, so a step finishing now posts nothing to a
// writer half gone. The cut holds its own reference to the handoff instead of using this.
ArchiveWriter::~ArchiveWriter()
{
    stop();
    {
        QMutexLocker l(&handoff_->mutex);
        handoff_->owner = nullptr;
    }
    // A statement on a frozen server would hold the thread for its whole read time-out: it is cut.
    worker::endThread(thread_, 200, kEndBoundMs, [h = handoff_] { h->link.cut(); });
}

void ArchiveWriter::finish()
{
    stop();
    handoff_->link.cut();
    thread_->quit();
}

// A second call leaves an armed minute timer as it is. Only the connection's name goes to the
// worker, which clones it on its own thread.
void ArchiveWriter::start()
{
    if (handoff_->link.isCut())
        return; // on the way out: the maintenance thread is ending
    if (!minuteTimer_->isActive())
        schedule(clockNow(clock_));
    if (db_().isOpen())
        QMetaObject::invokeMethod(worker_, [w = worker_, source = db_().connectionName()] { w->prepare(source); },
                                  Qt::QueuedConnection);
}

void ArchiveWriter::stop()
{
    minuteTimer_->stop();
    stepTimer_->stop();
}

bool ArchiveWriter::running() const
{
    return minuteTimer_->isActive();
}

// A finished result not yet collected counts too, otherwise the moment between two steps would
// look idle.
bool ArchiveWriter::maintaining() const
{
    QMutexLocker l(&handoff_->mutex);
    return handoff_->busy || handoff_->finished || stepTimer_->isActive();
}

void ArchiveWriter::requestRetention()
{
    // Set in two places because a step that is away brings back its own copy of m_ and overwrites
    // the first; apply() restores the request from the second.
    m_.retentionDue = true;
    retentionAsked_ = true;
}

void ArchiveWriter::schedule(const QDateTime& now)
{
    // Worked out from the clock each time, so delays of single runs do not add up.
    minuteTimer_->start(archive::msUntilMinuteAfter(now, archive::archiveMinute(now)));
}

void ArchiveWriter::scheduleMaintenance(int delayMs)
{
    stepTimer_->start(qMax(0, delayMs));
}

// The flag belongs to the caller: minute writes and maintenance each have their own, so an outage
// of one does not hide the other's message.
void ArchiveWriter::report(bool& failing, const QString& text)
{
    // One line per outage, not one a minute.
    if (!failing && log_)
        log_(text);
    failing = true;
}

void ArchiveWriter::recover(bool& failing)
{
    failing = false;
}

void ArchiveWriter::tick()
{
    // A single-shot timer is already inactive when its timeout arrives, hence the look at
    // sender(). A tick() called by hand while the timer is off leaves it off.
    const bool armed = minuteTimer_->isActive() || sender() == minuteTimer_;
    const QDateTime now = clockNow(clock_);
    const qint64 minute = archive::archiveMinute(now);
    const auto rearm = [&] {
        if (armed)
            schedule(now);
    };
    // The same minute is not written twice, and a closed connection skips the minute; the timer
    // goes on in both cases.
    if (minute == lastMinute_ || !db_().isOpen())
        return rearm();
    try {
        QSqlQuery q(db_());
        q.setForwardOnly(true);
        // The fixed order by slot and number lets the choice among channels with the same id come
        // out alike from minute to minute.
        if (!q.exec(QStringLiteral(
                "SELECT id, value, formula, `datetime` FROM main WHERE localarhiv = 1 ORDER BY slot, number")))
            throw DbError(q.lastError().text());
        QList<archive::Reading> readings;
        while (q.next()) {
            archive::Reading r;
            r.id = q.value(0);
            r.value = evaluate_(q.value(1), q.value(2));
            r.stamp = q.value(3).toDateTime();
            readings << r;
        }
        const archive::MinuteRows rows = archive::minuteRows(readings, now);
        for (qint64 id : rows.duplicateIds) {
            // An id is logged once in the writer's lifetime, not every minute.
            if (!reportedDuplicates_.contains(id) && log_) {
                reportedDuplicates_ << id;
                log_(QStringLiteral("Архив: ID %1 повторяется в таблице main, пишется первый канал").arg(id));
            }
        }
        store_.insertMinute(minute, rows.rows);
        // Moved only after the insert went through, because postStep() takes this minute as
        // complete. After a failure another tick() in the same minute tries again. A minute
        // without rows counts as archived, so the summaries still move on.
        lastMinute_ = minute;
        recover(writeFailing_);
        // lastRetention_ starts at 0, so the first minute written asks for a pass.
        if (archive::wallSeconds(now) - lastRetention_ >= kRetentionEvery)
            requestRetention();
        emit minuteArchived(minute, rows.rows);
        scheduleMaintenance(stepPauseMs_);
    } catch (const std::exception& e) {
        report(writeFailing_, QStringLiteral("Архив: запись минуты не удалась: ") + QString::fromUtf8(e.what()));
    }
    rearm();
}

// Does one small piece of work and returns true if the caller should come again. Summaries go
// first, and retention gets a turn only when no finished period is waiting. The step that ends a
// pass still returns true; the following one finds nothing and returns false.
bool ArchiveWriter::step(ArchiveStore& store, Maintenance& m, qint64 archivedTo, qint64 cutoff, qint64& ms)
{
    QElapsedTimer clock;
    clock.start();
    m.passDone = false;
    if (store.summarizeStep(archivedTo, m.summarySpan)) {
        ms = clock.elapsed();
        // The measured time sets the span of the next statement, steering it towards the target.
        m.summarySpan = archive::nextBatch(int(m.summarySpan), ms, kStepTargetMs, 300, 7 * int(archive::kDay));
        return true;
    }
    if (!m.retentionDue)
        return false;
    // Clears what belongs to one table. After the last level the pass returns to table 0 and is
    // marked done, while the batch size carries over.
    const auto nextTable = [&] {
        m.retentionChecked = false;
        m.retentionId.reset();
        m.retentionAfter.reset();
        if (++m.retentionTable >= archive::kLevels) {
            m.retentionTable = 0;
            m.retentionDue = false;
            m.passDone = true;
        }
    };
    if (!m.retentionChecked) {
        // most passes find nothing old enough: one look at the oldest row settles a table
        m.retentionChecked = store.hasOlder(m.retentionTable, cutoff);
        if (!m.retentionChecked)
            nextTable();
    } else if (!m.retentionId) {
        // The next channel after the one finished last; none means that this table is through.
        m.retentionId = store.nextId(m.retentionTable, m.retentionAfter);
        if (!m.retentionId)
            nextTable();
    }
    if (m.retentionId) {
        // Kept aside because retentionBatch is adjusted before the comparison below, which needs
        // the limit the statement really had.
        const int batch = m.retentionBatch;
        const int deleted = store.deleteOlder(m.retentionTable, *m.retentionId, cutoff, batch);
        ++m.deletes;
        m.mostDeleted = qMax(m.mostDeleted, deleted);
        ms = clock.elapsed();
        m.retentionBatch = archive::nextBatch(batch, ms, kStepTargetMs, 100, 50000);
        // Fewer rows than the limit means the channel has no more old ones: with a batch of 2000,
        // a delete of 700 moves on to the next channel, while a full 2000 keeps this one for the
        // next step.
        if (deleted < batch) {
            m.retentionAfter = m.retentionId;
            m.retentionId.reset();
        }
    }
    ms = clock.elapsed();
    return true;
}

// Without an archived minute there is no end for the summaries to go by. If the connection is
// closed, nothing is armed here; the next successful tick() starts the chain again.
void ArchiveWriter::postStep()
{
    if (lastMinute_ == 0 || !db_().isOpen())
        return;
    const QString source = db_().connectionName();
    // One minute past the last one written, since the bound is exclusive.
    const qint64 archivedTo = lastMinute_ + archive::kMinute;
    const qint64 cutoff = archive::retentionCutoff(clockNow(clock_), archiveDays_);
    {
        QMutexLocker l(&handoff_->mutex);
        if (handoff_->busy || handoff_->finished || handoff_->link.isCut())
            return; // its result schedules the next step
        handoff_->busy = true;
    }
    // The request travels in the copied m_, so from here on the flag records only requests made
    // while the step is away.
    retentionAsked_ = false;
    // Everything is captured by value, so the worker reads no member of the writer.
    QMetaObject::invokeMethod(
        worker_, [w = worker_, source, m = m_, marks = store_.marks(), archivedTo, cutoff] {
            w->run(source, m, marks, archivedTo, cutoff);
        },
        Qt::QueuedConnection);
}

// Does not arm the timer after an error, so a broken connection is tried again after the next
// minute is written and not at every pause.
void ArchiveWriter::collect()
{
    std::optional<Result> r;
    {
        QMutexLocker l(&handoff_->mutex);
        r.swap(handoff_->finished);
    }
    if (!r)
        return; // a caller on this thread took it already
    apply(*r);
    if (r->error.isEmpty() && r->more)
        scheduleMaintenance(stepPauseMs_);
}

void ArchiveWriter::waitForStep()
{
    std::optional<Result> r;
    {
        QElapsedTimer waited;
        waited.start();
        QMutexLocker l(&handoff_->mutex);
        // The wait releases the mutex so that the worker can store its result; the loop covers
        // wake-ups without cause. Taking the result here leaves nothing for the collect() already
        // queued.
        while (handoff_->busy)
            handoff_->idle.wait(&handoff_->mutex);
        r.swap(handoff_->finished);
        windowWaitMs_ += waited.elapsed();
    }
    if (r)
        apply(*r);
}

void ArchiveWriter::apply(const Result& r)
{
    m_ = r.m;
    // a pass asked for while the step was away is still owed
    m_.retentionDue = m_.retentionDue || retentionAsked_;
    retentionAsked_ = false;
    // The step ran on the worker's own store, so this one learns the new marks here; fetch() uses
    // them to choose between summaries and finer rows.
    store_.setMarks(r.marks);
    longestStepMs_ = qMax(longestStepMs_, r.ms);
    if (r.thread != QThread::currentThreadId())
        ++threadSteps_;
    if (r.m.passDone)
        lastRetention_ = archive::wallSeconds(clockNow(clock_));
    if (!r.error.isEmpty())
        report(maintenanceFailing_, r.error);
    else
        recover(maintenanceFailing_);
}

// Waits first so that two steps never work on the same tables at once and m_ is up to date. A
// failure returns false like finished work does, so a loop over this call ends instead of
// repeating the error.
bool ArchiveWriter::maintenanceStep()
{
    waitForStep();
    if (lastMinute_ == 0 || !db_().isOpen())
        return false;
    retentionAsked_ = false;
    try {
        qint64 ms = 0;
        const bool more = step(store_, m_, lastMinute_ + archive::kMinute,
                               archive::retentionCutoff(clockNow(clock_), archiveDays_), ms);
        longestStepMs_ = qMax(longestStepMs_, ms);
        ++windowSteps_;
        if (m_.passDone)
            lastRetention_ = archive::wallSeconds(clockNow(clock_));
        recover(maintenanceFailing_);
        return more;
    } catch (const std::exception& e) {
        report(maintenanceFailing_, QString::fromUtf8(e.what()));
        return false;
    }
}
