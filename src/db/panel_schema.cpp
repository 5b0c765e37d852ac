#include "db/panel_schema.h"

#include <QSqlError>
#include <QSqlQuery>

#include "db/db.h"
#include "panel_sql.h" // generated from sql/panel.sql: kPanelSql

namespace panelschema {

QStringList statements()
{
    QStringList out;
    QString current;
    for (const QString& raw : QString::fromUtf8(kPanelSql).split(QLatin1Char('\n'))) {
        const QString line = raw.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1String("--")))
            continue;
        current += raw + QLatin1Char('\n');
        if (line.endsWith(QLatin1Char(';'))) {
            current = current.trimmed();
            current.chop(1);
            out << current;
            current.clear();
        }
    }
    if (!current.trimmed().isEmpty())
        out << current.trimmed();
    return out;
}

bool ensure(QSqlDatabase db, QString* error)
{
    QSqlQuery q(db);
    for (const QString& s : statements()) {
        if (!q.exec(s)) {
            DbConnection::report(db, q.lastError());
            if (error)
                *error = q.lastError().text();
            return false;
        }
    }
    return true;
}

} // namespace panelschema
