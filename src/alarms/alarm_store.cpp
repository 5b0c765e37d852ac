/*
 * Keeps alarm state changes and journal records in memory and writes them to the database in
 * batches, and reads stored states and channel settings back. Callers queue work at any time;
 * flush() sorts the changes into upserts and deletes, writes them, then the journal records, and
 * empties the queues only once everything went through. Database errors are reported to the
 * connection and thrown as runtime_error: flush() catches them and returns false, while the
 * loading functions let them reach the caller.
 */
#include "alarms/alarm_store.h"

#include <QLocale>
#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include <stdexcept>

#include "db/db.h"
#include "db/sql_text.h"

using alarmboard::Change;
using alarmboard::Entry;
using alarmboard::Key;

namespace {

// Must equal both the columns named in the alarm_state INSERT and the values flush() appends per
// row, or placeholders and values no longer pair up.
constexpr int kStateColumns = 12;

// Builds the value groups of a multi-row statement: 2 rows of 3 columns give (?,?,?),(?,?,?). The
// chop removes the comma left after the last mark.
QString placeholders(int rows, int columns)
{
    QString one = QStringLiteral("(") + QStringLiteral("?,").repeated(columns);
    one.chop(1);
    one += QLatin1Char(')');
    QString all;
    all.reserve(rows * (one.size() + 1));
    for (int i = 0; i < rows; ++i) {
        if (i)
            all += QLatin1Char(',');
        all += one;
    }
    return all;
}

// DATETIME keeps whole seconds.
QVariant timeValue(const QDateTime& t)
{
    // An unset time becomes a typed NULL. Otherwise the milliseconds are cut here, so 12:00:05.700
    // is stored as 12:00:05 however the server treats fractions.
    if (!t.isValid())
        return QVariant(QMetaType(QMetaType::QDateTime));
    return t.addMSecs(-t.time().msec());
}

QVariant textValue(const QString& s)
{
    return s.isEmpty() ? QVariant(QMetaType(QMetaType::QString)) : QVariant(s);
}

// A broken or silent link is the connection's to report, so the panel's outage handling takes over.
[[noreturn]] void fail(const QSqlDatabase& db, const QSqlError& e)
{
    // The report comes before the throw, so the connection hears of the error even when flush()
    // swallows the exception.
    DbConnection::report(db, e);
    throw std::runtime_error(e.text().toStdString());
}

// A value written into the statement's text; false for a number the text cannot carry (inf, nan).
bool literal(const QVariant& v, QString& out, sqltext::Stamp& times)
{
    // Tested before the type, because the NULLs built in this file carry a type such as QDateTime
    // or Double and would otherwise be written as values.
    if (v.isNull()) {
        out += QLatin1String("NULL");
        return true;
    }
    switch (v.typeId()) {
    case QMetaType::QDateTime:
        out += QLatin1Char('\'');
        out += QLatin1String(times.of(v.toDateTime()));
        out += QLatin1Char('\'');
        return true;
    case QMetaType::Double: {
        const double d = v.toDouble();
        if (!qIsFinite(d))
            return false;
        // The shortest form that reads back as the same double, so 0.1 is written as 0.1 and no
        // precision is lost.
        out += QString::number(d, 'g', QLocale::FloatingPointShortest);
        return true;
    }
    case QMetaType::Int:
    case QMetaType::LongLong:
        out += QString::number(v.toLongLong());
        return true;
    default:
        out += dbconv::quoteText(v.toString());
        return true;
    }
}

// The values go into the text of the statement: binding thousands of values one by one to a prepared
// statement costs more than the server's work on a flood of alarms.
void run(const QSqlDatabase& db, QSqlQuery& q, const QString& sql, const QVariantList& values)
{
    QString text;
    text.reserve(sql.size() + values.size() * 12);
    qsizetype next = 0;
    bool inlined = true;
    sqltext::Stamp times; // a flood stamps thousands of values with the same few times
    // Each question mark in the statement takes the next value, so the statement may contain none
    // besides its placeholders. Inserted values go to the output and are not scanned again; a
    // question mark inside an operator's reason does no harm.
    for (const QChar c : sql) {
        if (c != QLatin1Char('?')) {
            text += c;
            continue;
        }
        if (next >= values.size() || !literal(values.at(next++), text, times)) {
            inlined = false;
            break;
        }
    }
    // A value without a literal form, or a count of marks that differs from the count of values,
    // leads to the prepared statement below, which starts over from the untouched sql.
    if (inlined && next == values.size()) {
        if (!q.exec(text))
            fail(db, q.lastError());
        return;
    }
    if (!q.prepare(sql))
        fail(db, q.lastError());
    for (int i = 0; i < values.size(); ++i)
        q.bindValue(i, values.at(i));
    if (!q.exec())
        fail(db, q.lastError());
}

void exec(const QSqlDatabase& db, QSqlQuery& q, const QString& sql)
{
    if (!q.exec(sql))
        fail(db, q.lastError());
}

} // namespace

