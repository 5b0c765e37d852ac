#include "db/client_handle.h"

#include <QSqlDriver>
#include <QVariant>

#include <mysql.h>

#include "db/db.h"

namespace dbclient {
st_mysql* handleOf(const QSqlDatabase& db)
{
    if (!db.isOpen() || !db.driver())
        return nullptr;
    const QVariant v = db.driver()->handle();
    // Qt names the handle's type either way, depending on how its driver was built.
    if (!v.isValid() || (qstrcmp(v.typeName(), "MYSQL*") != 0 && qstrcmp(v.typeName(), "st_mysql*") != 0))
        return nullptr;
    return *static_cast<MYSQL* const*>(v.constData());
}

st_mysql* requireHandle(const QSqlDatabase& db)
{
    if (!db.isOpen() || !db.driver())
        throw DbError(QStringLiteral("Нет соединения с базой данных"));
    MYSQL* handle = handleOf(db);
    if (!handle)
        throw DbError(QStringLiteral("Соединение не MySQL"));
    return handle;
}
} // namespace dbclient
