/*
 * Wraps Qt's MySQL driver in a connection, a query held in memory, an editable table and a query
 * model, and converts field values on the way out. Failed statements go to DbConnection::fail,
 * which closes the connection and marks it lost when the link broke, then throws DbError; a map
 * from name to object lets this work from a bare QSqlDatabase. A connection must be open before
 * the other classes can load anything. DbQuery copies its rows out, while the two models keep
 * theirs in Qt's cache.
 */
#include "db/db.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QSqlField>
#include <QSqlQuery>

#include <mysql.h>

#include <cmath>

#include "db/client_handle.h"
#include "db/sql_text.h"

namespace dbconv {

QString toText(const QVariant& v)
{
    if (v.isNull() || !v.isValid())
        return {};
    if (v.typeId() == QMetaType::QDateTime)
        return v.toDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    // Fifteen significant digits hide binary noise: 0.1 + 0.2 gives 0.3, not 0.30000000000000004.
    if (v.typeId() == QMetaType::Double || v.typeId() == QMetaType::Float)
        return QString::number(v.toDouble(), 'g', 15);
    return v.toString();
}

static QString notNumber(const QVariant& v, const QString& column)
{
    return QStringLiteral("Значение «%1» поля «%2» не является числом").arg(v.toString(), column);
}

qint64 toInt(const QVariant& v, const QString& column)
{
    // NULL reads as zero, as blank text does below; a caller that must tell NULL from a stored 0
    // asks isNull.
    if (v.isNull() || !v.isValid())
        return 0;
    switch (v.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
    case QMetaType::Short:
    case QMetaType::UShort:
    case QMetaType::Char:
    case QMetaType::SChar:
    case QMetaType::UChar:
    case QMetaType::Bool:
        return v.toLongLong();
    case QMetaType::Double:
    case QMetaType::Float: {
        // Fractions count as the nearest whole number, halves to the even neighbour.
        const double d = v.toDouble();
        if (!std::isfinite(d))
            throw DbError(notNumber(v, column));
        // With the default rounding mode 2.5 gives 2 and 3.5 gives 4.
        return static_cast<qint64>(std::nearbyint(d));
    }
    default:
        break;
    }
    const QString s = v.toString().trimmed();
    if (s.isEmpty())
        return 0;
    bool ok = false;
    // Tried as an integer first, because a double holds whole numbers exactly only up to 2^53. A
    // text such as "12.7" falls through to the double and gives 13.
    const qint64 i = s.toLongLong(&ok);
    if (ok)
        return i;
    const double d = s.toDouble(&ok);
    if (ok && std::isfinite(d))
        return static_cast<qint64>(std::nearbyint(d));
    throw DbError(notNumber(v, column));
}

double toFloat(const QVariant& v, const QString& column)
{
    if (v.isNull() || !v.isValid())
        return 0.0;
    bool ok = false;
    double d = 0;
    if (v.typeId() == QMetaType::QString || v.typeId() == QMetaType::QByteArray) {
        const QString s = v.toString().trimmed();
        if (s.isEmpty())
            return 0.0;
        d = s.toDouble(&ok); // always "." whatever the locale
    } else {
        d = v.toDouble(&ok);
    }
    if (!ok)
        throw DbError(notNumber(v, column));
    return d;
}

QDateTime toDateTime(const QVariant& v, const QString& column)
{
    if (v.isNull() || !v.isValid())
        return {};
    if (v.typeId() == QMetaType::QDateTime)
        return v.toDateTime();
    // A date alone becomes the first moment of that day in local time, which is not 00:00 where a
    // clock change skips midnight.
    if (v.typeId() == QMetaType::QDate)
        return v.toDate().startOfDay();
    const QString s = v.toString().trimmed();
    if (s.isEmpty())
        return {};
    // The form toText writes is tried first, then ISO. Text that fits neither raises DbError,
    // while NULL and blank text give an invalid QDateTime.
    QDateTime dt = QDateTime::fromString(s, QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    if (!dt.isValid())
        dt = QDateTime::fromString(s, Qt::ISODate);
    if (!dt.isValid())
        throw DbError(QStringLiteral("Значение «%1» поля «%2» не является датой").arg(s, column));
    return dt;
}

QString quoteIdent(const QString& name)
{
    return sqltext::quoteIdent(name);
}

QString quoteText(const QString& text)
{
    return sqltext::quoteText(text);
}

} // namespace dbconv

// ---------------------------------------------------------------- DbConnection

namespace {
// Our connections by name, so a statement run on a plain QSqlDatabase can report a broken link.
QHash<QString, DbConnection*>& connections()
{
    static QHash<QString, DbConnection*> byName;
    return byName;
}
} // namespace

// Registers the driver under its name without opening anything. The name must be unique, since
// addDatabase replaces an existing connection of the same name.
DbConnection::DbConnection(QString connectionName) : name_(std::move(connectionName))
{
    QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), name_);
    connections().insert(name_, this);
}

