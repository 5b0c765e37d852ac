#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

// What a report covers: its kind and a period of whole local days. No database, no widgets.
namespace reports {

enum class Kind { Heat, Alarms };

// "heat" / "alarms", as the command line and the file names say it.
QString kindName(Kind k);
std::optional<Kind> kindFromName(const QString& name);
// "Тепловая ведомость" / "Работа сигнализации".
QString kindTitle(Kind k);

// Whole local days, both ends included.
struct Period {
    QDate from;
    QDate to;
    int days() const { return int(from.daysTo(to)) + 1; }
    bool operator==(const Period& o) const { return from == o.from && to == o.to; }
};

constexpr int kMaxDays = 366;

// Empty when the period can be reported on, else why not, in the operator's words.
QString checkPeriod(const Period& p);
// A date written YYYY-MM-DD, nothing else.
std::optional<QDate> parseDate(const QString& text);

// Local midnight at the start of the first day and after the last day (a day of 23 or 25 hours counts as it is).
QDateTime startOf(const Period& p);
QDateTime endOf(const Period& p);
// The end a report can speak for: the period's end, or `now` when the period has not ended yet.
QDateTime effectiveEnd(const Period& p, const QDateTime& now);

// What the head of every page says: whose report, of what, when and by what it was made.
struct Header {
    Kind kind = Kind::Heat;
    Period period;
    QString objectName;
    QString meterName;  // the heat meter, for the heat statement
    QString version;    // the panel's version
    QDateTime madeAt;
};

// The screen's quick choices, relative to the day `today`.
enum class Preset { Yesterday, SevenDays, ThisMonth, LastMonth };
Period preset(Preset p, const QDate& today);
// The default period of a kind: the last whole month for the heat statement, the last 7 days for alarms.
Period defaultPeriod(Kind k, const QDate& today);

// Channel ids written "101 102", "101, 102" or "101;102"; words that are not whole numbers go to `bad`.
QList<qint64> parseIds(const QString& text, QStringList* bad = nullptr);

// Seconds since the epoch of a local date and time given as wall seconds (the local date and time counted in
// seconds, as the DATETIME columns hold them). The offset is looked up once per hour of wall time, so a
// journal of many rows costs a few look-ups; a wall time that a clock change skips or repeats takes the
// offset the system gives it.
class EpochOf {
public:
    qint64 operator()(qint64 wall);

private:
    qint64 hour_ = -1;
    qint64 offset_ = 0;
};

} // namespace reports
