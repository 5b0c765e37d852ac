/*
 * Fills the inputs of the two reports with SQL over one connection. heatInput puts together the
 * meter's daily rows, the channel names and the per-day figures of localarchive; alarmInput
 * gathers the journal, the stored states and the channel priorities. Apart from archiveDaysNaive,
 * times are fetched as TO_SECONDS numbers, which wallOf shifts to wall seconds and dayOf and
 * timeOf split into date and time of day. Each QSqlQuery is executed through run, so a failed
 * statement leaves as an exception and the caller gets no half-filled input.
 */
#include "reports/report_source.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <algorithm>
#include <vector>

#include "alarms/alarm_board_text.h"
#include "db/db.h"
#include "db/row_reader.h"
#include "trends/archive_rules.h"

namespace {

// TO_SECONDS() counts from year 0; wall seconds count from the first Julian day.
constexpr qint64 kToSecondsOffset = 1721060LL * archive::kDay;

// The text carries no zone and no fraction of a second: the date and time fields go out as they
// stand in the QDateTime. Without an AM/PM mark in the format, hh runs from 00 to 23, which the
// comparisons with dt need.
QString sqlTime(const QDateTime& t)
{
    return t.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
}

// Text for an SQL IN list, where the number of ids varies from call to call. The ids are integers,
// so the result holds nothing but digits, minus signs and commas. An empty list gives an empty
// string, and MySQL rejects "IN ()", so callers test for it first.
QString idList(const QList<qint64>& ids)
{
    QStringList s;
    for (qint64 id : ids)
        s << QString::number(id);
    return s.join(QLatin1Char(','));
}

// A broken link is the connection's to report, so whoever owns it notices the outage.
void run(const QSqlDatabase& db, QSqlQuery& q, const QString& what)
{
    if (!q.exec()) {
        DbConnection::report(db, q.lastError());
        throw DbError(what + QStringLiteral(": ") + q.lastError().text());
    }
}

std::optional<double> number(const QVariant& v)
{
    if (v.isNull())
        return std::nullopt;
    bool ok = false;
    const double d = v.toDouble(&ok);
    return ok ? std::optional<double>(d) : std::nullopt;
}

// 1970-01-01 00:00 is 719528 * 86400 in TO_SECONDS; with the offset of 1721060 days it becomes day
// 2440588, the Julian day QDate uses for that date.
qint64 wallOf(const QVariant& toSeconds)
{
    return toSeconds.toLongLong() + kToSecondsOffset;
}

// Every second of one day gives the same date, because the time of day is floored away before the
// division.
QDate dayOf(qint64 wall)
{
    return QDate::fromJulianDay(archive::floorTo(wall, archive::kDay) / archive::kDay);
}

// What is left after the day's start is below 86400 seconds, so even in milliseconds it fits an
// int.
QTime timeOf(qint64 wall)
{
    return QTime::fromMSecsSinceStartOfDay(int((wall - archive::floorTo(wall, archive::kDay)) * 1000));
}

} // namespace

// A QSqlDatabase is a handle: the copy shares the caller's connection and does not open another
// one. Qt allows a connection to be used only in the thread it belongs to.
ReportSource::ReportSource(QSqlDatabase db) : db_(std::move(db)) {}

ReportSource::Object ReportSource::object()
{
    QSqlQuery q(db_);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT name, bkt7_dt_start FROM object LIMIT 1"));
    run(db_, q, QStringLiteral("Чтение таблицы object"));
    Object o;
    // With an empty table the result is an empty name and an invalid date, which
    // reporttext::meterName treats as no known start.
    if (q.next()) {
        o.name = q.value(0).toString();
        o.meterStart = q.value(1).toDate();
    }
    return o;
}

// Gives exactly one channel per id, in the order of ids and with repeats kept, whatever the table
// holds. heatInput depends on this when it splits the list by position.
QList<heatreport::Channel> ReportSource::labels(const QList<qint64>& ids)
{
    QHash<qint64, QString> names;
    if (!ids.isEmpty()) {
        QSqlQuery q(db_);
        q.setForwardOnly(true);
        q.prepare(QStringLiteral("SELECT id, name FROM main WHERE id IN (%1) ORDER BY slot, number").arg(idList(ids)));
        run(db_, q, QStringLiteral("Чтение каналов отчёта"));
        // Several rows may share an id; the first by slot and number gives the name and later ones
        // are ignored.
        while (q.next())
            if (!names.contains(q.value(0).toLongLong()))
                names.insert(q.value(0).toLongLong(), q.value(1).toString().trimmed());
    }
    QList<heatreport::Channel> out;
    for (qint64 id : ids) {
        const QString name = names.value(id);
        // An id with no row and one with a blank name end alike: 7695 is shown as "канал 7695".
        out << heatreport::Channel{id, name.isEmpty() ? QStringLiteral("канал %1").arg(id) : name};
    }
    return out;
}

