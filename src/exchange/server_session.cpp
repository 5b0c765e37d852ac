/*
 * Runs SQL on one MySQL connection and bounds the time each step may take. connect() opens the
 * line; exec(), rows() and execBound() need it open and throw otherwise. Each arms a watch in
 * beginStep(), and the wait hook finds that watch through a thread-local pointer whenever the
 * client library waits for its socket. fail() turns a library error into a ServerError and closes
 * the line when it can no longer be used. There is no lock, so a session belongs to one thread at
 * a time; only the abort flag is atomic.
 */
#include "exchange/server_session.h"

#include <QByteArray>
#include <QDateTime>
#include <QHash>

#include <errmsg.h>
#include <mysql.h>
#include <poll.h>
#include <sys/socket.h>

#include <cstring>

#include "common/name_lookup.h"

namespace {
using Clock = std::chrono::steady_clock;

// The session whose step this thread runs: the client library's wait hook has no argument of its own.
struct StepWatch {
    Clock::time_point deadline;
    const std::atomic<bool>* abort = nullptr;
    // Set by the hook and read by fail(): the library itself only sees a wait that ended without
    // data.
    bool timedOut = false;
    bool aborted = false;
    bool extended = false; // a long step: its deadline, not the client's read bound, ends the wait
};
thread_local StepWatch* tWatch = nullptr;

// Every wait of the client library for its socket comes here: no wait outlives the step's deadline.
int waitForSocket(my_socket fd, my_bool isRead, int timeoutMs)
{
    // Returns 1 when the socket is ready, 0 when time is up or the work is aborted, -1 when poll
    // fails.
    StepWatch* w = tWatch;
    const Clock::time_point start = Clock::now();
    for (;;) {
        if (w && w->abort && w->abort->load()) {
            w->aborted = true;
            return 0;
        }
        const Clock::time_point now = Clock::now();
        qint64 slice = 100; // short, so an abort is seen soon
        if (w) {
            const qint64 left = std::chrono::duration_cast<std::chrono::milliseconds>(w->deadline - now).count();
            if (left <= 0) {
                w->timedOut = true;
                return 0;
            }
            slice = qMin(slice, left);
        }
        if (timeoutMs >= 0 && !(w && w->extended)) {
            const qint64 left = timeoutMs - std::chrono::duration_cast<std::chrono::milliseconds>(now - start).count();
            if (left <= 0)
                return 0;
            slice = qMin(slice, left);
        }
        pollfd p{fd, short(isRead ? POLLIN : POLLOUT), 0};
        const int rc = ::poll(&p, 1, int(slice));
        // An error or hang-up on the socket also counts as ready: the library's next read or write
        // then reports it.
        if (rc > 0)
            return 1;
        // An interrupted or empty wait goes round again, and the time left is worked out afresh,
        // so signals cannot stretch the step.
        if (rc < 0 && errno != EINTR)
            return -1;
    }
}

// Strict mode makes the server refuse a value that does not fit a transactional table instead of
// altering it. Backslash escapes stay on, which literal() relies on.
constexpr const char* kSqlMode = "SET SESSION sql_mode = 'STRICT_TRANS_TABLES,ERROR_FOR_DIVISION_BY_ZERO,NO_ENGINE_SUBSTITUTION'";

QString cause(unsigned int code)
{
    switch (code) {
    case CR_CONN_HOST_ERROR:
    case CR_UNKNOWN_HOST:
    case CR_CONNECTION_ERROR:
    case CR_IPSOCK_ERROR:
        return QStringLiteral("Сервер недоступен");
    case CR_SERVER_LOST:
    case CR_SERVER_GONE_ERROR:
    case CR_SERVER_LOST_EXTENDED:
        return QStringLiteral("Связь с сервером прервалась");
    case CR_MALFORMED_PACKET:
    case CR_SERVER_HANDSHAKE_ERR:
    case CR_VERSION_ERROR:
    case CR_UNKNOWN_ERROR:
        return QStringLiteral("Непонятный ответ сервера");
    case CR_NET_PACKET_TOO_LARGE:
        return QStringLiteral("Ответ сервера слишком велик");
    case CR_AUTH_PLUGIN_CANNOT_LOAD:
    case CR_PLUGIN_NOT_ALLOWED:
        return QStringLiteral("Сервер потребовал недопустимый способ входа");
    default:
        return {};
    }
}
} // namespace

