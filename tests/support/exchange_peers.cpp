#include "exchange_peers.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <stdexcept>

#include "app/form1.h"
#include "exchange/outbox.h"
#include "exchange/server_link.h"
#include "exchange/transfer_worker.h"

QByteArray readFile(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

void writeFile(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    // By default a failed check ends only this helper: the test is marked failed, yet the caller's
    // next lines still run.
    QVERIFY(f.open(QIODevice::WriteOnly | QIODevice::Truncate));
    QCOMPARE(f.write(bytes), bytes.size());
}

PeerProcess::~PeerProcess()
{
    if (process_.state() != QProcess::NotRunning) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}

void PeerProcess::start(const QString& script, const QStringList& args)
{
    process_.setProcessChannelMode(QProcess::SeparateChannels);
    process_.start(QStringLiteral("/usr/bin/python3"), QStringList{sourcePath(QStringLiteral("tests/support/") + script)} + args);
    if (!process_.waitForStarted(10000))
        throw std::runtime_error("cannot start " + script.toStdString());
    QByteArray out;
    // The line may arrive in pieces, so output is gathered until a newline; the 15 s bound applies
    // to each wait, not to the whole loop.
    while (!out.contains('\n')) {
        if (!process_.waitForReadyRead(15000))
            throw std::runtime_error(script.toStdString() + " did not report its port: " +
                                     process_.readAllStandardError().toStdString());
        out += process_.readAllStandardOutput();
    }
    const QByteArray line = out.left(out.indexOf('\n')).trimmed();
    if (!line.startsWith("PORT "))
        throw std::runtime_error(script.toStdString() + " said: " + line.toStdString());
    // "PORT 40123" gives 40123: the first five characters are the word and its space.
    port_ = line.mid(5).toInt();
}

// ---------------------------------------------------------------- HTTP

HttpPeer::HttpPeer()
{
    start(QStringLiteral("http_peer.py"), {root_.path()});
}

void HttpPeer::put(const QString& path, const QByteArray& bytes)
{
    const QString local = root_.path() + path;
    QDir().mkpath(QFileInfo(local).path());
    QFile f(local);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate) || f.write(bytes) != bytes.size())
        throw std::runtime_error("cannot write " + local.toStdString());
}

void HttpPeer::rule(const QString& path, const QJsonObject& behaviour)
{
    // A second rule for the same path replaces the first; the file is then rewritten whole from
    // rules_, which is how earlier paths survive the truncation.
    rules_.insert(path, behaviour);
    QFile f(root_.path() + QStringLiteral("/.rules.json"));
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate))
        throw std::runtime_error("cannot write the rules");
    f.write(QJsonDocument(rules_).toJson());
}

void HttpPeer::applyTo(Settings& s) const
{
    s.serverHost = QStringLiteral("127.0.0.1");
    s.httpPort = port();
}

// ---------------------------------------------------------------- FTP

TestCertificates::TestCertificates()
{
    const QString script =
        QStringLiteral("set -e; cd '") + dir_.path() +
        QStringLiteral("';"
                       "openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 -subj /CN=panel-test-ca 2>/dev/null;"
                       "openssl req -x509 -newkey rsa:2048 -nodes -keyout other.key -out other-ca.pem -days 2 -subj /CN=other-ca 2>/dev/null;"
                       "for c in server:IP:127.0.0.1 elsewhere:DNS:elsewhere.example; do n=${c%%:*};"
                       "  openssl req -newkey rsa:2048 -nodes -keyout $n.key -out $n.csr -subj /CN=${c##*:} 2>/dev/null;"
                       "  printf 'subjectAltName=%s' ${c#*:} >$n.ext;"
                       "  openssl x509 -req -in $n.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out $n.pem -days 2 -extfile $n.ext 2>/dev/null;"
                       "done");
    if (QProcess::execute(QStringLiteral("/bin/bash"), {QStringLiteral("-c"), script}) != 0)
        throw std::runtime_error("openssl could not make the test certificates");
}

FtpPeer::FtpPeer(const QString& certFile, const QString& keyFile)
{
    QDir(root_.path()).mkpath(QStringLiteral("images"));
    QDir(root_.path()).mkpath(QStringLiteral("niz"));
    QStringList args{root_.path(), user(), password()};
    if (!certFile.isEmpty())
        args << certFile << keyFile;
    start(QStringLiteral("ftp_peer.py"), args);
}

