/*
 * Collects files into a ZIP archive and turns failures into exceptions carrying the reason. The
 * text form converts its names to bytes and hands them to the byte form, which queues the entries
 * and leaves reading and writing of their data to zip_close. The source files must therefore stay
 * in place until the call returns.
 */
#include "exchange/zip_writer.h"

#include <QFile>

#include <zip.h>

#include <stdexcept>

namespace zipwriter {

namespace {
[[noreturn]] void fail(const QString& what, const QString& detail)
{
    throw std::runtime_error((what + QStringLiteral(": ") + detail).toStdString());
}
} // namespace

void write(const QString& archivePath, const QList<QPair<QString, QString>>& entries)
{
    QList<QPair<QByteArray, QByteArray>> raw;
    for (const auto& [file, name] : entries)
        raw.append({QFile::encodeName(file), name.toUtf8()});
    writeRaw(archivePath, raw);
}

void writeRaw(const QString& archivePath, const QList<QPair<QByteArray, QByteArray>>& entries, const std::atomic<bool>* abort)
{
    // This form does not pass an abort flag, so it runs until it succeeds or throws.
    const QByteArray path = QFile::encodeName(archivePath);
    int err = 0;
    zip_t* z = zip_open(path.constData(), ZIP_CREATE | ZIP_TRUNCATE, &err);
    if (!z) {
        // Without a handle there is only the error code; the text is copied out before the
        // temporary error object that owns it is released.
        zip_error_t ze;
        zip_error_init_with_code(&ze, err);
        const QString detail = QString::fromUtf8(zip_error_strerror(&ze));
        zip_error_fini(&ze);
        fail(QStringLiteral("Не удалось создать архив %1").arg(archivePath), detail);
    }
    for (const auto& [f, n] : entries) {
        // For messages only: libzip gets the original bytes.
        const QString file = QString::fromUtf8(f);
        // The file is read when the archive is closed; a missing file fails there or here.
        zip_source_t* src = zip_source_file(z, f.constData(), 0, -1);
        if (!src) {
            const QString detail = QString::fromUtf8(zip_strerror(z));
            zip_discard(z);
            fail(QStringLiteral("Не удалось добавить в архив %1").arg(file), detail);
        }
        // A valid UTF-8 name is marked so; other bytes are stored as they are.
        const bool utf8 = QString::fromUtf8(n).toUtf8() == n;
        // A repeated name replaces the earlier entry. A byte FF decodes to U+FFFD and encodes back
        // as EF BF BD, so the comparison fails and the name is not marked as UTF-8.
        if (zip_file_add(z, n.constData(), src, ZIP_FL_OVERWRITE | (utf8 ? ZIP_FL_ENC_UTF_8 : ZIP_FL_ENC_GUESS)) < 0) {
            // The archive takes over the source only when the add succeeds, so here it is still
            // ours to free.
            zip_source_free(src);
            const QString detail = QString::fromUtf8(zip_strerror(z));
            zip_discard(z);
            fail(QStringLiteral("Не удалось добавить в архив %1").arg(file), detail);
        }
    }
    if (entries.isEmpty()) {
        // libzip writes no file for an empty archive; an empty archive is still an archive.
        zip_discard(z);
        QFile out(archivePath);
        static const char emptyZip[22] = {'P', 'K', 5, 6};
        if (!out.open(QIODevice::WriteOnly | QIODevice::Truncate) || out.write(emptyZip, sizeof emptyZip) != sizeof emptyZip)
            fail(QStringLiteral("Не удалось создать архив %1").arg(archivePath), out.errorString());
        out.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
        return;
    }
    if (abort) {
        // libzip polls the flag during zip_close, so it must outlive this call; a nonzero answer
        // makes the close fail.
        zip_register_cancel_callback_with_state(
            z, [](zip_t*, void* flag) { return static_cast<const std::atomic<bool>*>(flag)->load() ? 1 : 0; }, nullptr,
            const_cast<std::atomic<bool>*>(abort));
    }
    // A failed close, a cancelled one included, leaves the handle open, so it must be discarded
    // after its error text is read.
    if (zip_close(z) < 0) {
        const QString detail = QString::fromUtf8(zip_strerror(z));
        zip_discard(z);
        fail(QStringLiteral("Не удалось записать архив %1").arg(archivePath), detail);
    }
    // The archive holds the access codes.
    QFile::setPermissions(archivePath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);
}

} // namespace zipwriter
