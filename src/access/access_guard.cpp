#include "access/access_guard.h"

#include <QApplication>
#include <QBoxLayout>
#include <QEvent>
#include <QLabel>
#include <QSqlQuery>
#include <QTimer>
#include <QWidget>

#include <algorithm>

#include "access/screen_limit.h"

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
    if (host_.adminScreen)
        screenLimit_ = std::make_unique<ScreenLimit>(host_.adminScreen, host_.withoutDatabase, host_.writesDatabase);
    if (host_.keypad)
        host_.keypad->installEventFilter(this);
    qApp->installEventFilter(this);
    timer_ = new QTimer(this);
    timer_->setInterval(1000);
    connect(timer_, &QTimer::timeout, this, &AccessGuard::tick);
    timer_->start();
}

AccessGuard::~AccessGuard() = default;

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

namespace {
// What a refused entry leaves in the trail: the level asked, and why it was refused.
QString refusal(audit::Level wanted, const QString& why)
{
    return QStringLiteral("отказ (запрошен уровень «%1»): %2").arg(audit::levelText(wanted), why);
}
} // namespace

bool AccessGuard::admit(const QString& screen, audit::Level wanted)
{
    ensureLoaded();
    const int left = remainingS();
    if (left <= 0)
        return true;
    showRemaining();
    record(level_, QStringLiteral("Ввод кода"), screen, refusal(wanted, QStringLiteral("блокировка, осталось %1 с").arg(left)));
    return false;
}

void AccessGuard::refused(const QString& screen, audit::Level wanted, bool emptyCode)
{
    if (emptyCode) {
        // nothing was guessed: an empty entry is refused but does not count towards the lockout
        record(level_, QStringLiteral("Ввод кода"), screen, refusal(wanted, QStringLiteral("пустой код")));
        return;
    }
    ensureLoaded();
    const int lock = lockout_.fail(nowMs());
    save();
    if (lock > 0) {
        showRemaining();
        record(level_, QStringLiteral("Ввод кода"), screen, refusal(wanted, QStringLiteral("неверный код; блокировка %1 с").arg(lock)));
    } else {
        record(level_, QStringLiteral("Ввод кода"), screen, refusal(wanted, QStringLiteral("неверный код")));
    }
}

void AccessGuard::granted(const QString& screen, audit::Level level)
{
    ensureLoaded();
    const bool hadFailures = !lockout_.state().failures.isEmpty() || lockout_.state().lockS > 0;
    lockout_.succeed();
    if (hadFailures)
        save();
    setLimited(Limited::No);
    setLevel(level);
    touched();
    record(level, QStringLiteral("Ввод кода"), screen, QStringLiteral("принят"));
}

void AccessGuard::grantedLimited(const QString& screen, Limited why)
{
    if (why == Limited::No)
        return;
    const bool again = limited_ == why;
    if (why == Limited::RecoveryCode) {
        ensureLoaded();
        lockout_.succeed();
        save();
    }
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
    const Limited was = limited_;
    setLimited(Limited::No);
    if (host_.showMainScreen)
        host_.showMainScreen();
    setLevel(audit::Level::None);
    record(audit::Level::None, QStringLiteral("Конец доступа без БД"),
           was == Limited::RecoveryCode ? QStringLiteral("код восстановления") : QStringLiteral("пусконаладка"),
           QStringLiteral("запуск завершён; дальше нужен код администратора"));
}

void AccessGuard::leave()
{
    setLimited(Limited::No);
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

void AccessGuard::setLimited(Limited why)
{
    limited_ = why;
    if (screenLimit_) {
        if (why == Limited::No)
            screenLimit_->lift();
        else
            screenLimit_->apply();
    }
    if (!levelLabel_ || why == Limited::No)
        return;
    levelLabel_->setText(why == Limited::Commissioning ? QStringLiteral("Пусконаладка") : QStringLiteral("Без БД"));
    levelLabel_->setStyleSheet(QStringLiteral("background:#b07a10; color:white; font-weight:bold; font-size:14px;"));
    levelLabel_->show();
}

void AccessGuard::setLevel(audit::Level level)
{
    level_ = level;
    if (!levelLabel_)
        return;
    if (level == audit::Level::None && limited_ != Limited::No)
        return; // the label shows the limited session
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
