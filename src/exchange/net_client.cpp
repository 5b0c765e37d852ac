/*
 * Runs HTTP requests and FTP exchanges through libcurl, blocking the caller until each one ends. A
 * client keeps one curl handle for life; every exchange clears the last error, sets its options,
 * performs the transfer and turns the result into a return value and a Russian error text.
 * Exceptions must not pass through curl's C code, so those from onWaiting and from the HTTP header
 * and body callbacks are parked in raised_ and thrown again after the transfer. HttpClient resets
 * its handle for each request, while FtpClient keeps its login and TLS options and undoes only
 * those of a single exchange.
 */
#include "exchange/net_client.h"

#include <QIODevice>

#include <curl/curl.h>

#include <mutex>
#include <stdexcept>

#include "exchange/exchange_text.h"

namespace {
// Runs once per process, even when clients are first built on several threads at the same time.
void globalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// The classes hold the handle as void*, which keeps curl's header out of theirs.
CURL* handle(void* p) { return static_cast<CURL*>(p); }

// Each limit is raised to at least 1 because curl reads 0 as "no limit" or "use the default". With
// the default limits, a login gets 5 + 10 = 15 seconds in total and a store gets 1800.
void applyLimits(CURL* c, const TransferLimits& l, int totalS)
{
    // Keeps curl from using signals for its timeouts, which is unsafe in a program with several
    // threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, long(qMax(1, l.connectTimeoutS)));
    curl_easy_setopt(c, CURLOPT_TIMEOUT, long(qMax(1, totalS)));
    // Together with the next option: under 1 byte a second for the stall time ends the transfer as
    // CURLE_OPERATION_TIMEDOUT.
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, long(qMax(1, l.stallTimeoutS)));
}

// The cause in Russian, without the circumstances (addresses, timings) that differ between tries.
QString curlCause(CURLcode rc)
{
    QString cause;
    switch (rc) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_CONNECT:
        cause = QStringLiteral("Сервер недоступен");
        break;
    case CURLE_OPERATION_TIMEDOUT:
    case CURLE_FTP_ACCEPT_TIMEOUT:
        cause = QStringLiteral("Сервер не ответил вовремя");
        break;
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
    case CURLE_FTP_COULDNT_RETR_FILE:
        cause = QStringLiteral("Связь с сервером прервалась");
        break;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_FTP_WEIRD_PASS_REPLY:
    case CURLE_FTP_WEIRD_PASV_REPLY:
    case CURLE_FTP_WEIRD_227_FORMAT:
        cause = QStringLiteral("Непонятный ответ сервера");
        break;
    case CURLE_LOGIN_DENIED:
        cause = QStringLiteral("Сервер не принял имя пользователя или пароль");
        break;
    case CURLE_UPLOAD_FAILED:
    case CURLE_REMOTE_ACCESS_DENIED:
        cause = QStringLiteral("Сервер отказался принять файл");
        break;
    case CURLE_USE_SSL_FAILED:
        cause = QStringLiteral("Сервер не предлагает защищённое соединение (TLS)");
        break;
    case CURLE_PEER_FAILED_VERIFICATION:
        cause = QStringLiteral("Сертификат сервера не прошёл проверку");
        break;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_CACERT_BADFILE:
        cause = QStringLiteral("Не удалось установить защищённое соединение с сервером");
        break;
    // Any code not listed above ends here; curlError() still adds curl's own description.
    default:
        cause = QStringLiteral("Ошибка обмена с сервером");
        break;
    }
    return cause;
}

// The operator reads the log: the cause in Russian, the client's own words after it.
QString curlError(CURLcode rc, const char* detail)
{
    // The result has the form "cause (curl's text: detail)". The detail is left out when curl
    // wrote none, which shows as an empty string because callers zero the buffer first.
    QString s = curlCause(rc) + QStringLiteral(" (") + QString::fromUtf8(curl_easy_strerror(rc));
    if (detail && *detail)
        s += QStringLiteral(": ") + QString::fromUtf8(detail);
    return s + QLatin1Char(')');
}

// The window's turn while curl waits; an error it raises ends the exchange and is raised again afterwards.
int whileWaiting(const std::function<void()>& onWaiting, std::exception_ptr& raised)
{
    // After one error the callback is not run again while curl winds down. Any nonzero result
    // makes curl abort the transfer.
    if (raised)
        return 1;
    try {
        if (onWaiting)
            onWaiting();
    } catch (...) {
        raised = std::current_exception();
        return 1;
    }
    return 0;
}
} // namespace

