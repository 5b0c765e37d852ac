/*
 * Splits the embedded SQL text into statements and runs them in file order on one connection.
 * ensure() skips an added column that information_schema already lists and stops at the first
 * failure, with the earlier statements left applied.
 */
#include "db/panel_schema.h"

#include <QRegularExpression>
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
        // Only a semicolon at a line's end closes a statement: "a; b;" on one line stays one
        // piece, and a comment after the semicolon would join the next statement on.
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

namespace {
// An added column already there: its ALTER is not run, so a start takes no table lock for it.
bool columnPresent(const QSqlDatabase& db, const QString& statement)
{
    // Each ALTER must add one column: only the first name is checked, and its presence skips the
    // whole statement.
    static const QRegularExpression added(
        QStringLiteral("^ALTER TABLE `?(\\w+)`? ADD COLUMN IF NOT EXISTS `?(\\w+)`?"),
        QRegularExpression::CaseInsensitiveOption);
    const QRegularExpressionMatch m = added.match(statement);
    if (!m.hasMatch())
        return false;
    QSqlQuery q(db);
    if (!q.prepare(QStringLiteral("SELECT 1 FROM information_schema.COLUMNS "
                                  "WHERE TABLE_SCHEMA = DATABASE() AND TABLE_NAME = ? AND COLUMN_NAME = ?")))
        return false;
    q.addBindValue(m.captured(1));
    q.addBindValue(m.captured(2));
    // A failed lookup counts as absent; the ALTER then runs, and its IF NOT EXISTS covers a column
    // already there.
    return q.exec() && q.next();
}
} // namespace

bool ensure(QSqlDatabase db, QString* error)
{
    QSqlQuery q(db);
    for (const QString& s : statements()) {
        if (columnPresent(db, s))
            continue;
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
