/*
 * Sends finished reports from the export folder to the exchange server by FTP, one pass per call
 * of kick. A pass connects to the database, takes the waiting entries from ReportQueue and gives
 * them to send one after another until one fails or the stop flag is set. The queue records how
 * far each report got, so a later pass can resume. Failures meet in failed(), which logs and arms
 * the retry timer. The owner's callbacks are not called directly but handed to calls_.post.
 */
#include "reports/report_uploader.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTimer>

#include <stdexcept>

#include "db/panel_schema.h"
#include "reports/report_queue.h"
#include "reports/report_source.h"
#include "reports/report_text.h"

ReportUploader::ReportUploader(Config config, Calls calls, std::shared_ptr<std::atomic_bool> stop)
    : config_(std::move(config)), calls_(std::move(calls)), stop_(std::move(stop))
{
}

ReportUploader::~ReportUploader()
{
    dropDb();
}

// The socket number may be reused once the connection is closed: the owner's cut must not reach it.
void ReportUploader::dropDb()
{
    if (config_.link)
        config_.link->withdraw();
    conn_.reset();
}

// The posted closure holds its own copies of the callback and the text and no pointer to this
// object, so it does not matter when it runs.
void ReportUploader::say(const QString& text, bool isError)
{
    if (calls_.log)
        calls_.post([log = calls_.log, text, isError] { log(text, isError); });
}

// Tells the owner that the pass is over, whether it succeeded or not. A pass that finds the stop
// flag set at its start ends without it.
void ReportUploader::finish()
{
    if (calls_.done)
        calls_.post(calls_.done);
}

// One line per outage and cause (not per report waiting in it); the next try comes by itself.
void ReportUploader::failed(const QString& text, const QString& cause)
{
    const QString problem = cause.isEmpty() ? text : cause;
    if (problem != lastProblem_) {
        lastProblem_ = problem;
        say(text, true);
    }
    if (!retry_) {
        // Made at the first failure, so the timer belongs to the thread in which kick runs; a
        // QTimer can be started only from its own thread.
        retry_ = new QTimer(this);
        retry_->setSingleShot(true);
        connect(retry_, &QTimer::timeout, this, [this] {
            if (calls_.retry)
                calls_.post(calls_.retry);
        });
    }
    // Starting a running timer begins its wait again, so several failures still lead to one retry.
    retry_->start(config_.retryMs);
}

// Reuses a live connection and otherwise builds a new one from scratch. On false, *error holds the
// reason and no connection is left, so the next call starts anew.
bool ReportUploader::connectDb(QString* error)
{
    if (conn_ && conn_->connected() && !conn_->lost())
        return true;
    dropDb();
    try {
        // Qt's connection names are shared by the whole process; the object's address keeps two
        // live uploaders apart.
        conn_ = std::make_unique<DbConnection>(QStringLiteral("report_upload_%1").arg(quintptr(this), 0, 16));
        conn_->setParams(config_.db);
        conn_->connect();
        // Published before the schema check, so the link already knows the connection while ensure
        // runs its statements.
        if (config_.link)
            config_.link->publish(conn_->database());
    } catch (const std::exception& e) {
        *error = QString::fromUtf8(e.what());
        dropDb();
        return false;
    }
    QString why;
    if (!panelschema::ensure(conn_->database(), &why)) {
        *error = why;
        dropDb();
        return false;
    }
    return true;
}

void ReportUploader::kick(const QDateTime& now)
{
    if (*stop_)
        return;
    // This pass takes the place of the pending retry; if it fails, failed() starts the timer
    // again.
    if (retry_)
        retry_->stop();
    if (config_.host.isEmpty()) {
        // Logged once, as plain information, and without arming the retry timer. The marker in
        // lastProblem_ keeps later passes silent.
        if (lastProblem_.isEmpty()) {
            lastProblem_ = QStringLiteral("no server");
            say(QStringLiteral("Отчёты не отправляются: сервер обмена не задан (ServerHost), они остаются в папке %1")
                    .arg(QDir::toNativeSeparators(config_.reportsDir)),
                false);
        }
        finish();
        return;
    }
    QString why;
    if (!connectDb(&why)) {
        failed(QStringLiteral("Отправка отчётов: нет связи с локальной БД (") + why + QLatin1Char(')'));
        finish();
        return;
    }
    try {
        ReportQueue queue(conn_->database());
        const QList<ReportQueue::Entry> waiting = queue.toUpload();
        if (waiting.isEmpty()) {
            finish();
            return;
        }
        const QString objectName = ReportSource(conn_->database()).object().name;
        // The fixed file name leaves only the object's name to be tested, once for the whole pass,
        // before any entry is marked as sending.
        if (reporttext::remotePath(objectName, QStringLiteral("x.pdf")).isEmpty()) {
            failed(QStringLiteral("Отчёты не отправлены: имя объекта «%1» не годится для папки на сервере").arg(objectName));
            finish();
            return;
        }
        for (const ReportQueue::Entry& e : waiting) {
            if (*stop_)
                break;
            const QString title = reports::kindTitle(e.kind) + QStringLiteral(" за ") + reporttext::periodText(e.period);
            // A false result ends the pass: the remaining reports stay in the queue for the retry.
            // A report put back for remaking returns true, so those after it still get their turn.
            if (!send(e.id, title, objectName, e.fileBase, e.sending, now))
                break;
        }
    } catch (const std::exception& e) {
        failed(QStringLiteral("Отправка отчётов: ") + QString::fromUtf8(e.what()));
    }
    finish();
}

