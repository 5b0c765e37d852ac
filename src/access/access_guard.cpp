/*
 * Keeps the current access level, counts wrong codes towards a timed lock and ends idle sessions.
 * The caller checks the code itself: admit tells whether a lock is running, and the outcome comes
 * back through refused, granted or grantedLimited. The counts in locks_ run on the steady clock
 * and are merged once with the database table, then written back as they change. Level and limited
 * mode change through setLevel and setLimited, which also keep the bar label in step. A one-second
 * timer and an application-wide event filter drive the idle logout and the countdown on the
 * keypad.
 */
#include "access/access_guard.h"

#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QPushButton>
#include <QSqlQuery>
#include <QTimer>
#include <QWidget>

#include <algorithm>

#include "access/screen_limit.h"
#include "accounts/account_rules.h"
#include "touch/touch_sizes.h"

namespace {
// Everything but Administrator, None included, falls under the operator lock.
lockout::Level lockLevel(audit::Level wanted)
{
    return wanted == audit::Level::Administrator ? lockout::Level::Administrator : lockout::Level::Operator;
}

// Rows of table `access_lockout`.
constexpr int kAdministratorRow = 1;
// ensureLoaded repeats these ids as literals in its SELECT, so the two places must change
// together.
constexpr int kOperatorRow = 2;
} // namespace

// Each part of the host is optional: a missing bar, keypad or callback leaves its feature out, and
// the methods below test for it before use.
AccessGuard::AccessGuard(Host host, QObject* parent) : QObject(parent), host_(std::move(host))
{
    // Idle time counts from construction until the first touch.
    lastTouchMs_ = nowMs();
    if (host_.bar) {
        levelLabel_ = new QLabel;
        levelLabel_->setObjectName(QStringLiteral("lblAccessLevel"));
        levelLabel_->setAlignment(Qt::AlignCenter);
        levelLabel_->setFixedWidth(170);
        levelLabel_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        levelLabel_->hide();
        host_.bar->insertWidget(host_.barIndex, levelLabel_);
        if (host_.askLogin) {
            loginButton_ = new QPushButton;
            loginButton_->setObjectName(QStringLiteral("btnLogin"));
            QFont f = loginButton_->font();
            f.setPixelSize(16);
            f.setBold(true);
            loginButton_->setFont(f);
            // as narrow as its longer caption: the alarm banner beside it needs the room
            const QFontMetrics m(f);
            // The width is fixed for both captions, so the bar does not shift when a person logs
            // in or out.
            loginButton_->setFixedWidth(std::max(touch::kTarget, std::max(m.horizontalAdvance(QStringLiteral("Вход")),
                                                                          m.horizontalAdvance(QStringLiteral("Выйти"))) + 18));
            loginButton_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
            loginButton_->setMinimumHeight(touch::kTarget);
            // A press must not take the keyboard focus from the widget that has it.
            loginButton_->setFocusPolicy(Qt::NoFocus);
            host_.bar->insertWidget(host_.barIndex + 1, loginButton_);
            connect(loginButton_, &QPushButton::clicked, this, [this] {
                // The one button serves both ways, and person_ alone decides which. A level opened
                // by a shared code leaves person_ empty, so the button still offers a login then.
                if (person_.isEmpty())
                    host_.askLogin();
                else
                    logout();
            });
            showLogin();
        }
    }
    if (host_.keypadColumn) {
        triesLabel_ = new QLabel;
        triesLabel_->setObjectName(QStringLiteral("lblTriesLeft"));
        triesLabel_->setAlignment(Qt::AlignCenter);
        QFont f = triesLabel_->font();
        f.setPixelSize(15);
        triesLabel_->setFont(f);
        triesLabel_->setFixedHeight(20);
        host_.keypadColumn->insertWidget(host_.triesIndex, triesLabel_);
    }
    if (host_.adminScreen)
        screenLimit_ = std::make_unique<ScreenLimit>(host_.adminScreen, host_.withoutDatabase, host_.writesDatabase);
    if (host_.keypad)
        host_.keypad->installEventFilter(this);
    // Touches are delivered to child widgets, which a filter on the window alone would not see.
    qApp->installEventFilter(this);
    timer_ = new QTimer(this);
    timer_->setInterval(1000);
    connect(timer_, &QTimer::timeout, this, &AccessGuard::tick);
    timer_->start();
}

