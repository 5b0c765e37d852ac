#include "access/access_guard.h"

#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QSqlQuery>
#include <QTimer>
#include <QWidget>

#include <algorithm>

AccessGuard::AccessGuard(Host host, QObject* parent) : QObject(parent), host_(std::move(host))
{
    lastTouchMs_ = nowMs();
    if (host_.bar) {
        levelLabel_ = new QLabel;
        levelLabel_->setObjectName(QStringLiteral("lblAccessLevel"));
        levelLabel_->setAlignment(Qt::AlignCenter);
        levelLabel_->setFixedWidth(150);
        levelLabel_->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        levelLabel_->hide();
        host_.bar->insertWidget(host_.barIndex, levelLabel_);
    }
    if (host_.keypad)
        host_.keypad->installEventFilter(this);
    qApp->installEventFilter(this);
    timer_ = new QTimer(this);
    timer_->setInterval(1000);
    connect(timer_, &QTimer::timeout, this, &AccessGuard::tick);
    timer_->start();
}

qint64 AccessGuard::nowMs() const
{
    return clockNow(host_.clock).toMSecsSinceEpoch();
}

int AccessGuard::remainingS() const
{
    return lockout_.remainingS(nowMs());
}

void AccessGuard::record(audit::Level level, const QString& action, const QString& object, const QString& result)
{
    if (host_.audit)
        host_.audit(level, action, object, result);
}

bool AccessGuard::admit(const QString& screen, audit::Level wanted)
{
    ensureLoaded();
    const int left = remainingS();
    if (left <= 0)
        return true;
    showRemaining();
    record(wanted, QStringLiteral("Ввод кода"), screen, QStringLiteral("отклонён: блокировка, осталось %1 с").arg(left));
    return false;
}

void AccessGuard::refused(const QString& screen, audit::Level wanted, bool emptyCode)
{
    if (emptyCode) {
        // nothing was guessed: an empty entry is refused but does not count towards the lockout
        record(wanted, QStringLiteral("Ввод кода"), screen, QStringLiteral("пустой код"));
        return;
    }
    ensureLoaded();
    const int lock = lockout_.fail(nowMs());
    save();
    if (lock > 0) {
        showRemaining();
        record(wanted, QStringLiteral("Ввод кода"), screen, QStringLiteral("неверный код; блокировка %1 с").arg(lock));
    } else {
        record(wanted, QStringLiteral("Ввод кода"), screen, QStringLiteral("неверный код"));
    }
}

void AccessGuard::granted(const QString& screen, audit::Level level)
{
    ensureLoaded();
    const bool hadFailures = !lockout_.state().failures.isEmpty() || lockout_.state().lockS > 0;
    lockout_.succeed();
    if (hadFailures)
        save();
    setLevel(level);
    touched();
    record(level, QStringLiteral("Ввод кода"), screen, QStringLiteral("принят"));
}

void AccessGuard::grantedWithoutCode(const QString& screen)
{
    setLevel(audit::Level::Administrator);
    touched();
    record(audit::Level::Administrator, QStringLiteral("Вход без кода"), screen, QStringLiteral("база данных недоступна"));
}

void AccessGuard::leave()
{
    setLevel(audit::Level::None);
}

void AccessGuard::touched()
{
    lastTouchMs_ = nowMs();
}

void AccessGuard::tick()
{
    if (showingLock_ || remainingS() > 0)
        showRemaining();
    if (!host_.protectedOpen || !host_.protectedOpen()) {
        lastTouchMs_ = nowMs(); // the idle time counts from the opening of a screen
        return;
    }
    if (!lockout::idleExpired(lastTouchMs_, nowMs(), host_.idleLogoutS))
        return;
    const audit::Level was = level_;
    if (host_.showMainScreen)
        host_.showMainScreen();
    setLevel(audit::Level::None);
    touched();
    record(was, QStringLiteral("Выход по бездействию"), QString(), QStringLiteral("после %1 с без касания").arg(host_.idleLogoutS));
}

void AccessGuard::showRemaining()
{
    if (!host_.caption)
        return;
    const int left = remainingS();
    if (left > 0) {
        host_.caption->setText(lockout::lockText(left));
        showingLock_ = true;
    } else if (showingLock_) {
        host_.caption->setText(QStringLiteral("Введите код!"));
        showingLock_ = false;
    }
}

void AccessGuard::setLevel(audit::Level level)
{
    level_ = level;
    if (!levelLabel_)
        return;
    switch (level) {
    case audit::Level::Operator:
        levelLabel_->setText(QStringLiteral("Оператор"));
        levelLabel_->setStyleSheet(QStringLiteral("background:#2e6da4; color:white; font-weight:bold; font-size:14px;"));
        levelLabel_->show();
        break;
    case audit::Level::Administrator:
        levelLabel_->setText(QStringLiteral("Администратор"));
        levelLabel_->setStyleSheet(QStringLiteral("background:#a4322e; color:white; font-weight:bold; font-size:14px;"));
        levelLabel_->show();
        break;
    case audit::Level::None:
        levelLabel_->clear();
        levelLabel_->hide();
        break;
    }
}

void AccessGuard::ensureLoaded()
{
    if (loaded_ || !host_.db)
        return;
    QSqlDatabase db = host_.db();
    if (!db.isOpen())
        return;
    QSqlQuery q(db);
    if (!q.exec(QStringLiteral("SELECT failures, locked_until, lock_s FROM access_lockout WHERE id = 1")))
        return; // the table comes with the start-up sequence; until then the counts live in memory
    loaded_ = true;
    if (!q.next())
        return;
    lockout::LockoutState stored;
    stored.failures = lockout::decodeFailures(q.value(0).toString());
    stored.lockedUntilMs = q.value(1).toLongLong();
    stored.lockS = q.value(2).toInt();
    // Wrong codes typed while the table was out of reach count as well.
    lockout::LockoutState now = lockout_.state();
    for (qint64 t : now.failures)
        if (!stored.failures.contains(t))
            stored.failures << t;
    std::sort(stored.failures.begin(), stored.failures.end());
    while (stored.failures.size() > lockout::Lockout::kStrikes)
        stored.failures.removeFirst();
    stored.lockedUntilMs = std::max(stored.lockedUntilMs, now.lockedUntilMs);
    stored.lockS = std::max(stored.lockS, now.lockS);
    lockout_ = lockout::Lockout(stored);
}

void AccessGuard::save()
{
    if (!host_.db)
        return;
    QSqlDatabase db = host_.db();
    if (!db.isOpen())
        return;
    const lockout::LockoutState& s = lockout_.state();
    QSqlQuery q(db);
    q.prepare(QStringLiteral("REPLACE INTO access_lockout (id, failures, locked_until, lock_s) VALUES (1, ?, ?, ?)"));
    q.addBindValue(lockout::encodeFailures(s.failures));
    q.addBindValue(s.lockedUntilMs);
    q.addBindValue(s.lockS);
    q.exec(); // kept in memory when the table cannot be written; the keypad holds either way
}

bool AccessGuard::eventFilter(QObject* watched, QEvent* event)
{
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::KeyPress:
    case QEvent::TouchBegin:
    case QEvent::Wheel:
        if (auto* w = qobject_cast<QWidget*>(watched); w && host_.window && w->window() == host_.window)
            touched();
        break;
    case QEvent::Show:
        // The keypad opened while locked shows the time left at once, not at the next second.
        if (watched == host_.keypad && remainingS() > 0)
            showRemaining();
        break;
    default:
        break;
    }
    return QObject::eventFilter(watched, event);
}
