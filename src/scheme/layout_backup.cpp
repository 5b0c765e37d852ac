/*
 * Keeps numbered copies of the shown rows' places and sizes in a table and can write the newest
 * back. A copy is a set of rows sharing one number; there is no separate header row, so its date,
 * reason and row count are gathered from those rows. Taking and restoring each run inside one
 * transaction object, which rolls back unless commit was reached, so any throw on the way leaves
 * both tables as they were.
 */
#include "scheme/layout_backup.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include "db/db.h"

namespace layoutbackup {

namespace {
void run(QSqlQuery& q)
{
    if (!q.exec())
        throw DbError(q.lastError().text());
}

void run(QSqlQuery& q, const QString& sql)
{
    if (!q.exec(sql))
        throw DbError(q.lastError().text());
}

// Either the whole step or nothing of it.
class Transaction {
public:
    explicit Transaction(QSqlDatabase db) : db_(std::move(db))
    {
        if (!db_.transaction())
            throw DbError(db_.lastError().text());
    }
    ~Transaction()
    {
        // Reached without a commit on a throw or an early return; a failed commit also leaves
        // done_ false and so ends here.
        if (!done_)
            db_.rollback();
    }
    void commit()
    {
        if (!db_.commit())
            throw DbError(db_.lastError().text());
        done_ = true;
    }

private:
    QSqlDatabase db_;
    bool done_ = false;
};
} // namespace

Copy latest(QSqlDatabase db)
{
    QSqlQuery q(db);
    // Rows of one copy carry the same date and reason, so MIN merely picks that shared value for
    // the group. An empty table gives no row, and the Copy keeps its number 0.
    run(q, QStringLiteral("SELECT `copy`, MIN(`taken`), MIN(`reason`), COUNT(*) FROM layout_backup"
                          " GROUP BY `copy` ORDER BY `copy` DESC LIMIT 1"));
    Copy c;
    if (q.next()) {
        c.number = q.value(0).toInt();
        c.taken = q.value(1).toDateTime();
        c.reason = q.value(2).toString();
        c.rows = q.value(3).toInt();
    }
    return c;
}

Copy take(QSqlDatabase db, const QString& reason, const QDateTime& at)
{
    Transaction tx(db);
    QSqlQuery q(db);
    // The newest number under a lock of the table's last rows, so two panels on one database cannot share it.
    run(q, QStringLiteral("SELECT COALESCE(MAX(`copy`), 0) + 1 FROM layout_backup FOR UPDATE"));
    Copy c;
    c.number = q.next() ? q.value(0).toInt() : 1;
    c.taken = at;
    c.reason = reason;
    q.prepare(QStringLiteral("INSERT INTO layout_backup (`copy`, `taken`, `reason`, `row_autoinc`, `top`, `left`, `width`, `height`, `fontsize`)"
                             " SELECT ?, ?, ?, main.autoinc, main.top, main.left, main.width, main.height, main.fontsize"
                             " FROM main WHERE main.vivod=1"));
    q.addBindValue(c.number);
    q.addBindValue(at);
    q.addBindValue(reason);
    run(q);
    c.rows = q.numRowsAffected();
    q.prepare(QStringLiteral("DELETE FROM layout_backup WHERE `copy` <= ?"));
    // With 20 kept, making copy 25 deletes numbers up to 5 and leaves 6 to 25; below 21 the bound
    // is zero or negative and nothing goes.
    q.addBindValue(c.number - kKeptCopies);
    run(q);
    tx.commit();
    return c;
}

Copy restoreLatest(QSqlDatabase db)
{
    Transaction tx(db);
    Copy c = latest(db);
    if (c.number == 0)
        return c;
    QSqlQuery q(db);
    q.prepare(QStringLiteral("UPDATE main JOIN layout_backup b ON b.row_autoinc = main.autoinc"
                             " SET main.top = b.top, main.left = b.left, main.width = b.width, main.height = b.height,"
                             " main.fontsize = b.fontsize WHERE b.`copy` = ?"));
    q.addBindValue(c.number);
    run(q);
    q.prepare(QStringLiteral("DELETE FROM layout_backup WHERE `copy` = ?"));
    q.addBindValue(c.number);
    run(q);
    tx.commit();
    return c;
}

} // namespace layoutbackup
