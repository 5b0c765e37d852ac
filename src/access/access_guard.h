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
class QPushButton;
class QTimer;
class QWidget;
class ScreenLimit;

// Who is let in at the keypad and for how long: the lockout after wrong codes, apart per level (kept in
// table `access_lockout` over a restart), the level open now and the person logged in (shown in the
// button bar), the return to the main screen after a while without a touch, and the limited
// administration session of a panel whose start-up has not completed.
class AccessGuard : public QObject {
    Q_OBJECT
public:
    // Why the administration screen is open for what needs no database only.
    enum class Limited { No, Commissioning, RecoveryCode };

    struct Host {
        std::function<QSqlDatabase()> db; // the local connection, open or not
        PanelClock clock;
        SteadyClock steadyClock;          // lockouts and the idle time
        int idleLogoutS = 300;
        QWidget* window = nullptr;        // touches inside it keep the screens open
        QLabel* caption = nullptr;        // the keypad's caption
        QWidget* keypad = nullptr;
        QBoxLayout* keypadColumn = nullptr; // the tries left go under the caption
        int triesIndex = 1;
        QBoxLayout* bar = nullptr;        // where the level is shown
        int barIndex = -1;
        std::function<void()> askLogin;   // "Вход" on the bar: the keypad for a shift login
        std::function<bool()> anyAccount; // "Вход" is shown only where someone can log in
        std::function<bool()> protectedOpen; // a protected screen or the keypad is showing
        std::function<void()> showMainScreen;
        std::function<void(audit::Level, const QString& actor, const QString& action, const QString& object, const QString& result)> audit;
        QWidget* adminScreen = nullptr;  // closed down to `withoutDatabase` in a limited session
        QList<QWidget*> withoutDatabase; // what a limited session may use
        QList<QWidget*> writesDatabase;  // inside those, what is closed all the same
    };

    explicit AccessGuard(Host host, QObject* parent = nullptr);
    ~AccessGuard() override;

    audit::Level level() const { return level_; }
    // The person logged in; empty when none (a shared code or nothing opened the level).
    QString person() const { return person_; }
    // Who acts now, for the trail: the person, else which shared code opened the level; empty: nobody.
    QString actor() const;
    // True when a person is logged in with a role that opens `wanted` (no code is asked then).
    bool holds(audit::Level wanted) const;
    Limited limited() const { return limited_; }
    QLabel* levelLabel() const { return levelLabel_; }
    QPushButton* loginButton() const { return loginButton_; }
    QLabel* triesLabel() const { return triesLabel_; }
    // Seconds the keypad stays locked for entries of that level.
    int remainingS(audit::Level wanted = audit::Level::Administrator) const;

    // The keypad opens for an entry of that level: it shows the tries left, or the time left when locked.
    void asking(audit::Level wanted);
    // Before a code is checked: false while that level is locked (the entry is refused and recorded).
    bool admit(const QString& screen, audit::Level wanted);
    // After the check. A refusal is recorded at the level open now, with the level asked in its result;
    // `name`: the person whose PIN was typed.
    void refused(const QString& screen, audit::Level wanted, bool emptyCode, const QString& name = {});
    // `person` empty: a shared code, the level ends with the return to the main screen; else the person's
    // session holds until "Выйти" or the idle bound.
    void granted(const QString& screen, audit::Level level, const QString& person = {});
    // "Выйти": the person's session ends.
    void logout();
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
    void showLogin();
    void record(audit::Level level, const QString& action, const QString& object, const QString& result);

    Host host_;
    lockout::LevelLocks locks_;
    audit::Level asking_ = audit::Level::Operator; // the level the keypad is open for
    bool loaded_ = false;
    bool showingLock_ = false;
    audit::Level level_ = audit::Level::None;
    QString person_;
    QPushButton* loginButton_ = nullptr;
    QLabel* triesLabel_ = nullptr;
    Limited limited_ = Limited::No;
    std::unique_ptr<ScreenLimit> screenLimit_;
    qint64 lastTouchMs_ = 0;
    QLabel* levelLabel_ = nullptr;
    QTimer* timer_ = nullptr;
};
