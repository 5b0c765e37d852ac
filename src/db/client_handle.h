#pragma once

#include <QSqlDatabase>

struct st_mysql; // the client library's MYSQL

namespace dbclient {
// The client library's handle under an open QMYSQL connection; nullptr when there is none.
st_mysql* handleOf(const QSqlDatabase& db);
// The same, or DbError when the connection is closed or is not MySQL.
st_mysql* requireHandle(const QSqlDatabase& db);
} // namespace dbclient
