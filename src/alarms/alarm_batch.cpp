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

QByteArray AlarmBatch::roundSql(int round, qsizetype from, qsizetype to) const
{
    QByteArray sql = "UPDATE main JOIN (";
    bool first = true;
    for (qsizetype i = from; i < to; ++i) {
        const Row& r = rows_[i];
        if (round >= r.writes.size())
            continue;
        const alarmrules::FlagWrite& w = r.writes[round];
        QByteArray f[5] = {"NULL", "NULL", "NULL", "NULL", "NULL"};
        for (const QString& column : alarmrules::flagColumns(w.condition))
            if (const int slot = flagSlot(column); slot >= 0)
                f[slot] = w.raise ? "1" : "0";
        const QByteArray time = w.raise ? "'" + r.stamp + "'" : QByteArray("NULL");
        if (first) {
            sql += "SELECT " + QByteArray::number(r.autoinc) + " AS k," + f[0] + " AS f0," + f[1] + " AS f1," + f[2] +
                   " AS f2," + f[3] + " AS f3," + f[4] + " AS f4," + time + " AS t";
            first = false;
        } else {
            sql += " UNION ALL SELECT " + QByteArray::number(r.autoinc) + ',' + f[0] + ',' + f[1] + ',' + f[2] + ',' + f[3] +
                   ',' + f[4] + ',' + time;
        }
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
    if (!db.transaction()) {
        DbConnection::report(db, db.lastError());
        throw DbError(db.lastError().text());
    }
    try {
        // Round n carries the n-th write of each row: a row's writes keep their order and each stays a write of its own.
        for (int round = 0; round < rounds_; ++round)
            for (qsizetype from = 0; from < rows_.size(); from += kRowsPerStatement) {
                const QByteArray sql = roundSql(round, from, qMin(rows_.size(), from + kRowsPerStatement));
                if (!sql.isEmpty())
                    run(db, sql);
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