// Judges by the native error code; an error without a numeric one is not taken for a broken link.
bool DbConnection::isLinkError(const QSqlError& e)
{
    bool ok = false;
    const int code = e.nativeErrorCode().toInt(&ok);
    if (!ok)
        return false;
    switch (code) {
    case 2002: // cannot connect through the socket
    case 2003: // cannot connect over TCP
    case 2006: // server has gone away
    case 2013: // lost connection during a statement: also the read and write time-outs
    case 2055: // lost connection, with a system error
    case 1927: // connection killed
    case 4031: // disconnected by the server for inactivity
        return true;
    default:
        return false;
    }
}

void DbConnection::report(const QSqlDatabase& db, const QSqlError& e)
{
    if (!isLinkError(e))
        return;
    if (DbConnection* c = connections().value(db.connectionName()))
        c->markLost(e.text());
}

// Never returns normally. The link state is updated before the throw, so after a link error
// whoever catches DbError already finds the connection closed.
void DbConnection::fail(const QSqlDatabase& db, const QSqlError& e)
{
    report(db, e);
    throw DbError(e.text());
}

void DbConnection::markLost(const QString& why)
{
    disconnect();
    if (lost_)
        return;
    // Set before the callback, so a link error raised inside onLost does not call it again. It
    // stays set until connect makes a new attempt.
    lost_ = true;
    if (onLost)
        onLost(why);
}

DbConnection::~DbConnection()
{
    // Unregistered first, so report can no longer reach an object that is going away.
    connections().remove(name_);
    {
        // The inner scope ends this handle before removeDatabase, which expects no copy of the
        // connection to be in use.
        QSqlDatabase db = QSqlDatabase::database(name_, false);
        if (db.isOpen())
            db.close();
    }
    QSqlDatabase::removeDatabase(name_);
}

QSqlDatabase DbConnection::database() const
{
    // The false keeps Qt from opening the connection by itself; connect does that, with its
    // options and session setup.
    return QSqlDatabase::database(name_, false);
}

bool DbConnection::connected() const
{
    return database().isOpen();
}

void DbConnection::connect()
{
    QSqlDatabase db = database();
    if (db.isOpen())
        return;
    lost_ = false;
    if (!db.isValid())
        throw DbError(QStringLiteral("Драйвер MySQL недоступен"));
    db.setHostName(params_.host);
    db.setPort(params_.port);
    db.setUserName(params_.user);
    db.setPassword(params_.password);
    db.setDatabaseName(params_.database);
    // Without a read time-out of its own, a connect time-out of 3 s gives 30 s for reads and
    // writes, and 10 s gives 60 s.
    const int t = qMax(1, params_.connectTimeoutS);
    // Reads are bounded too, so a server that accepts but never answers cannot hold the panel.
    QString options = QStringLiteral("MYSQL_OPT_CONNECT_TIMEOUT=%1;MYSQL_OPT_READ_TIMEOUT=%2;MYSQL_OPT_WRITE_TIMEOUT=%2")
                          .arg(t)
                          .arg(params_.readTimeoutS > 0 ? params_.readTimeoutS : qMax(30, t * 6));
    if (!params_.socket.isEmpty())
        options += QStringLiteral(";UNIX_SOCKET=") + params_.socket;
    db.setConnectOptions(options);
    if (!db.open()) {
        const QString err = db.lastError().text();
        db.close();
        throw DbError(err);
    }
    // A connection whose session setup fails is closed again, so connect does not leave one half
    // prepared.
    lockSession(db);
}