void AlarmStore::queue(const QList<Change>& changes)
{
    // A key holds one change, so an alarm that is raised and then removed between two flushes
    // leaves only its delete.
    for (const Change& c : changes)
        changes_.insert(c.entry.key, c); // the latest change of an alarm is its whole state
}

void AlarmStore::queue(const QList<alarmtext::Record>& records, const QDateTime& when)
{
    // Unlike states, records do not replace one another: each one is kept, in order, under the
    // time given for the batch.
    for (const alarmtext::Record& r : records)
        records_.append({r, when});
}

bool AlarmStore::flush(QSqlDatabase db, QString* error)
{
    // With nothing waiting this succeeds even while the connection is closed.
    if (!hasPending())
        return true;
    if (!db.isOpen()) {
        if (error)
            *error = QStringLiteral("нет соединения с БД");
        return false;
    }
    QList<Change> upserts;
    QList<Key> deletes;
    // Each key occurs once in the map, so it lands in just one of the two lists and the order of
    // upserts and deletes does not affect the result.
    for (const Change& c : std::as_const(changes_)) {
        if (c.removed)
            deletes << c.entry.key;
        else
            upserts << c;
    }
    const bool transaction = db.transaction();
    try {
        QSqlQuery q(db);
        // With kBatch at 200, 450 changes go out as statements of 200, 200 and 50 rows.
        for (qsizetype from = 0; from < upserts.size(); from += kBatch) {
            const int n = int(qMin<qsizetype>(kBatch, upserts.size() - from));
            QVariantList values;
            values.reserve(n * kStateColumns);
            for (int i = 0; i < n; ++i) {
                const Entry& e = upserts.at(from + i).entry;
                // The order must follow the column list of the INSERT below. Texts are cut to 255
                // and 64 characters, and an absent value or a shelving time of zero is stored as
                // NULL.
                values << e.key.autoinc << int(e.key.cond) << int(e.alarm.state) << (e.alarm.active ? 1 : 0)
                       << timeValue(e.raisedAt) << timeValue(e.changedAt) << timeValue(e.shelvedUntil)
                       << textValue(e.reason.left(255))
                       << (e.value ? QVariant(*e.value) : QVariant(QMetaType(QMetaType::Double)))
                       << textValue(e.limit.left(64))
                       << (e.shelvedS > 0 ? QVariant(e.shelvedS) : QVariant(QMetaType(QMetaType::Int)))
                       << (e.alarm.unseen ? 1 : 0);
            }
            // The update part relies on a unique key over autoinc and cond; it names every other
            // column, so a stored row is overwritten as a whole. A new column has to be added to
            // both lists.
            run(db, q,
                QStringLiteral("INSERT INTO alarm_state (autoinc, cond, state, active, raised_at, changed_at, "
                               "shelved_until, reason, value, limit_text, shelved_s, unseen) VALUES ") +
                    placeholders(n, kStateColumns) +
                    QStringLiteral(" ON DUPLICATE KEY UPDATE state=VALUES(state), active=VALUES(active), "
                                   "raised_at=VALUES(raised_at), changed_at=VALUES(changed_at), "
                                   "shelved_until=VALUES(shelved_until), reason=VALUES(reason), value=VALUES(value), "
                                   "limit_text=VALUES(limit_text), shelved_s=VALUES(shelved_s), unseen=VALUES(unseen)"),
                values);
        }
        for (qsizetype from = 0; from < deletes.size(); from += kBatch) {
            const int n = int(qMin<qsizetype>(kBatch, deletes.size() - from));
            QVariantList values;
            for (int i = 0; i < n; ++i)
                values << deletes.at(from + i).autoinc << int(deletes.at(from + i).cond);
            run(db, q, QStringLiteral("DELETE FROM alarm_state WHERE (autoinc, cond) IN (") + placeholders(n, 2) +
                       QLatin1Char(')'),
                values);
        }
        for (qsizetype from = 0; from < records_.size(); from += kBatch) {
            const int n = int(qMin<qsizetype>(kBatch, records_.size() - from));
            QVariantList values;
            for (int i = 0; i < n; ++i) {
                const Pending& p = records_.at(from + i);
                values << p.record.text << timeValue(p.when) << p.record.type << p.record.color;
            }
            run(db, q, QStringLiteral("INSERT INTO alarm (alarm, `datetime`, `type`, color) VALUES ") + placeholders(n, 4),
                values);
        }
        // A failed commit throws into the same handler as a failed statement, so the queues are
        // kept then too.
        if (transaction && !db.commit())
            fail(db, db.lastError());
    } catch (const std::exception& e) {
        if (transaction)
            db.rollback();
        if (error)
            *error = QString::fromUtf8(e.what());
        return false;
    }
    // Clearing earlier would lose the work on a failure; every failing path returns before this
    // point and leaves it for the next flush.
    changes_.clear();
    records_.clear();
    return true;
}

