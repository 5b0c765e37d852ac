#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QTime>

#include <optional>

#include "reports/report_rules.h"

// The monthly heat statement: one row per day from the heat meter's daily archive and the local minute
// archive, a totals row, and what is missing. No database, no widgets.
namespace heatreport {

using reports::Period;

// Digits after the point, as the meter shows each figure.
constexpr int kVolumeDecimals = 2; // V1, V2, m³
constexpr int kHoursDecimals = 0;  // operating and stoppage hours
constexpr int kTempDecimals = 2;   // °C
constexpr int kHeatDecimals = 3;   // Q, Gcal
// The archive covers a day for its heat when its first value is this near midnight and its last this near the next.
constexpr int kEdgeMinutes = 5;

enum class Mark {
    None,
    NoMeterDay,  // the meter's archive has no record of the day
    NoArchive,   // the channel has no archived value that day
    Partial,     // the heat channel's values do not reach both ends of the day (or the day is not over)
    CounterBack, // the heat total went down during the day (meter replaced or reset)
};

// A figure rounded to its digits: `scaled` counts units of the last digit (12345 with 2 decimals is 123.45).
struct Figure {
    std::optional<qint64> scaled; // none: a gap, never a zero
    int decimals = 0;
    Mark mark = Mark::None;
    bool operator==(const Figure& o) const { return scaled == o.scaled && decimals == o.decimals && mark == o.mark; }
};
// Half away from zero.
qint64 roundScaled(double v, int decimals);

struct MeterRecord {
    QDate day;
    std::optional<double> v1, v2, bhp, boc;
};

// One channel's minute rows of one day, summed up.
struct ArchiveDay {
    qint64 id = 0;
    QDate day;
    qint64 count = 0;
    double sum = 0;
    double first = 0;
    QTime firstAt;
    double last = 0;
    QTime lastAt;
};

struct Channel {
    qint64 id = 0;
    QString label;
};

struct Input {
    Period period;
    QDateTime now;                 // days after today get no row; today's heat is partial
    QList<MeterRecord> meter;      // several records of one day: the first counts
    QList<Channel> temps;          // the mean temperature columns, in order
    Channel heat;                  // the archived heat total, Gcal
    QList<ArchiveDay> archive;
};

struct Row {
    QDate day;
    Figure v1, v2, bhp, boc;
    QList<Figure> temps;
    Figure q;
};

struct Statement {
    Period period;
    QList<Channel> temps;
    Channel heat;
    QList<Row> rows;
    Row total;                // sums (V1, V2, hours, Q), averages over the days that have them (temperatures)
    int meterMissing = 0;     // days without the meter's record
    QList<int> tempMissing;   // per temperature channel, days without a value
    int heatMissing = 0;      // days without Q
    int heatPartial = 0;      // days whose Q covers part of the day
    bool hasData() const;     // any figure at all
};

Statement compute(const Input& in);

} // namespace heatreport
