/*
 * Makes reports from the local database on a worker thread: singly for the screen, and in passes
 * for the schedule. A pass adds the periods now due to the queue in the database, drops the
 * expired entries, then takes the unmade ones into `due_` and works through them one per turn of
 * the event loop. Database work first asks for a usable connection, which is opened at first need
 * and replaced once lost. Results, log lines and the end of a pass leave through `post`, and the
 * shared stop flag is read when a pass starts and before each of its reports.
 */
#include "reports/report_worker.h"

#include <QDir>
#include <QFile>

#include "db/panel_schema.h"
#include "reports/report_schedule_rules.h"
#include "reports/report_text.h"

namespace {
// Of a clock gone far forward, at most this many periods of one kind are made in one catch-up.
constexpr int kCatchUpLimit = 400;
} // namespace

ReportWorker::ReportWorker(Config config, Calls calls, std::shared_ptr<std::atomic_bool> stop)
    : config_(std::move(config)), calls_(std::move(calls)), stop_(std::move(stop))
{
}

ReportWorker::~ReportWorker()
{
    // The connection is closed here, so the object has to be deleted on the thread that opened it.
    dropDb();
}

// The socket number may be reused once the connection is closed: the owner's cut must not reach it.
void ReportWorker::dropDb()
{
    if (config_.link)
        config_.link->withdraw();
    conn_.reset();
}

void ReportWorker::say(const QString& text, bool isError)
{
    // The function and the text are copied into the posted call: it runs later, when this object
    // may be gone.
    if (calls_.log)
        calls_.post([log = calls_.log, text, isError] { log(text, isError); });
}

void ReportWorker::logOnce(const QString& text)
{
    // A problem met pass after pass is logged once. A different one, or the same one after a
    // report was made, is written again.
    if (text == lastProblem_)
        return;
    lastProblem_ = text;
    say(text, true);
}

bool ReportWorker::connectDb(QString* error)
{
    if (conn_ && conn_->connected() && !conn_->lost())
        return true;
    // The old connection goes first: the new one gets the same name, built from this object's
    // address.
    dropDb();
    try {
        // Made on this thread: a connection belongs to the thread that opens it.
        conn_ = std::make_unique<DbConnection>(QStringLiteral("reports_%1").arg(quintptr(this), 0, 16));
        conn_->setParams(config_.db);
        conn_->connect();
        if (config_.link)
            config_.link->publish(conn_->database());
        schemaReady_ = false;
    } catch (const std::exception& e) {
        *error = QString::fromUtf8(e.what());
        dropDb();
        return false;
    }
    if (!schemaReady_) {
        QString why;
        if (!panelschema::ensure(conn_->database(), &why)) {
            *error = why;
            // A connection whose schema could not be prepared is not kept, so the next call tries
            // both steps again.
            dropDb();
            return false;
        }
        schemaReady_ = true;
    }
    return true;
}

void ReportWorker::make(const reportmaker::Request& request)
{
    reportmaker::Result r;
    QString why;
    if (!connectDb(&why)) {
        // The failed answer still carries the ticket, so the asker can match it to its request.
        r.ticket = request.ticket;
        r.kind = request.kind;
        r.period = request.period;
        r.error = QStringLiteral("Отчёт не составлен: нет связи с локальной БД (") + why + QLatin1Char(')');
    } else {
        r = reportmaker::make(conn_->database(), request, config_.context);
    }
    if (calls_.made)
        calls_.post([made = calls_.made, r] { made(r); });
}

void ReportWorker::schedule(const QDateTime& now)
{
    // Passes must not overlap: the running one still has turns of makeNextDue() to come, and a
    // second would replace its `due_`.
    if (passRunning_ || *stop_)
        return;
    QString why;
    if (!connectDb(&why)) {
        logOnce(QStringLiteral("Отчёты по расписанию: нет связи с локальной БД (") + why + QLatin1Char(')'));
        // Posted after a failure too: the window's side starts the upload on this call, and older
        // reports may still wait to be sent.
        if (calls_.scheduleDone)
            calls_.post(calls_.scheduleDone);
        return;
    }
    try {
        ReportQueue queue(conn_->database());
        // The same bound by which expire() removes entries, so adding and removing agree on what
        // is too old.
        const QDate oldest = now.date().addMonths(-config_.keepMonths);
        for (reports::Kind kind : {reports::Kind::Heat, reports::Kind::Alarms})
            for (const reports::Period& p : reportschedule::due(kind, queue.lastEnd(kind), now, oldest, kCatchUpLimit))
                queue.add(kind, p);
        // Comes before toMake(), so an entry removed here is not taken up for making.
        expire(now.date());
        due_ = queue.toMake();
    } catch (const std::exception& e) {
        logOnce(QStringLiteral("Отчёты по расписанию: ") + QString::fromUtf8(e.what()));
        if (calls_.scheduleDone)
            calls_.post(calls_.scheduleDone);
        return;
    }
    // One time for the whole pass: its reports carry the moment it began, however long they take.
    dueNow_ = now;
    passRunning_ = true;
    makeNextDue();
}

