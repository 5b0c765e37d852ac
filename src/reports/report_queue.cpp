/*
 * Keeps the report queue as rows that move through `state`: toMake() picks 0, made() sets 1,
 * toUpload() picks 1 and uploaded() sets 2, while remake() returns a row to 0. The `sending` flag
 * goes up when an upload starts and comes down on uploaded() or remake(), so a row still carrying
 * it has an upload that was begun but not confirmed. Each statement goes through prepared() and
 * run(), which report the database error to DbConnection before throwing.
 */
#include "reports/report_queue.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include "db/db.h"

namespace {

QSqlQuery prepared(const QSqlDatabase& db, const QString& sql)
{
    QSqlQuery q(db);
    // Results are read once from first to last, so the driver need not keep earlier rows for
    // stepping back.
    q.setForwardOnly(true);
    if (!q.prepare(sql)) {
        DbConnection::report(db, q.lastError());
        throw DbError(QStringLiteral("Очередь отчётов: ") + q.lastError().text());
    }
    return q;
}

void run(const QSqlDatabase& db, QSqlQuery& q)
{
    if (!q.exec()) {
        DbConnection::report(db, q.lastError());
        throw DbError(QStringLiteral("Очередь отчётов: ") + q.lastError().text());
    }
}

} // namespace

ReportQueue::ReportQueue(QSqlDatabase db) : db_(std::move(db)) {}

std::optional<QDate> ReportQueue::lastEnd(reports::Kind kind)
{
    QSqlQuery q = prepared(db_, QStringLiteral("SELECT MAX(period_to) FROM report_queue WHERE kind = ?"));
    q.addBindValue(reports::kindName(kind));
    run(db_, q);
    // MAX without GROUP BY gives one row even when nothing matches, with NULL in it, so the null
    // check is what detects a kind with no rows.
    if (!q.next() || q.value(0).isNull())
        return std::nullopt;
    return q.value(0).toDate();
}

bool ReportQueue::add(reports::Kind kind, const reports::Period& period)
{
    QSqlQuery q = prepared(db_, QStringLiteral("INSERT IGNORE INTO report_queue (kind, period_from, period_to) "
                                               "VALUES (?, ?, ?)"));
    q.addBindValue(reports::kindName(kind));
    q.addBindValue(period.from);
    q.addBindValue(period.to);
    run(db_, q);
    // INSERT IGNORE skips a period that breaks the unique key without an error; zero affected rows
    // then means it was already queued.
    return q.numRowsAffected() > 0;
}

// `where` is pasted into the SQL as it stands and also carries the ORDER BY, so it must be text
// built in this class, not outside input.
QList<ReportQueue::Entry> ReportQueue::select(const QString& where)
{
    QSqlQuery q = prepared(db_, QStringLiteral("SELECT id, kind, period_from, period_to, file_base, sending, attempts "
                                               "FROM report_queue WHERE ") +
                                    where);
    run(db_, q);
    QList<Entry> out;
    while (q.next()) {
        const std::optional<reports::Kind> kind = reports::kindFromName(q.value(1).toString());
        if (!kind)
            continue; // a kind a later panel knows
        Entry e;
        e.id = q.value(0).toLongLong();
        e.kind = *kind;
        e.period = {q.value(2).toDate(), q.value(3).toDate()};
        e.fileBase = q.value(4).toString();
        e.sending = q.value(5).toInt() != 0;
        e.attempts = q.value(6).toInt();
        out << e;
    }
    return out;
}

QList<ReportQueue::Entry> ReportQueue::toMake()
{
    return select(QStringLiteral("state = 0 ORDER BY period_to, id"));
}

QList<ReportQueue::Entry> ReportQueue::toUpload()
{
    return select(QStringLiteral("state = 1 ORDER BY period_to, id"));
}

// The `state = 0` condition makes a repeated call harmless to a row that has moved on: it matches
// nothing and raises no error.
void ReportQueue::made(qint64 id, const QString& fileBase, const QDateTime& at)
{
    QSqlQuery q = prepared(db_, QStringLiteral("UPDATE report_queue SET state = 1, file_base = ?, made_at = ?, "
                                               "last_error = NULL WHERE id = ? AND state = 0"));
    q.addBindValue(fileBase);
    q.addBindValue(at);
    q.addBindValue(id);
    run(db_, q);
}

// The attempt is counted before the transfer, so one cut off by a crash or power loss still
// counts.
void ReportQueue::sending(qint64 id)
{
    QSqlQuery q = prepared(db_, QStringLiteral("UPDATE report_queue SET sending = 1, attempts = attempts + 1 WHERE id = ?"));
    q.addBindValue(id);
    run(db_, q);
}

void ReportQueue::uploaded(qint64 id, const QDateTime& at)
{
    QSqlQuery q = prepared(db_, QStringLiteral("UPDATE report_queue SET state = 2, sending = 0, uploaded_at = ?, "
                                               "last_error = NULL WHERE id = ?"));
    q.addBindValue(at);
    q.addBindValue(id);
    run(db_, q);
}

// Only the error text changes, cut to 500 characters. The row stays in state 1 and toUpload()
// returns it again for the next try.
void ReportQueue::failed(qint64 id, const QString& error)
{
    QSqlQuery q = prepared(db_, QStringLiteral("UPDATE report_queue SET last_error = ? WHERE id = ?"));
    q.addBindValue(error.left(500));
    q.addBindValue(id);
    run(db_, q);
}

void ReportQueue::remake(qint64 id)
{
    QSqlQuery q = prepared(db_, QStringLiteral("UPDATE report_queue SET state = 0, sending = 0 WHERE id = ?"));
    q.addBindValue(id);
    run(db_, q);
}

// The newest row is the one with the highest id in its kind, not the latest period. If one kind
// has rows 3 and 7, another has row 5, and all ended before the cutoff, only row 3 is returned.
// Deleting row 7 as well would make lastEnd() fall back to none, losing the schedule's place. A
// period ending on the cutoff day itself is kept, and `state` plays no part in the choice.
QList<ReportQueue::Entry> ReportQueue::expired(const QDate& cutoff)
{
    return select(QStringLiteral("period_to < '%1' AND id NOT IN (SELECT id FROM (SELECT MAX(id) AS id FROM "
                                 "report_queue GROUP BY kind) newest) ORDER BY id")
                      .arg(cutoff.toString(Qt::ISODate)));
}

void ReportQueue::remove(qint64 id)
{
    QSqlQuery q = prepared(db_, QStringLiteral("DELETE FROM report_queue WHERE id = ?"));
    q.addBindValue(id);
    run(db_, q);
}

// Counts rows still to be made together with those made but not yet uploaded.
int ReportQueue::waiting()
{
    QSqlQuery q = prepared(db_, QStringLiteral("SELECT COUNT(*) FROM report_queue WHERE state < 2"));
    run(db_, q);
    return q.next() ? q.value(0).toInt() : 0;
}