// One statement per call, and quoting that does not depend on how the server was configured.
void DbConnection::lockSession(QSqlDatabase& db)
{
    MYSQL* mysql = dbclient::handleOf(db);
    QSqlQuery q(db);
    // The list replaces the server's default sql_mode as a whole, so modes that change quoting,
    // such as ANSI_QUOTES or NO_BACKSLASH_ESCAPES, are off for this session.
    if (!mysql || mysql_set_server_option(mysql, MYSQL_OPTION_MULTI_STATEMENTS_OFF) != 0 ||
        !q.exec(QStringLiteral("SET SESSION sql_mode = 'STRICT_TRANS_TABLES,ERROR_FOR_DIVISION_BY_ZERO,NO_ENGINE_SUBSTITUTION'"))) {
        const QString err = mysql ? QString::fromUtf8(mysql_error(mysql)) : QStringLiteral("Соединение не MySQL");
        q.finish();
        db.close();
        throw DbError(err);
    }
}

void DbConnection::disconnect()
{
    QSqlDatabase db = database();
    if (db.isOpen())
        db.close();
}

// ---------------------------------------------------------------- DbQuery

DbQuery::DbQuery(const DbConnection& conn) : db_(conn.database()) {}
DbQuery::DbQuery(QSqlDatabase db) : db_(std::move(db)) {}

// Drops the rows and any unposted edit but keeps table_ and key_, so a target set once survives
// reopening.
void DbQuery::close()
{
    rows_.clear();
    names_.clear();
    index_.clear();
    pos_ = 0;
    open_ = false;
    editing_ = false;
    pending_.clear();
}

void DbQuery::open(const QString& sql)
{
    close();
    sql_ = sql;
    if (!db_.isOpen())
        throw DbError(QStringLiteral("Нет соединения с базой данных"));
    QSqlQuery q(db_);
    q.setForwardOnly(true);
    if (!q.exec(sql))
        DbConnection::fail(db_, q.lastError());
    const QSqlRecord rec = q.record();
    for (int i = 0; i < rec.count(); ++i) {
        names_ << rec.fieldName(i);
        // Names are matched in lower case. When two columns share a name the later one wins, and
        // the earlier is reached by index through at.
        index_.insert(rec.fieldName(i).toLower(), i);
    }
    const int n = rec.count();
    while (q.next()) {
        QVector<QVariant> row(n);
        for (int i = 0; i < n; ++i)
            row[i] = q.value(i);
        rows_.append(std::move(row));
    }
    // next returns false both at the end and on a broken read. Without this check a result cut
    // short would pass as complete.
    if (q.lastError().isValid())
        DbConnection::fail(db_, q.lastError());
    open_ = true;
}

void DbQuery::exec(const QString& sql)
{
    close();
    sql_ = sql;
    if (!db_.isOpen())
        throw DbError(QStringLiteral("Нет соединения с базой данных"));
    QSqlQuery q(db_);
    if (!q.exec(sql))
        DbConnection::fail(db_, q.lastError());
}

void DbQuery::setTarget(const QString& table, const QString& keyColumn)
{
    table_ = table;
    key_ = keyColumn;
}

int DbQuery::column(const QString& name) const
{
    const auto it = index_.constFind(name.toLower());
    if (it == index_.constEnd())
        throw DbError(QStringLiteral("Поле «%1» не найдено").arg(name));
    return *it;
}

bool DbQuery::hasField(const QString& name) const
{
    return index_.contains(name.toLower());
}

// Gives a reference into rows_, good until the rows next change. The column is looked up before
// the position is checked, so a misspelt name is reported even on an empty result.
const QVariant& DbQuery::cell(const QString& name) const
{
    const int c = column(name);
    if (eof())
        throw DbError(QStringLiteral("Нет текущей записи"));
    return rows_[pos_][c];
}

const QVariant& DbQuery::at(int column) const
{
    if (eof() || column < 0 || column >= names_.size())
        throw DbError(QStringLiteral("Нет текущей записи"));
    return rows_[pos_][column];
}

bool DbQuery::isNull(const QString& name) const { return cell(name).isNull(); }
QVariant DbQuery::value(const QString& name) const { return cell(name); }
QString DbQuery::asString(const QString& name) const { return dbconv::toText(cell(name)); }
qint64 DbQuery::asInt(const QString& name) const { return dbconv::toInt(cell(name), name); }
double DbQuery::asFloat(const QString& name) const { return dbconv::toFloat(cell(name), name); }
QDateTime DbQuery::asDateTime(const QString& name) const { return dbconv::toDateTime(cell(name), name); }

