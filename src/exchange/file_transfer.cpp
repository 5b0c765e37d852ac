#include "app/form1.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QCryptographicHash>
#include <QSaveFile>
#include <QStorageInfo>

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryFile>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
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

constexpr qint64 kMiB = 1024 * 1024;

// The file a download writes: refuses bytes past the size cap or past the free-space reserve of
// its file system, so a server cannot fill the card that also holds the database.
class BoundedSink : public QIODevice {
public:
    BoundedSink(QSaveFile& file, qint64 maxBytes, qint64 reserveBytes)
        : file_(file), max_(maxBytes), reserve_(reserveBytes), storage_(QFileInfo(file.fileName()).absolutePath())
    {
        open(QIODevice::WriteOnly);
    }
    qint64 written() const { return written_; }
    QByteArray sha256Hex() const { return hash_.result().toHex(); }

protected:
    qint64 readData(char*, qint64) override { return -1; }
    qint64 writeData(const char* data, qint64 n) override
    {
        if (written_ + n > max_) {
            setErrorString(QStringLiteral("Файл больше %1 МиБ (MaxDownloadMiB)").arg(max_ / kMiB));
            return -1;
        }
        // The free room is looked at again every megabyte.
        if (written_ / kMiB != (written_ + n) / kMiB || written_ == 0) {
            storage_.refresh();
            if (storage_.isValid() && storage_.bytesAvailable() - n < reserve_) {
                setErrorString(QStringLiteral("На диске осталось бы меньше %1 МиБ (MinFreeMiB)").arg(reserve_ / kMiB));
                return -1;
            }
        }
        const qint64 w = file_.write(data, n);
        if (w != n) {
            setErrorString(file_.errorString());
            return -1;
        }
        written_ += n;
        hash_.addData(QByteArrayView(data, n));
        return n;
    }

private:
    QSaveFile& file_;
    qint64 max_;
    qint64 reserve_;
    QStorageInfo storage_;
    qint64 written_ = 0;
    QCryptographicHash hash_{QCryptographicHash::Sha256};
};

// The size request: the expected byte count of the GET (header included) and the body's own length.
qint64 headSize(const Settings& s, const QString& url, qint64* bodyLength)
{
    HttpClient http(limitsOf(s));
    http.onWaiting = keepWindowAlive;
    if (bodyLength)
        *bodyLength = -1;
    if (!http.request("HEAD", url))
        return -1;
    const qint64 total = exchange::expectedSize(http.headerLines());
    if (total != -1 && bodyLength) {
        qint64 header = 0;
        for (const QString& l : http.headerLines())
            header += exchange::headerLineBytes(l);
        *bodyLength = total - header;
    }
    return total;
}

// One download: the body goes to `target` (replaced only when the whole body has arrived) or,
// with an empty target, into `text`. False when there is nothing to fetch; an exchange that does
// not complete, a refusal by the server (a status other than 2xx) and a failed save are raised.
bool download(TForm1& f, const QString& remotePath, const QString& target, QByteArray* text,
              const std::function<void(const QByteArray& sha256Hex)>& beforeCommit = {})
{
    const Settings& s = f.settings();
    const QString url = remotePath.isEmpty() ? QString() : exchange::httpUrl(s.serverHost, s.httpPort, remotePath);
    f.downloadedBytes = 0;
    f.cp1->setProgress(0); // the window runs during the size request: no old position meanwhile
    qint64 bodyLength = -1;
    const qint64 size = url.isEmpty() ? -1 : headSize(s, url, &bodyLength);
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
    const qint64 maxBytes = qint64(s.maxDownloadMiB) * kMiB;
    const qint64 reserve = qint64(s.minFreeMiB) * kMiB;
    if (bodyLength > maxBytes)
        failWith(QStringLiteral("Файл больше %1 МиБ (MaxDownloadMiB)").arg(s.maxDownloadMiB));
    const QStorageInfo storage(QFileInfo(target).absolutePath());
    if (bodyLength >= 0 && storage.isValid() && storage.bytesAvailable() - bodyLength < reserve)
        failWith(QStringLiteral("На диске осталось бы меньше %1 МиБ (MinFreeMiB)").arg(s.minFreeMiB));
    QSaveFile file(target);
    if (!file.open(QIODevice::WriteOnly))
        failWith(QStringLiteral("Не удалось записать %1: %2").arg(target, file.errorString()));
    // Downloads may hold access codes or a program: for the panel's user only.
    file.setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner);
    BoundedSink sink(file, maxBytes, reserve);
    bool ok = false;
    try {
        ok = http.request("GET", url, &sink);
    } catch (...) {
        file.cancelWriting();
        throw;
    }
    if (!ok) {
        file.cancelWriting();
        failWith(http.errorText());
    }
    if (bodyLength >= 0 && sink.written() != bodyLength) {
        file.cancelWriting();
        failWith(QStringLiteral("Получено %1 байт вместо %2").arg(sink.written()).arg(bodyLength));
    }
    if (beforeCommit)
        beforeCommit(sink.sha256Hex()); // raises to keep the old file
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
    return headSize(settings_, url, nullptr);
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
        const QString remote = exchange::programBuildPath(cbOS->currentIndex());
        // A checksum the server offers beside the build is checked before the file is kept.
        QByteArray expected;
        if (!remote.isEmpty()) {
            HttpClient http(limitsOf(settings_));
            http.onWaiting = keepWindowAlive;
            if (http.request("GET", exchange::httpUrl(settings_.serverHost, settings_.httpPort, remote + QStringLiteral(".sha256"))))
                expected = http.body().trimmed().left(64).toLower();
        }
        bool checked = false;
        download(*this, remote, target, nullptr, [&](const QByteArray& actual) {
            if (expected.isEmpty())
                return;
            if (actual != expected)
                failWith(QStringLiteral("Контрольная сумма SHA-256 не совпала, прежний файл оставлен"));
            checked = true;
        });
        if (checked)
            toLog(QStringLiteral("Контрольная сумма SHA-256 новой версии программы совпала"), false, false);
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
    if (settings_.ftpTls)
        ftp.requireTls(settings_.serverDbCaFile);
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

