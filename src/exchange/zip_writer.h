#pragma once

#include <QList>
#include <QPair>
#include <QString>

// Writes a standard ZIP archive over libzip. An archive of that name is replaced only when the new
// one is complete: libzip writes to a temporary file and renames it at the end.
namespace zipwriter {
// entries: (file on disk, name in the archive). Throws std::runtime_error with the reason.
void write(const QString& archivePath, const QList<QPair<QString, QString>>& entries);
} // namespace zipwriter
