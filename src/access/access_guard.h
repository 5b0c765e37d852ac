#pragma once

#include <QObject>
#include <QSqlDatabase>

#include <functional>
#include <memory>

#include "access/lockout_rules.h"
#include "audit/audit_rules.h"
#include "common/clock.h"

class QBoxLayout;
class QLabel;
class QTimer;
class QWidget;
class ScreenLimit;

// Who is let in at the keypad and for how long: the lockout after wrong codes (kept in table
// `access_lockout` over a restart), the level open now (shown in the button bar), the return
// to the main screen after a while without a touch, and the limited administration session of a
// panel whose start-up has not completed.
class AccessGuard : public QObject {
    Q_OBJECT
public:
    // Why the administration screen is open for what needs no database only.
    enum class Limited { No, Commissioning, RecoveryCode };

    struct Host {
        std::function<QSqlDatabase()> db; // the local connection, open or not
        PanelClock clock;
        int idleLogoutS = 300;
        QWidget* window = nullptr;        // touches inside it keep the screens open
        QLabel* caption = nullptr;        // the keypad's caption
        QWidget* keypad = nullptr;
        QBoxLayout* bar = nullptr;        // where the level is shown
        int barIndex = -1;
        std::function<bool()> protectedOpen; // a protected screen or the keypad is showing
        std::function<void()> showMainScreen;
        std::function<void(audit::Level, const QString& action, const QString& object, const QString& result)> audit;
        QWidget* adminScreen = nullptr;  // closed down to `withoutDatabase` in a limited session
        QList<QWidget*> withoutDatabase; // what a limited session may use
        QList<QWidget*> writesDatabase;  // inside those, what is closed all the same
    };

    explicit AccessGuard(Host host, QObject* parent = nullptr);
    ~AccessGuard() override;

    audit::Level level() const { return level_; }
    Limited limited() const { return limited_; }
    QLabel* levelLabel() const { return levelLabel_; }
    int remainingS() const;

    // Before a code is checked: false while the keypad is locked (the entry is refused and recorded).
    bool admit(const QString& screen, audit::Level wanted);
    // After the check. A refusal is recorded at the level open now, with the level asked in its result.
    void refused(const QString& screen, audit::Level wanted, bool emptyCode);
    void granted(const QString& screen, audit::Level level);
    // The administration screen opened for what needs no database: without a code on a panel that has
    // never completed a start-up, or with the recovery code while its start-up has not completed.
    void grantedLimited(const QString& screen, Limited why);
    // Start-up completed: a limited session ends here.
    void startupCompleted();
    // The main screen: no level is open any more.
    void leave();
    // Once a second: the lockout countdown on the keypad, the idle return.
    void tick();
    // A touch or key press (the event filter calls it).
    void touched();

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    qint64 nowMs() const;
    void ensureLoaded();
    void save();
    void setLevel(audit::Level level);
    void setLimited(Limited why);
    void showRemaining();
    void record(audit::Level level, const QString& action, const QString& object, const QString& result);

    Host host_;
    lockout::Lockout lockout_;
    bool loaded_ = false;
    bool showingLock_ = false;
    audit::Level level_ = audit::Level::None;
    Limited limited_ = Limited::No;
    std::unique_ptr<ScreenLimit> screenLimit_;
    qint64 lastTouchMs_ = 0;
    QLabel* levelLabel_ = nullptr;
    QTimer* timer_ = nullptr;
};
