#pragma once

#include <QDateTime>
#include <QString>

#include "alarms/alarm_rules.h"
#include "alarms/alarm_state_rules.h"

// What the banner, the alarm list and the journal say about alarm states and operator actions.
namespace alarmtext {

using alarmrules::Condition;
using alarmstate::Priority;
using alarmstate::State;

// Journal codes of the operator's actions and of a shelving that ran out (above the pass's 1-6, 101-106).
enum class ActionType {
    Acknowledge = 201,
    Shelve = 202,
    UnshelveManual = 203,
    UnshelveTimed = 204,
    RemoveFromService = 205,
    ReturnToService = 206,
};

// Who did it: the level of the code that was typed, and the person logged in (or which shared code it was).
enum class Level { None, Operator, Administrator };
struct Who {
    Level level = Level::None;
    QString name; // empty: only the level is known
    Who(Level l = Level::None, QString n = {}) : level(l), name(std::move(n)) {} // NOLINT: a level alone is a Who
};

QString conditionText(Condition c);
QString stateText(State s);
QString priorityText(Priority p);
QString levelText(Level l);
// The name when there is one, else the level.
QString whoText(const Who& who);
// "45 с", "3 мин", "2 ч", "3 сут": how old a value is, in its largest whole unit.
QString ageText(qint64 seconds);
// "15 мин", "1 ч", "8 ч".
QString durationText(int minutes);
// The limit a condition is judged against, e.g. "< 10", "> 90", "0 или 1", "50 ± 2.5".
QString limitText(Condition c, qint64 min, qint64 max, double setpoint, double deviation, bool hasSetpoint);

struct Record {
    QString text;
    int type = 0;
    qint64 color = 0; // 0x00BBGGRR
};
// The journal record of an action on one alarm (or on a channel, condition ignored for the service pair).
// `minutes` and `reason` are for shelving and taking out of service.
Record actionRecord(ActionType type, const QString& channel, Condition c, const Who& who, int minutes = 0,
                    const QString& reason = {});
// A channel's label in texts: its name, or "Канал <slot>/<number>" when it has none.
QString channelLabel(const QString& name, qint64 slot, qint64 number);

} // namespace alarmtext