QByteArray FtpPeer::file(const QString& path) const
{
    QFile f(root_.path() + path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

bool FtpPeer::exists(const QString& path) const
{
    return QFileInfo::exists(root_.path() + path);
}

void FtpPeer::applyTo(Settings& s) const
{
    s.serverHost = QStringLiteral("127.0.0.1");
    s.ftpPort = port();
    s.ftpUser = user();
    s.ftpPassword = password();
}

// ---------------------------------------------------------------- server database

ServerDatabase::ServerDatabase()
{
    db.loadFile(sourcePath(QStringLiteral("sql/general.sql")));
}

void ServerDatabase::applyTo(Settings& s) const
{
    s.serverHost = QStringLiteral("127.0.0.1");
    s.serverDbPort = TestDatabase::port();
    s.serverDbUser = TestDatabase::user();
    s.serverDbPassword = TestDatabase::password();
    s.serverDbName = db.name();
}

// ---------------------------------------------------------------- silent port

SilentPort::SilentPort()
{
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    // Port 0 in the zeroed address lets the kernel choose, so getsockname must follow bind to
    // learn the number; the chain stops at the first failing call.
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
        throw std::runtime_error("cannot open a silent port");
    port_ = ntohs(a.sin_port);
}

SilentPort::~SilentPort()
{
    if (fd_ >= 0)
        ::close(fd_);
}

// ---------------------------------------------------------------- faults

int closedPort()
{
    // The kernel picks a free port for this socket, which closes as the function returns. Nothing
    // reserves the number afterwards.
    SilentPort gone;
    return gone.port();
}

FaultPeer::FaultPeer(const QStringList& modeAndArgs, int port)
{
    start(QStringLiteral("fault_peer.py"),
          port ? QStringList{QStringLiteral("--port"), QString::number(port)} + modeAndArgs : modeAndArgs);
}

void FaultPeer::applyTo(Settings& s) const
{
    s.serverHost = QStringLiteral("127.0.0.1");
    s.serverDbPort = port();
    s.serverDbUser = QStringLiteral("panel");
    s.serverDbPassword = QStringLiteral("panel");
    s.connectTimeoutS = 1;
}

FaultyServer::FaultyServer(const QString& fault, int healthyPort) : healthyPort_(healthyPort)
{
    // Only the first colon separates mode from text: "cut:a:b" starts mode cut with the text a:b,
    // and that peer also gets the healthy port. "refuse" starts no process, so peer_ stays null.
    const QString healthy = QString::number(healthyPort);
    if (fault == QLatin1String("refuse"))
        port_ = closedPort();
    else if (fault.startsWith(QLatin1String("cut:")) || fault.startsWith(QLatin1String("hang:")) ||
             fault.startsWith(QLatin1String("lose:")))
        peer_ = std::make_unique<FaultPeer>(
            QStringList{fault.section(QLatin1Char(':'), 0, 0), QStringLiteral("127.0.0.1"), healthy, fault.section(QLatin1Char(':'), 1)});
    else
        peer_ = std::make_unique<FaultPeer>(QStringList{fault});
    if (peer_)
        port_ = peer_->port();
}

void FaultyServer::heal()
{
    // The old process must be gone before the relay binds the same port_; assigning alone would
    // start the new one first.
    peer_.reset();
    peer_ = std::make_unique<FaultPeer>(
        QStringList{QStringLiteral("relay"), QStringLiteral("127.0.0.1"), QString::number(healthyPort_)}, port_);
}

StallProbe::StallProbe()
{
    clock_.start();
    lastQueued_ = queuedMs();
    QObject::connect(&timer_, &QTimer::timeout, [this] {
        const qint64 now = clock_.elapsed();
        const qint64 queued = queuedMs();
        // A tick 200 ms after the last one, with 50 ms spent queued, counts as 150. An undisturbed
        // loop still shows about 20, the timer's own interval.
        longest_ = qMax(longest_, ownGap(now, queued));
        last_ = now;
        lastQueued_ = queued;
    });
    timer_.start(20);
}

qint64 StallProbe::queuedMs()
{
    // "time on a processor, time waiting in a run queue, time slices", in nanoseconds; 0 without the file
    QFile f(QStringLiteral("/proc/thread-self/schedstat"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> fields = f.readAll().split(' ');
    // The path names the calling thread, so longestGapMs() has to be called on the thread that
    // runs the timer. A second field of 35000000 gives 35.
    return fields.size() >= 2 ? fields[1].trimmed().toLongLong() / 1000000 : 0;
}

// The thread starts inside the initialiser list; thread_ is declared last so that stop_ and
// longest_ are set up before the thread reads them.
IdleReference::IdleReference()
    : thread_([this] {
          QElapsedTimer clock;
          clock.start();
          qint64 last = 0;
          while (!stop_) {
              std::this_thread::sleep_for(std::chrono::milliseconds(20));
              const qint64 now = clock.elapsed();
              // Only this thread writes longest_, so the separate load and store lose nothing; the
              // atomic serves readers on other threads.
              longest_ = qMax(longest_.load(), now - last);
              last = now;
          }
      })
{
}

IdleReference::~IdleReference()
{
    // The flag comes first, or join would wait forever; the loop sees it after about one sleep.
    stop_ = true;
    thread_.join();
}

void settleExchange(TForm1& form, int timeoutMs)
{
    // The macro keeps processing events between checks, so the form's work can go on meanwhile;
    // all three conditions must hold in one check.
    QTRY_VERIFY_WITH_TIMEOUT(form.ZConServ->idle() && !form.outbox->sending() && !form.outbox->trimming(), timeoutMs);
}

void settleTransfers(TForm1& form, int timeoutMs)
{
    QTRY_VERIFY_WITH_TIMEOUT(form.transfers->idle(), timeoutMs);
}