// ---------------------------------------------------------------- HttpClient

HttpClient::HttpClient(const TransferLimits& limits) : limits_(limits)
{
    // Has to come before the first easy handle is made.
    globalInit();
    curl_ = curl_easy_init();
}

HttpClient::~HttpClient()
{
    if (curl_)
        curl_easy_cleanup(handle(curl_));
}

// The handle, sink_, body_ and raised_ all belong to the running request, so onBytesRead and
// onWaiting must not start another one on the same client, even though they may run other events.
bool HttpClient::request(const QByteArray& method, const QString& url, QIODevice* sink)
{
    // Cleared before the early returns, so the getters never show the previous request's results.
    headers_.clear();
    body_.clear();
    status_ = 0;
    error_.clear();
    writeError_.clear();
    raised_ = nullptr;
    sink_ = sink;
    if (!curl_) {
        error_ = QStringLiteral("Клиент HTTP недоступен");
        return false;
    }
    if (url.isEmpty()) {
        error_ = QStringLiteral("Адрес не задан");
        return false;
    }
    CURL* c = handle(curl_);
    // Drops every option of the last request, such as the NOBODY of a HEAD, but keeps open
    // connections for reuse.
    curl_easy_reset(c);
    char detail[CURL_ERROR_SIZE] = {};
    const QByteArray u = url.toUtf8();
    curl_easy_setopt(c, CURLOPT_URL, u.constData());
    // An address with another scheme, such as file, fails instead of being opened.
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
    // A HEAD is never a long transfer.
    applyLimits(c, limits_, method == "HEAD" ? limits_.connectTimeoutS + limits_.stallTimeoutS : limits_.totalTimeoutS);
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &HttpClient::onHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &HttpClient::onBody);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, this);
    // Progress calls are off by default; without this line onWaiting would never run.
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &HttpClient::onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
    // HEAD needs NOBODY: a custom method changes only the word sent, and curl would then wait for
    // a body that never comes.
    if (method == "HEAD")
        curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    else if (method == "GET")
        curl_easy_setopt(c, CURLOPT_HTTPGET, 1L);
    else
        curl_easy_setopt(c, CURLOPT_CUSTOMREQUEST, method.constData());

    const CURLcode rc = curl_easy_perform(c);
    long code = 0;
    // Stays 0 when no response arrived.
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    status_ = int(code);
    // The buffer is a local array, so the handle must not keep pointing at it after the return.
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
    sink_ = nullptr;
    // Checked before rc, because the curl error is then only the result of the callback stopping
    // the transfer.
    if (raised_)
        std::rethrow_exception(raised_);
    if (!writeError_.isEmpty())
        throw std::runtime_error(writeError_.toStdString());
    if (rc != CURLE_OK) {
        // onBody() may already have set a more exact reason, the body being too long, which curl
        // would report only as a failed write.
        if (error_.isEmpty())
            error_ = curlError(rc, detail);
        return false;
    }
    // Redirects are not followed, so a 302 ends here as a failure just as a 404 does.
    if (status_ < 200 || status_ > 299) {
        error_ = QStringLiteral("Сервер ответил %1").arg(status_);
        return false;
    }
    return true;
}

void HttpClient::report(qint64 bytes)
{
    if (onBytesRead && bytes > 0)
        onBytesRead(bytes);
}

// The data has no terminating zero, so only its length counts. Returning anything but that length
// makes curl stop.
size_t HttpClient::onHeader(char* data, size_t size, size_t n, void* self)
{
    auto* me = static_cast<HttpClient*>(self);
    const size_t len = size * n;
    try {
        QByteArray line(data, qsizetype(len));
        while (line.endsWith('\n') || line.endsWith('\r'))
            line.chop(1);
        if (line.isEmpty())
            return len; // the blank line that ends a header block
        // Latin-1 turns each byte into one character, so the text keeps the line's byte count
        // whatever its encoding.
        const QString text = QString::fromLatin1(line);
        if (text.startsWith(QLatin1String("HTTP/")))
            me->headers_.clear(); // a new response (after an interim one): hold only the last
        me->headers_ << text;
        me->report(exchange::headerLineBytes(text));
        return len;
    } catch (...) {
        me->raised_ = std::current_exception();
        return 0;
    }
}

