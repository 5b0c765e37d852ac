#pragma once

#include <QDate>
#include <QList>
#include <QObject>
#include <QPointer>

#include <deque>
#include <functional>
#include <memory>

#include "audit/audit_rules.h"
#include "common/clock.h"
#include "db/db.h"

class QThread;
class QTimer;
class AuditWriter;

// The audit trail: one call per action, written to table `audit` by a thread of its own with its own
// connection, so a slow or lost database never holds or breaks the action. Records wait in memory
// (bounded) while the database is away and are written when it is back; one error line per outage.
class AuditLog : public QObject {
    Q_OBJECT
public:
    struct Host {
        DbConnection::Params db;
        PanelClock clock;
        int retentionDays = 730;
        std::function<audit::Level()> level;            // the level open now
        std::function<QString()> actor;                 // who holds it: a person, or which shared code
        std::function<void(const QString&)> logError;   // event log, error line
        std::function<void(const QString&)> logInfo;    // event log, information line
    };
    static constexpr int kMaxQueued = 10000;
    static constexpr int kRetryMs = 5000;

    static constexpr int kFlushBoundMs = 2000;
    static constexpr int kEndBoundMs = 1500;

    explicit AuditLog(Host host, QObject* parent = nullptr);
    // Writes what is queued (within kFlushBoundMs) and ends the writer within kEndBoundMs; a writer
    // still running then is left to end alone with what it holds.
    ~AuditLog() override;
    // For the way out: the same writing and ending without waiting for the thread; records after it
    // stay in memory.
    void finish();

    // Never blocks, never throws.
    void record(audit::Level level, const QString& action, const QString& object, const QString& oldValue,
                const QString& newValue, const QString& result);
    // The same with who acted given rather than asked (a record made after they left).
    void record(audit::Level level, const QString& actor, const QString& action, const QString& object,
                const QString& oldValue, const QString& newValue, const QString& result);
    // The same at the level open now.
    void record(const QString& action, const QString& object, const QString& oldValue, const QString& newValue,
                const QString& result);
    audit::Level level() const;

    // Waits (at most timeoutMs, without handling window events) until every queued record is written;
    // for shutdown, reboot and tests. False when records are still waiting.
    bool flush(int timeoutMs);
    int queued() const;
    int dropped() const;
    // Writes that failed and will be tried again (each retry counts).
    int failedWrites() const;
    // How long the writer waits before it tries a lost database again.
    void setRetryMs(int ms);

    // Prunes records past the retention, in small batches on the writer's thread.
    void prune();
    // Asks for the records of one day (newest first), optionally of one action; answered by `rows`.
    // Returns the ticket the answer carries.
    int requestRows(const QDate& day, const QString& action, int limit = 5000);
    // Distinct actions seen, for the page's filter; answered by `actions`.
    void requestActions();

signals:
    void rows(int ticket, const QList<audit::Record>& records, const QString& error);
    void actions(const QStringList& names);
    void written();

private:
    friend class AuditWriter;
    struct Shared;
    void onFailed(const QString& error);
    void onRestored();

    Host host_;
    QThread* thread_ = nullptr;
    AuditWriter* writer_ = nullptr;
    QTimer* pruneTimer_ = nullptr;
    audit::Outage outage_;
    int nextTicket_ = 1;
    bool finished_ = false;
    std::shared_ptr<Shared> s_; // with the writer's thread, which may outlive the log
};