// The range is half-open, so a record stamped exactly at endOf(p) belongs to the next period. Two
// records with the same dt are both returned, in autoinc order.
QList<heatreport::MeterRecord> ReportSource::meter(const reports::Period& p)
{
    QSqlQuery q(db_);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT TO_SECONDS(dt), V1, V2, BHP, BOC FROM bkt7_sutki WHERE dt >= ? AND dt < ? "
                             "ORDER BY dt, autoinc"));
    q.addBindValue(sqlTime(reports::startOf(p)));
    q.addBindValue(sqlTime(reports::endOf(p)));
    run(db_, q, QStringLiteral("Чтение архива теплосчётчика"));
    QList<heatreport::MeterRecord> out;
    while (q.next())
        out << heatreport::MeterRecord{dayOf(wallOf(q.value(0))), number(q.value(1)), number(q.value(2)),
                                       number(q.value(3)), number(q.value(4))};
    return out;
}

// A day without values for a channel yields no entry at all, not one with a zero count. The
// statement sets no order, so users of the list must go by id and day, not by position.
QList<heatreport::ArchiveDay> ReportSource::archiveDays(const reports::Period& p, const QList<qint64>& ids)
{
    QList<heatreport::ArchiveDay> out;
    if (ids.isEmpty())
        return out;
    // One statement: the day sums per channel, and the first and last value of each day found by their keys.
    QSqlQuery q(db_);
    q.setForwardOnly(true);
    // The inner select makes one row per channel and day with its earliest and latest dt; the
    // joins to f and l then fetch the values standing at those two times. For values 5, 7 and 9 at
    // 00:00, 12:00 and 23:59 the row has n = 3, s = 21, first 5 and last 9. With a single value,
    // first and last are the same row.
    q.prepare(QStringLiteral(
                  "SELECT a.id, a.n, a.s, f.value, TO_SECONDS(a.t0), l.value, TO_SECONDS(a.t1) FROM "
                  "(SELECT id, COUNT(*) AS n, SUM(value) AS s, MIN(dt) AS t0, MAX(dt) AS t1 "
                  "FROM localarchive WHERE id IN (%1) AND dt >= ? AND dt < ? GROUP BY id, TO_DAYS(dt)) a "
                  "JOIN localarchive f ON f.id = a.id AND f.dt = a.t0 "
                  "JOIN localarchive l ON l.id = a.id AND l.dt = a.t1")
                  .arg(idList(ids)));
    q.addBindValue(sqlTime(reports::startOf(p)));
    q.addBindValue(sqlTime(reports::endOf(p)));
    run(db_, q, QStringLiteral("Чтение архива каналов"));
    while (q.next()) {
        heatreport::ArchiveDay a;
        a.id = q.value(0).toLongLong();
        a.count = q.value(1).toLongLong();
        a.sum = q.value(2).toDouble();
        a.first = q.value(3).toDouble();
        // The day is taken from the first value's time; the grouping by TO_DAYS guarantees that
        // the last value falls on the same day.
        a.day = dayOf(wallOf(q.value(4)));
        a.firstAt = timeOf(wallOf(q.value(4)));
        a.last = q.value(5).toDouble();
        a.lastAt = timeOf(wallOf(q.value(6)));
        out << a;
    }
    return out;
}

// Goes day by day and id by id, so its entries come in that order, unlike those of archiveDays.
// Both statements are prepared once and bound anew for each run. An empty id list needs no test
// here, since ids are never put into an IN list.
QList<heatreport::ArchiveDay> ReportSource::archiveDaysNaive(const reports::Period& p, const QList<qint64>& ids)
{
    QList<heatreport::ArchiveDay> out;
    QSqlQuery sum(db_);
    sum.prepare(QStringLiteral("SELECT COUNT(*), SUM(value), MIN(dt), MAX(dt) FROM localarchive "
                               "WHERE id = ? AND dt >= ? AND dt < ?"));
    QSqlQuery at(db_);
    at.prepare(QStringLiteral("SELECT value FROM localarchive WHERE id = ? AND dt = ?"));
    for (QDate d = p.from; d <= p.to; d = d.addDays(1)) {
        for (qint64 id : ids) {
            sum.addBindValue(id);
            sum.addBindValue(sqlTime(QDateTime(d, QTime(0, 0))));
            sum.addBindValue(sqlTime(QDateTime(d.addDays(1), QTime(0, 0))));
            run(db_, sum, QStringLiteral("Чтение архива каналов"));
            // An aggregate without GROUP BY returns a row even when nothing matched, so an empty
            // day shows as a count of 0.
            if (!sum.next() || sum.value(0).toLongLong() == 0)
                continue;
            heatreport::ArchiveDay a;
            a.id = id;
            a.day = d;
            a.count = sum.value(0).toLongLong();
            a.sum = sum.value(1).toDouble();
            const QDateTime t0 = sum.value(2).toDateTime();
            const QDateTime t1 = sum.value(3).toDateTime();
            a.firstAt = t0.time();
            a.lastAt = t1.time();
            // Each pair ties a time to the field it fills: the value at t0 goes to a.first, the
            // one at t1 to a.last.
            for (auto [when, value] : {std::pair{t0, &a.first}, std::pair{t1, &a.last}}) {
                at.addBindValue(id);
                at.addBindValue(sqlTime(when));
                run(db_, at, QStringLiteral("Чтение архива каналов"));
                if (at.next())
                    *value = at.value(0).toDouble();
            }
            out << a;
        }
    }
    return out;
}

