#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QStringList>

// The panel's own tables (sql/panel.sql, compiled in): created when missing; a column added in a later
// version is added when missing (its rows migrated), nothing else is ever altered.
namespace panelschema {

// The statements of sql/panel.sql, comments dropped.
QStringList statements();
// Runs every statement on `db`; false with the failing statement's error in `error`.
bool ensure(QSqlDatabase db, QString* error = nullptr);

} // namespace panelschema