struct ServerSession::Impl {
    ServerParams params;
    const std::atomic<bool>* abort = nullptr;
    MYSQL* mysql = nullptr;
    // False with a handle present means a connect not yet finished or a line given up; close()
    // then shuts the socket before anything else.
    bool open = false;
    StepWatch watch;
    QHash<QString, MYSQL_STMT*> prepared;

    void dropPrepared()
    {
        for (MYSQL_STMT* s : std::as_const(prepared))
            mysql_stmt_close(s);
        prepared.clear();
    }
};

ServerSession::ServerSession(const ServerParams& params, const std::atomic<bool>* abort) : d_(std::make_unique<Impl>())
{
    d_->params = params;
    d_->abort = abort;
}

ServerSession::~ServerSession()
{
    close();
}

bool ServerSession::connected() const
{
    return d_->open;
}

void ServerSession::beginStep(int steps)
{
    // One deadline for the whole step, however many waits it takes: 3 steps of 5000 ms give 15 s,
    // and 0 counts as 1.
    d_->watch.deadline = Clock::now() + std::chrono::milliseconds(qint64(qMax(1, steps)) * d_->params.stepBoundMs());
    d_->watch.abort = d_->abort;
    d_->watch.timedOut = false;
    d_->watch.aborted = false;
    d_->watch.extended = steps > 1;
    tWatch = &d_->watch;
}

void ServerSession::fail(ServerError::Kind kind, const QString& what, MYSQL_STMT* stmt)
{
    // Code and message are taken before close() frees the handle they come from. This function
    // always ends in a throw, so the callers need no return after it.
    const unsigned int code = stmt ? mysql_stmt_errno(stmt) : d_->mysql ? mysql_errno(d_->mysql) : 0;
    QString text = what;
    const QString server = stmt ? QString::fromUtf8(mysql_stmt_error(stmt))
                                : d_->mysql ? QString::fromUtf8(mysql_error(d_->mysql)) : QString();
    if (d_->watch.aborted)
        text = QStringLiteral("Обмен с сервером прерван");
    else if (d_->watch.timedOut)
        text = QStringLiteral("Сервер не ответил вовремя");
    else if (text.isEmpty())
        text = cause(code);
    if (!server.isEmpty() && !d_->watch.timedOut && !d_->watch.aborted)
        text = text.isEmpty() ? server : text + QStringLiteral(" (") + server + QLatin1Char(')');
    if (text.isEmpty())
        text = QStringLiteral("Ошибка обмена с сервером");
    // A client-side error leaves the line in an unknown state: it is not used again.
    const bool linkLost = kind == ServerError::Connect || d_->watch.timedOut || d_->watch.aborted || !d_->open ||
                          (code >= CR_MIN_ERROR && code <= CR_MAX_ERROR);
    // Code 1264 on an open line stays a Statement error and the session goes on; a client-side
    // code, a time-out or an abort closes it and turns Statement into Link.
    if (linkLost) {
        close();
        if (kind == ServerError::Statement)
            kind = ServerError::Link;
    }
    // Cleared after close(), so waits during the closing still fall under this step's deadline.
    tWatch = nullptr;
    throw ServerError(kind, text, code);
}