heatreport::Input ReportSource::heatInput(const reports::Period& p, const ReportChannels& channels, const QDateTime& now)
{
    heatreport::Input in;
    in.period = p;
    in.now = now;
    in.meter = meter(p);
    // The heat channel goes last, after the temperatures: with the defaults the list is 101, 102,
    // 7695, so mid(0, 2) takes the temperatures and last() the heat. The list is never empty,
    // which last() requires.
    QList<qint64> ids = channels.temps;
    ids << channels.heat;
    const QList<heatreport::Channel> named = labels(ids);
    in.temps = named.mid(0, channels.temps.size());
    in.heat = named.last();
    in.archive = archiveDays(p, ids);
    return in;
}

alarmreport::Input ReportSource::alarmInput(const reports::Period& p, const QDateTime& now)
{
    alarmreport::Input in;
    in.period = p;
    in.now = now;
    {
        // Thousands of rows: read straight from the client's result, the time as a number, and put in order
        // here (ordering them on the server sorts the whole period's rows in a temporary file).
        RowReader r(db_, QStringLiteral("SELECT TO_SECONDS(`datetime`), autoinc, `type`, alarm FROM alarm "
                                        "WHERE `datetime` >= '%1' AND `datetime` < '%2' AND `type` IS NOT NULL")
                             .arg(sqlTime(reports::startOf(p)), sqlTime(reports::effectiveEnd(p, now))));
        struct Keyed {
            qint64 wall;
            qint64 id;
            alarmreport::JournalRow row;
        };
        std::vector<Keyed> rows;
        rows.reserve(size_t(r.rowCount()));
        for (r.first(); !r.eof(); r.next()) {
            const qint64 wall = wallOf(r.value(0));
            rows.push_back({wall, r.value(1).toLongLong(), {wall, r.value(2).toInt(), r.value(3).toString()}});
        }
        // Alarms of the same second are ordered by autoinc; without that tie-break std::sort could
        // leave them in any order.
        std::sort(rows.begin(), rows.end(),
                  [](const Keyed& a, const Keyed& b) { return a.wall != b.wall ? a.wall < b.wall : a.id < b.id; });
        in.rows.reserve(qsizetype(rows.size()));
        for (Keyed& k : rows)
            in.rows.append(std::move(k.row));
    }
    QSqlQuery q(db_);
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT s.cond, s.state, s.active, TO_SECONDS(s.raised_at), TO_SECONDS(s.changed_at), "
                             "m.name, m.slot, m.number FROM alarm_state s JOIN main m ON m.autoinc = s.autoinc"));
    run(db_, q, QStringLiteral("Чтение состояний аварий"));
    while (q.next()) {
        const int cond = q.value(0).toInt();
        const int state = q.value(1).toInt();
        // Numbers outside the known conditions and states are dropped before the casts below, so
        // no enum gets a value without a name.
        if (!alarmstate::isValidCondition(cond) || !alarmstate::isValidState(state))
            continue;
        alarmreport::StoredState s;
        s.channel = alarmtext::channelLabel(q.value(5).toString(), q.value(6).toLongLong(), q.value(7).toLongLong());
        s.condition = alarmrules::Condition(cond);
        s.state = alarmstate::State(state);
        s.active = q.value(2).toInt() == 1;
        // 0 stands for "no time". A stored time cannot be mistaken for it, because wallOf adds a
        // large positive offset.
        s.raisedWall = q.value(3).isNull() ? 0 : wallOf(q.value(3));
        s.changedWall = q.value(4).isNull() ? 0 : wallOf(q.value(4));
        in.states << s;
    }
    q.prepare(QStringLiteral("SELECT m.name, m.slot, m.number, c.priority FROM alarm_channel c "
                             "JOIN main m ON m.autoinc = c.autoinc WHERE c.priority IS NOT NULL ORDER BY m.slot, m.number"));
    run(db_, q, QStringLiteral("Чтение приоритетов аварий"));
    while (q.next()) {
        const int p = q.value(3).toInt();
        const QString label = alarmtext::channelLabel(q.value(0).toString(), q.value(1).toLongLong(), q.value(2).toLongLong());
        // Priorities are keyed by label, and two channels can share one: the first valid priority
        // by slot and number stays. An invalid one is passed over and does not block a later valid
        // one.
        if (alarmstate::isValidPriority(p) && !in.channelPriority.contains(label))
            in.channelPriority.insert(label, alarmstate::Priority(p));
    }
    return in;
}
