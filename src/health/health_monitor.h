#pragma once

#include <QDateTime>
#include <QObject>
#include <QString>
#include <QVector>

#include <array>
#include <functional>

#include "common/clock.h"
#include "health/device_link_rules.h"
#include "health/health_rules.h"

class QLabel;
class QTimer;
class QTableWidget;
class QWidget;
class HealthStrip;

// What works and what does not, at a glance: a strip at the bottom of the main screen (clock, local database,
// each serial line, the central server, alarms) and, on a tap, a page with the details and the last error of
// each part. It only reads facts the panel hands it; it never queries a device or a server itself.
class HealthMonitor : public QObject {
    Q_OBJECT
public:
    enum Line { Rack, HeatMeter, Watchdog, EnergyMeter, LineCount };
    struct LineHost {
        std::function<bool()> enabled;  // its timer (the rack: its port) is on
        qint64 periodMs = 0;            // 0: learnt from the data
    };
    // What the store-and-forward of the readings tells of the central server.
    struct ServerStatus {
        qint64 backlog = 0;
        QDateTime lastSuccess;
        QString lastError; // empty since a success
    };
    struct Host {
        PanelClock clock;
        QWidget* scheme = nullptr;      // the main screen: the strip lies along its bottom, the page over it
        QWidget* picture = nullptr;     // the strip stays above it and under every scheme element
        std::function<bool()> dbConnected;
        std::array<LineHost, LineCount> lines;
        std::function<bool()> uploadEnabled;
        qint64 uploadPeriodMs = 300000;
        std::function<ServerStatus()> server; // the store-and-forward's status, when there is one
        std::function<health::AlarmFacts()> alarms; // alarm counts, when the alarm board is there
    };
    static constexpr int kStripHeight = 24;

    explicit HealthMonitor(Host host, QObject* parent = nullptr);

    // Facts from the panel. A lost line stays lost (with its first cause) until good data comes or it is
    // switched off on purpose.
    void lineGood(Line line);
    void lineLost(Line line, const QString& cause);
    void lineOff(Line line);
    // Each line as it stands now (the lines are in devicelink's order).
    devicelink::Links links() const;
    void uploadDone(bool ok, const QString& error = {});
    void noteError(const QString& text); // every error line of the event log

    // Once a second: the strip follows the facts.
    void tick();
    void showPage();
    void hidePage();
    bool pageShown() const;

    // Error lines seen so far, and the last one (an action's result is its error line when it logged one).
    int errorCount() const { return errorCount_; }
    QString lastErrorText() const { return lastErrorText_; }

    QWidget* strip() const;
    QWidget* page() const { return page_; }
    health::Light light(health::Part part) const;
    QString stripText() const;

signals:
    // A line was lost or came back.
    void linksChanged();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    struct Error {
        QDateTime at;
        QString text;
    };
    struct LineState {
        bool wasEnabled = false;
        qint64 enabledSinceMs = 0;
        qint64 lastGoodMs = 0;
        qint64 periodMs = 0;
        bool lost = false;
        QString cause;
        qint64 lostSinceMs = 0;
    };
    qint64 nowMs() const;
    void markLost(int line, const QString& cause, qint64 sinceMs);
    health::LineFacts lineFacts(int line) const;
    health::ServerFacts serverFacts() const;
    void place();
    void fillPage();

    Host host_;
    HealthStrip* strip_ = nullptr;
    QWidget* page_ = nullptr;
    QTableWidget* table_ = nullptr;
    std::array<LineState, LineCount> lines_;
    bool dbWasConnected_ = false;
    qint64 dbLostSinceMs_ = 0;
    bool uploadWasEnabled_ = false;
    qint64 uploadEnabledSinceMs_ = 0;
    qint64 lastUploadMs_ = 0;
    qint64 lastUploadFailMs_ = 0;
    qint64 backlog_ = 0;
    QString lastServerError_;
    health::AlarmFacts alarms_;
    QVector<Error> errors_; // by health::Part
    QVector<health::Light> lights_;
    int errorCount_ = 0;
    QString lastErrorText_;
    QTimer* timer_ = nullptr;
};