namespace {
// A value for a client option file: quoted, so "#" and blanks stay part of it.
QByteArray optionValue(const QString& v)
{
    QByteArray b = v.toUtf8();
    b.replace('\\', "\\\\");
    b.replace('"', "\\\"");
    return '"' + b + '"';
}

// A consistent logical dump of the local database into `out`; the password goes through an option
// file only the panel's user can read, never the command line. Empty on success, else the reason.
QString dumpLocalDatabase(const Settings& s, const QString& out)
{
    QTemporaryFile options(QDir::tempPath() + QStringLiteral("/panel-dump-XXXXXX.cnf")); // created 0600
    if (!options.open())
        return QStringLiteral("Не удалось создать файл параметров: %1").arg(options.errorString());
    QByteArray cnf = "[client]\n";
    cnf += "user=" + optionValue(s.localDbUser) + "\n";
    cnf += "password=" + optionValue(s.localDbPassword) + "\n";
    if (!s.localDbSocket.isEmpty())
        cnf += "socket=" + optionValue(s.localDbSocket) + "\n";
    if (!s.localDbHost.isEmpty())
        cnf += "host=" + optionValue(s.localDbHost) + "\nport=" + QByteArray::number(s.localDbPort) + "\nprotocol=TCP\n";
    options.write(cnf);
    options.flush();
    QProcess dump;
    dump.setStandardOutputFile(out);
    dump.start(QStringLiteral("mariadb-dump"), {QStringLiteral("--defaults-file=") + options.fileName(), QStringLiteral("--single-transaction"),
                                                QStringLiteral("--routines"), QStringLiteral("--events"), QStringLiteral("--"),
                                                s.localDbName});
    if (!dump.waitForStarted(10000))
        return QStringLiteral("Не удалось запустить mariadb-dump: %1").arg(dump.errorString());
    QElapsedTimer clock;
    clock.start();
    // The window runs while the dump is made; a dump past ten minutes is given up.
    while (!dump.waitForFinished(50)) {
        QCoreApplication::processEvents();
        if (clock.elapsed() > 600000) {
            dump.kill();
            dump.waitForFinished(5000);
            return QStringLiteral("mariadb-dump не закончил работу за 10 минут");
        }
    }
    if (dump.exitStatus() != QProcess::NormalExit || dump.exitCode() != 0)
        return QStringLiteral("mariadb-dump: %1").arg(QString::fromUtf8(dump.readAllStandardError()).trimmed().left(500));
    return {};
}
} // namespace

void TForm1::btnUploadDbClick()
{
    auto refuse = [this](const QString& why) {
        toLog(QStringLiteral("Ошибка отправки БД на сервер"), true, true);
        toLog(why, true, true);
    };
    // The folder's own bytes: a name that is not valid UTF-8 is archived as it is.
    const QByteArray folder = QFile::encodeName(settings_.dbDataDir);
    DIR* dir = ::opendir(folder.constData());
    if (!dir) {
        refuse(QStringLiteral("Папка базы данных %1 недоступна: %2").arg(settings_.dbDataDir, QString::fromLocal8Bit(std::strerror(errno))));
        return;
    }
    QList<QPair<QByteArray, QByteArray>> entries;
    QStringList unreadable;
    while (dirent* e = ::readdir(dir)) {
        const QByteArray name(e->d_name);
        if (name == "." || name == "..")
            continue;
        const QByteArray path = folder + (folder.endsWith('/') ? "" : "/") + name;
        struct stat st {};
        if (::stat(path.constData(), &st) != 0 || !S_ISREG(st.st_mode))
            continue;
        if (::access(path.constData(), R_OK) != 0) {
            unreadable << QString::fromUtf8(name);
            continue;
        }
        QByteArray entry = path;
        while (entry.startsWith('/'))
            entry.remove(0, 1);
        entries.append({path, entry});
    }
    ::closedir(dir);
    // An empty or partial archive would replace the server's good copy.
    if (!unreadable.isEmpty()) {
        refuse(QStringLiteral("Нет доступа к файлам базы данных в %1: %2").arg(settings_.dbDataDir, unreadable.join(QStringLiteral(", "))));
        return;
    }
    if (entries.isEmpty()) {
        refuse(QStringLiteral("Папка базы данных %1 пуста").arg(settings_.dbDataDir));
        return;
    }
    std::sort(entries.begin(), entries.end());
    QTemporaryFile dumpFile(settings_.programDirectory() + QStringLiteral("niz-dump-XXXXXX.sql"));
    if (!dumpFile.open()) {
        refuse(QStringLiteral("Не удалось создать %1: %2").arg(dumpFile.fileName(), dumpFile.errorString()));
        return;
    }
    const QString why = dumpLocalDatabase(settings_, dumpFile.fileName());
    if (!why.isEmpty()) {
        refuse(why);
        return;
    }
    entries.append({QFile::encodeName(dumpFile.fileName()), QByteArrayLiteral("niz.sql")});
    const QString archive = settings_.programDirectory() + QStringLiteral("niz.zip");
    zipwriter::writeRaw(archive, entries);
    UploadFile(archive, 0);
}
