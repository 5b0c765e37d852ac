#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <memory>

class QThread;
class OutboxTrimWorker;

// Keeps the outbox within its bounds off the window's thread: one pass deletes the readings past
// the count bound and those older than the age bound (measured from the newest kept reading on the
// queue's own clock), a bounded chunk at a time, on a thread of its own with its own connection.
class OutboxTrim : public QObject {
    Q_OBJECT
public:
    struct Report {
        qint64 dropped = 0;
        QDateTime from;      // time of the oldest reading dropped
        QDateTime to;        // time of the newest reading dropped
        int chunks = 0;      // delete statements that dropped something
        QString error;       // the pass broke off: what it dropped so far is in the figures
        bool offWindowThread = false;
    };

    // `sourceConnection`: the panel's local connection, cloned by the pass.
    explicit OutboxTrim(const QString& sourceConnection, QObject* parent = nullptr);
    ~OutboxTrim() override;

    // One pass unless one is running (false then).
    bool start(qint64 maxReadings, qint64 maxAgeS);
    bool running() const { return running_; }
    static constexpr int kEndBoundMs = 2000;
    // Rows per delete statement, and the pause between two of them.
    int chunkRows = 500;
    int pauseMs = 20;

signals:
    void finished(const OutboxTrim::Report& report);

private:
    friend class OutboxTrimWorker;
    struct Shared;
    std::shared_ptr<Shared> shared_;
    QThread* thread_ = nullptr;
    OutboxTrimWorker* worker_ = nullptr;
    bool running_ = false;
};