void ServerSession::openHandle()
{
    d_->mysql = mysql_init(nullptr);
    if (!d_->mysql)
        throw ServerError(ServerError::Connect, QStringLiteral("Клиент MySQL недоступен"));
    MYSQL* m = d_->mysql;
    const ServerParams& p = d_->params;
    const unsigned int connectS = unsigned(qMax(1, p.connectTimeoutS));
    // Read and write bounds make the client wait through the hook, which holds the real deadline.
    const unsigned int ioS = unsigned(qMax(1, p.stepBoundMs() / 1000));
    mysql_optionsv(m, MYSQL_OPT_CONNECT_TIMEOUT, &connectS);
    mysql_optionsv(m, MYSQL_OPT_READ_TIMEOUT, &ioS);
    mysql_optionsv(m, MYSQL_OPT_WRITE_TIMEOUT, &ioS);
    mysql_optionsv(m, MARIADB_OPT_IO_WAIT, &waitForSocket);
    mysql_optionsv(m, MYSQL_SET_CHARSET_NAME, "utf8mb4");
    const unsigned long maxPacket = unsigned(kMaxResultBytes);
    mysql_optionsv(m, MYSQL_OPT_MAX_ALLOWED_PACKET, &maxPacket);
    // A server must not read the panel's files.
    const unsigned int noLocalFiles = 0;
    mysql_optionsv(m, MYSQL_OPT_LOCAL_INFILE, &noLocalFiles);
    const my_bool no = 0;
    // A silent reconnect would lose the sql_mode and the prepared statements, which live only as
    // long as their connection.
    mysql_optionsv(m, MYSQL_OPT_RECONNECT, &no);
    // Never the clear-text method, which hands the password to whoever answers; the methods that
    // send the password itself are allowed only inside a verified TLS channel.
    mysql_optionsv(m, MARIADB_OPT_RESTRICTED_AUTH,
                   p.tls ? "mysql_native_password,client_ed25519,caching_sha2_password,sha256_password"
                         : "mysql_native_password,client_ed25519");
    if (p.tls) {
        const my_bool yes = 1;
        // Without this the library may carry on unencrypted when the server offers no TLS.
        mysql_optionsv(m, MYSQL_OPT_SSL_ENFORCE, &yes);
        mysql_optionsv(m, MYSQL_OPT_SSL_VERIFY_SERVER_CERT, &yes);
        const QByteArray ca = p.caFile.toLocal8Bit();
        if (!ca.isEmpty())
            mysql_optionsv(m, MYSQL_OPT_SSL_CA, ca.constData());
    }
}

void ServerSession::connect()
{
    if (d_->open)
        return;
    // Clears what a failed attempt left behind. The deadline set next covers the name look-up,
    // every address and the sql_mode statement together.
    close();
    const ServerParams& p = d_->params;
    beginStep();
    // The client library's own look-up would wait as long as the resolver likes: it is done here,
    // within the step's bound, and the library is given the addresses found.
    QStringList targets{p.host};
    // localhost is left to the library, which takes it as the local socket, not as a network
    // address.
    if (!p.host.isEmpty() && p.host != QLatin1String("localhost")) {
        const namelookup::Result found = namelookup::resolve(p.host, p.port, d_->watch.deadline, d_->abort);
        if (found.status == namelookup::Result::Aborted)
            d_->watch.aborted = true;
        else if (found.status == namelookup::Result::TimedOut)
            d_->watch.timedOut = true;
        if (found.status != namelookup::Result::Found)
            fail(ServerError::Connect, d_->watch.aborted || d_->watch.timedOut
                                           ? QString()
                                           : QStringLiteral("Сервер недоступен (адрес %1 не найден)").arg(p.host));
        // With TLS the certificate is checked against the name, so the library gets the name.
        if (!p.tls)
            targets = found.addresses;
    }
    const QByteArray user = p.user.toUtf8(), password = p.password.toUtf8(), database = p.database.toUtf8();
    for (qsizetype i = 0; i < targets.size(); ++i) {
        if (d_->mysql) {
            mysql_close(d_->mysql);
            d_->mysql = nullptr;
        }
        openHandle();
        const QByteArray host = targets[i].toUtf8();
        // CLIENT_FOUND_ROWS: an update reports the rows it matched, changed or not.
        if (mysql_real_connect(d_->mysql, host.constData(), user.constData(), password.constData(),
                               database.constData(), unsigned(p.port), nullptr, CLIENT_FOUND_ROWS))
            break;
        // The next address is tried as the library would, while the step has time left.
        const bool unreachable = mysql_errno(d_->mysql) == CR_CONN_HOST_ERROR || mysql_errno(d_->mysql) == CR_CONNECTION_ERROR;
        // A refused connection moves on to the next address; a wrong password ends the loop at
        // once, because the server did answer.
        if (i + 1 == targets.size() || !unreachable || d_->watch.timedOut || d_->watch.aborted)
            fail(ServerError::Connect, QString());
    }
    // Done before the session counts as open, so no statement can run in another mode; a failure
    // here is a failed connect.
    if (mysql_real_query(d_->mysql, kSqlMode, qstrlen(kSqlMode)) != 0)
        fail(ServerError::Connect, QString());
    tWatch = nullptr;
    d_->open = true;
}

