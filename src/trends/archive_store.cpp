/*
 * Turns wall-clock seconds into SQL on the minute table, its min–max summaries and the saved
 * channel choice, and turns rows back into samples. Minute rows enter through insertMinute();
 * summarizeStep() condenses them into level 1 and each level into the next; fetch() reads the
 * coarsest level asked for first and fills the remaining stretch from finer rows. What ties these
 * together is done_, the exclusive end of each level's summaries, which loadMarks() derives from
 * the tables and summarizeStep() then moves. A closed connection or a failed statement leaves as
 * DbError.
 */
#include "trends/archive_store.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include "db/db.h"

namespace {
// TO_SECONDS() counts from year 0; wall seconds count from the first Julian day.
constexpr qint64 kToSecondsOffset = 1721060LL * archive::kDay;

[[noreturn]] void fail(const QSqlQuery& q, const QString& what)
{
    throw DbError(what + QStringLiteral(": ") + q.lastError().text());
}

// Several callers ignore the result of prepare(); a statement that failed there fails again in
// exec() and so still ends as DbError.
void run(QSqlQuery& q, const QString& what)
{
    if (!q.exec())
        fail(q, what);
}

// For n = 3 this gives "?,?,?". For n = 0 it gives nothing, and "IN ()" is not valid MySQL, so
// fetch() returns early on an empty id list.
QString placeholders(int n)
{
    QString s;
    s.reserve(n * 2);
    for (int i = 0; i < n; ++i)
        s += i ? QStringLiteral(",?") : QStringLiteral("?");
    return s;
}

QString idList(const QList<qint64>& ids)
{
    return QStringLiteral("(") + placeholders(int(ids.size())) + QStringLiteral(")");
}

// Leaves pos one past the last id, so the caller goes on binding there. The call has to come at
// the point where the IN list stands in the SQL.
void bindIds(QSqlQuery& q, int& pos, const QList<qint64>& ids)
{
    for (qint64 id : ids)
        q.bindValue(pos++, id);
}

// A MIN(dt)/MAX(dt) answer as wall seconds, none for an empty table.
std::optional<qint64> wallOf(QSqlQuery& q, const QString& what)
{
    run(q, what);
    // MIN and MAX over no rows still return one row, holding NULL. toLongLong() would read that as
    // 0 and make a date of it.
    if (!q.next() || q.value(0).isNull())
        return std::nullopt;
    // For 1970-01-01 the server counts 719528 days, while its Julian day is 2440588; the
    // difference is the 1721060 days of the offset.
    return q.value(0).toLongLong() + kToSecondsOffset;
}
} // namespace

ArchiveStore::ArchiveStore(std::function<QSqlDatabase()> db) : db_(std::move(db)) {}

// Defined here because the header only forward-declares QSqlQuery, and deleting insert_ needs the
// complete type.
ArchiveStore::~ArchiveStore() = default;

// Asks the supplier on each call instead of keeping a connection, so one replaced in the meantime
// is picked up.
QSqlDatabase ArchiveStore::db() const
{
    QSqlDatabase d = db_();
    if (!d.isOpen())
        throw DbError(QStringLiteral("Нет соединения с локальной БД"));
    return d;
}

// Reuses the prepared statement while the row count and the connection name stay the same, since
// its text holds one group of placeholders per row. A failed prepare or exec drops it, so the
// second round starts anew; if that fails too, the last error is thrown.
void ArchiveStore::insertMinute(qint64 minute, const QList<archive::Row>& rows)
{
    if (rows.isEmpty())
        return;
    const QString at = archive::sqlDateTime(minute);
    QString error;
    // A second try on a fresh statement: the connection may have been renewed since the last minute.
    for (int attempt = 0; attempt < 2; ++attempt) {
        QSqlDatabase d = db();
        if (!insert_ || insertRows_ != rows.size() || insertConnection_ != d.connectionName()) {
            insert_ = std::make_unique<QSqlQuery>(d);
            QString sql = QStringLiteral("INSERT INTO localarchive (id, dt, value) VALUES ");
            // Each further row adds the 8 characters of ",(?,?,?)"; the 64 leave room for the
            // update clause.
            sql.reserve(sql.size() + int(rows.size()) * 8 + 64);
            for (qsizetype i = 0; i < rows.size(); ++i)
                sql += i ? QStringLiteral(",(?,?,?)") : QStringLiteral("(?,?,?)");
            sql += QStringLiteral(" ON DUPLICATE KEY UPDATE value = VALUES(value)");
            if (!insert_->prepare(sql)) {
                error = insert_->lastError().text();
                insert_.reset();
                continue;
            }
            insertRows_ = int(rows.size());
            insertConnection_ = d.connectionName();
        }
        // Positions run on across rows: the second row takes 3, 4 and 5.
        int pos = 0;
        for (const archive::Row& r : rows) {
            insert_->bindValue(pos++, r.id);
            insert_->bindValue(pos++, at);
            insert_->bindValue(pos++, r.value);
        }
        if (insert_->exec())
            return;
        error = insert_->lastError().text();
        insert_.reset();
    }
    throw DbError(error);
}

