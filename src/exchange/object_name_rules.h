#pragma once

#include <QString>

// Which object names may name tables and files on the exchange server. The readings table and the
// master table are named after the object, so a name that is another table of the server would
// write into it.
namespace exchange {

// What the master table's name adds to the object's name.
inline constexpr char kMasterSuffix[] = "_m";
// The server's limit on a table name, less the master table's suffix.
constexpr int kMaxObjectName = 62;
// The server keeps a table in files named after it, a Cyrillic letter spelt in 3 bytes and "-" in 5;
// the master table's file name (with its suffix) must fit in this many bytes.
constexpr int kMaxMasterFileName = 251;

// Why the name cannot be the object's name on the exchange server, for the operator; empty when it
// can. The rule: Latin and Cyrillic letters, digits, "_" and "-"; not a table the exchange itself uses
// ("settings", in any case); not ending with the master table's suffix (in any case); within the lengths above.
QString objectNameProblem(const QString& name);

// One event-log line for a refused name: the name as a reader can see it (control characters shown
// as "?", long names cut), the problem and what was not done.
QString refusedObjectNameLine(const QString& name, const QString& problem, const QString& outcome);

} // namespace exchange
