#pragma once

#include <QString>
#include <QStringList>
#include <QVariant>

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>

// Where the central server is and how far the panel trusts it.
struct ServerParams {
    QString host;
    int port = 5806;
    QString user;
    QString password;
    QString database;
    int connectTimeoutS = 5;
    bool tls = false;   // require TLS and verify the server's certificate and host name
    QString caFile;     // CA of the server's certificate (empty: the system's store)
    // Each step (connect, one statement with its answer) ends by this bound whatever the server does.
    int stepBoundMs() const { return 3000 * qMax(1, connectTimeoutS); }
};

// A failure of the server exchange: its text is for the event log.
class ServerError : public std::runtime_error {
public:
    enum Kind { Connect, Statement, Link };
    ServerError(Kind kind, const QString& text, unsigned int code = 0)
        : std::runtime_error(text.toStdString()), kind_(kind), code_(code)
    {
    }
    Kind kind() const { return kind_; }
    // The server's error number of a refused statement (0 when none).
    unsigned int code() const { return code_; }
    QString text() const { return QString::fromStdString(what()); }

private:
    Kind kind_;
    unsigned int code_;
};

// One connection to the central MySQL server on the client library's own handle. Blocking: it is
// used only off the window's thread. Every wait of the client library passes through this class, so
// a step never outlives its bound and an abort ends it at once; results are read row by row within
// caps, so a server cannot fill the panel's memory. Multiple statements are off, the clear-text
// login is refused, and the session's sql_mode is set explicitly, so quoting does not depend on
// the server's configuration.
class ServerSession {
public:
    explicit ServerSession(const ServerParams& params, const std::atomic<bool>* abort = nullptr);
    ~ServerSession();
    ServerSession(const ServerSession&) = delete;
    ServerSession& operator=(const ServerSession&) = delete;

    void connect(); // throws ServerError(Connect)
    bool connected() const;
    void close();

    // A statement that gives no rows; the number of rows it matched. `steps` > 1 lets a one-time table
    // change run that many step bounds.
    qint64 exec(const QString& sql, int steps = 1);
    // First column of the first row; nothing when no row. Reads at most `maxRows` rows.
    std::optional<QString> firstValue(const QString& sql, int maxRows = 1000);
    // Every row (NULL as a null QString), within a row count and a byte count.
    QList<QStringList> rows(const QString& sql, int maxRows, qint64 maxBytes);
    // A statement with "?" placeholders and values bound to them (null, double, integer or text).
    // Prepared once per text and kept while the session lives. Gives the rows it matched.
    qint64 execBound(const QString& sql, const QVariantList& values);

    // A text literal escaped by the client library for this connection's mode, in single quotes.
    QString literal(const QString& text) const;
    // The statement as a reader sees it: the placeholders replaced by escaped literals.
    QString render(const QString& sql, const QVariantList& values) const;

    static constexpr qint64 kMaxResultBytes = 1024 * 1024;

private:
    struct Impl;
    [[noreturn]] void fail(ServerError::Kind kind, const QString& what, struct st_mysql_stmt* stmt = nullptr);
    void beginStep(int steps = 1);
    void openHandle();
    void cutLine();
    std::unique_ptr<Impl> d_;
};