void ArchiveStore::reloadMarks()
{
    marksLoaded_ = false;
}

// The flag is set only after the last level was read, so a statement that throws midway leaves the
// marks to be read again by the next call.
void ArchiveStore::loadMarks()
{
    if (marksLoaded_)
        return;
    QSqlQuery q(db());
    done_.fill(std::nullopt);
    for (int level = 1; level < archive::kLevels; ++level) {
        q.prepare(QStringLiteral("SELECT TO_SECONDS(MAX(dt)) FROM localarchive_minmax WHERE level = ?"));
        q.bindValue(0, level);
        // MAX(dt) is the start of the last summarised period, so one period more gives the
        // exclusive end: 1200 with a period of 600 gives 1800. A level without rows stays empty.
        if (const auto last = wallOf(q, QStringLiteral("Архив: сводка")))
            done_[level] = *last + archive::levelPeriod(level);
    }
    marksLoaded_ = true;
}

std::optional<qint64> ArchiveStore::summarizedTo(int level)
{
    if (level <= 0 || level >= archive::kLevels)
        return std::nullopt;
    loadMarks();
    return done_[level];
}

// Runs at most one summarising statement, for the lowest level that has a finished period waiting,
// and then returns true. Lower levels therefore catch up before a higher one gets its turn, and a
// caller repeats the call until it returns false.
bool ArchiveStore::summarizeStep(qint64 archivedTo, qint64 spanSeconds)
{
    loadMarks();
    QSqlDatabase d = db();
    // A clock set back writes minutes the summaries already passed: summarise again from there.
    for (int level = 1; level < archive::kLevels; ++level) {
        // A mark may be one period ahead before it counts as a clock set back. With archivedTo
        // 1000 and a period of 600 the limit is 600: a mark of 1200 stays, one of 1800 returns to
        // 600.
        const qint64 limit = archive::floorTo(archivedTo, archive::levelPeriod(level));
        if (done_[level] && *done_[level] > limit + archive::levelPeriod(level))
            done_[level] = limit;
    }
    for (int level = 1; level < archive::kLevels; ++level) {
        const qint64 period = archive::levelPeriod(level);
        // Level 1 is fed by the minute rows, a higher level by the one below, so it can get no
        // further than that level's mark.
        const std::optional<qint64> sourceDone = level == 1 ? std::optional<qint64>(archivedTo) : done_[level - 1];
        if (!sourceDone)
            continue;
        const qint64 complete = archive::floorTo(*sourceDone, period);
        qint64 start = 0;
        if (done_[level]) {
            start = *done_[level];
        } else {
            QSqlQuery first(d);
            if (level == 1) {
                first.prepare(QStringLiteral("SELECT TO_SECONDS(MIN(dt)) FROM localarchive"));
            } else {
                first.prepare(QStringLiteral("SELECT TO_SECONDS(MIN(dt)) FROM localarchive_minmax WHERE level = ?"));
                first.bindValue(0, level - 1);
            }
            const auto oldest = wallOf(first, QStringLiteral("Архив: сводка"));
            // The source holds no rows yet, so there is no period to start from.
            if (!oldest)
                continue;
            start = archive::floorTo(*oldest, period);
        }
        if (start >= complete)
            continue;
        // At least one whole period, even if the span is shorter: a span of 100 with a period of
        // 600 still takes 600, and a span of 1000 takes 600 too. A statement thus ends on a period
        // boundary.
        const qint64 end = qMin(complete, start + qMax(period, archive::floorTo(spanSeconds, period)));
        const QString bucket = QString::number(period);
        QString sql = QStringLiteral("INSERT INTO localarchive_minmax (level, id, dt, vmin, vmax, first_dt, last_dt) ");
        if (level == 1) {
            // MIN(dt) less its remainder is the start of the period, which becomes the row's dt.
            // The offset between the two second counts is whole days, so a period that divides a
            // day has the same boundaries here as in floorTo().
            sql += QStringLiteral("SELECT 1, id, MIN(dt) - INTERVAL (TO_SECONDS(MIN(dt)) MOD %1) SECOND, "
                                  "MIN(value), MAX(value), MIN(dt), MAX(dt) FROM localarchive "
                                  "WHERE dt >= ? AND dt < ? GROUP BY id, TO_SECONDS(dt) DIV %1 ")
                       .arg(bucket);
        } else {
            // arg() fills the lowest-numbered marker still left, so the chain must go period,
            // level, source level. Taking the minimum of minima and the maximum of maxima keeps
            // the extremes of the minute rows.
            sql += QStringLiteral("SELECT %2, id, MIN(dt) - INTERVAL (TO_SECONDS(MIN(dt)) MOD %1) SECOND, "
                                  "MIN(vmin), MAX(vmax), MIN(first_dt), MAX(last_dt) FROM localarchive_minmax "
                                  "WHERE level = %3 AND dt >= ? AND dt < ? GROUP BY id, TO_SECONDS(dt) DIV %1 ")
                       .arg(bucket)
                       .arg(level)
                       .arg(level - 1);
        }
        // A period summarised again after its mark went back replaces its row instead of failing
        // on the duplicate key.
        sql += QStringLiteral("ON DUPLICATE KEY UPDATE vmin = VALUES(vmin), vmax = VALUES(vmax), "
                              "first_dt = VALUES(first_dt), last_dt = VALUES(last_dt)");
        QSqlQuery q(d);
        if (!q.prepare(sql))
            fail(q, QStringLiteral("Архив: сводка"));
        q.bindValue(0, archive::sqlDateTime(start));
        q.bindValue(1, archive::sqlDateTime(end));
        run(q, QStringLiteral("Архив: сводка"));
        // The mark moves even if the stretch held no rows, otherwise a gap in the archive would
        // stop the level for good.
        done_[level] = end;
        return true;
    }
    return false;
}

