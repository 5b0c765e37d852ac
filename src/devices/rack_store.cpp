#include "devices/rack_store.h"

#include <utility>

#include "db/native_statement.h"

namespace {
// One update per value; the slot is a parameter too, so one preparation serves every message.
constexpr const char* kUpdateSql = "UPDATE main SET main.value=:val,main.datetime=:dt WHERE main.slot=:slot and main.number=:nom";
} // namespace

RackStore::RackStore(const QString& connectionName, const DbConnection::Params& params) : conn_(connectionName)
{
    conn_.setParams(params);
}

RackStore::~RackStore() = default;

void RackStore::open()
{
    if (conn_.connected() && update_)
        return;
    update_.reset(); // a statement prepared on an earlier link is of no use
    conn_.connect();
    update_ = std::make_unique<NativeStatement>(conn_.database(), QString::fromLatin1(kUpdateSql));
}

void RackStore::close()
{
    batch_.clear();
    collecting_ = false;
    update_.reset();
    conn_.disconnect();
}

void RackStore::begin()
{
    batch_.clear();
    collecting_ = true;
}

void RackStore::add(qint64 slot, qint64 number, double value, const QByteArray& stamp)
{
    batch_.append({slot, number, value, stamp});
}

void RackStore::commit()
{
    collecting_ = false;
    const QVector<Update> batch = std::exchange(batch_, {});
    if (batch.isEmpty())
        return;
    if (!conn_.connected() || !update_)
        throw DbError(QStringLiteral("Нет соединения с базой данных"));
    QSqlDatabase db = conn_.database();
    // The server settles its log once per message rather than once per value: it matters on an SD card.
    const bool transaction = db.transaction();
    try {
        for (const Update& u : batch) {
            update_->bind(QStringLiteral(":val"), u.value);
            update_->bind(QStringLiteral(":dt"), u.stamp);
            update_->bind(QStringLiteral(":slot"), u.slot);
            update_->bind(QStringLiteral(":nom"), u.number);
            update_->exec();
        }
    } catch (const DbError&) {
        if (transaction && conn_.connected())
            db.commit();
        throw;
    }
    if (transaction && !db.commit()) {
        DbConnection::report(db, db.lastError());
        throw DbError(db.lastError().text());
    }
}