// Defined here, where screen_limit.h is included, because destroying the unique_ptr needs the full
// type of ScreenLimit.
AccessGuard::~AccessGuard() = default;

// Locks and idle time are measured on this clock, so that setting the wall clock neither shortens
// nor extends them.
qint64 AccessGuard::nowMs() const
{
    return steadyNow(host_.steadyClock);
}

int AccessGuard::remainingS(audit::Level wanted) const
{
    return locks_.remainingS(lockLevel(wanted), nowMs());
}

QString AccessGuard::actor() const
{
    if (!person_.isEmpty())
        return person_;
    return accounts::sharedActor(level_);
}

// True only for a person's session: a level reached with a shared code never counts. An
// administrator also holds Operator, but an operator does not hold Administrator.
bool AccessGuard::holds(audit::Level wanted) const
{
    if (person_.isEmpty() || wanted == audit::Level::None)
        return false;
    return level_ == audit::Level::Administrator || wanted == audit::Level::Operator;
}

// The actor is read at the moment of the call, so a caller ending a session must record before it
// clears person_. Level None is written with an empty actor.
void AccessGuard::record(audit::Level level, const QString& action, const QString& object, const QString& result)
{
    if (host_.audit)
        host_.audit(level, level == audit::Level::None ? QString() : actor(), action, object, result);
}

namespace {
// What a refused entry leaves in the trail: the level asked, and why it was refused.
QString refusal(audit::Level wanted, const QString& why)
{
    return QStringLiteral("отказ (запрошен уровень «%1»): %2").arg(audit::levelText(wanted), why);
}
} // namespace

void AccessGuard::asking(audit::Level wanted)
{
    ensureLoaded();
    asking_ = wanted == audit::Level::Administrator ? audit::Level::Administrator : audit::Level::Operator;
    showRemaining();
}

// Answers whether an entry may be tried now. A refusal here is written to the trail but not
// counted as a failure, so tapping on during a lock does not lengthen it.
bool AccessGuard::admit(const QString& screen, audit::Level wanted)
{
    ensureLoaded();
    asking_ = wanted == audit::Level::Administrator ? audit::Level::Administrator : audit::Level::Operator;
    const int left = remainingS(wanted);
    if (left <= 0)
        return true;
    showRemaining();
    record(level_, QStringLiteral("Ввод кода"), screen, refusal(wanted, QStringLiteral("блокировка, осталось %1 с").arg(left)));
    return false;
}

void AccessGuard::refused(const QString& screen, audit::Level wanted, bool emptyCode, const QString& name)
{
    // A name means a personal PIN, no name a shared code. This changes the wording only: both
    // count against the same lock of the wanted level.
    const QString code = name.isEmpty() ? QStringLiteral("код") : QStringLiteral("PIN");
    const QString whose = name.isEmpty() ? QString() : QStringLiteral(" (%1)").arg(name);
    if (emptyCode) {
        // nothing was guessed: an empty entry is refused but does not count towards the lockout
        record(level_, QStringLiteral("Ввод кода"), screen, refusal(wanted, QStringLiteral("пустой ") + code + whose));
        return;
    }
    ensureLoaded();
    // The result is the length of the lock this failure started, in seconds, or zero or less when
    // none began. It is saved at once, so that a restart does not wipe the count.
    const int lock = locks_.fail(lockLevel(wanted), nowMs());
    save();
    showRemaining();
    if (lock > 0)
        record(level_, QStringLiteral("Ввод кода"), screen,
               refusal(wanted, QStringLiteral("неверный %1%2; блокировка %3 с").arg(code, whose).arg(lock)));
    else
        record(level_, QStringLiteral("Ввод кода"), screen, refusal(wanted, QStringLiteral("неверный ") + code + whose));
}

