#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

#include "db/db.h"
#include "db/link_cut.h"
#include "exchange/net_client.h"

class QTimer;

// Lives on a thread of its own with a connection of its own: sends the made reports of `report_queue` to the
// central server by FTP under "/reports/<object>/", oldest first, and marks each sent in the queue. An
// upload cut off before its answer is looked up by the file's size before it is sent again, so a restart
// sends nothing twice. While the server fails, it tries again every `retryMs`.
class ReportUploader : public QObject {
    Q_OBJECT
public:
    struct Config {
        DbConnection::Params db;
        QString reportsDir; // ends with '/'
        QString host;       // empty: no central server, nothing is sent
        int port = 5802;
        QString user;
        QString password;
        bool tls = false;
        QString caFile;
        TransferLimits limits;
        int retryMs = 300000;
        std::shared_ptr<LinkCut> link; // lets the owner end a statement on a server that does not answer
    };
    struct Calls {
        std::function<void(std::function<void()>)> post; // run on the window's thread
        std::function<void(const QString& text, bool isError)> log;
        std::function<void()> done;                      // a round finished
        std::function<void()> retry;                     // time to try again: kick() with the panel's time
    };

    ReportUploader(Config config, Calls calls, std::shared_ptr<std::atomic_bool> stop);
    ~ReportUploader() override;

    // Sends what waits (runs on the uploader's thread); `now` is the panel's time, kept as the time of sending.
    void kick(const QDateTime& now);

private:
    bool connectDb(QString* error);
    void dropDb();
    // False when the round should stop (the server failed).
    bool send(qint64 id, const QString& title, const QString& objectName, const QString& fileBase, bool wasSending,
              const QDateTime& now);
    void failed(const QString& text, const QString& cause = {});
    void say(const QString& text, bool isError);
    void finish();

    Config config_;
    Calls calls_;
    std::shared_ptr<std::atomic_bool> stop_;
    std::unique_ptr<DbConnection> conn_;
    QTimer* retry_ = nullptr;
    QString lastProblem_;
};
