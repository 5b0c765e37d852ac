#pragma once

#include <QString>

#include "alarms/alarm_rules.h"

// The life of one alarm (a channel and one of its conditions) between the flags the pass writes and
// what the operator does about it. No database, no widgets.
namespace alarmstate {

using alarmrules::Condition;

// Stored as these numbers; Normal is never stored (its row is deleted).
enum class State {
    Normal = 0,
    Unacked = 1,         // active, not yet seen
    Acked = 2,           // active, seen
    ReturnedUnacked = 3, // back to normal before anyone saw it
    Shelved = 4,         // hidden by an operator until a time
    OutOfService = 5,    // the channel is taken out of alarm handling
};

// Lower is more urgent.
enum class Priority { Critical = 1, High = 2, Medium = 3, Low = 4 };

enum class Event {
    Rise,            // the condition's flag reads 1 after a pass
    Clear,           // it reads 0
    Acknowledge,
    Shelve,
    UnshelveManual,
    UnshelveTimed,   // the shelving time ran out
    RemoveFromService,
    ReturnToService,
};

struct Alarm {
    State state = State::Normal;
    bool active = false; // the condition holds (kept underneath Shelved and OutOfService too)
    // Its latest rise has not been acknowledged: what a shelving or a time out of service hides is
    // presented again afterwards.
    bool unseen = false;
    bool operator==(const Alarm& o) const { return state == o.state && active == o.active && unseen == o.unseen; }
};

struct Outcome {
    Alarm next;
    // The event applied to this state: an operator event that does not apply (acknowledging an
    // acknowledged alarm) changes nothing and is not journaled.
    bool applies = false;
};

Outcome step(Alarm from, Event event);

bool isValidState(int code);
bool isValidCondition(int code);
bool isValidPriority(int code);
// Before the operator sets one: limits and discrete alarms high, stale data and setpoint deviation medium.
Priority defaultPriority(Condition c);
// Critical and high alarms sound the horn until acknowledged or silenced.
bool sounds(Priority p);
bool isUnacked(State s);
// Shown on the banner, the scheme and counted as alarms (not shelved, not out of service).
bool isAnnunciated(State s);
// Alarm colour as 0xRRGGBB: red critical/high, yellow medium, cyan low; stale data of medium or low
// priority is grey (a quality problem, not a process alarm).
unsigned colorRgb(Priority p, Condition c);

} // namespace alarmstate