size_t HttpClient::onBody(char* data, size_t size, size_t n, void* self)
{
    auto* me = static_cast<HttpClient*>(self);
    const size_t len = size * n;
    try {
        long code = 0;
        curl_easy_getinfo(handle(me->curl_), CURLINFO_RESPONSE_CODE, &code);
        // The body of an error reply is counted but not kept, so an error page never ends up in
        // the sink.
        if (code >= 200 && code <= 299) {
            if (me->sink_) {
                // A short write counts as a failure too, since the rest of the block would be
                // lost.
                if (me->sink_->write(data, qint64(len)) != qint64(len)) {
                    me->writeError_ = me->sink_->errorString();
                    return 0;
                }
            } else {
                // Tested before appending: a body of exactly 4194304 bytes is accepted, and one
                // more byte ends the request.
                if (me->body_.size() + qint64(len) > maxMemoryBody) {
                    me->error_ = QStringLiteral("Ответ сервера длиннее %1 байт").arg(maxMemoryBody);
                    return 0;
                }
                me->body_.append(data, qsizetype(len));
            }
        }
        me->report(qint64(len));
        return len;
    } catch (...) {
        me->raised_ = std::current_exception();
        return 0;
    }
}

// Curl calls this during the transfer and about once a second when nothing moves, which is what
// keeps onWaiting going.
int HttpClient::onProgress(void* self, qint64, qint64, qint64, qint64)
{
    auto* me = static_cast<HttpClient*>(self);
    return whileWaiting(me->onWaiting, me->raised_);
}

// ---------------------------------------------------------------- FtpClient

FtpClient::FtpClient(const QString& host, int port, const QString& user, const QString& password,
                     const TransferLimits& limits)
    : host_(host), port_(port), limits_(limits)
{
    globalInit();
    curl_ = curl_easy_init();
    if (!curl_)
        return;
    CURL* c = handle(curl_);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "ftp");
    // Curl copies string options, so the temporary byte arrays may vanish after the call.
    curl_easy_setopt(c, CURLOPT_USERNAME, user.toUtf8().constData());
    curl_easy_setopt(c, CURLOPT_PASSWORD, password.toUtf8().constData());
    curl_easy_setopt(c, CURLOPT_SERVER_RESPONSE_TIMEOUT, long(qMax(1, limits_.stallTimeoutS)));
    // One STOR with the whole path, as the path is given; no directory walk.
    curl_easy_setopt(c, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_NOCWD));
    curl_easy_setopt(c, CURLOPT_FORBID_REUSE, 1L); // every exchange logs out when it ends
}

FtpClient::~FtpClient()
{
    if (curl_)
        curl_easy_cleanup(handle(curl_));
}

// The options stay on the handle for all later exchanges, so call this before the first one that
// must be encrypted. CURLUSESSL_ALL makes an exchange fail with CURLE_USE_SSL_FAILED when the
// server won't turn to TLS, instead of going on in plain text.
void FtpClient::requireTls(const QString& caFile)
{
    if (!curl_)
        return;
    CURL* c = handle(curl_);
    curl_easy_setopt(c, CURLOPT_USE_SSL, long(CURLUSESSL_ALL));
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    // The value 2 demands that the certificate carry the server's host name; a valid certificate
    // for another host is refused.
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    if (!caFile.isEmpty())
        curl_easy_setopt(c, CURLOPT_CAINFO, caFile.toLocal8Bit().constData());
}

void* FtpClient::begin()
{
    error_.clear();
    cause_.clear();
    raised_ = nullptr;
    if (!curl_)
        error_ = cause_ = QStringLiteral("Клиент FTP недоступен");
    return curl_;
}

// error_ may differ between tries because of curl's detail, while cause_ depends on the code
// alone.
void FtpClient::failed(int rc, const char* detail)
{
    error_ = curlError(CURLcode(rc), detail);
    cause_ = curlCause(CURLcode(rc));
}

