#pragma once

#include <QList>
#include <QPair>
#include <QString>

#include <atomic>

// Writes a standard ZIP archive over libzip. An archive of that name is replaced only when the new
// one is complete: libzip writes to a temporary file and renames it at the end.
namespace zipwriter {
// entries: (file on disk, name in the archive). Throws std::runtime_error with the reason.
void write(const QString& archivePath, const QList<QPair<QString, QString>>& entries);
// The same with the file system's own bytes for path and name, so a name that is not valid UTF-8
// is kept as it is. The archive is readable by its owner only. Once `abort` is set the writing gives up
// (raised as a failure) and an older archive stays.
void writeRaw(const QString& archivePath, const QList<QPair<QByteArray, QByteArray>>& entries,
              const std::atomic<bool>* abort = nullptr);
} // namespace zipwriter