void DbQuery::edit()
{
    if (eof())
        throw DbError(QStringLiteral("Нет текущей записи"));
    editing_ = true;
    pending_.clear();
}

void DbQuery::setField(const QString& name, const QVariant& v)
{
    column(name); // a missing column fails here, as on a dataset
    if (!editing_)
        edit();
    // A field set twice keeps one entry with the last value; otherwise the UPDATE would assign the
    // column twice.
    for (auto& p : pending_) {
        if (p.first.compare(name, Qt::CaseInsensitive) == 0) {
            p.second = v;
            return;
        }
    }
    pending_.append({name, v});
}

// Writes the pending fields as one UPDATE of the current row and copies them into rows_ once the
// server has accepted them. With nothing pending, no statement is sent.
void DbQuery::post()
{
    if (!editing_)
        return;
    editing_ = false;
    if (pending_.isEmpty())
        return;
    if (table_.isEmpty() || key_.isEmpty())
        throw DbError(QStringLiteral("Набор данных только для чтения"));
    QStringList sets;
    // Column names cannot be bound as parameters, so they are quoted into the text while the
    // values go through placeholders.
    for (const auto& p : pending_)
        sets << dbconv::quoteIdent(p.first) + QStringLiteral("=?");
    QSqlQuery q(db_);
    q.prepare(QStringLiteral("UPDATE %1 SET %2 WHERE %3=?")
                  .arg(dbconv::quoteIdent(table_), sets.join(QLatin1Char(',')), dbconv::quoteIdent(key_)));
    for (const auto& p : pending_)
        q.addBindValue(p.second);
    // Bound last to match the final placeholder. This is the key as loaded, so an edit of the key
    // column itself still finds its row.
    q.addBindValue(cell(key_));
    // Cleared before exec, so a failed UPDATE drops the edit and leaves rows_ as it was.
    const auto pending = pending_;
    pending_.clear();
    if (!q.exec())
        DbConnection::fail(db_, q.lastError());
    for (const auto& p : pending)
        rows_[pos_][column(p.first)] = p.second;
}

void DbQuery::deleteRow()
{
    if (table_.isEmpty() || key_.isEmpty())
        throw DbError(QStringLiteral("Набор данных только для чтения"));
    QSqlQuery q(db_);
    q.prepare(QStringLiteral("DELETE FROM %1 WHERE %2=?").arg(dbconv::quoteIdent(table_), dbconv::quoteIdent(key_)));
    q.addBindValue(cell(key_));
    if (!q.exec())
        DbConnection::fail(db_, q.lastError());
    // pos_ stays put and so points at the row that followed, or past the end when the last row was
    // removed.
    rows_.removeAt(pos_);
}

// ---------------------------------------------------------------- DbTable

DbTable::DbTable(const DbConnection& conn, QString table, QStringList sortColumns, QObject* parent)
    : QObject(parent), conn_(conn), table_(std::move(table)), sort_(std::move(sortColumns))
{
    // Made here, not at opening, so grids and computed columns can be bound once at window creation.
    model_ = new PanelTableModel(this, conn_.database());
    model_->setEditStrategy(QSqlTableModel::OnRowChange);
    connect(model_, &PanelTableModel::rowPosted, this, [this](int row, const QSqlRecord& values) {
        // Stored before the signal, so slots of afterPost can already read the written values.
        posted_ = values;
        emit afterPost(row);
    });
}

void DbTable::open()
{
    if (open_)
        return;
    if (!conn_.connected())
        throw DbError(QStringLiteral("Нет соединения с базой данных"));
    model_->setTable(table_);
    // setTable returns nothing; a table that cannot be read shows as an empty record.
    if (model_->record().isEmpty())
        throw DbError(QStringLiteral("Таблица «%1» не найдена").arg(table_));
    QStringList order;
    for (const QString& c : sort_)
        order << dbconv::quoteIdent(table_) + QLatin1Char('.') + dbconv::quoteIdent(c) + QStringLiteral(" ASC");
    model_->setOrderBy(order.join(QStringLiteral(", ")));
    if (!model_->select())
        DbConnection::fail(conn_.database(), model_->lastError());
    fetchAll();
    open_ = true;
    pos_ = 0;
    // The hook runs with the table already open, so it may read fields. If it throws, the table is
    // closed again and afterOpen is not emitted.
    if (onAfterOpen) {
        try {
            onAfterOpen();
        } catch (...) {
            close();
            throw;
        }
    }
    emit afterOpen();
}