int ArchiveStore::deleteOlder(int table, qint64 cutoff, int batch)
{
    QSqlQuery q(db());
    // A batch of 0 or less still deletes one row at a time.
    const QString limit = QString::number(qMax(1, batch));
    if (table == 0) {
        q.prepare(QStringLiteral("DELETE FROM localarchive WHERE dt < ? LIMIT ") + limit);
        q.bindValue(0, archive::sqlDateTime(cutoff));
    } else {
        q.prepare(QStringLiteral("DELETE FROM localarchive_minmax WHERE level = ? AND dt < ? LIMIT ") + limit);
        q.bindValue(0, table);
        q.bindValue(1, archive::sqlDateTime(cutoff));
    }
    run(q, QStringLiteral("Архив: удаление старых записей"));
    return q.numRowsAffected();
}

// Each stretch starts where the coarser one ended, so samples come in time order without overlap.
// With level 2 done to 7200 and level 1 to 9000, a span from 3000 to 10000 reads level 2 up to
// 7200, level 1 up to 9000 and minute rows for the rest. A channel without rows gets no entry.
QHash<qint64, trend::Samples> ArchiveStore::fetch(const QList<qint64>& ids, const trend::Span& span, int level)
{
    QHash<qint64, trend::Samples> out;
    if (ids.isEmpty() || span.to <= span.from)
        return out;
    loadMarks();
    qint64 cursor = span.from;
    for (int l = qMin(level, archive::kLevels - 1); l >= 1; --l) {
        if (!done_[l])
            continue;
        const qint64 end = qMin(span.to, *done_[l]);
        if (end > cursor) {
            fetchLevel(ids, l, cursor, end, out);
            cursor = end;
        }
    }
    if (cursor < span.to)
        fetchMinutes(ids, cursor, span.to, out);
    return out;
}

