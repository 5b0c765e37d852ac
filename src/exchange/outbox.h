#pragma once

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>
#include <QStringList>

#include <functional>
#include <memory>
#include <optional>

#include "common/clock.h"
#include "exchange/outbox_rules.h"
#include "exchange/outbox_trim.h"

class DbConnection;
class ServerLink;

// Store and forward of the 5-minute readings: each reading is kept in the local table `outbox` and sent
// oldest first with its own time, and dropped from the table only once the server confirmed it. The
// server's table gains the columns a reading names; a column the server will not add has its values set
// aside and the rest goes; a reading the server refuses for its values is set aside with its cause. The
// queue is bounded by count and by age (`keepDays`), trimmed off the window's thread.
class Outbox : public QObject {
    Q_OBJECT
public:
    Outbox(const DbConnection& local, ServerLink& link, PanelClock clock, SteadyClock steady, int keepDays,
           QObject* parent = nullptr);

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
    // being kept, so the local write costs the window no time of its own. A reading the local database
    // will not keep still goes to the server; one that can be neither kept nor sent is logged as lost.
    void keepAndSend(const QStringList& columns, const QList<std::optional<double>>& values, const QString& objectName,
                     bool showErrors, bool fromTimer);

    // Read-only status, for the tab "Интернет" and whoever watches the link.
    struct Status {
        qint64 backlog = 0;    // readings waiting
        QDateTime oldest;      // time of the first waiting reading
        qint64 setAside = 0;   // readings (or parts of them) the server refused
        qint64 lost = 0;       // readings neither kept nor sent (this run of the panel)
        QDateTime lastSuccess; // when the server last confirmed a reading (this run of the panel)
        QString lastError;     // the last failure; empty since a success
    };
    Status status() const { return status_; }
    bool sending() const { return sending_; }
    // A trim pass runs on its thread.
    bool trimming() const { return trim_->running(); }
    OutboxTrim& trim() { return *trim_; }
    int batchSize = 100;
    // How often the bounds are enforced besides when the count shows them passed.
    qint64 trimEveryMs = 3600 * 1000;
    struct Batch;

signals:
    void statusChanged();

private:
    struct Unkept {
        QDateTime made;
        QString text;
        QString cause; // why the local database did not keep it
    };
    void sendBatch();
    void post(const std::shared_ptr<Batch>& b);
    void finish(const Batch& b);
    bool load();
    void ensureTable();
    qint64 keep(const QDateTime& now, const QString& text, bool begun);
    void maybeTrim();
    void trimmed(const OutboxTrim::Report& r);
    void reportLost(const QDateTime& made, const QString& localCause, const QString& serverCause);
    std::shared_ptr<Batch> newBatch() const;

    const DbConnection& local_;
    ServerLink& link_;
    PanelClock clock_;
    SteadyClock steady_;
    int keepDays_;
    OutboxTrim* trim_;
    Status status_;
    bool sending_ = false;
    bool tableReady_ = false;
    bool known_ = false;       // the status' counts are the table's
    // The queue's own clock: its value at `queueAnchorMs_` of the steady clock (this run), measured on from there.
    std::optional<qint64> queueAnchorS_;
    qint64 queueAnchorMs_ = 0;
    std::optional<qint64> lastTrimMs_; // steady: a stepped clock neither hastens nor holds the trim
    bool trimFailing_ = false;
    // The reading kept last: when it is all that waits, it goes without reading it back.
    struct Kept {
        qint64 id = 0;
        QDateTime made;
        QString text;
    } last_;
    // Kept while its batch was already on the way: the batch knows it as in flight.
    qint64 inFlightId_ = 0;
    QString inFlightError_;
    // Readings the local database refused: they go at the end of the send under way, or are lost.
    QList<Unkept> unkept_;
    QHash<QString, outbox::ServerTable> serverColumns_; // by table; none: read them from the server
    QSet<QString> timeIndexChecked_;                     // tables whose `datesend` index was seen to this run
    QHash<QString, QPair<QString, QString>> refusedColumns_; // this send: lower-case column -> name, cause
    QSet<QString> reportedColumns_;                      // "table/column" (lower case) logged as refused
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
