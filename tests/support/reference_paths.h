#pragma once

#include <QString>

class TForm1;

// The database work of the alarm pass and of a rack message as first built: one statement per setpoint
// lookup, per flag write, per journal record and per value. Kept here only, as the yardstick the panel's
// batched paths are compared with (same end state, row by row) and measured against.
namespace reference {

// One alarm pass on the panel's local connection, each flag change posted at once.
void alarmPass(TForm1& form);

// One rack message decoded and stored on the panel's local connection, one update per value.
// Throws where the panel's decoding stops (a field that is not a number, more rows than fields).
void rackMessage(TForm1& form, const QString& message);

} // namespace reference
