#pragma once

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlRecord>
#include <QSqlQueryModel>
#include <QSqlTableModel>
#include <QVariant>
#include <QVector>

#include <functional>
#include <stdexcept>

#include "db/panel_table_model.h"

struct Settings;

// Every database failure is raised as this error; the caller's handler decides what to log.
class DbError : public std::runtime_error {
public:
    explicit DbError(const QString& message) : std::runtime_error(message.toStdString()) {}
    QString text() const { return QString::fromStdString(what()); }
};

// One MySQL connection (`ZConNiz` or `ZConServ`); connect and disconnect are idempotent.
class DbConnection {
public:
    struct Params {
        QString host;
        int port = 3306;
        QString socket;
        QString user;
        QString password;
        QString database;
        int connectTimeoutS = 5;
        int readTimeoutS = 0; // a statement's answer; 0: six times the connect bound, at least 30 s
    };

    explicit DbConnection(QString connectionName);
    ~DbConnection();
    DbConnection(const DbConnection&) = delete;
    DbConnection& operator=(const DbConnection&) = delete;

    void setParams(const Params& p) { params_ = p; }
    const Params& params() const { return params_; }
    void connect();  // throws DbError
    void disconnect();
    bool connected() const;
    QSqlDatabase database() const;
    QString name() const { return name_; }

    // A statement that timed out or found the link broken closes the connection at once, so no later
    // statement waits on a server that does not answer; onLost hears of it once, until connect() renews it.
    void markLost(const QString& why);
    bool lost() const { return lost_; }
    std::function<void(const QString& why)> onLost;
    // The server is gone or not answering (as opposed to a statement it refused).
    static bool isLinkError(const QSqlError& e);
    // Tell the connection of that database about a failed statement; a link error marks it lost.
    static void report(const QSqlDatabase& db, const QSqlError& e);
    // A failed statement: reported as above, then raised as DbError for the caller to handle.
    [[noreturn]] static void fail(const QSqlDatabase& db, const QSqlError& e);

private:
    static void lockSession(QSqlDatabase& db);
    QString name_;
    Params params_;
    bool lost_ = false;
};

// A query run to completion: all rows are held, so the row count is exact and rows can be walked
// and edited (an edited row is written back by its key column).
class DbQuery {
public:
    explicit DbQuery(const DbConnection& conn);
    explicit DbQuery(QSqlDatabase db);

    // Replace the SQL text and run it; throws on failure.
    void open(const QString& sql);
    // Run a statement that gives no rows; throws on failure.
    void exec(const QString& sql);
    void close();
    bool isOpen() const { return open_; }

    // Where posted edits and deletes go: table and key column of the selected rows.
    void setTarget(const QString& table, const QString& keyColumn);

    int recordCount() const { return rows_.size(); }
    void first() { pos_ = 0; }
    void next() { ++pos_; }
    void last() { pos_ = rows_.isEmpty() ? 0 : rows_.size() - 1; }
    bool eof() const { return pos_ >= rows_.size(); }
    int position() const { return pos_; }

    bool hasField(const QString& name) const;
    bool isNull(const QString& name) const;
    QVariant value(const QString& name) const;
    // NULL reads as 0 / empty text; an unreadable value or a missing column throws.
    QString asString(const QString& name) const;
    qint64 asInt(const QString& name) const;
    double asFloat(const QString& name) const;
    QDateTime asDateTime(const QString& name) const;
    QStringList fieldNames() const { return names_; }
    // A column's position, found once per query for a loop over many rows; the cell of the current row there.
    int columnIndex(const QString& name) const { return column(name); }
    const QVariant& at(int column) const;

    // Edit-and-post of the current row.
    void edit();
    void setField(const QString& name, const QVariant& v);
    void post();
    void cancel() { pending_.clear(); editing_ = false; }
    // Delete the current row in the table and drop it from the held rows.
    void deleteRow();

    QString sql() const { return sql_; }

private:
    int column(const QString& name) const;
    const QVariant& cell(const QString& name) const;

    QSqlDatabase db_;
    QString sql_;
    QStringList names_;
    QHash<QString, int> index_; // lower-cased name -> column
    QVector<QVector<QVariant>> rows_;
    int pos_ = 0;
    bool open_ = false;
    QString table_;
    QString key_;
    bool editing_ = false;
    QVector<QPair<QString, QVariant>> pending_;
};

// A table component (`ZTmain`, `ZTcorzina` …): one local table, optionally sorted, feeding a grid.
class DbTable : public QObject {
    Q_OBJECT
public:
    DbTable(const DbConnection& conn, QString table, QStringList sortColumns = {}, QObject* parent = nullptr);

    // Opening an open table changes nothing; throws on a missing table.
    void open();
    void close();
    bool isOpen() const { return open_; }
    void refresh(); // throws
    QString tableName() const { return table_; }

    int recordCount() const;
    void first() { pos_ = 0; }
    void next() { ++pos_; }
    bool eof() const { return pos_ >= recordCount(); }
    int position() const { return pos_; }
    void setPosition(int row) { pos_ = row; }
    QVariant value(const QString& name) const;
    QString asString(const QString& name) const;
    qint64 asInt(const QString& name) const;
    double asFloat(const QString& name) const;
    QDateTime asDateTime(const QString& name) const;

    // Insert a row with the given columns (others take their defaults) and post it; throws.
    void appendRow(const QVector<QPair<QString, QVariant>>& values);
    // Throw away edits not yet posted.
    void cancel();

    // The grids' model: exists from construction on, empty while the table is closed.
    PanelTableModel* model() const { return model_; }
    // Values of the row posted last (an inserted row has no position of its own yet).
    QSqlRecord postedRecord() const { return posted_; }
    // Runs inside open(); an error it raises makes the opening fail.
    std::function<void()> onAfterOpen;

signals:
    void afterOpen();
    // Emitted once the model's whole submit has finished, so handlers may re-read or revert tables.
    void afterPost(int row);

private:
    void fetchAll();
    QVariant cell(const QString& name) const;

    const DbConnection& conn_;
    QString table_;
    QStringList sort_;
    PanelTableModel* model_ = nullptr;
    QSqlRecord posted_;
    bool open_ = false;
    int pos_ = 0;
};

// Reading conversions shared by queries and tables.
namespace dbconv {
QString toText(const QVariant& v);
qint64 toInt(const QVariant& v, const QString& column);
double toFloat(const QVariant& v, const QString& column);
QDateTime toDateTime(const QVariant& v, const QString& column);
// Quote an identifier for MySQL: backquotes, inner backquotes doubled.
QString quoteIdent(const QString& name);
// Quote a text literal for MySQL: single quotes, backslash and quotes escaped.
QString quoteText(const QString& text);
} // namespace dbconv

// A read-only query feeding a grid (the alarm journal `ZQAlarm`).
class DbQueryModel : public QSqlQueryModel {
    Q_OBJECT
public:
    DbQueryModel(const DbConnection& conn, QObject* parent = nullptr);
    void setSql(const QString& sql) { sql_ = sql; }
    QString sql() const { return sql_; }
    // Opening an open query changes nothing; throws on failure.
    void open();
    void close();
    bool isOpen() const { return open_; }
    void refresh(); // throws

private:
    void refreshQuery();
    const DbConnection& conn_;
    QString sql_;
    bool open_ = false;
};
