/*
 * Runs one prepared statement through the MySQL client library, with parameters addressed by name.
 * The constructor turns the names into positional marks and prepares the text; bind() only stores
 * a value in params_, and exec() points the MYSQL_BIND array at the stored values and sends them.
 * names_, params_ and binds share one index, the position of the placeholder in the SQL.
 */
#include "db/native_statement.h"

#include <QSqlDriver>
#include <QSqlError>
#include <QVariant>

#include <mysql.h>

#include <cstring>

#include "db/client_handle.h"
#include "db/db.h"
#include "db/sql_text.h"

// Owns the value of one placeholder: MYSQL_BIND holds bare pointers into it, so it must stay in
// place until the execution is over.
struct NativeStatement::Param {
    enum Kind { None, Double, Int, Text } kind = None;
    double d = 0;
    long long i = 0;
    QByteArray text;
    unsigned long length = 0;
};

struct NativeStatement::Handle {
    MYSQL_STMT* stmt = nullptr;
    std::vector<MYSQL_BIND> binds;
    QString connection; // told when the link breaks
};

namespace {
// ":name" placeholders become "?"; quoted texts are left as they are.
QByteArray positional(const QString& sql, QStringList& names)
{
    QString out;
    sqltext::replacePlaceholders(sql, true, [&names](qsizetype, QStringView mark, QString& text) {
        // Lower-cased here and in param(), so names match in any case. A name should occur once in
        // the SQL: param() finds its first slot only, and a second would stay None, which exec()
        // refuses.
        names << mark.toString().toLower();
        text += u'?';
        return true;
    }, out);
    return out.toUtf8();
}
} // namespace

NativeStatement::NativeStatement(const QSqlDatabase& db, const QString& sql) : h_(std::make_unique<Handle>())
{
    const QByteArray text = positional(sql, names_);
    MYSQL* mysql = dbclient::requireHandle(db);
    h_->connection = db.connectionName();
    h_->stmt = mysql_stmt_init(mysql);
    if (!h_->stmt)
        throw DbError(QString::fromUtf8(mysql_error(mysql)));
    // A throwing constructor never reaches the destructor, and Handle does not close stmt itself,
    // so each failure below closes it first. The error text is copied before that, as it lives in
    // the statement.
    if (mysql_stmt_prepare(h_->stmt, text.constData(), text.size()) != 0) {
        const QString error = QString::fromUtf8(mysql_stmt_error(h_->stmt));
        mysql_stmt_close(h_->stmt);
        h_->stmt = nullptr;
        throw DbError(error);
    }
    // The library reads as many binds as the server counted marks, so the array must have exactly
    // that length.
    if (qsizetype(mysql_stmt_param_count(h_->stmt)) != names_.size()) {
        mysql_stmt_close(h_->stmt);
        h_->stmt = nullptr;
        throw DbError(QStringLiteral("Число параметров запроса не совпадает"));
    }
    params_.resize(names_.size());
    h_->binds.resize(names_.size());
}

NativeStatement::~NativeStatement()
{
    if (h_ && h_->stmt)
        mysql_stmt_close(h_->stmt);
}

NativeStatement::Param& NativeStatement::param(const QString& name)
{
    const qsizetype at = names_.indexOf(name.toLower());
    if (at < 0)
        throw DbError(QStringLiteral("Нет параметра %1").arg(name));
    return params_[size_t(at)];
}

void NativeStatement::bind(const QString& name, double value)
{
    Param& p = param(name);
    p.kind = Param::Double;
    p.d = value;
}

void NativeStatement::bind(const QString& name, qint64 value)
{
    Param& p = param(name);
    p.kind = Param::Int;
    p.i = value;
}

// A null QByteArray is sent as empty text, not as SQL NULL.
void NativeStatement::bind(const QString& name, const QByteArray& text)
{
    Param& p = param(name);
    p.kind = Param::Text;
    p.text = text;
}

void NativeStatement::exec()
{
    // Bound afresh each time: the texts may have moved, and binding is client-side only.
    for (size_t k = 0; k < params_.size(); ++k) {
        Param& p = params_[k];
        MYSQL_BIND& b = h_->binds[k];
        std::memset(&b, 0, sizeof b);
        switch (p.kind) {
        case Param::None:
            // Thrown before anything is sent, so a forgotten parameter leaves the table untouched.
            throw DbError(QStringLiteral("Параметр %1 не задан").arg(names_[qsizetype(k)]));
        case Param::Double:
            b.buffer_type = MYSQL_TYPE_DOUBLE;
            b.buffer = &p.d;
            break;
        case Param::Int:
            b.buffer_type = MYSQL_TYPE_LONGLONG;
            b.buffer = &p.i;
            break;
        case Param::Text:
            p.length = static_cast<unsigned long>(p.text.size());
            b.buffer_type = MYSQL_TYPE_STRING;
            b.buffer = p.text.data();
            b.buffer_length = p.length;
            b.length = &p.length;
            break;
        }
    }
    if (!h_->binds.empty() && mysql_stmt_bind_param(h_->stmt, h_->binds.data()) != 0)
        throw DbError(QString::fromUtf8(mysql_stmt_error(h_->stmt)));
    if (mysql_stmt_execute(h_->stmt) != 0) {
        const QString text = QString::fromUtf8(mysql_stmt_error(h_->stmt));
        // The false keeps Qt from opening the connection merely to look it up by name.
        DbConnection::report(QSqlDatabase::database(h_->connection, false),
                             QSqlError(text, text, QSqlError::StatementError, QString::number(mysql_stmt_errno(h_->stmt))));
        throw DbError(text);
    }
}

// Belongs to the latest exec(); the library's error value, all bits set, becomes -1.
qint64 NativeStatement::affectedRows() const
{
    return qint64(mysql_stmt_affected_rows(h_->stmt));
}