bool FtpClient::login()
{
    CURL* c = handle(begin());
    if (!c)
        return false;
    const QByteArray url = exchange::ftpUrl(host_, port_, QStringLiteral("/")).toUtf8();
    char detail[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
    applyLimits(c, limits_, limits_.connectTimeoutS + limits_.stallTimeoutS);
    // No listing is asked for, so the exchange needs no data connection.
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    watch(c);
    const CURLcode rc = curl_easy_perform(c);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
    // Put back because the handle is kept: the setting would otherwise carry over into the next
    // exchange.
    curl_easy_setopt(c, CURLOPT_NOBODY, 0L);
    if (raised_)
        std::rethrow_exception(raised_);
    if (rc != CURLE_OK) {
        failed(rc, detail);
        return false;
    }
    return true;
}

// Sends from the device's current position, so it must be open for reading and already placed. The
// device is only borrowed for the duration of the call.
bool FtpClient::store(const QString& remotePath, QIODevice& source)
{
    CURL* c = handle(begin());
    if (!c)
        return false;
    const QByteArray url = exchange::ftpUrl(host_, port_, remotePath).toUtf8();
    char detail[CURL_ERROR_SIZE] = {};
    source_ = &source;
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
    applyLimits(c, limits_, limits_.totalTimeoutS);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 1L);
    curl_easy_setopt(c, CURLOPT_READFUNCTION, &FtpClient::onRead);
    curl_easy_setopt(c, CURLOPT_READDATA, this);
    // A device of 1000 bytes at position 200 announces 800. The floor of 0 matters because curl
    // takes a negative size as unknown.
    curl_easy_setopt(c, CURLOPT_INFILESIZE_LARGE, curl_off_t(qMax<qint64>(0, source.size() - source.pos())));
    watch(c);
    const CURLcode rc = curl_easy_perform(c);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(c, CURLOPT_UPLOAD, 0L);
    source_ = nullptr;
    // Rethrown only after the options and source_ are restored, so the client can be used again
    // after an exception.
    if (raised_)
        std::rethrow_exception(raised_);
    if (rc != CURLE_OK) {
        failed(rc, detail);
        return false;
    }
    return true;
}

// Replaces the constructor's NOCWD for the rest of the client's life: folders can be created only
// when curl enters the path one part at a time. The RETRY form tries CWD again after a failed MKD,
// which covers a folder that another client has just made.
void FtpClient::createMissingDirs()
{
    if (!curl_)
        return;
    CURL* c = handle(curl_);
    curl_easy_setopt(c, CURLOPT_FTP_FILEMETHOD, long(CURLFTPMETHOD_MULTICWD));
    curl_easy_setopt(c, CURLOPT_FTP_CREATE_MISSING_DIRS, long(CURLFTP_CREATE_DIR_RETRY));
}

std::optional<qint64> FtpClient::remoteSize(const QString& remotePath)
{
    CURL* c = handle(begin());
    if (!c)
        return std::nullopt;
    const QByteArray url = exchange::ftpUrl(host_, port_, remotePath).toUtf8();
    char detail[CURL_ERROR_SIZE] = {};
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, detail);
    applyLimits(c, limits_, limits_.connectTimeoutS + limits_.stallTimeoutS);
    curl_easy_setopt(c, CURLOPT_NOBODY, 1L);
    // the size comes as header lines, which would otherwise go to standard output
    const curl_write_callback discard = [](char*, size_t size, size_t n, void*) { return size * n; };
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, discard);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, discard);
    watch(c);
    const CURLcode rc = curl_easy_perform(c);
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, nullptr);
    curl_easy_setopt(c, CURLOPT_NOBODY, 0L);
    // A null pointer brings back curl's default handling, so the discarding functions don't
    // outlive this query.
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, nullptr);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, nullptr);
    if (raised_)
        std::rethrow_exception(raised_);
    // Returns without failed(), so the error text that begin() cleared stays empty and tells a
    // missing file from a failed query.
    if (rc == CURLE_REMOTE_FILE_NOT_FOUND)
        return std::nullopt;
    if (rc != CURLE_OK) {
        failed(rc, detail);
        return std::nullopt;
    }
    // Curl gives -1 when it learnt no size, so 0 remains a real answer for an empty file.
    curl_off_t size = -1;
    curl_easy_getinfo(c, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &size);
    if (size < 0)
        return std::nullopt;
    return qint64(size);
}

// Returning 0 tells curl the data has ended. A read error gives -1, which cast to size_t would be
// a huge count, so it becomes curl's abort code instead.
size_t FtpClient::onRead(char* data, size_t size, size_t n, void* self)
{
    auto* me = static_cast<FtpClient*>(self);
    const qint64 got = me->source_->read(data, qint64(size * n));
    return got < 0 ? CURL_READFUNC_ABORT : size_t(got);
}

// Each FTP exchange calls this before it performs, so that onWaiting runs and its errors reach
// raised_.
void FtpClient::watch(void* curl)
{
    CURL* c = handle(curl);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &FtpClient::onProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, this);
}

int FtpClient::onProgress(void* self, qint64, qint64, qint64, qint64)
{
    auto* me = static_cast<FtpClient*>(self);
    return whileWaiting(me->onWaiting, me->raised_);
}
