#pragma once

#include <QByteArray>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QProcess>
#include <QString>
#include <QTemporaryDir>
#include <QTimer>

#include <atomic>
#include <memory>
#include <thread>

#include "app/settings.h"
#include "test_db.h"

// Whole-file reads and writes for the files a transfer must keep or replace (a failed write fails the test).
QByteArray readFile(const QString& path);
void writeFile(const QString& path, const QByteArray& bytes);

// A peer program on 127.0.0.1, started by the test and stopped when this goes.
class PeerProcess {
public:
    PeerProcess() = default;
    ~PeerProcess();
    PeerProcess(const PeerProcess&) = delete;
    PeerProcess& operator=(const PeerProcess&) = delete;
    int port() const { return port_; }

protected:
    // Runs the system python with the script from tests/support and waits for its "PORT n" line.
    void start(const QString& script, const QStringList& args);

private:
    QProcess process_;
    int port_ = 0;
};

// The scripted HTTP server (tests/support/http_peer.py) serving a temporary folder.
class HttpPeer : public PeerProcess {
public:
    HttpPeer();
    QString root() const { return root_.path(); }
    // A file the server offers at `path` (e.g. "/images/CTP5.jpg").
    void put(const QString& path, const QByteArray& bytes);
    // How the server answers `path` (see the script); rules add up.
    void rule(const QString& path, const QJsonObject& behaviour);
    // Point the panel's HTTP downloads here.
    void applyTo(Settings& s) const;

private:
    QTemporaryDir root_;
    QJsonObject rules_;
};

// A CA of the test's own and certificates it signed, in a temporary folder: "ca.pem", "other-ca.pem" (a
// second CA that signed nothing), "server.pem"/"server.key" for 127.0.0.1 and "elsewhere.pem"/
// "elsewhere.key" for another host name.
class TestCertificates {
public:
    TestCertificates();
    QString path(const QString& name) const { return dir_.path() + QLatin1Char('/') + name; }

private:
    QTemporaryDir dir_;
};

// pyftpdlib with one user and a writable root holding images/ and niz/; given a certificate and its
// key, explicit FTPS only.
class FtpPeer : public PeerProcess {
public:
    explicit FtpPeer(const QString& certFile = {}, const QString& keyFile = {});
    QString root() const { return root_.path(); }
    QByteArray file(const QString& path) const; // empty when missing
    bool exists(const QString& path) const;
    void applyTo(Settings& s) const;
    static QString user() { return QStringLiteral("panel-ftp"); }
    static QString password() { return QStringLiteral("ftp-secret-7731"); }

private:
    QTemporaryDir root_;
};

// A fresh exchange-server database on the test MariaDB, loaded with sql/general.sql.
class ServerDatabase {
public:
    ServerDatabase();
    TestDatabase db{false};
    // Point the panel's server connection at it, over TCP on 127.0.0.1.
    void applyTo(Settings& s) const;
};

// A loopback port that accepts connections and never answers (the kernel accepts, nobody reads).
class SilentPort {
public:
    SilentPort();
    ~SilentPort();
    int port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A loopback port nobody listens on: connecting is refused.
int closedPort();

// tests/support/fault_peer.py in one of its modes, on `port` or a free one.
class FaultPeer : public PeerProcess {
public:
    explicit FaultPeer(const QStringList& modeAndArgs, int port = 0);
    // Point the panel's server database here (user and password "panel", a one-second connect bound).
    void applyTo(Settings& s) const;
};

// The exchange server's address as a faulty server holds it, until heal() puts the healthy server behind
// the same address. Faults: "refuse", "silent", "garbage", "drop-mysql", "drop-http", "drop-ftp", "hang-ftp",
// "cut:TEXT" (the healthy server until the client sends TEXT, then both ends close), "hang:TEXT" (the
// healthy server until the client sends TEXT, then silence), "lose:TEXT" (the healthy server; what the
// client sends with TEXT reaches it, its answer is lost and both ends close).
class FaultyServer {
public:
    FaultyServer(const QString& fault, int healthyPort);
    int port() const { return port_; }
    void heal();

private:
    int port_ = 0;
    int healthyPort_ = 0;
    std::unique_ptr<FaultPeer> peer_;
};

class TForm1;
// Waits until the central server's work handed over so far has finished and reported (fails the test
// past `timeoutMs`).
void settleExchange(TForm1& form, int timeoutMs = 30000);
// Waits until the file transfers handed over so far have finished and reported.
void settleTransfers(TForm1& form, int timeoutMs = 60000);

// How long the event loop was held: the longest gap between the ticks of a 20 ms timer, less the time the
// window's thread waited in the scheduler's queue for a processor meanwhile (other processes' share of a
// loaded machine); its own work and every wait it blocked on count.
class StallProbe {
public:
    StallProbe();
    // Counts the gap still open, so a hold that ends just now is seen too.
    qint64 longestGapMs() const { return qMax(longest_, ownGap(clock_.elapsed(), queuedMs())); }

private:
    static qint64 queuedMs(); // this thread's time waiting for a processor so far
    qint64 ownGap(qint64 now, qint64 queued) const { return (now - last_) - (queued - lastQueued_); }
    QTimer timer_;
    QElapsedTimer clock_;
    qint64 last_ = 0;
    qint64 lastQueued_ = 0;
    qint64 longest_ = 0;
};

// The machine's own share of a stall: a thread that only sleeps 20 ms at a time and notes how late it
// wakes, run alongside a StallProbe so the load of other processes shows as its own figure.
class IdleReference {
public:
    IdleReference();
    ~IdleReference();
    IdleReference(const IdleReference&) = delete;
    IdleReference& operator=(const IdleReference&) = delete;
    qint64 longestGapMs() const { return longest_; }

private:
    std::atomic<bool> stop_{false};
    std::atomic<qint64> longest_{0};
    std::thread thread_;
};