// Ends traffic both ways but leaves the handle and descriptor for mysql_close(). Clearing `open`
// makes a following fail() treat the link as lost.
void ServerSession::cutLine()
{
    d_->open = false;
    if (!d_->mysql)
        return;
    const my_socket fd = mysql_get_socket(d_->mysql);
    if (int(fd) >= 0)
        ::shutdown(int(fd), SHUT_RDWR);
}

// The order matters: a doubtful line is cut first, statements are closed while their connection
// handle exists, the handle goes last. A second call finds nothing to do.
void ServerSession::close()
{
    if (d_->mysql && !d_->open)
        cutLine(); // a line in an unknown state: nothing more is read from it
    d_->dropPrepared();
    if (d_->mysql) {
        mysql_close(d_->mysql);
        d_->mysql = nullptr;
    }
    d_->open = false;
}

// Returns the rows affected; because of the flag set in connect(), an update that finds one row
// already holding the new value gives 1.
qint64 ServerSession::exec(const QString& sql, int steps)
{
    if (!d_->open)
        throw ServerError(ServerError::Link, QStringLiteral("Нет соединения с сервером"));
    const QByteArray text = sql.toUtf8();
    beginStep(steps);
    if (mysql_real_query(d_->mysql, text.constData(), text.size()) != 0)
        fail(ServerError::Statement, QString());
    // A result has to be read to its end before the connection accepts another statement.
    if (mysql_field_count(d_->mysql) != 0) {
        // Rows nobody asked for are read and dropped within the caps.
        MYSQL_RES* r = mysql_use_result(d_->mysql);
        if (!r)
            fail(ServerError::Statement, QString());
        int n = 0;
        while (mysql_fetch_row(r)) {
            if (++n > 1000) {
                // Cut before the free: freeing an unbuffered result reads the rows still to come,
                // which on a shut socket ends at once.
                cutLine();
                mysql_free_result(r);
                fail(ServerError::Link, QStringLiteral("Ответ сервера слишком велик"));
            }
        }
        // A null row means either the end or an error; only the error code tells them apart.
        const bool bad = mysql_errno(d_->mysql) != 0;
        mysql_free_result(r);
        if (bad)
            fail(ServerError::Statement, QString());
    }
    tWatch = nullptr;
    return qint64(mysql_affected_rows(d_->mysql));
}

