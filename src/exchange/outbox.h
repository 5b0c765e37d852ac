#pragma once

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include "common/clock.h"

class DbConnection;
class ServerLink;

// Store and forward of the 5-minute readings: each reading is kept in the local table `outbox` and sent
// oldest first with its own time, and dropped from the table only once the server confirmed it. The server's table gains the columns a reading names; a reading the server refuses for its
// values is set aside with its cause. At most `keepDays` of readings are kept.
class Outbox : public QObject {
    Q_OBJECT
public:
    Outbox(const DbConnection& local, ServerLink& link, PanelClock clock, int keepDays, QObject* parent = nullptr);

    // What the event log and the operator get (the window's own log call and error display).
    std::function<void(const QString& text, bool isError)> log;
    std::function<void(const QString& text)> showError;

    // Keep one reading made now; throws DbError when the local database refuses it.
    void store(const QStringList& columns, const QList<std::optional<double>>& values);
    // Send what waits, a batch at a time until the queue is empty or the server fails. `liveColumns`
    // make the server's table when it is missing (that run sends nothing, as the first upload always did).
    // A refused statement goes to the event log as the upload's failure line, or with `showErrors`
    // is shown (a click) or logged as it is (the timer).
    void send(const QString& objectName, const QStringList& liveColumns, bool showErrors, bool fromTimer);
    // The 5-minute upload: store() then send(). When nothing waits, the reading goes out while it is
    // being kept, so the local write costs the window no time of its own.
    void keepAndSend(const QStringList& columns, const QList<std::optional<double>>& values, const QString& objectName,
                     bool showErrors, bool fromTimer);

    // Read-only status, for the tab "Интернет" and whoever watches the link.
    struct Status {
        qint64 backlog = 0;    // readings waiting
        QDateTime oldest;      // time of the first waiting reading
        qint64 setAside = 0;   // readings the server refused
        QDateTime lastSuccess; // when the server last confirmed a reading (this run of the panel)
        QString lastError;     // the last failure; empty since a success
    };
    Status status() const { return status_; }
    bool sending() const { return sending_; }
    int batchSize = 100;
    struct Batch;

signals:
    void statusChanged();

private:
    void sendBatch();
    void finish(const Batch& b);
    bool load();
    void ensureTable();
    bool trimDue(const QDateTime& now) const;
    void trim(const QDateTime& now);
    std::shared_ptr<Batch> newBatch() const;

    const DbConnection& local_;
    ServerLink& link_;
    PanelClock clock_;
    int keepDays_;
    Status status_;
    bool sending_ = false;
    bool tableReady_ = false;
    bool known_ = false;       // the status' counts are the table's
    qint64 suspectUpTo_ = -1;  // readings up to this id may have reached the server already
    QDateTime lastTrim_;
    // The reading kept last: when it is all that waits, it goes without reading it back.
    struct Kept {
        qint64 id = 0;
        QDateTime made;
        QString text;
    } last_;
    // Kept while its batch was already on the way: the batch knows it by id 0.
    qint64 inFlightId_ = 0;
    QHash<QString, QStringList> serverColumns_; // by table; none: read them from the server
    bool outage_ = false;      // the outage line is written
    bool reportDrain_ = false; // a backlog is going out: its end gets a line
    bool firstSend_ = true;
    qint64 sentSinceOutage_ = 0;
    // the send in progress
    QString objectName_;
    QStringList liveColumns_;
    bool showErrors_ = false;
    bool fromTimer_ = false;
};
