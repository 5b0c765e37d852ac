#pragma once

#include <QString>

// Green, amber, red or grey for each part of the panel: no widgets, no database; times in ms from the caller.
namespace health {

enum class Light { Grey, Green, Amber, Red };
// Colours (0xRRGGBB) of the lights and of the strip they stand on.
unsigned lightRgb(Light l);
constexpr unsigned kStripBackRgb = 0x26303A;
constexpr unsigned kStripTextRgb = 0xEEF2F5;

// The parts the strip shows, in its order.
enum class Part { Database, Rack, HeatMeter, Watchdog, EnergyMeter, Server, Alarms, Other };
QString partName(Part part);

// A serial line: red while it is lost (its port gone or closed under it, no answer, silent), whatever its
// switch; grey only while switched off on purpose; green while the last good data is younger than two
// periods, amber up to six, red beyond. A line that never gave data is never green.
struct LineFacts {
    bool lost = false;
    bool enabled = false;
    qint64 periodMs = 10000;
    qint64 lastGoodMs = 0;      // 0: no good data since the panel started
    qint64 enabledSinceMs = 0;  // when it was switched on
};
Light lineLight(const LineFacts& f, qint64 nowMs);
// Age of the last good data (or of the switching on when there was none).
qint64 lineAgeMs(const LineFacts& f, qint64 nowMs);

// The rack sends by itself: its period is learnt from the gaps between good messages.
qint64 nextPeriodEstimate(qint64 estimateMs, qint64 gapMs);
constexpr qint64 kRackDefaultPeriodMs = 10000;

// The central server: grey while the upload timer is off; green after a success within two upload
// periods with no later failure and nothing waiting; amber otherwise; red when nothing went through for
// six periods (or ever, once six periods have passed since it was switched on).
struct ServerFacts {
    bool enabled = false;
    qint64 periodMs = 300000;
    qint64 lastSuccessMs = 0;
    qint64 lastFailureMs = 0;
    qint64 enabledSinceMs = 0;
    qint64 backlog = 0; // readings waiting to be sent; 0 when unknown
};
Light serverLight(const ServerFacts& f, qint64 nowMs);

// The alarm board's counts: red while any alarm waits for acknowledgement, amber while one holds (acknowledged)
// or is hidden by shelving or out of service, green when none.
struct AlarmFacts {
    int active = 0;
    int unacked = 0;
    int shelved = 0;
    int outOfService = 0; // channels
    bool known = true;    // the alarm states were read
};
Light alarmLight(const AlarmFacts& f);
// "Аварии: нет", or "Аварии: 3, не квит. 2, отложено 1, выведено 1" (parts that are 0 left out);
// "Аварии: неизвестно" while the states are not read.
QString alarmText(const AlarmFacts& f);

// Which part an error line of the event log speaks of, by its fixed text.
Part partOfError(const QString& line);

// "12 с", "5 мин", "3 ч", "2 сут".
QString ageText(qint64 ms);

} // namespace health