QList<QStringList> ServerSession::rows(const QString& sql, int maxRows, qint64 maxBytes)
{
    if (!d_->open)
        throw ServerError(ServerError::Link, QStringLiteral("Нет соединения с сервером"));
    const QByteArray text = sql.toUtf8();
    beginStep();
    if (mysql_real_query(d_->mysql, text.constData(), text.size()) != 0)
        fail(ServerError::Statement, QString());
    QList<QStringList> out;
    if (mysql_field_count(d_->mysql) == 0) {
        tWatch = nullptr;
        return out;
    }
    MYSQL_RES* r = mysql_use_result(d_->mysql);
    if (!r)
        fail(ServerError::Statement, QString());
    const unsigned int columns = mysql_num_fields(r);
    qint64 bytes = 0;
    while (MYSQL_ROW row = mysql_fetch_row(r)) {
        const unsigned long* lengths = mysql_fetch_lengths(r);
        QStringList values;
        for (unsigned int c = 0; c < columns; ++c) {
            // The extra byte makes NULL and empty values count too: abc and NULL add up to 5.
            bytes += qint64(lengths[c]) + 1;
            values << (row[c] ? QString::fromUtf8(row[c], qsizetype(lengths[c])) : QString());
        }
        out << values;
        // Exactly maxRows rows pass; one more is an error that closes the link, never a shortened
        // list.
        if (out.size() > maxRows || bytes > maxBytes) {
            // Reading on would be the server's choice, not ours: the line is given up.
            cutLine();
            mysql_free_result(r);
            fail(ServerError::Link, QStringLiteral("Ответ сервера слишком велик"));
        }
    }
    const bool bad = mysql_errno(d_->mysql) != 0;
    mysql_free_result(r);
    if (bad)
        fail(ServerError::Statement, QString());
    tWatch = nullptr;
    return out;
}

// No value means no row; a NULL in the first column comes back as a null QString inside the
// optional. `maxRows` is a bound to stay within, not a LIMIT clause: exceeding it costs the
// connection.
std::optional<QString> ServerSession::firstValue(const QString& sql, int maxRows)
{
    const QList<QStringList> r = rows(sql, maxRows, kMaxResultBytes);
    if (r.isEmpty() || r.first().isEmpty())
        return std::nullopt;
    return r.first().first();
}

qint64 ServerSession::execBound(const QString& sql, const QVariantList& values)
{
    if (!d_->open)
        throw ServerError(ServerError::Link, QStringLiteral("Нет соединения с сервером"));
    beginStep();
    MYSQL_STMT* stmt = d_->prepared.value(sql);
    if (!stmt) {
        // Emptied as a whole at 16 statements, before the new one is made, so a caller that keeps
        // varying its SQL text cannot pile up handles on the server.
        if (d_->prepared.size() >= 16)
            d_->dropPrepared();
        stmt = mysql_stmt_init(d_->mysql);
        if (!stmt)
            fail(ServerError::Statement, QString());
        const QByteArray text = sql.toUtf8();
        if (mysql_stmt_prepare(stmt, text.constData(), text.size()) != 0) {
            // Not in the cache yet, so it has to be closed here, after its error is read. A plain
            // refusal by the server leaves the line usable.
            const unsigned int code = mysql_stmt_errno(stmt);
            const QString error = QString::fromUtf8(mysql_stmt_error(stmt));
            mysql_stmt_close(stmt);
            if (code >= CR_MIN_ERROR && code <= CR_MAX_ERROR) {
                cutLine();
                fail(ServerError::Link, error);
            }
            tWatch = nullptr;
            throw ServerError(ServerError::Statement, error, code);
        }
        d_->prepared.insert(sql, stmt);
    }
    // The library reads as many binds as the statement has markers, so a shorter list would be
    // read past its end.
    if (mysql_stmt_param_count(stmt) != unsigned(values.size()))
        fail(ServerError::Statement, QStringLiteral("Число параметров запроса не совпадает"));

    // The binds point into the vectors below, which are therefore sized once and live until the
    // execute is done.
    std::vector<MYSQL_BIND> binds(size_t(values.size()));
    std::vector<double> doubles(size_t(values.size()));
    std::vector<long long> ints(size_t(values.size()));
    std::vector<QByteArray> texts(size_t(values.size()));
    std::vector<unsigned long> lengths(size_t(values.size()));
    std::vector<my_bool> nulls(size_t(values.size()));
    for (size_t k = 0; k < binds.size(); ++k) {
        const QVariant& v = values[qsizetype(k)];
        MYSQL_BIND& b = binds[k];
        std::memset(&b, 0, sizeof b);
        bool text = false;
        // Tested first, as a null variant may still carry a type such as double and would go out
        // as 0.
        if (v.isNull() || !v.isValid()) {
            nulls[k] = 1;
            b.buffer_type = MYSQL_TYPE_NULL;
            b.is_null = &nulls[k];
        } else if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float) {
            doubles[k] = v.toDouble();
            b.buffer_type = MYSQL_TYPE_DOUBLE;
            b.buffer = &doubles[k];
        } else if (v.typeId() == QMetaType::Int || v.typeId() == QMetaType::LongLong || v.typeId() == QMetaType::UInt) {
            ints[k] = v.toLongLong();
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            b.buffer = &ints[k];
        } else if (v.typeId() == QMetaType::QDateTime) {
            texts[k] = v.toDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")).toUtf8();
            text = true;
        } else {
            texts[k] = v.toString().toUtf8();
            text = true;
        }
        if (text) {
            lengths[k] = static_cast<unsigned long>(texts[k].size());
            b.buffer_type = MYSQL_TYPE_STRING;
            b.buffer = texts[k].data();
            b.buffer_length = lengths[k];
            b.length = &lengths[k];
        }
    }
    if (!binds.empty() && mysql_stmt_bind_param(stmt, binds.data()) != 0)
        fail(ServerError::Statement, QString(), stmt);
    if (mysql_stmt_execute(stmt) != 0) {
        const unsigned int code = mysql_stmt_errno(stmt);
        if (code >= CR_MIN_ERROR && code <= CR_MAX_ERROR) {
            const QString error = QString::fromUtf8(mysql_stmt_error(stmt));
            // Taken out of the cache before it is closed; otherwise close(), reached through
            // fail(), would close it a second time.
            d_->prepared.remove(sql);
            cutLine();
            mysql_stmt_close(stmt);
            fail(ServerError::Link, cause(code).isEmpty() ? error : cause(code));
        }
        fail(ServerError::Statement, QString(), stmt);
    }
    tWatch = nullptr;
    return qint64(mysql_stmt_affected_rows(stmt));
}

