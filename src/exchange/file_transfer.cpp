#include "app/form1.h"

#include <QComboBox>
#include <QCoreApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QProcess>
#include <QSaveFile>
#include <QStorageInfo>
#include <QTemporaryFile>

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <memory>
#include <stdexcept>

#include "exchange/exchange_text.h"
#include "exchange/net_client.h"
#include "exchange/object_name_rules.h"
#include "exchange/transfer_worker.h"
#include "exchange/zip_writer.h"
#include "scheme/color_progress.h"

// Every transfer runs on the transfer worker's thread: the work there sees only copies of what it
// needs (settings, paths, names taken at the click) and hands what the window shows back to it.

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

// A transfer's waits end once the panel closes.
std::function<void()> giveUpOn(const std::atomic<bool>& stop)
{
    return [&stop] {
        if (stop.load())
            throw std::runtime_error("Обмен прерван: панель закрывается");
    };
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

// What a transfer leaves for the window.
struct Outcome {
    QStringList errors; // event-log error lines, in order
    QStringList notes;  // event-log information lines
    QString shown;      // an error the operator is shown (an upload's local file that cannot be read)
    QByteArray text;    // the command text, when it arrived
    bool fetched = false;
};

// On the window's thread: the transfer's lines and message; gives its failure in words (empty: none).
QString report(TForm1& f, const Outcome& o)
{
    for (const QString& line : o.errors)
        f.toLog(line, true, true);
    for (const QString& line : o.notes)
        f.toLog(line, false, false);
    if (!o.shown.isEmpty()) {
        f.showError(o.shown);
        return o.shown;
    }
    return o.errors.join(QStringLiteral(": "));
}

// The size request: the expected byte count of the GET (header included) and the body's own length.
qint64 headSize(const Settings& s, const QString& url, qint64* bodyLength, const std::function<void()>& onWaiting = {})
{
    HttpClient http(limitsOf(s));
    http.onWaiting = onWaiting;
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

// One download, on the worker's thread: the body goes to `target` (replaced only when the whole body
// has arrived) or, with an empty target, into `text`. False when there is nothing to fetch; an exchange
// that does not complete, a refusal by the server (a status other than 2xx) and a failed save are raised.
// `form` is only handed back to the window's thread, never used here.
bool download(const Settings& s, TransferWorker::Job& job, TForm1* form, const QString& remotePath, const QString& target,
              QByteArray* text, const std::function<void(const QByteArray& sha256Hex)>& beforeCommit = {})
{
    const QString url = remotePath.isEmpty() ? QString() : exchange::httpUrl(s.serverHost, s.httpPort, remotePath);
    // No old position while the size is asked for.
    job.toWindow([form] {
        form->downloadedBytes = 0;
        form->cp1->setProgress(0);
    });
    qint64 bodyLength = -1;
    const qint64 size = url.isEmpty() ? -1 : headSize(s, url, &bodyLength, giveUpOn(job.stop));
    job.toWindow([form, size] {
        form->cp1->setMaxValue(size != -1 ? size : 0);
        form->cp1->setProgress(0);
    });
    if (url.isEmpty())
        return false;

    HttpClient http(limitsOf(s));
    // Bytes read are handed over in one call per turn of the window, however small the blocks.
    auto unreported = std::make_shared<std::atomic<qint64>>(0);
    http.onBytesRead = [&job, form, unreported](qint64 n) {
        if (unreported->fetch_add(n) == 0)
            job.toWindow([form, unreported] { form->SynaProgress(unreported->exchange(0)); });
    };
    http.onWaiting = giveUpOn(job.stop);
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

// A download's failure: the operation's error line, then why.
void catchInto(Outcome& o, const char* errorLine, const std::function<void()>& work)
{
    try {
        work();
    } catch (const std::exception& e) {
        o.errors << QString::fromUtf8(errorLine) << QString::fromUtf8(e.what());
    }
}

// Hands a download of `remotePath` into `target` to the worker.
void postDownload(TForm1& f, const char* errorLine, const QString& remotePath, const QString& target)
{
    auto o = std::make_shared<Outcome>();
    TForm1* form = &f;
    f.transfers->post(
        [o, form, errorLine, remotePath, target, s = f.settings()](TransferWorker::Job& job) {
            catchInto(*o, errorLine, [&] { download(s, job, form, remotePath, target, nullptr); });
        },
        [o, form] { return report(*form, *o); });
}

// The remote path of an upload under the object's name, or empty (with the refusal logged) when the
// name must not reach the server.
QString uploadRemote(TForm1& f, int kind)
{
    const QString problem = exchange::objectNameProblem(f.ObjectName);
    if (!problem.isEmpty()) {
        f.toLog(exchange::refusedObjectNameLine(f.ObjectName, problem, QStringLiteral("Файл не отправлен.")), true, true);
        return {};
    }
    const QString remote = exchange::uploadPath(kind, f.ObjectName);
    if (remote.isEmpty())
        f.toLog(QStringLiteral("Имя объекта не годится для имени файла на сервере"), true, true);
    return remote;
}

// One FTP store, on the worker's thread. A local file that cannot be read is shown to the operator,
// a failed exchange is logged.
void storeFile(const Settings& s, TransferWorker::Job& job, const QString& localPath, const QString& remote, int kind, Outcome& o)
{
    const QString errorLine = kind == 1 ? QStringLiteral("Ошибка отправки мнемосхемы на сервер") : QStringLiteral("Ошибка отправки БД на сервер");
    try {
        FtpClient ftp(s.serverHost, s.ftpPort, s.ftpUser, s.ftpPassword, limitsOf(s));
        if (s.ftpTls)
            ftp.requireTls(s.serverDbCaFile);
        ftp.onWaiting = giveUpOn(job.stop);
        auto failed = [&] { o.errors << errorLine << ftp.errorText(); };
        QFile file(localPath);
        if (!file.open(QIODevice::ReadOnly)) {
            // A server that refuses the login ends the upload before the file matters.
            if (!ftp.login())
                failed();
            else
                o.shown = QStringLiteral("Не удалось открыть %1: %2").arg(localPath, file.errorString());
            return;
        }
        // Log-in and store in one exchange.
        const bool stored = ftp.store(remote, file);
        if (file.error() != QFileDevice::NoError)
            o.shown = QStringLiteral("Не удалось прочитать %1: %2").arg(localPath, file.errorString());
        else if (!stored)
            failed();
    } catch (const std::exception& e) {
        o.errors << errorLine << QString::fromUtf8(e.what());
    }
}
} // namespace

qint64 TForm1::GetSize(const QString& url)
{
    // Holds its caller for the size request's bounds: the buttons ask from the worker's thread.
    return headSize(settings_, url, nullptr);
}

void TForm1::SynaProgress(qint64 bytesRead)
{
    downloadedBytes += bytesRead;
    if (cp1->MaxValue() != 0)
        cp1->setProgress(downloadedBytes);
}

void TForm1::btnGetDBFromServerClick()
{
    postDownload(*this, "Ошибка загрузки локальной базы данных", exchange::dbArchivePath(edtObjectName->text()),
                 settings_.programDirectory() + QStringLiteral("niz.zip"));
}

void TForm1::btnGetImageFromServerClick()
{
    postDownload(*this, "Ошибка загрузки мнемосхемы", exchange::picturePath(edtObjectName->text()),
                 settings_.programDirectory() + QStringLiteral("pic.jpg"));
}

void TForm1::btnGetSettingsFromServerClick()
{
    auto o = std::make_shared<Outcome>();
    transfers->post(
        [o, form = this, s = settings_](TransferWorker::Job& job) {
            catchInto(*o, "Ошибка загрузки файла конфигурации",
                      [&] { o->fetched = download(s, job, form, QStringLiteral("/config/my.conf"), QString(), &o->text); });
        },
        [o, this] {
            if (o->fetched) {
                QString text = QString::fromUtf8(o->text);
                text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
                if (text.endsWith(QLatin1Char('\n')))
                    text.chop(1); // the last line's break opens no new line
                Memo5->setPlainText(text);
            }
            return report(*this, *o);
        });
}

void TForm1::btnGetVNCClick()
{
    postDownload(*this, "Ошибка загрузки VNC", exchange::vncPath(cbOS->currentIndex()), settings_.programDirectory() + QStringLiteral("vnc.deb"));
}

void TForm1::btnUpdFromEthernetClick()
{
    // Beside the program under its own name with "-n"; the program folder is a setting so tests stay in a temp folder.
    const QString target =
        settings_.programDirectory() + QFileInfo(QCoreApplication::applicationFilePath()).fileName() + QStringLiteral("-n");
    const QString remote = exchange::programBuildPath(cbOS->currentIndex());
    auto o = std::make_shared<Outcome>();
    transfers->post(
        [o, form = this, s = settings_, target, remote](TransferWorker::Job& job) {
            catchInto(*o, "Ошибка скачивания новой версии программы", [&] {
                // A checksum the server offers beside the build is checked before the file is kept.
                QByteArray expected;
                if (!remote.isEmpty()) {
                    HttpClient http(limitsOf(s));
                    http.onWaiting = giveUpOn(job.stop);
                    if (http.request("GET", exchange::httpUrl(s.serverHost, s.httpPort, remote + QStringLiteral(".sha256"))))
                        expected = http.body().trimmed().left(64).toLower();
                }
                bool checked = false;
                download(s, job, form, remote, target, nullptr, [&](const QByteArray& actual) {
                    if (expected.isEmpty())
                        return;
                    if (actual != expected)
                        failWith(QStringLiteral("Контрольная сумма SHA-256 не совпала, прежний файл оставлен"));
                    checked = true;
                });
                if (checked)
                    o->notes << QStringLiteral("Контрольная сумма SHA-256 новой версии программы совпала");
            });
        },
        [o, this] { return report(*this, *o); });
}

void TForm1::UploadFile(const QString& localPath, int kind)
{
    const QString remote = uploadRemote(*this, kind);
    if (remote.isEmpty())
        return;
    auto o = std::make_shared<Outcome>();
    transfers->post([o, s = settings_, localPath, remote, kind](TransferWorker::Job& job) { storeFile(s, job, localPath, remote, kind, *o); },
                    [o, this] { return report(*this, *o); });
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
QString dumpLocalDatabase(const Settings& s, const QString& out, const std::atomic<bool>& stop)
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
    // A dump past ten minutes is given up, and so is one still running when the panel closes.
    while (!dump.waitForFinished(50)) {
        if (stop.load() || clock.elapsed() > 600000) {
            dump.kill();
            dump.waitForFinished(5000);
            return stop.load() ? QStringLiteral("Обмен прерван: панель закрывается") : QStringLiteral("mariadb-dump не закончил работу за 10 минут");
        }
    }
    if (dump.exitStatus() != QProcess::NormalExit || dump.exitCode() != 0)
        return QStringLiteral("mariadb-dump: %1").arg(QString::fromUtf8(dump.readAllStandardError()).trimmed().left(500));
    return {};
}

// The database upload on the worker's thread: the folder's files and a dump, archived, then stored.
void uploadDatabase(const Settings& s, TransferWorker::Job& job, const QString& remote, Outcome& o)
{
    auto refuse = [&o](const QString& why) { o.errors << QStringLiteral("Ошибка отправки БД на сервер") << why; };
    // The folder's own bytes: a name that is not valid UTF-8 is archived as it is.
    const QByteArray folder = QFile::encodeName(s.dbDataDir);
    DIR* dir = ::opendir(folder.constData());
    if (!dir) {
        refuse(QStringLiteral("Папка базы данных %1 недоступна: %2").arg(s.dbDataDir, QString::fromLocal8Bit(std::strerror(errno))));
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
        refuse(QStringLiteral("Нет доступа к файлам базы данных в %1: %2").arg(s.dbDataDir, unreadable.join(QStringLiteral(", "))));
        return;
    }
    if (entries.isEmpty()) {
        refuse(QStringLiteral("Папка базы данных %1 пуста").arg(s.dbDataDir));
        return;
    }
    std::sort(entries.begin(), entries.end());
    QTemporaryFile dumpFile(s.programDirectory() + QStringLiteral("niz-dump-XXXXXX.sql"));
    if (!dumpFile.open()) {
        refuse(QStringLiteral("Не удалось создать %1: %2").arg(dumpFile.fileName(), dumpFile.errorString()));
        return;
    }
    const QString why = dumpLocalDatabase(s, dumpFile.fileName(), job.stop);
    if (!why.isEmpty()) {
        refuse(why);
        return;
    }
    entries.append({QFile::encodeName(dumpFile.fileName()), QByteArrayLiteral("niz.sql")});
    const QString archive = s.programDirectory() + QStringLiteral("niz.zip");
    try {
        zipwriter::writeRaw(archive, entries, &job.stop);
    } catch (const std::exception& e) {
        o.shown = QString::fromUtf8(e.what()); // as any local file the upload cannot handle
        return;
    }
    storeFile(s, job, archive, remote, 0, o);
}
} // namespace

void TForm1::btnUploadDbClick()
{
    const QString remote = uploadRemote(*this, 0);
    if (remote.isEmpty())
        return;
    auto o = std::make_shared<Outcome>();
    transfers->post([o, s = settings_, remote](TransferWorker::Job& job) { uploadDatabase(s, job, remote, *o); },
                    [o, this] { return report(*this, *o); });
}
