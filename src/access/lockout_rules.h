#pragma once

#include <QList>
#include <QString>

// When the keypad stops taking codes: no widgets, no database; times are ms since 1970 from the caller.
namespace lockout {

struct LockoutState {
    QList<qint64> failures; // wrong codes within the window, oldest first
    qint64 lockedUntilMs = 0;
    int lockS = 0;          // length of the last lockout of this series; 0: none yet
};

// Five wrong codes within 60 s lock the keypad for 60 s; each further wrong code after a lockout, while the
// series is still warm (within 15 minutes of the last lockout's end), locks it for twice as long as the last
// time, up to 15 minutes. A right code ends the series.
class Lockout {
public:
    static constexpr int kStrikes = 5;
    static constexpr int kWindowS = 60;
    static constexpr int kFirstLockS = 60;
    static constexpr int kMaxLockS = 900;

    Lockout() = default;
    // A stored state is taken within bounds: a damaged row cannot lock the keypad for longer than the rules do.
    explicit Lockout(LockoutState s);

    // Whole seconds left (rounded up); 0 when codes are taken. A clock set back never stretches a lockout.
    int remainingS(qint64 nowMs) const;
    // A wrong code; returns the length of the lockout it starts, 0 when none.
    int fail(qint64 nowMs);
    void succeed() { s_ = {}; }
    const LockoutState& state() const { return s_; }

private:
    LockoutState s_;
};

// The failures list as stored in table `access_lockout` (comma-separated ms values).
QString encodeFailures(const QList<qint64>& failures);
QList<qint64> decodeFailures(const QString& text);

// What the keypad caption shows while locked.
QString lockText(int seconds);

// True when a protected screen has been left without a touch for timeoutS (0: never).
bool idleExpired(qint64 lastTouchMs, qint64 nowMs, int timeoutS);

} // namespace lockout
