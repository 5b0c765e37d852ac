#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QTime>

#include <optional>

#include "reports/report_rules.h"

// When the scheduled reports fall due: the heat statement of each month once the month is over, the alarm
// figures of the last 7 days once each day is over. No database, no widgets.
namespace reportschedule {

using reports::Kind;
using reports::Period;

constexpr int kAlarmDays = 7;

// 03:00 for the heat statement (the meter's daily record of a month's last day is read from the meter within
// the first hours of the next), 00:10 for the alarm figures.
QTime dueTime(Kind k);
// The newest period of the kind whose due time has passed at `now`.
Period latest(Kind k, const QDateTime& now);
// The period that follows `p` in the kind's series.
Period next(Kind k, const Period& p);
// Every period due at `now` after the one that ended on `lastEnd`, oldest first: none made yet gives only the
// latest. Periods ending before `oldest` are left out; of more than `limit`, the newest `limit`.
QList<Period> due(Kind k, std::optional<QDate> lastEnd, const QDateTime& now, const QDate& oldest, int limit);

} // namespace reportschedule
