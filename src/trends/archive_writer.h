#pragma once

#include <QMutex>
#include <QObject>
#include <QSqlDatabase>
#include <QVariant>
#include <QWaitCondition>

#include <array>
#include <functional>
#include <optional>

#include "common/clock.h"
#include "trends/archive_rules.h"

class ArchiveStore;
class ArchiveMaintenance;
class QThread;
class QTimer;

// Writes the minute rows of every archived channel on the minute. The min–max summaries and the retention
// deletes follow a statement at a time on a thread of their own with its own connection, so a slow
// statement or a busy server never holds the window.
class ArchiveWriter : public QObject {
    Q_OBJECT
public:
    // The evaluated value of a channel row: its formula over the panel's variables with x = value.
    using Evaluate = std::function<std::optional<double>(const QVariant& value, const QVariant& formula)>;
    using Log = std::function<void(const QString& error)>;

    ArchiveWriter(ArchiveStore& store, std::function<QSqlDatabase()> db, Evaluate evaluate, PanelClock clock,
                  int archiveDays, Log log, QObject* parent = nullptr);

    // Arms the minute timer (after start-up); stop() disarms it and the maintenance (a step already on the
    // maintenance thread still ends).
    void start();
    void stop();
    bool running() const;

    // Archives the minute of the clock's now, once per minute.
    void tick();
    // One summary or delete statement on the caller's thread (after any step still running on the
    // maintenance thread); false when nothing is left to do.
    bool maintenanceStep();
    // Asks for a retention pass at the next maintenance.
    void requestRetention();
    // Steps are scheduled or running on the maintenance thread.
    bool maintaining() const;

    qint64 lastMinute() const { return lastMinute_; }
    // Longest single maintenance statement so far, in ms (for the figures).
    qint64 longestStepMs() const { return longestStepMs_; }
    // Pause between two maintenance statements.
    void setStepPauseMs(int ms) { stepPauseMs_ = ms; }
    void setRetentionBatch(int rows) { m_.retentionBatch = rows; }

    ~ArchiveWriter() override;

    // Where the summaries and the retention pass stand between two statements.
    struct Maintenance {
        qint64 summarySpan = 3600;
        bool retentionDue = true;
        bool passDone = false; // the last step finished a retention pass
        int retentionTable = 0;
        bool retentionChecked = false; // the table has rows older than the cutoff
        std::optional<qint64> retentionId; // the channel being pruned
        std::optional<qint64> retentionAfter; // channels up to this one are done
        int retentionBatch = 2000;
    };

signals:
    // After a minute was written (rows may be empty: no channel had a fresh value).
    void minuteArchived(qint64 minute, const QList<archive::Row>& rows);

private:
    friend class ArchiveMaintenance;
    struct Result {
        Maintenance m;
        std::optional<std::array<std::optional<qint64>, archive::kLevels>> marks;
        bool more = false;
        qint64 ms = 0;
        QString error;
    };
    static bool step(ArchiveStore& store, Maintenance& m, qint64 archivedTo, qint64 cutoff, qint64& ms);
    void schedule(const QDateTime& now);
    void scheduleMaintenance(int delayMs);
    void postStep();
    void collect();
    void waitForStep();
    void apply(const Result& r);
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
    Maintenance m_;
    bool retentionAsked_ = false; // asked for while a step was away
    qint64 longestStepMs_ = 0;
    int stepPauseMs_ = 20;
    bool writeFailing_ = false;
    bool maintenanceFailing_ = false;
    QList<qint64> reportedDuplicates_;

    QThread* thread_ = nullptr;
    ArchiveMaintenance* worker_ = nullptr;
    // shared with the maintenance thread
    mutable QMutex mutex_;
    QWaitCondition idle_;
    bool busy_ = false;
    std::optional<Result> finished_;
};
