#include "alarms/alarm_batch.h"

#include <QSqlError>
#include <QSqlQuery>

#include "db/db.h"

namespace {
// Rows per statement: a flood of every channel stays far below the server's packet bound.
constexpr qsizetype kRowsPerStatement = 2000;

// Flag columns in the order of the derived table's columns f0..f4.
const char* const kFlagColumns[] = {"alarm_min", "alarm_max", "alarm_dt", "alarm", "alarm_ref"};

int flagSlot(const QString& column)
{
    for (int i = 0; i < 5; ++i)
        if (column == QLatin1String(kFlagColumns[i]))
            return i;
    return -1;
}

void run(QSqlDatabase& db, const QByteArray& sql)
{
    QSqlQuery q(db);
    if (!q.exec(QString::fromUtf8(sql))) {
        DbConnection::report(db, q.lastError());
        throw DbError(q.lastError().text());
    }
}
} // namespace

void AlarmBatch::addRow(qint64 autoinc, const QList<alarmrules::FlagWrite>& writes, const QDateTime& stamp)
{
    if (writes.isEmpty())
        return;
    rows_.append({autoinc, writes, stamps_.of(stamp)});
    rounds_ = qMax(rounds_, int(writes.size()));
}

void AlarmBatch::addJournal(const alarmrules::JournalRecord& record, const QDateTime& when)
{
    journal_.append({record, when});
}

const char* const AlarmBatch::kRoundTableSql =
    "CREATE TEMPORARY TABLE IF NOT EXISTS alarm_flag_round (k INT NOT NULL PRIMARY KEY, f0 TINYINT NULL, f1 TINYINT NULL,"
    " f2 TINYINT NULL, f3 TINYINT NULL, f4 TINYINT NULL, t DATETIME NULL) ENGINE=MEMORY";

const char* const AlarmBatch::kRoundApplySql =
    "UPDATE main JOIN alarm_flag_round AS u ON main.autoinc=u.k SET "
    "main.alarm_min=COALESCE(u.f0,main.alarm_min),main.alarm_max=COALESCE(u.f1,main.alarm_max),"
    "main.alarm_dt=COALESCE(u.f2,main.alarm_dt),main.alarm=COALESCE(u.f3,main.alarm),"
    "main.alarm_ref=COALESCE(u.f4,main.alarm_ref),main.alarm_time=COALESCE(u.t,main.alarm_time)";

bool AlarmBatch::roundValues(int round, qsizetype i, QByteArray (&v)[7]) const
{
    const Row& r = rows_[i];
    if (round >= r.writes.size())
        return false;
    const alarmrules::FlagWrite& w = r.writes[round];
    v[0] = QByteArray::number(r.autoinc);
    for (int c = 1; c <= 5; ++c)
        v[c] = "NULL";
    for (const QString& column : alarmrules::flagColumns(w.condition))
        if (const int slot = flagSlot(column); slot >= 0)
            v[1 + slot] = w.raise ? "1" : "0";
    v[6] = w.raise ? "'" + r.stamp + "'" : QByteArray("NULL");
    return true;
}

QByteArray AlarmBatch::roundSql(int round, qsizetype from, qsizetype to) const
{
    static const char* const names[7] = {" AS k", " AS f0", " AS f1", " AS f2", " AS f3", " AS f4", " AS t"};
    QByteArray sql = "UPDATE main JOIN (";
    bool first = true;
    QByteArray v[7];
    for (qsizetype i = from; i < to; ++i) {
        if (!roundValues(round, i, v))
            continue;
        sql += first ? "SELECT " : " UNION ALL SELECT ";
        for (int c = 0; c < 7; ++c)
            sql += (c ? "," : "") + v[c] + (first ? names[c] : "");
        first = false;
    }
    if (first)
        return {};
    sql += ") AS u ON main.autoinc=u.k SET ";
    for (int i = 0; i < 5; ++i) {
        const QByteArray c = kFlagColumns[i];
        sql += "main." + c + "=COALESCE(u.f" + QByteArray::number(i) + ",main." + c + "),";
    }
    sql += "main.alarm_time=COALESCE(u.t,main.alarm_time)";
    return sql;
}

QByteArray AlarmBatch::roundRowsSql(int round, qsizetype from, qsizetype to) const
{
    QByteArray sql = "INSERT INTO alarm_flag_round (k,f0,f1,f2,f3,f4,t) VALUES ";
    bool first = true;
    QByteArray v[7];
    for (qsizetype i = from; i < to; ++i) {
        if (!roundValues(round, i, v))
            continue;
        sql += first ? "(" : ",(";
        for (int c = 0; c < 7; ++c)
            sql += (c ? "," : "") + v[c];
        sql += ')';
        first = false;
    }
    return first ? QByteArray() : sql;
}

QByteArray AlarmBatch::journalSql(qsizetype from, qsizetype to) const
{
    QByteArray sql = "INSERT INTO alarm (alarm, `datetime`, `type`, color) VALUES ";
    sqltext::Stamp when;
    for (qsizetype i = from; i < to; ++i) {
        const Journal& j = journal_[i];
        if (i > from)
            sql += ',';
        sql += '(' + dbconv::quoteText(j.record.text).toUtf8() + ",'" + when.of(j.when) + "'," +
               QByteArray::number(j.record.type) + ',' + QByteArray::number(j.record.color) + ')';
    }
    return sql;
}

AlarmBatch::Outcome AlarmBatch::store(QSqlDatabase db) const
{
    Outcome out;
    if (isEmpty())
        return out;
    // A joined UPDATE from a table filled by one multi-row INSERT costs a fraction of one from a derived table
    // of thousands of UNION ALL branches; a user without the right to temporary tables keeps the latter.
    // A lost connection fails here too and is reported by the transaction's start below.
    const bool viaTable = !rows_.isEmpty() && QSqlQuery(db).exec(QString::fromLatin1(kRoundTableSql));
    if (!db.transaction()) {
        DbConnection::report(db, db.lastError());
        throw DbError(db.lastError().text());
    }
    try {
        // Round n carries the n-th write of each row: a row's writes keep their order and each stays a write of its own.
        for (int round = 0; round < rounds_; ++round)
            for (qsizetype from = 0; from < rows_.size(); from += kRowsPerStatement) {
                const qsizetype to = qMin(rows_.size(), from + kRowsPerStatement);
                if (!viaTable) {
                    if (const QByteArray sql = roundSql(round, from, to); !sql.isEmpty())
                        run(db, sql);
                } else if (const QByteArray rows = roundRowsSql(round, from, to); !rows.isEmpty()) {
                    // A memory table keeps no transaction: what a failed store left is cleared first.
                    run(db, "DELETE FROM alarm_flag_round");
                    run(db, rows);
                    run(db, kRoundApplySql);
                }
            }
        // The flags are what the pass is for: a journal that cannot be written must not hold them back.
        try {
            for (qsizetype from = 0; from < journal_.size(); from += kRowsPerStatement)
                run(db, journalSql(from, qMin(journal_.size(), from + kRowsPerStatement)));
        } catch (const DbError& e) {
            if (!db.isOpen())
                throw;
            out.journalWritten = false;
            out.journalError = e.text();
        }
        if (!db.commit()) {
            DbConnection::report(db, db.lastError());
            throw DbError(db.lastError().text());
        }
    } catch (...) {
        if (db.isOpen())
            db.rollback();
        throw;
    }
    return out;
}
