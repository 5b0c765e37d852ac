/*
 * Keeps one file as the sign of a completed start-up: mark() writes it once, and done() asks only
 * whether something is at that path, never what it holds.
 */
#include "access/commissioning.h"

#include <QDir>
#include <QFileInfo>
#include <QSaveFile>

namespace commissioning {

QString markPath(const QString& folder)
{
    return QDir(folder).filePath(QStringLiteral("commissioned"));
}

bool done(const QString& folder)
{
    // a dangling link or a folder in its place counts as well
    const QFileInfo f(markPath(folder));
    return f.exists() || f.isSymLink();
}

bool mark(const QString& folder, const QDateTime& at, QString* error)
{
    if (done(folder))
        return true;
    // QSaveFile puts the file in place only at commit(), so a failed write leaves no partial mark
    // for done() to count.
    QSaveFile f(markPath(folder));
    if (!f.open(QIODevice::WriteOnly) ||
        f.write(at.toString(Qt::ISODate).toUtf8() + "\n") < 0 || !f.commit()) {
        if (error)
            *error = f.errorString();
        return false;
    }
    return true;
}

} // namespace commissioning
