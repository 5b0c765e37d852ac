#pragma once

#include <QList>
#include <QString>

// When the keypad stops taking codes: no widgets, no database; times are ms from the caller's clock
// (the monotonic clock in the panel, the wall clock only where a state is stored).
namespace lockout {

struct LockoutState {
    QList<qint64> failures; // wrong codes within the window, oldest first
    qint64 lockedUntilMs = 0;
    int lockS = 0;          // length of the last lockout of this series; 0: none yet
};

// How long one level locks: the first lockout and the cap of the doubling.
struct Policy {
    int firstLockS;
    int maxLockS;
};
// The operator level must stay usable for alarm handling: a short first lock and a low cap. The
// administrator's code opens everything, so it keeps the long series.
constexpr Policy kOperatorPolicy{30, 120};
constexpr Policy kAdministratorPolicy{60, 900};

// Five wrong codes within 60 s lock for the policy's first length; each further wrong code after a lockout,
// while the series is still warm (within 15 minutes of the last lockout's end), locks for twice as long
// as the last time, up to the policy's cap. A right code ends the series.
class Lockout {
public:
    static constexpr int kStrikes = 5;
    static constexpr int kWindowS = 60;
    static constexpr int kWarmS = 900;
    static constexpr int kMaxLockS = 900; // no policy locks longer

    explicit Lockout(Policy policy = kAdministratorPolicy) : policy_(policy) {}
    // A stored state is taken within bounds: a damaged row cannot lock for longer than the rules do.
    Lockout(Policy policy, LockoutState s);

    // Whole seconds left (rounded up); 0 when codes are taken. A clock set back never stretches a lockout.
    int remainingS(qint64 nowMs) const;
    // Wrong codes that may still be typed before the next lockout (0 while locked).
    int triesLeft(qint64 nowMs) const;
    // A wrong code; returns the length of the lockout it starts, 0 when none.
    int fail(qint64 nowMs);
    void succeed() { s_ = {}; }
    const LockoutState& state() const { return s_; }
    const Policy& policy() const { return policy_; }

private:
    bool warm(qint64 nowMs) const;

    Policy policy_;
    LockoutState s_;
};

// The keypad's two locks. A wrong code at an operator entry counts at both levels, so an operator
// entry never becomes a free way to guess the administrator's code; a wrong administrator code locks
// the administrator level only, so the shift can go on acknowledging alarms.
enum class Level { Operator, Administrator };

class LevelLocks {
public:
    LevelLocks() = default;
    LevelLocks(LockoutState operatorState, LockoutState administratorState);

    int remainingS(Level level, qint64 nowMs) const { return at(level).remainingS(nowMs); }
    int triesLeft(Level level, qint64 nowMs) const { return at(level).triesLeft(nowMs); }
    // Returns the length of the lockout it starts at `level`, 0 when none.
    int fail(Level level, qint64 nowMs);
    // A right code at `level`: an administrator's also ends the operator's series, an operator's never
    // the administrator's (or the operator's code would clear the guesses at the other).
    void succeed(Level level);
    const Lockout& at(Level level) const { return level == Level::Operator ? op_ : admin_; }

private:
    Lockout op_{kOperatorPolicy};
    Lockout admin_{kAdministratorPolicy};
};

// A state kept on the wall clock (table `access_lockout`) and the same on the monotonic clock. On the way
// in, a lock is never longer than its own length and a failure "in the future" (a clock set back while the
// panel was off) is dropped, so a wrong clock cannot stretch a lock.
LockoutState toWall(const LockoutState& steady, qint64 steadyNowMs, qint64 wallNowMs);
LockoutState fromWall(const LockoutState& wall, qint64 wallNowMs, qint64 steadyNowMs);

// The failures list as stored in table `access_lockout` (comma-separated ms values).
QString encodeFailures(const QList<qint64>& failures);
QList<qint64> decodeFailures(const QString& text);

// What the keypad caption shows while locked, and before it.
QString lockText(int seconds);
QString triesText(int tries);

// True when a protected screen has been left without a touch for timeoutS (0: never).
bool idleExpired(qint64 lastTouchMs, qint64 nowMs, int timeoutS);

} // namespace lockout
