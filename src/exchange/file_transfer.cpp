#include "app/form1.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QSaveFile>

#include <stdexcept>

#include "exchange/exchange_text.h"
#include "exchange/net_client.h"
#include "exchange/zip_writer.h"
#include "scheme/color_progress.h"

namespace {
TransferLimits limitsOf(const Settings& s)
{
    TransferLimits l;
    l.connectTimeoutS = qMax(1, s.connectTimeoutS);
    l.stallTimeoutS = 2 * l.connectTimeoutS;
    l.totalTimeoutS = 1800; // a program build over a slow line still fits
    return l;
}

[[noreturn]] void failWith(const QString& text)
{
    throw std::runtime_error(text.toStdString());
}

void keepWindowAlive()
{
    QCoreApplication::processEvents();
}

// One download: the body goes to `target` (replaced only when the whole body has arrived) or,
// with an empty target, into `text`. False when there is nothing to fetch; an exchange that does
// not complete, a refusal by the server (a status other than 2xx) and a failed save are raised.
bool download(TForm1& f, const QString& remotePath, const QString& target, QByteArray* text)
{
    const Settings& s = f.settings();
    const QString url = remotePath.isEmpty() ? QString() : exchange::httpUrl(s.serverHost, s.httpPort, remotePath);
    f.downloadedBytes = 0;
    f.cp1->setProgress(0); // the window runs during the size request: no old position meanwhile
    const qint64 size = url.isEmpty() ? -1 : f.GetSize(url);
    f.cp1->setMaxValue(size != -1 ? size : 0);
    f.cp1->setProgress(0);
    if (url.isEmpty())
        return false;

    HttpClient http(limitsOf(s));
    http.onBytesRead = [&f](qint64 n) { f.SynaProgress(n); };
    // A stalled server must not freeze the window while the transfer waits for its bound.
    http.onWaiting = keepWindowAlive;
    // An unreachable, silent or garbling server is a failure the operator must see, not a quiet no-op.
    if (target.isEmpty()) {
        if (!http.request("GET", url))
            failWith(http.errorText());
        *text = http.body();
        return true;
    }
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        failWith(QStringLiteral("Не удалось записать %1: %2").arg(target, file.errorString()));
    if (!http.request("GET", url, &file)) {
        file.cancelWriting();
        failWith(http.errorText());
    }
    if (!file.commit())
        failWith(QStringLiteral("Не удалось записать %1: %2").arg(target, file.errorString()));
    return true;
}

void guarded(TForm1& f, const char* errorLine, const std::function<void()>& work)
{
    try {
        work();
    } catch (const std::exception& e) {
        f.toLog(QString::fromUtf8(errorLine), true, true);
        f.toLog(QString::fromUtf8(e.what()), true, true);
    }
}
} // namespace

qint64 TForm1::GetSize(const QString& url)
{
    HttpClient http(limitsOf(settings_));
    http.onWaiting = keepWindowAlive;
    if (!http.request("HEAD", url))
        return -1;
    return exchange::expectedSize(http.headerLines());
}

void TForm1::SynaProgress(qint64 bytesRead)
{
    downloadedBytes += bytesRead;
    if (cp1->MaxValue() != 0)
        cp1->setProgress(downloadedBytes);
    QCoreApplication::processEvents();
}

void TForm1::btnGetDBFromServerClick()
{
    guarded(*this, "Ошибка загрузки локальной базы данных", [this] {
        download(*this, exchange::dbArchivePath(edtObjectName->text()), settings_.programDirectory() + QStringLiteral("niz.zip"),
                 nullptr);
    });
}

void TForm1::btnGetImageFromServerClick()
{
    guarded(*this, "Ошибка загрузки мнемосхемы", [this] {
        download(*this, exchange::picturePath(edtObjectName->text()), settings_.programDirectory() + QStringLiteral("pic.jpg"),
                 nullptr);
    });
}

void TForm1::btnGetSettingsFromServerClick()
{
    guarded(*this, "Ошибка загрузки файла конфигурации", [this] {
        QByteArray body;
        if (!download(*this, QStringLiteral("/config/my.conf"), QString(), &body))
            return;
        QString text = QString::fromUtf8(body);
        text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
        if (text.endsWith(QLatin1Char('\n')))
            text.chop(1); // the last line's break opens no new line
        Memo5->setPlainText(text);
    });
}

void TForm1::btnGetVNCClick()
{
    guarded(*this, "Ошибка загрузки VNC", [this] {
        download(*this, exchange::vncPath(cbOS->currentIndex()), settings_.programDirectory() + QStringLiteral("vnc.deb"), nullptr);
    });
}

void TForm1::btnUpdFromEthernetClick()
{
    guarded(*this, "Ошибка скачивания новой версии программы", [this] {
        // Beside the program under its own name with "-n"; the program folder is a setting so tests stay in a temp folder.
        const QString target = settings_.programDirectory() + QFileInfo(QCoreApplication::applicationFilePath()).fileName() +
                               QStringLiteral("-n");
        download(*this, exchange::programBuildPath(cbOS->currentIndex()), target, nullptr);
    });
}

void TForm1::UploadFile(const QString& localPath, int kind)
{
    const QString remote = exchange::uploadPath(kind, ObjectName);
    if (remote.isEmpty()) {
        toLog(QStringLiteral("Имя объекта не годится для имени файла на сервере"), true, true);
        return;
    }
    FtpClient ftp(settings_.serverHost, settings_.ftpPort, settings_.ftpUser, settings_.ftpPassword, limitsOf(settings_));
    // A silent server or a long upload must not freeze the window.
    ftp.onWaiting = keepWindowAlive;
    auto failed = [this, kind, &ftp] {
        toLog(kind == 1 ? QStringLiteral("Ошибка отправки мнемосхемы на сервер") : QStringLiteral("Ошибка отправки БД на сервер"),
              true, true);
        toLog(ftp.errorText(), true, true);
    };
    QFile file(localPath);
    if (!file.open(QIODevice::ReadOnly)) {
        // A server that refuses the login ends the upload before the file matters.
        if (!ftp.login()) {
            failed();
            return;
        }
        failWith(QStringLiteral("Не удалось открыть %1: %2").arg(localPath, file.errorString()));
    }
    // Log-in and store in one exchange.
    const bool stored = ftp.store(remote, file);
    if (file.error() != QFileDevice::NoError)
        failWith(QStringLiteral("Не удалось прочитать %1: %2").arg(localPath, file.errorString()));
    if (!stored)
        failed();
}

void TForm1::btnUploadPicClick()
{
    UploadFile(settings_.programDirectory() + QStringLiteral("pic.jpg"), 1);
}

void TForm1::btnUploadDbClick()
{
    const QDir dir(settings_.dbDataDir);
    // An empty archive would replace the server's good copy.
    if (!dir.exists())
        failWith(QStringLiteral("Папка базы данных %1 не найдена").arg(settings_.dbDataDir));
    QList<QPair<QString, QString>> entries;
    for (const QFileInfo& fi : dir.entryInfoList(QDir::Files | QDir::Hidden, QDir::Name)) {
        const QString path = fi.absoluteFilePath();
        entries.append({path, exchange::zipEntryName(path)});
    }
    const QString archive = settings_.programDirectory() + QStringLiteral("niz.zip");
    zipwriter::write(archive, entries);
    UploadFile(archive, 0);
}
