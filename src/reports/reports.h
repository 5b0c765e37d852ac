#pragma once

#include <QObject>
#include <QPointer>
#include <QPushButton>
#include <QString>

#include <atomic>
#include <functional>
#include <memory>

#include "common/clock.h"
#include "db/db.h"
#include "db/link_cut.h"
#include "exchange/net_client.h"
#include "reports/report_maker.h"
#include "reports/report_screen.h"
#include "reports/report_source.h"

class QBoxLayout;
class QThread;
class QTimer;
class QWidget;
class ReportUploader;
class ReportWorker;

// The reports capability: the heat statement and the alarm figures on the screen "Отчёты", as PDF and CSV,
// and on a schedule into the reports folder and up to the central server. Reports are made on a thread of
// their own and sent from another, each with its own database connection; the window only shows pages.
class Reports : public QObject {
    Q_OBJECT
public:
    struct Host {
        DbConnection::Params db;
        PanelClock clock;
        QWidget* screenParent = nullptr; // the screen covers it (the main screen's area)
        QBoxLayout* bar = nullptr;       // the button "Отчёты" goes here …
        int barIndex = -1;               // … at this place (-1: at the end)
        std::function<void(const QString& text, bool isError)> log;
        std::function<void()> leaveScreens; // back to the main screen before the reports are shown
        QString exportDir;               // ends with '/'
        QString reportsDir;              // ends with '/'
        int keepMonths = 36;
        ReportChannels channels;
        // the central server's FTP (empty host: nothing is sent)
        QString ftpHost;
        int ftpPort = 5802;
        QString ftpUser;
        QString ftpPassword;
        bool ftpTls = false;
        QString caFile;
        int connectTimeoutS = 5;
        int retryMs = 300000;
        int scheduleMs = 60000;
        int firstPassMs = 60000; // the catch-up waits until the start-up's own work is done
    };

    explicit Reports(Host host, QObject* parent = nullptr);
    ~Reports() override;

    // After the start-up sequence: the schedule begins, `firstPassMs` later, with a catch-up of what was missed.
    void start();
    bool started() const { return timer_ != nullptr; }
    // The way out: no new work, a running statement or transfer is ended; the threads are waited for at the end.
    void finish();
    // Waits at most about this long for each thread at the end; one still running then is left to end alone.
    static constexpr int kEndBoundMs = 2000;
    // One pass of the schedule now (the timer does it every minute), then the upload of what waits.
    void runSchedule();
    void kickUpload();

    void showScreen();
    void hideScreen();
    bool screenShown() const;
    ReportScreen* screen() const { return screen_; }
    QPushButton* button() const { return button_; }

    // Asks the worker for a report; the answer comes as `made`.
    int request(reportmaker::Request r);

signals:
    void made(const reportmaker::Result& result);
    void scheduleDone();
    void uploadDone();

private:
    void place();
    bool eventFilter(QObject* watched, QEvent* event) override;

    struct Home;
    Host host_;
    std::shared_ptr<std::atomic_bool> stop_;
    std::shared_ptr<Home> home_;
    std::shared_ptr<LinkCut> workerLink_ = std::make_shared<LinkCut>();
    std::shared_ptr<LinkCut> uploadLink_ = std::make_shared<LinkCut>();
    QThread* workerThread_ = nullptr;
    QThread* uploadThread_ = nullptr;
    ReportWorker* worker_ = nullptr;
    ReportUploader* uploader_ = nullptr;
    QTimer* timer_ = nullptr;
    QPointer<ReportScreen> screen_;
    QPointer<QPushButton> button_;
    int nextTicket_ = 1;
};
