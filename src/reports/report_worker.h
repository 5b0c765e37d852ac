#pragma once

#include <QDateTime>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

#include "db/db.h"
#include "db/link_cut.h"
#include "reports/report_maker.h"
#include "reports/report_queue.h"

// Lives on the reports' own thread with a connection of its own: makes the reports the screen asks for, and
// the scheduled ones (catch-up of every missed period, each once, into the reports folder). Answers go back
// through `post`, which runs a function on the window's thread.
class ReportWorker : public QObject {
    Q_OBJECT
public:
    struct Config {
        DbConnection::Params db;
        reportmaker::Context context;
        QString reportsDir; // ends with '/'
        int keepMonths = 36;
        std::shared_ptr<LinkCut> link; // lets the owner end a statement on a server that does not answer
    };
    struct Calls {
        std::function<void(std::function<void()>)> post;          // run on the window's thread
        std::function<void(const reportmaker::Result&)> made;     // an answer to make()
        std::function<void(const QString& text, bool isError)> log;
        std::function<void()> scheduleDone;                       // a pass finished (files ready to send)
    };

    ReportWorker(Config config, Calls calls, std::shared_ptr<std::atomic_bool> stop);
    ~ReportWorker() override;

    // Both run on the worker's thread (queued from the window).
    void make(const reportmaker::Request& request);
    void schedule(const QDateTime& now);

private:
    bool connectDb(QString* error);
    void dropDb();
    void makeNextDue();
    void expire(const QDate& today);
    void logOnce(const QString& text);
    void say(const QString& text, bool isError);

    Config config_;
    Calls calls_;
    std::shared_ptr<std::atomic_bool> stop_;
    std::unique_ptr<DbConnection> conn_;
    bool schemaReady_ = false;
    QList<ReportQueue::Entry> due_;
    QDateTime dueNow_;
    QString lastProblem_; // the error line last written, so an outage gives one line
    bool passRunning_ = false;
};