QString ServerSession::literal(const QString& text) const
{
    const QByteArray in = text.toUtf8();
    // Room for every byte escaped plus the terminator: a'b takes 3 bytes in, 7 reserved, 4 used.
    QByteArray out(in.size() * 2 + 1, Qt::Uninitialized);
    unsigned long n = 0;
    if (d_->mysql && d_->open) {
        n = mysql_real_escape_string(d_->mysql, out.data(), in.constData(), static_cast<unsigned long>(in.size()));
    } else {
        // Not connected: escaped as for the mode every connect sets.
        n = mysql_escape_string(out.data(), in.constData(), static_cast<unsigned long>(in.size()));
    }
    out.truncate(qsizetype(n));
    return QLatin1Char('\'') + QString::fromUtf8(out) + QLatin1Char('\'');
}

// Builds the statement as one text with the values written in. A question mark inside quotes is
// copied, one without a value left stays as it is, and surplus values are ignored. Numbers are
// quoted as well: a = ? with 5 gives a = '5'.
QString ServerSession::render(const QString& sql, const QVariantList& values) const
{
    QString out;
    qsizetype next = 0;
    QChar quote;
    for (const QChar c : sql) {
        if (!quote.isNull()) {
            if (c == quote)
                quote = QChar();
            out += c;
        } else if (c == QLatin1Char('\'') || c == QLatin1Char('"') || c == QLatin1Char('`')) {
            quote = c;
            out += c;
        } else if (c == QLatin1Char('?') && next < values.size()) {
            const QVariant& v = values[next++];
            if (v.isNull() || !v.isValid())
                out += QStringLiteral("NULL");
            else if (v.typeId() == QMetaType::QDateTime)
                out += literal(v.toDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")));
            else
                out += literal(v.toString());
        } else {
            out += c;
        }
    }
    return out;
}
