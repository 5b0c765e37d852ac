#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <exception>
#include <functional>
#include <optional>

class QIODevice;

// Bounds of one transfer: nothing waits past them, whatever the server does.
struct TransferLimits {
    int connectTimeoutS = 5;   // connect and log-in
    int stallTimeoutS = 10;    // less than one byte a second for this long ends the transfer
    int totalTimeoutS = 1800;  // the whole transfer
};

// One HTTP request over libcurl on the calling thread. Header lines are held without their line
// breaks, the status line first; the body goes to a device or into memory.
class HttpClient {
public:
    explicit HttpClient(const TransferLimits& limits);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Called for every block read from the network: each header line (its text and one line
    // break) and each body block. May run other events; an error it raises ends the request
    // and is raised again by request().
    std::function<void(qint64)> onBytesRead;
    // Called while the request waits for the network, so the caller can keep its window alive.
    std::function<void()> onWaiting;

    // Body into `sink` (nullptr: into memory, at most maxMemoryBody bytes). True when the exchange
    // completed with a 2xx status; a failing write to the sink is raised as an error.
    bool request(const QByteArray& method, const QString& url, QIODevice* sink = nullptr);

    int status() const { return status_; }
    QStringList headerLines() const { return headers_; }
    QByteArray body() const { return body_; }
    // Why the last request failed, in words for the event log.
    QString errorText() const { return error_; }

    static constexpr qint64 maxMemoryBody = 4 * 1024 * 1024;

private:
    static size_t onHeader(char* data, size_t size, size_t n, void* self);
    static size_t onBody(char* data, size_t size, size_t n, void* self);
    static int onProgress(void* self, qint64, qint64, qint64, qint64);
    void report(qint64 bytes);

    TransferLimits limits_;
    void* curl_ = nullptr;
    QIODevice* sink_ = nullptr;
    QStringList headers_;
    QByteArray body_;
    int status_ = 0;
    QString error_;
    QString writeError_;
    std::exception_ptr raised_;
};

// FTP over libcurl (passive, binary). Each call is one exchange that logs in itself: a second
// transfer on a kept control connection loses its data connection to a stale connect timer.
class FtpClient {
public:
    FtpClient(const QString& host, int port, const QString& user, const QString& password, const TransferLimits& limits);
    ~FtpClient();
    FtpClient(const FtpClient&) = delete;
    FtpClient& operator=(const FtpClient&) = delete;

    // Called while the exchange waits for the network, so the caller can keep its window alive.
    std::function<void()> onWaiting;

    // Explicit FTPS: the control and data connections must turn to TLS, the server's certificate
    // and host name verified (against `caFile`, or the system's store when empty).
    void requireTls(const QString& caFile);

    // Log in and out again: tells whether the server takes the credentials.
    bool login();
    // Log in and store the device's remaining bytes at the absolute remote path, replacing a file there.
    bool store(const QString& remotePath, QIODevice& source);
    QString errorText() const { return error_; }
    // The same failure in the same words every time, for telling one outage from the next.
    QString errorCause() const { return cause_; }

    // Later stores make the folders of their path that the server lacks (one CWD, and MKD where it fails,
    // per folder).
    void createMissingDirs();
    // Log in and ask the size of the file at the absolute remote path: none when the server has no such
    // file (errorText() empty) or could not be asked (errorText() says why).
    std::optional<qint64> remoteSize(const QString& remotePath);

private:
    // An exchange starts with the last one's error forgotten; no handle (the error said) when curl has none.
    void* begin();
    void failed(int curlCode, const char* detail);
    static size_t onRead(char* data, size_t size, size_t n, void* self);
    static int onProgress(void* self, qint64, qint64, qint64, qint64);
    void watch(void* curl);

    QString host_;
    int port_;
    TransferLimits limits_;
    void* curl_ = nullptr;
    QIODevice* source_ = nullptr;
    QString error_;
    QString cause_;
    std::exception_ptr raised_;
};
