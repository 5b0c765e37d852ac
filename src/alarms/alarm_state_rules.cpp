#include "alarms/alarm_state_rules.h"

namespace alarmstate {

namespace {
Outcome to(State s, bool active, bool unseen)
{
    return {{s, active, unseen}, true};
}
Outcome unchanged(Alarm a)
{
    return {a, false};
}
// What a shelving or a time out of service ends in: whatever nobody has acknowledged is presented again.
Outcome reveal(Alarm a, bool keepReturn)
{
    if (a.active)
        return to(a.unseen ? State::Unacked : State::Acked, true, a.unseen);
    if (a.unseen && keepReturn)
        return to(State::ReturnedUnacked, false, true);
    return to(State::Normal, false, false);
}
} // namespace

Outcome step(Alarm a, Event e)
{
    switch (e) {
    case Event::Rise:
    case Event::Clear: {
        const bool rise = e == Event::Rise;
        Alarm next{a.state, rise, a.unseen || (rise && !a.active)};
        if (a.state == State::Normal || a.state == State::ReturnedUnacked) {
            if (rise)
                next.state = State::Unacked;
        } else if (a.state == State::Unacked) {
            if (!rise)
                next.state = State::ReturnedUnacked;
        } else if (a.state == State::Acked) {
            if (!rise)
                next.state = State::Normal;
        }
        // Shelved and out of service only follow the condition underneath.
        return {next, !(next == a)};
    }
    case Event::Acknowledge:
        if (a.state == State::Unacked)
            return to(State::Acked, true, false);
        if (a.state == State::ReturnedUnacked)
            return to(State::Normal, false, false);
        return unchanged(a);
    case Event::Shelve:
        // Shelving again moves the end time; a channel out of service has nothing to shelve.
        if (a.state == State::OutOfService)
            return unchanged(a);
        return to(State::Shelved, a.active, a.unseen);
    case Event::UnshelveManual:
    case Event::UnshelveTimed:
        // A return nobody saw while it was shelved stays in the list until acknowledged.
        if (a.state != State::Shelved)
            return unchanged(a);
        return reveal(a, true);
    case Event::RemoveFromService:
        if (a.state == State::OutOfService)
            return unchanged(a);
        return to(State::OutOfService, a.active, a.unseen);
    case Event::ReturnToService:
        // What came and went during maintenance is the journal's; only what still holds is presented.
        if (a.state != State::OutOfService)
            return unchanged(a);
        return reveal(a, false);
    }
    return unchanged(a);
}

bool isValidState(int code)
{
    return code >= int(State::Normal) && code <= int(State::OutOfService);
}

bool isValidCondition(int code)
{
    return code >= int(Condition::BelowMin) && code <= int(Condition::SetpointDeviation);
}

bool isValidPriority(int code)
{
    return code >= int(Priority::Critical) && code <= int(Priority::Low);
}

Priority defaultPriority(Condition c)
{
    switch (c) {
    case Condition::Stale:
    case Condition::SetpointDeviation: return Priority::Medium;
    case Condition::BelowMin:
    case Condition::AboveMax:
    case Condition::InvalidState:
    case Condition::Discrete: return Priority::High;
    }
    return Priority::High;
}

bool sounds(Priority p)
{
    return p == Priority::Critical || p == Priority::High;
}

bool isUnacked(State s)
{
    return s == State::Unacked || s == State::ReturnedUnacked;
}

bool isAnnunciated(State s)
{
    return s == State::Unacked || s == State::Acked || s == State::ReturnedUnacked;
}

unsigned colorRgb(Priority p, Condition c)
{
    if (c == Condition::Stale && (p == Priority::Medium || p == Priority::Low))
        return 0x9AA0A6;
    switch (p) {
    case Priority::Critical: return 0xD50000;
    case Priority::High: return 0xFF1744;
    case Priority::Medium: return 0xFFD600;
    case Priority::Low: return 0x00B8D4;
    }
    return 0xFF1744;
}

} // namespace alarmstate
