#pragma once

#include <QObject>
#include <QSqlDatabase>
#include <QVariant>

#include <functional>
#include <optional>

#include "common/clock.h"
#include "trends/archive_rules.h"

class ArchiveStore;
class QTimer;

// Writes the minute rows of every archived channel on the minute, then, a statement at a time between
// other events, the min–max summaries and the retention deletes.
class ArchiveWriter : public QObject {
    Q_OBJECT
public:
    // The evaluated value of a channel row: its formula over the panel's variables with x = value.
    using Evaluate = std::function<std::optional<double>(const QVariant& value, const QVariant& formula)>;
    using Log = std::function<void(const QString& error)>;

    ArchiveWriter(ArchiveStore& store, std::function<QSqlDatabase()> db, Evaluate evaluate, PanelClock clock,
                  int archiveDays, Log log, QObject* parent = nullptr);

    // Arms the minute timer (after start-up); stop() disarms it and the maintenance.
    void start();
    void stop();
    bool running() const;

    // Archives the minute of the clock's now, once per minute.
    void tick();
    // One summary or delete statement; false when nothing is left to do.
    bool maintenanceStep();
    // Asks for a retention pass at the next maintenance.
    void requestRetention() { retentionDue_ = true; }

    qint64 lastMinute() const { return lastMinute_; }
    // Longest single maintenance statement so far, in ms (for the figures).
    qint64 longestStepMs() const { return longestStepMs_; }
    // Pause between two maintenance statements.
    void setStepPauseMs(int ms) { stepPauseMs_ = ms; }
    void setRetentionBatch(int rows) { retentionBatch_ = rows; }

signals:
    // After a minute was written (rows may be empty: no channel had a fresh value).
    void minuteArchived(qint64 minute, const QList<archive::Row>& rows);

private:
    void schedule(const QDateTime& now);
    void scheduleMaintenance(int delayMs);
    void report(bool& failing, const QString& text);
    void recover(bool& failing);

    ArchiveStore& store_;
    std::function<QSqlDatabase()> db_;
    Evaluate evaluate_;
    PanelClock clock_;
    int archiveDays_;
    Log log_;
    QTimer* minuteTimer_;
    QTimer* stepTimer_;
    qint64 lastMinute_ = 0;
    qint64 lastRetention_ = 0; // wall second the last retention pass finished
    bool retentionDue_ = true;
    int retentionTable_ = 0;
    int retentionBatch_ = 2000;
    qint64 summarySpan_ = 3600;
    qint64 longestStepMs_ = 0;
    int stepPauseMs_ = 20;
    bool writeFailing_ = false;
    bool maintenanceFailing_ = false;
    QList<qint64> reportedDuplicates_;
};