void AccessGuard::granted(const QString& screen, audit::Level level, const QString& person)
{
    ensureLoaded();
    const lockout::Lockout& lk = locks_.at(lockLevel(level));
    // Must be worked out before succeed, because lk refers to the live state that succeed resets.
    // It spares a database write when there was nothing to clear; operator failures are looked at
    // whichever level was granted.
    const bool hadFailures = !lk.state().failures.isEmpty() || lk.state().lockS > 0 ||
                             !locks_.at(lockout::Level::Operator).state().failures.isEmpty();
    locks_.succeed(lockLevel(level));
    if (hadFailures)
        save();
    // Limited mode and person_ come before setLevel, which reads both to draw the label and the
    // login button.
    setLimited(Limited::No);
    person_ = person;
    setLevel(level);
    touched();
    record(level, person.isEmpty() ? QStringLiteral("Ввод кода") : QStringLiteral("Вход"), screen, QStringLiteral("принят"));
}

void AccessGuard::logout()
{
    if (person_.isEmpty())
        return;
    // Recorded first, while person_ and level_ still name who is leaving.
    record(level_, QStringLiteral("Выход"), QString(), QStringLiteral("выполнено"));
    person_.clear();
    setLevel(audit::Level::None);
    if (host_.showMainScreen)
        host_.showMainScreen();
}

// Opens a session that works without the database: the level stays None, no person is set, and
// limited_ alone marks it. The limit on the administrator screen is applied through setLimited.
void AccessGuard::grantedLimited(const QString& screen, Limited why)
{
    if (why == Limited::No)
        return;
    // Taken before setLimited overwrites limited_. Entering commissioning again is not recorded
    // twice, while a recovery code is recorded each time.
    const bool again = limited_ == why;
    if (why == Limited::RecoveryCode) {
        // A recovery code also lifts the administrator lock. The stored counts are loaded first,
        // otherwise a later load would bring the old lock back.
        ensureLoaded();
        locks_.succeed(lockout::Level::Administrator);
        save();
    }
    person_.clear();
    setLevel(audit::Level::None);
    setLimited(why);
    touched();
    if (why == Limited::RecoveryCode)
        record(audit::Level::None, QStringLiteral("Ввод кода"), screen,
               QStringLiteral("принят код восстановления: только то, что работает без БД, до завершения запуска"));
    else if (!again)
        record(audit::Level::None, QStringLiteral("Вход без кода"), screen,
               QStringLiteral("пусконаладка (запуск ещё ни разу не завершён): только то, что работает без БД"));
}

void AccessGuard::startupCompleted()
{
    if (limited_ == Limited::No)
        return;
    // Kept for the record below, since setLimited resets limited_.
    const Limited was = limited_;
    setLimited(Limited::No);
    if (host_.showMainScreen)
        host_.showMainScreen();
    // Has to follow setLimited(No): while a limited session lasts, setLevel(None) returns early
    // and its label would stay on the bar.
    setLevel(audit::Level::None);
    record(audit::Level::None, QStringLiteral("Конец доступа без БД"),
           was == Limited::RecoveryCode ? QStringLiteral("код восстановления") : QStringLiteral("пусконаладка"),
           QStringLiteral("запуск завершён; дальше нужен код администратора"));
}

// Ends a limited session or one opened by a shared code; a person stays logged in until logout or
// the idle limit.
void AccessGuard::leave()
{
    setLimited(Limited::No);
    if (!person_.isEmpty())
        return; // a person's session holds on the main screen
    setLevel(audit::Level::None);
}

void AccessGuard::touched()
{
    lastTouchMs_ = nowMs();
}

void AccessGuard::tick()
{
    // Asked again every second, because the answer of anyAccount may change while the program
    // runs.
    showLogin();
    // showingLock_ keeps the refresh going after the keypad is hidden, so the caption is put right
    // when the lock runs out.
    if (showingLock_ || (host_.keypad && host_.keypad->isVisible()))
        showRemaining();
    // With no protected screen open the idle time keeps restarting, so a person is not logged out
    // by idleness there. A missing callback has the same effect.
    if (!host_.protectedOpen || !host_.protectedOpen()) {
        lastTouchMs_ = nowMs(); // the idle time counts from the opening of a screen
        return;
    }
    if (!lockout::idleExpired(lastTouchMs_, nowMs(), host_.idleLogoutS))
        return;
    if (host_.showMainScreen)
        host_.showMainScreen();
    touched();
    // Written before person_ is cleared, or the entry would lose the name.
    record(level_, QStringLiteral("Выход по бездействию"), QString(), QStringLiteral("после %1 с без касания").arg(host_.idleLogoutS));
    person_.clear();
    setLevel(audit::Level::None);
}

