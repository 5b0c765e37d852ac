#pragma once

#include <QDateTime>
#include <QSqlDatabase>
#include <QString>

// Copies of the stored places of the scheme (table `layout_backup`), taken before a rebuild or an erase,
// so one tap on "Пересоздать" can be undone. Each function throws DbError on a database error.
namespace layoutbackup {

constexpr int kKeptCopies = 20;

struct Copy {
    int number = 0; // 0: none
    QDateTime taken;
    QString reason;
    int rows = 0;
};

// Copies `top`, `left`, `width`, `height`, `fontsize` of every shown row of `main`; older copies beyond the
// kept number go. Returns the copy made.
Copy take(QSqlDatabase db, const QString& reason, const QDateTime& at);
// The newest copy, or none.
Copy latest(QSqlDatabase db);
// Writes the newest copy back into `main` (rows deleted since are skipped) and removes it, so the next undo
// goes one copy further back. Returns the copy restored (number 0 when there was none).
Copy restoreLatest(QSqlDatabase db);

} // namespace layoutbackup
