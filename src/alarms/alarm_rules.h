#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// The alarm flags of one channel row: which flags to raise or clear, in which order, and what the
// journal says about each change. No database, no widgets.
namespace alarmrules {

// What a row can be in alarm for; the values are the journal's codes of a rise.
enum class Condition {
    BelowMin = 1,          // analog: alarm_min
    AboveMax = 2,          // analog: alarm_max
    InvalidState = 3,      // indicator: alarm_min and alarm_max together
    Stale = 4,             // alarm_dt
    Discrete = 5,          // alarm
    SetpointDeviation = 6, // alarm_ref
    LinkLost = 7,          // a device's line, not a channel: no flag in main
};

// A raw value older (or newer) than this many whole seconds is stale.
constexpr qint64 kMaxAgeSeconds = 100;
// Journal type of a clear: this plus the condition's code.
constexpr int kClearTypeOffset = 100;
// Longest journal text the table takes.
constexpr int kMaxJournalText = 255;

// Flags as stored in the row; a NULL flag reads as 0.
struct StoredFlags {
    qint64 alarmMin = 0;
    qint64 alarmMax = 0;
    qint64 alarmDt = 0;
    qint64 alarm = 0;
    qint64 alarmRef = 0;
};

struct Setpoint {
    qint64 ref = 0;        // whole number
    double deviation = 0;  // allowed distance from ref, either side
};

// One row with a computed value, as the pass read it.
struct RowState {
    qint64 type = 0;       // element kind; 1 and 3 are indicators
    double value = 0;      // computed value
    qint64 min = 0;
    qint64 max = 0;
    std::optional<qint64> ageSeconds;  // none: no time stored, older than any limit
    std::optional<Setpoint> setpoint;  // none: no check (no setpoint row, or not exactly one)
    StoredFlags stored;
};

// One edit-and-post: raise sets the condition's flags to 1 and stamps alarm_time; clear sets them to 0.
struct FlagWrite {
    Condition condition;
    bool raise;
    bool operator==(const FlagWrite& o) const { return condition == o.condition && raise == o.raise; }
};

bool isIndicator(qint64 type);
// Whole seconds between now and the stamp, absolute; none when the stamp is not set.
std::optional<qint64> ageSeconds(const QDateTime& now, const QDateTime& stamp);
// The writes for the row, in the order limits, staleness, discrete alarm, setpoint deviation.
QList<FlagWrite> flagWrites(const RowState& row);
// Columns of table main a write sets (alarm_time not included).
QStringList flagColumns(Condition c);

struct JournalRecord {
    QString text;
    int type = 0;
    qint64 color = 0; // 0x00BBGGRR
};
// The journal record of one write on the channel of that name.
JournalRecord journalRecord(const QString& channel, const RowState& row, const FlagWrite& write);
int journalType(const FlagWrite& write);
qint64 journalColor(const FlagWrite& write);

} // namespace alarmrules