// Shows the state of the level last asked for: the seconds left while locked, otherwise the tries
// left. The tries label is blank during a lock and while the count is still full.
void AccessGuard::showRemaining()
{
    const int left = remainingS(asking_);
    if (triesLabel_) {
        const int tries = locks_.triesLeft(lockLevel(asking_), nowMs());
        // shown once a wrong entry was made: a full count says nothing
        triesLabel_->setText(left > 0 || tries >= lockout::Lockout::kStrikes ? QString() : lockout::triesText(tries));
    }
    if (!host_.caption)
        return;
    if (left > 0) {
        host_.caption->setText(lockout::lockText(left));
        // Remembers that the caption was replaced, so the prompt is restored once when the lock
        // ends and other captions are left alone.
        showingLock_ = true;
    } else if (showingLock_) {
        host_.caption->setText(QStringLiteral("Введите код!"));
        showingLock_ = false;
    }
}

void AccessGuard::showLogin()
{
    if (!loginButton_)
        return;
    loginButton_->setText(person_.isEmpty() ? QStringLiteral("Вход") : QStringLiteral("Выйти"));
    // A logged-in person always has the way out. Otherwise the button shows unless anyAccount says
    // there is no account; without that callback it stays visible.
    loginButton_->setVisible(!person_.isEmpty() || !host_.anyAccount || host_.anyAccount());
}

void AccessGuard::setLimited(Limited why)
{
    limited_ = why;
    if (screenLimit_) {
        if (why == Limited::No)
            screenLimit_->lift();
        else
            screenLimit_->apply();
    }
    // On No the label is left as it is; the callers follow with setLevel, which redraws or hides
    // it.
    if (!levelLabel_ || why == Limited::No)
        return;
    levelLabel_->setText(why == Limited::Commissioning ? QStringLiteral("Пусконаладка") : QStringLiteral("Без БД"));
    levelLabel_->setStyleSheet(QStringLiteral("background:#b07a10; color:white; font-weight:bold; font-size:14px;"));
    levelLabel_->show();
}

// Expects person_ and limited_ to be set already, as the button, the name and the label depend on
// them. A name wider than the label less 8 pixels, 162 at its fixed width of 170, is elided.
void AccessGuard::setLevel(audit::Level level)
{
    level_ = level;
    showLogin();
    if (!levelLabel_)
        return;
    if (level == audit::Level::None && limited_ != Limited::No)
        return; // the label shows the limited session
    // a person's name above the level; elided so a long name cannot push the bar's buttons away
    const QString name = person_.isEmpty() ? QString()
                                           : levelLabel_->fontMetrics().elidedText(person_, Qt::ElideRight, levelLabel_->width() - 8) +
                                                 QLatin1Char('\n');
    switch (level) {
    case audit::Level::Operator:
        levelLabel_->setText(name + QStringLiteral("Оператор"));
        levelLabel_->setStyleSheet(QStringLiteral("background:#2e6da4; color:white; font-weight:bold; font-size:14px;"));
        levelLabel_->show();
        break;
    case audit::Level::Administrator:
        levelLabel_->setText(name + QStringLiteral("Администратор"));
        levelLabel_->setStyleSheet(QStringLiteral("background:#a4322e; color:white; font-weight:bold; font-size:14px;"));
        levelLabel_->show();
        break;
    case audit::Level::None:
        levelLabel_->clear();
        levelLabel_->hide();
        break;
    }
}