void DbTable::close()
{
    if (model_)
        model_->clear();
    open_ = false;
    pos_ = 0;
}

void DbTable::refresh()
{
    if (!open_)
        throw DbError(QStringLiteral("Таблица «%1» не открыта").arg(table_));
    if (!model_->select())
        DbConnection::fail(conn_.database(), model_->lastError());
    fetchAll();
    // The rows may have changed in number or order, so the old position is given up.
    pos_ = 0;
}

void DbTable::fetchAll()
{
    // Qt may load rows in batches and rowCount counts only those loaded, so recordCount and the
    // position checks need them all.
    while (model_->canFetchMore())
        model_->fetchMore();
}

int DbTable::recordCount() const
{
    return open_ ? model_->rowCount() : 0;
}

QVariant DbTable::cell(const QString& name) const
{
    if (!open_)
        throw DbError(QStringLiteral("Таблица «%1» не открыта").arg(table_));
    const int c = model_->record().indexOf(name);
    // A table column takes precedence; a computed one is looked for only when the record has no
    // such name.
    const bool computed = c < 0 && model_->hasComputedColumn(name);
    if (c < 0 && !computed)
        throw DbError(QStringLiteral("Поле «%1» не найдено").arg(name));
    if (pos_ < 0 || pos_ >= model_->rowCount())
        throw DbError(QStringLiteral("Нет текущей записи"));
    if (computed)
        return model_->computedValue(model_->record(pos_), name, Qt::EditRole);
    return model_->record(pos_).value(c);
}

QVariant DbTable::value(const QString& name) const { return cell(name); }
QString DbTable::asString(const QString& name) const { return dbconv::toText(cell(name)); }
qint64 DbTable::asInt(const QString& name) const { return dbconv::toInt(cell(name), name); }
double DbTable::asFloat(const QString& name) const { return dbconv::toFloat(cell(name), name); }
QDateTime DbTable::asDateTime(const QString& name) const { return dbconv::toDateTime(cell(name), name); }

void DbTable::appendRow(const QVector<QPair<QString, QVariant>>& values)
{
    if (!open_)
        throw DbError(QStringLiteral("Таблица «%1» не открыта").arg(table_));
    QSqlRecord rec = model_->record();
    // Fields start as not generated, so the INSERT names just the columns given and the server
    // applies its defaults to the others.
    for (int i = 0; i < rec.count(); ++i)
        rec.setGenerated(i, false);
    for (const auto& v : values) {
        const int c = rec.indexOf(v.first);
        if (c < 0)
            throw DbError(QStringLiteral("Поле «%1» не найдено").arg(v.first));
        rec.setValue(c, v.second);
        rec.setGenerated(c, true);
    }
    // Under OnRowChange the insert is submitted at once. A refused row would stay in the model's
    // cache, so the error is saved first and the row then reverted.
    if (!model_->insertRecord(-1, rec)) {
        const QSqlError err = model_->lastError();
        model_->revertAll();
        DbConnection::fail(conn_.database(), err);
    }
}

void DbTable::cancel()
{
    if (model_)
        model_->revertAll();
}

// ---------------------------------------------------------------- DbQueryModel

DbQueryModel::DbQueryModel(const DbConnection& conn, QObject* parent) : QSqlQueryModel(parent), conn_(conn) {}

// A second open does nothing; refresh is the call that runs the statement again.
void DbQueryModel::open()
{
    if (open_)
        return;
    refreshQuery();
}

void DbQueryModel::refresh()
{
    if (!open_)
        throw DbError(QStringLiteral("Запрос не открыт"));
    refreshQuery();
}

void DbQueryModel::refreshQuery()
{
    if (!conn_.connected())
        throw DbError(QStringLiteral("Нет соединения с базой данных"));
    setQuery(sql_, conn_.database());
    if (lastError().isValid())
        DbConnection::fail(conn_.database(), lastError());
    while (canFetchMore())
        fetchMore();
    // Set only after a full load: a failed first open leaves the model closed, while a failed
    // refresh leaves the flag set, so refresh can be tried again.
    open_ = true;
}

void DbQueryModel::close()
{
    clear();
    open_ = false;
}
