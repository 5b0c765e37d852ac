#include "trends/archive_writer.h"

#include <QElapsedTimer>
#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>

#include "db/db.h"
#include "trends/archive_store.h"

namespace {
// One maintenance statement should stay well inside a frame or two of the window.
constexpr int kStepTargetMs = 10;
constexpr qint64 kRetentionEvery = 3600;
} // namespace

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
    connect(stepTimer_, &QTimer::timeout, this, [this] {
        if (maintenanceStep())
            scheduleMaintenance(stepPauseMs_);
    });
}

void ArchiveWriter::start()
{
    if (!minuteTimer_->isActive())
        schedule(clockNow(clock_));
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

void ArchiveWriter::schedule(const QDateTime& now)
{
    minuteTimer_->start(archive::msUntilMinuteAfter(now, archive::archiveMinute(now)));
}

void ArchiveWriter::scheduleMaintenance(int delayMs)
{
    stepTimer_->start(qMax(0, delayMs));
}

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
    const bool armed = minuteTimer_->isActive() || sender() == minuteTimer_;
    const QDateTime now = clockNow(clock_);
    const qint64 minute = archive::archiveMinute(now);
    const auto rearm = [&] {
        if (armed)
            schedule(now);
    };
    if (minute == lastMinute_ || !db_().isOpen())
        return rearm();
    try {
        QSqlQuery q(db_());
        q.setForwardOnly(true);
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
            if (!reportedDuplicates_.contains(id) && log_) {
                reportedDuplicates_ << id;
                log_(QStringLiteral("Архив: ID %1 повторяется в таблице main, пишется первый канал").arg(id));
            }
        }
        store_.insertMinute(minute, rows.rows);
        lastMinute_ = minute;
        recover(writeFailing_);
        if (archive::wallSeconds(now) - lastRetention_ >= kRetentionEvery)
            retentionDue_ = true;
        emit minuteArchived(minute, rows.rows);
        scheduleMaintenance(stepPauseMs_);
    } catch (const std::exception& e) {
        report(writeFailing_, QStringLiteral("Архив: запись минуты не удалась: ") + QString::fromUtf8(e.what()));
    }
    rearm();
}

bool ArchiveWriter::maintenanceStep()
{
    if (lastMinute_ == 0 || !db_().isOpen())
        return false;
    QElapsedTimer clock;
    clock.start();
    const auto took = [&] {
        const qint64 ms = clock.elapsed();
        longestStepMs_ = qMax(longestStepMs_, ms);
        return ms;
    };
    try {
        if (store_.summarizeStep(lastMinute_ + archive::kMinute, summarySpan_)) {
            summarySpan_ = archive::nextBatch(int(summarySpan_), took(), kStepTargetMs, 300, 7 * int(archive::kDay));
            return true;
        }
        if (retentionDue_) {
            const QDateTime now = clockNow(clock_);
            const qint64 cutoff = archive::retentionCutoff(now, archiveDays_);
            const int batch = retentionBatch_;
            const int deleted = store_.deleteOlder(retentionTable_, cutoff, batch);
            retentionBatch_ = archive::nextBatch(batch, took(), kStepTargetMs, 100, 50000);
            if (deleted < batch && ++retentionTable_ >= archive::kLevels) {
                retentionTable_ = 0;
                retentionDue_ = false;
                lastRetention_ = archive::wallSeconds(now);
            }
            recover(maintenanceFailing_);
            return true;
        }
        recover(maintenanceFailing_);
        return false;
    } catch (const std::exception& e) {
        report(maintenanceFailing_, QString::fromUtf8(e.what()));
        return false;
    }
}
