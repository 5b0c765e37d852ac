#include "devices/rack_store.h"

#include <QSet>
#include <QSqlQuery>

#include <utility>

RackStore::RackStore(const QString& connectionName, const DbConnection::Params& params) : conn_(connectionName)
{
    conn_.setParams(params);
}

RackStore::~RackStore() = default;

void RackStore::open()
{
    if (conn_.connected())
        return;
    conn_.connect();
}

void RackStore::close()
{
    batch_.clear();
    slotRows_.clear();
    collecting_ = false;
    conn_.disconnect();
}

void RackStore::begin()
{
    batch_.clear();
    slotRows_.clear();
    collecting_ = true;
}

std::optional<qint64> RackStore::slotRows(qint64 slot) const
{
    const auto it = slotRows_.constFind(slot);
    if (it == slotRows_.constEnd())
        return std::nullopt;
    return *it;
}

void RackStore::add(qint64 slot, qint64 number, double value, const QByteArray& stamp)
{
    batch_.append({slot, number, value, stamp});
}

QByteArray RackStore::updateSql(const QVector<Update>& batch)
{
    // The later of two updates of one pair wins; a multi-table update touches each row once only.
    QVector<const Update*> kept;
    kept.reserve(batch.size());
    QSet<QPair<qint64, qint64>> seen;
    for (auto it = batch.crbegin(); it != batch.crend(); ++it)
        if (!seen.contains({it->slot, it->number})) {
            seen.insert({it->slot, it->number});
            kept.append(&*it);
        }
    QByteArray sql = "UPDATE main JOIN (";
    sql.reserve(64 + kept.size() * 64);
    for (qsizetype i = kept.size() - 1; i >= 0; --i) {
        const Update& u = *kept[i];
        sql += i == kept.size() - 1 ? "SELECT " : " UNION ALL SELECT ";
        sql += QByteArray::number(u.slot);
        // The exponent form makes every value a double literal, read back to the same bits.
        sql += i == kept.size() - 1 ? " AS s," : ",";
        sql += QByteArray::number(u.number);
        sql += i == kept.size() - 1 ? " AS n," : ",";
        sql += QByteArray::number(u.value, 'e', 16);
        sql += i == kept.size() - 1 ? " AS v,'" : ",'";
        sql += u.stamp;
        sql += i == kept.size() - 1 ? "' AS d" : "'";
    }
    sql += ") AS u ON main.slot=u.s AND main.number=u.n SET main.value=u.v,main.datetime=u.d";
    return sql;
}

void RackStore::commit()
{
    collecting_ = false;
    const QVector<Update> batch = std::exchange(batch_, {});
    slotRows_.clear();
    if (batch.isEmpty())
        return;
    if (!conn_.connected())
        throw DbError(QStringLiteral("Нет соединения с базой данных"));
    // One statement is one transaction: the server settles its log once per message, which matters on an SD card.
    QSqlDatabase db = conn_.database();
    QSqlQuery q(db);
    if (!q.exec(QString::fromLatin1(updateSql(batch)))) {
        DbConnection::report(db, q.lastError());
        throw DbError(q.lastError().text());
    }
}