// Merges the stored locks into memory once. Until the database is open and the table readable,
// loaded_ stays false and the next call tries again, so it is cheap to call before any use of
// locks_.
void AccessGuard::ensureLoaded()
{
    if (loaded_ || !host_.db)
        return;
    QSqlDatabase db = host_.db();
    if (!db.isOpen())
        return;
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT id, failures, locked_until, lock_s FROM access_lockout WHERE id IN (1, 2)")))
        return; // the table comes with the start-up sequence; until then the counts live in memory
    loaded_ = true;
    // The table holds wall-clock times, which outlast a restart, while locks_ runs on the steady
    // clock; fromWall needs both readings to convert.
    const qint64 wallNow = clockNow(host_.clock).toMSecsSinceEpoch();
    const qint64 steadyNow = nowMs();
    lockout::LockoutState stored[2]; // operator, administrator
    while (q.next()) {
        lockout::LockoutState wall;
        wall.failures = lockout::decodeFailures(q.value(1).toString());
        wall.lockedUntilMs = q.value(2).toLongLong();
        wall.lockS = q.value(3).toInt();
        // Row 2 goes to slot 0 and row 1 to slot 1. A row that is absent leaves its slot in the
        // default state.
        stored[q.value(0).toInt() == kOperatorRow ? 0 : 1] = lockout::fromWall(wall, wallNow, steadyNow);
    }
    // Wrong codes typed while the table was out of reach count as well.
    for (int i = 0; i < 2; ++i) {
        const lockout::LockoutState now = locks_.at(i == 0 ? lockout::Level::Operator : lockout::Level::Administrator).state();
        // A failure with the same time in both places is counted once.
        for (qint64 t : now.failures)
            if (!stored[i].failures.contains(t))
                stored[i].failures << t;
        // Sorted so that removeFirst drops the oldest failures when the merged list exceeds
        // kStrikes.
        std::sort(stored[i].failures.begin(), stored[i].failures.end());
        while (stored[i].failures.size() > lockout::Lockout::kStrikes)
            stored[i].failures.removeFirst();
        // The later end wins, and with it the longer duration: a stored end of 50000 with 60 s and
        // one in memory of 70000 with 30 s give 70000 and 60 s.
        if (now.lockS > 0 && now.lockedUntilMs > stored[i].lockedUntilMs) {
            stored[i].lockedUntilMs = now.lockedUntilMs;
            stored[i].lockS = std::max(stored[i].lockS, now.lockS);
        }
    }
    locks_ = lockout::LevelLocks(stored[0], stored[1]);
}

// Writes both rows in one statement, whichever level changed. Callers run ensureLoaded first,
// because REPLACE would otherwise overwrite stored counts that were never merged.
void AccessGuard::save()
{
    if (!host_.db)
        return;
    QSqlDatabase db = host_.db();
    if (!db.isOpen())
        return;
    const qint64 wallNow = clockNow(host_.clock).toMSecsSinceEpoch();
    const qint64 steadyNow = nowMs();
    QSqlQuery q(db);
    q.prepare(QStringLiteral("REPLACE INTO access_lockout (id, failures, locked_until, lock_s) VALUES (?, ?, ?, ?), (?, ?, ?, ?)"));
    // The placeholders are positional: each pass binds four values, in the column order of the
    // statement.
    for (const auto& [row, level] : {std::pair{kAdministratorRow, lockout::Level::Administrator}, std::pair{kOperatorRow, lockout::Level::Operator}}) {
        const lockout::LockoutState s = lockout::toWall(locks_.at(level).state(), steadyNow, wallNow);
        q.addBindValue(row);
        q.addBindValue(lockout::encodeFailures(s.failures));
        q.addBindValue(s.lockedUntilMs);
        q.addBindValue(s.lockS);
    }
    q.exec(); // kept in memory when the table cannot be written; the keypad holds either way
}

// Only observes: the base class gets the event afterwards, so nothing is swallowed.
bool AccessGuard::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
    case QEvent::TouchBegin:
    case QEvent::Wheel:
        // Only input inside the host's window counts as activity. A separate dialog is its own
        // window(), so touches there do not restart the idle time.
        if (auto* w = qobject_cast<QWidget*>(watched); w && host_.window && w->window() == host_.window)
            touched();
        break;
    case QEvent::Show:
        // The keypad opened while locked shows the time left at once, not at the next second.
        if (watched == host_.keypad)
            showRemaining();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
