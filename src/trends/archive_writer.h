#pragma once

#include <QObject>
#include <QSqlDatabase>
#include <QVariant>

#include <array>
#include <functional>
#include <memory>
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
    // Where the maintenance ran: steps on its own thread, steps on the window's thread, and how long the
    // window waited in all for a step of the maintenance thread.
    int threadSteps() const { return threadSteps_; }
    int windowSteps() const { return windowSteps_; }
    qint64 windowWaitMs() const { return windowWaitMs_; }
    // Retention deletes so far and the most rows one of them took.
    int deleteStatements() const { return m_.deletes; }
    int mostRowsInOneDelete() const { return m_.mostDeleted; }
    // Pause between two maintenance statements.
    void setStepPauseMs(int ms) { stepPauseMs_ = ms; }
    void setRetentionBatch(int rows) { m_.retentionBatch = rows; }

    // For the way out: stops the timers and ends a maintenance statement still running (the
    // destructor, bounded, waits for the thread).
    void finish();
    // Waits at most about kEndBoundMs for the maintenance thread; one still running then (a statement
    // that the cut could not end) is left to end alone with what it holds.
    ~ArchiveWriter() override;
    static constexpr int kEndBoundMs = 2000;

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
        int deletes = 0;
        int mostDeleted = 0;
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
        Qt::HANDLE thread = nullptr;
    };
    struct Handoff;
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

    int threadSteps_ = 0;
    int windowSteps_ = 0;
    qint64 windowWaitMs_ = 0;

    QThread* thread_ = nullptr;
    ArchiveMaintenance* worker_ = nullptr;
    std::shared_ptr<Handoff> handoff_; // shared with the maintenance thread, which may outlive the writer
};