AlarmStore::Loaded AlarmStore::load(QSqlDatabase db)
{
    Loaded out;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    // The left join keeps states whose channel is gone from main; their vivod reads NULL and they
    // are sorted out below. Columns are read by position, so the select list and the indexes must
    // change together.
    exec(db, q, QStringLiteral("SELECT s.autoinc, s.cond, s.state, s.active, s.raised_at, s.changed_at, s.shelved_until, "
                           "s.reason, s.value, s.limit_text, m.name, m.slot, m.number, m.vivod, s.shelved_s, s.unseen "
                           "FROM alarm_state s LEFT JOIN main m ON m.autoinc = s.autoinc"));
    while (q.next()) {
        Entry e;
        e.key.autoinc = q.value(0).toLongLong();
        const int cond = q.value(1).toInt();
        const int state = q.value(2).toInt();
        const bool shown = !q.value(13).isNull() && q.value(13).toInt() == 1;
        // A rejected row with a valid condition is handed back as a removal for the caller to
        // queue, since load() itself deletes nothing. A row with an invalid condition is just
        // skipped, as no key can be built from it.
        if (!alarmstate::isValidCondition(cond) || !alarmstate::isValidState(state) ||
            state == int(alarmstate::State::Normal) || !shown) {
            // a channel gone from the scheme (or a row no version of the panel wrote) is forgotten
            if (alarmstate::isValidCondition(cond)) {
                e.key.cond = alarmrules::Condition(cond);
                out.dropped << Change{e, true};
            }
            continue;
        }
        e.key.cond = alarmrules::Condition(cond);
        const auto st = alarmstate::State(state);
        // Only a shelved or out-of-service row needs its own mark; a row without one is presented again.
        const bool unseen = alarmstate::isUnacked(st) ||
                            ((st == alarmstate::State::Shelved || st == alarmstate::State::OutOfService) &&
                             (q.value(15).isNull() || q.value(15).toInt() != 0));
        e.alarm = {st, q.value(3).toInt() == 1, unseen};
        e.raisedAt = q.value(4).toDateTime();
        e.changedAt = q.value(5).toDateTime();
        e.shelvedUntil = q.value(6).toDateTime();
        e.reason = q.value(7).toString();
        if (!q.value(8).isNull())
            e.value = q.value(8).toDouble();
        e.limit = q.value(9).toString();
        // Only a shelved alarm carries a shelving length; NULL and negative numbers become 0.
        if (st == alarmstate::State::Shelved)
            e.shelvedS = qMax(0, q.value(14).toInt());
        out.entries << e;
        // A channel with several alarms arrives here once per alarm and refills the same view with
        // the same main data.
        alarmboard::ChannelView& v = out.channels[e.key.autoinc];
        v.name = alarmtext::channelLabel(q.value(10).toString(), q.value(11).toLongLong(), q.value(12).toLongLong());
        v.slot = q.value(11).toLongLong();
    }
    return out;
}

void AlarmStore::addMissingChannels(QSqlDatabase db)
{
    QSqlQuery q(db);
    // IGNORE skips channels that already have a row, so settings made earlier survive repeated
    // calls.
    exec(db, q, QStringLiteral("INSERT IGNORE INTO alarm_channel (autoinc) SELECT autoinc FROM main WHERE vivod=1"));
}

QHash<qint64, AlarmStore::ChannelSettings> AlarmStore::loadSettings(QSqlDatabase db)
{
    QHash<qint64, ChannelSettings> out;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    exec(db, q, QStringLiteral("SELECT autoinc, priority, on_delay, deadband FROM alarm_channel"));
    while (q.next()) {
        ChannelSettings s;
        // NULL or a code outside 1 to 4 leaves the priority unset rather than picking one here.
        if (!q.value(1).isNull() && alarmstate::isValidPriority(q.value(1).toInt()))
            s.priority = alarmstate::Priority(q.value(1).toInt());
        // NULL reads as 0, and negative delays and deadbands are raised to 0.
        s.flood.onDelayS = qMax(0, q.value(2).toInt());
        s.flood.deadband = qMax(0.0, q.value(3).toDouble());
        // Channels with neither a priority nor an active flood setting are left out, so a key
        // missing from the result means that nothing is set.
        if (s.priority || !s.flood.isOff())
            out.insert(q.value(0).toLongLong(), s);
    }
    return out;
}