bool ReportUploader::send(qint64 id, const QString& title, const QString& objectName, const QString& fileBase,
                          bool wasSending, const QDateTime& now)
{
    ReportQueue queue(conn_->database());
    const QStringList names{fileBase + QStringLiteral(".pdf"), fileBase + QStringLiteral(".csv")};
    // Both files are looked for before anything is sent, so a report with one file missing does
    // not go out by half.
    for (const QString& name : names) {
        if (!QFileInfo::exists(config_.reportsDir + name)) {
            // gone from the folder: made again at the next scheduled pass, then sent
            say(QStringLiteral("Отчёт «%1»: файл %2 пропал из папки отчётов, отчёт будет составлен заново")
                    .arg(title, name),
                true);
            queue.remake(id);
            return true;
        }
    }
    // Recorded before the first transfer. If the pass breaks off after this, the next one gets the
    // entry with wasSending set and asks the server what has arrived.
    queue.sending(id);
    // The lambda below holds its own shared pointer to the flag, so the flag lives as long as any
    // client that checks it.
    const auto stop = stop_;
    auto client = [&] {
        auto ftp = std::make_unique<FtpClient>(config_.host, config_.port, config_.user, config_.password, config_.limits);
        if (config_.tls)
            ftp->requireTls(config_.caFile);
        // the panel closing ends a transfer at once
        ftp->onWaiting = [stop] {
            if (*stop)
                throw std::runtime_error("stopped");
        };
        return ftp;
    };
    // Stores the failure with the queue entry as well as in the log, and returns false so that
    // callers can leave send with it.
    auto refuse = [&](const QString& text, const QString& cause = {}) {
        queue.failed(id, text);
        failed(text, cause);
        return false;
    };
    QStringList sent;
    for (const QString& name : names) {
        const QString remote = reporttext::remotePath(objectName, name);
        QFile file(config_.reportsDir + name);
        if (!file.open(QIODevice::ReadOnly)) {
            return refuse(QStringLiteral("Отчёт «%1» не отправлен: %2 не читается (%3)").arg(title, name, file.errorString()));
        }
        if (wasSending) {
            // an earlier try may have got the file there with its answer lost: not sent twice
            const std::unique_ptr<FtpClient> ask = client();
            const std::optional<qint64> there = ask->remoteSize(remote);
            // A failed question is not taken as "file absent": the report is refused and tried
            // again later.
            if (!ask->errorText().isEmpty())
                return refuse(QStringLiteral("Отчёт «%1» не отправлен на сервер: %2").arg(title, ask->errorText()), ask->errorCause());
            // Only the size is compared. If the PDF is there in full but the CSV is missing or
            // shorter, the PDF is skipped and the CSV stored again.
            if (there && *there == file.size())
                continue;
        }
        const std::unique_ptr<FtpClient> ftp = client();
        ftp->createMissingDirs();
        if (!ftp->store(remote, file))
            return refuse(QStringLiteral("Отчёт «%1» не отправлен на сервер: %2").arg(title, ftp->errorText()), ftp->errorCause());
        sent << remote;
    }
    // Reached only when both files are on the server, sent now or found there.
    queue.uploaded(id, now);
    // After a success the same problem counts as a new outage and is logged again.
    lastProblem_.clear();
    say(QStringLiteral("Отчёт «%1» отправлен на сервер: %2")
            .arg(title, sent.isEmpty() ? QStringLiteral("файлы уже были там") : sent.join(QStringLiteral(", "))),
        false);
    return true;
}