void ReportWorker::makeNextDue()
{
    if (due_.isEmpty() || *stop_) {
        passRunning_ = false;
        due_.clear();
        if (calls_.scheduleDone)
            calls_.post(calls_.scheduleDone);
        return;
    }
    const ReportQueue::Entry e = due_.takeFirst();
    const QString title = reports::kindTitle(e.kind) + QStringLiteral(" за ") + reporttext::periodText(e.period);
    QDir dir(config_.reportsDir);
    if (!dir.exists() && !dir.mkpath(QStringLiteral("."))) {
        logOnce(QStringLiteral("Отчёты по расписанию: папка %1 недоступна, отчёт «%2» не составлен")
                    .arg(QDir::toNativeSeparators(config_.reportsDir), title));
        // With the list empty, the call below takes the closing branch and ends the pass. The
        // entries are not marked as made.
        due_.clear();
        makeNextDue();
        return;
    }
    const QString base = reporttext::fileBase(e.kind, e.period);
    reportmaker::Request request;
    request.kind = e.kind;
    request.period = e.period;
    request.now = dueNow_;
    request.pdfPath = config_.reportsDir + base + QStringLiteral(".pdf");
    request.csvPath = config_.reportsDir + base + QStringLiteral(".csv");
    QString why;
    const reportmaker::Result r = connectDb(&why) ? reportmaker::make(conn_->database(), request, config_.context)
                                                  : reportmaker::Result{};
    if (!why.isEmpty() || !r.error.isEmpty()) {
        logOnce(QStringLiteral("Отчёт «%1» не составлен: %2").arg(title, why.isEmpty() ? r.error : why));
        // One failure ends the pass: the turn queued at the bottom finds `due_` empty and closes
        // it.
        due_.clear();
    } else if (!r.writeError.isEmpty()) {
        // nothing half-written stays, and the older reports are untouched
        QFile::remove(r.pdfPath);
        QFile::remove(r.csvPath);
        logOnce(QStringLiteral("Отчёт «%1» не записан в папку %2: %3")
                    .arg(title, QDir::toNativeSeparators(config_.reportsDir), r.writeError));
        due_.clear();
    } else {
        try {
            // Reached only when no write error was reported, so an entry is not marked as made
            // while its files failed.
            ReportQueue(conn_->database()).made(e.id, base, dueNow_);
            lastProblem_.clear();
            say(QStringLiteral("Отчёт «%1» составлен: %2").arg(title, QDir::toNativeSeparators(r.pdfPath)), false);
        } catch (const std::exception& ex) {
            logOnce(QStringLiteral("Отчёт «%1»: очередь не записана: %2").arg(title, QString::fromUtf8(ex.what())));
            due_.clear();
        }
    }
    // One report per turn: the screen's requests are answered in between.
    QMetaObject::invokeMethod(this, &ReportWorker::makeNextDue, Qt::QueuedConnection);
}

void ReportWorker::expire(const QDate& today)
{
    ReportQueue queue(conn_->database());
    for (const ReportQueue::Entry& e : queue.expired(today.addMonths(-config_.keepMonths))) {
        if (!e.fileBase.isEmpty()) {
            QFile::remove(config_.reportsDir + e.fileBase + QStringLiteral(".pdf"));
            QFile::remove(config_.reportsDir + e.fileBase + QStringLiteral(".csv"));
        }
        // The entry goes after its files: if this throws, a later pass can find it again, and
        // removing a file already gone does nothing.
        queue.remove(e.id);
    }
}