void ArchiveStore::fetchMinutes(const QList<qint64>& ids, qint64 from, qint64 to, QHash<qint64, trend::Samples>& out)
{
    QSqlQuery q(db());
    // Has to be set before the query runs; rows are read once in order, so no result cache is
    // needed.
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT id, TO_SECONDS(dt), value FROM localarchive WHERE id IN ") + idList(ids) +
              QStringLiteral(" AND dt >= ? AND dt < ? ORDER BY id, dt"));
    int pos = 0;
    bindIds(q, pos, ids);
    q.bindValue(pos++, archive::sqlDateTime(from));
    q.bindValue(pos++, archive::sqlDateTime(to));
    run(q, QStringLiteral("Архив: чтение"));
    qint64 currentId = 0;
    trend::Samples* current = nullptr;
    while (q.next()) {
        const qint64 id = q.value(0).toLongLong();
        // Rows come sorted by id, so one hash lookup serves a whole channel. The pointer is
        // fetched anew at each change of id, because inserting another key may move the values.
        if (!current || id != currentId) {
            current = &out[id];
            currentId = id;
        }
        const qint64 t = q.value(1).toLongLong() + kToSecondsOffset;
        const double v = q.value(2).toDouble();
        // A minute row is a summary of one: first and last time are equal, and so are minimum and
        // maximum.
        current->push_back(trend::Sample{t, t, v, v});
    }
}

void ArchiveStore::fetchLevel(const QList<qint64>& ids, int level, qint64 from, qint64 to,
                              QHash<qint64, trend::Samples>& out)
{
    QSqlQuery q(db());
    q.setForwardOnly(true);
    q.prepare(QStringLiteral("SELECT id, TO_SECONDS(first_dt), TO_SECONDS(last_dt), vmin, vmax FROM localarchive_minmax "
                             "WHERE level = ? AND id IN ") +
              idList(ids) + QStringLiteral(" AND dt >= ? AND dt < ? ORDER BY id, dt"));
    int pos = 0;
    // The level is bound first because its placeholder stands before the IN list.
    q.bindValue(pos++, level);
    bindIds(q, pos, ids);
    q.bindValue(pos++, archive::sqlDateTime(from));
    q.bindValue(pos++, archive::sqlDateTime(to));
    run(q, QStringLiteral("Архив: чтение"));
    qint64 currentId = 0;
    trend::Samples* current = nullptr;
    while (q.next()) {
        const qint64 id = q.value(0).toLongLong();
        if (!current || id != currentId) {
            current = &out[id];
            currentId = id;
        }
        current->push_back(trend::Sample{q.value(1).toLongLong() + kToSecondsOffset,
                                         q.value(2).toLongLong() + kToSecondsOffset, q.value(3).toDouble(),
                                         q.value(4).toDouble()});
    }
}

QList<qint64> ArchiveStore::loadChoice()
{
    QSqlQuery q(db());
    q.prepare(QStringLiteral("SELECT id FROM trendchoice ORDER BY pos"));
    run(q, QStringLiteral("Графики: выбор каналов"));
    QList<qint64> ids;
    while (q.next())
        ids << q.value(0).toLongLong();
    return ids;
}

// Replaces the whole list; the index in ids becomes pos, by which loadChoice() restores the order.
void ArchiveStore::saveChoice(const QList<qint64>& ids)
{
    QSqlDatabase d = db();
    QSqlQuery q(d);
    q.prepare(QStringLiteral("DELETE FROM trendchoice"));
    run(q, QStringLiteral("Графики: выбор каналов"));
    // An INSERT without value groups is not valid SQL, so an empty choice ends with the delete.
    if (ids.isEmpty())
        return;
    QString sql = QStringLiteral("INSERT INTO trendchoice (pos, id) VALUES ");
    for (qsizetype i = 0; i < ids.size(); ++i)
        sql += i ? QStringLiteral(",(?,?)") : QStringLiteral("(?,?)");
    q.prepare(sql);
    int pos = 0;
    for (qsizetype i = 0; i < ids.size(); ++i) {
        q.bindValue(pos++, int(i));
        q.bindValue(pos++, ids[i]);
    }
    run(q, QStringLiteral("Графики: выбор каналов"));
}
