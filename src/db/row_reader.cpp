/*
 * Runs a query through the MySQL client library and walks the result with a cursor. The
 * constructor executes the text, stores all rows on the client, maps the column types and stands
 * on the first row. next() replaces the row pointer and its lengths together, a null row meaning
 * the end; isNull() and value() read through them. value() converts the server's text to a
 * QVariant by the type chosen for the column.
 */
#include "db/row_reader.h"

#include <QDateTime>
#include <QSqlDriver>
#include <QSqlError>

#include <mysql.h>

#include <vector>

#include "db/client_handle.h"
#include "db/db.h"

// Owns the stored result; row and lengths point into it and are dead once it is freed.
struct RowReader::Result {
    MYSQL_RES* res = nullptr;
    std::vector<QMetaType> types;
    QStringList names;
    MYSQL_ROW row = nullptr;
    unsigned long* lengths = nullptr;
    ~Result()
    {
        if (res)
            mysql_free_result(res);
    }
};

namespace {
// The client library's last error, as Qt's driver words it.
QSqlError clientError(MYSQL* mysql, const QString& what)
{
    return QSqlError(QStringLiteral("QMYSQL: ") + what, QString::fromUtf8(mysql_error(mysql)), QSqlError::StatementError,
                     QString::number(mysql_errno(mysql)));
}

// The variant type Qt's driver gives a column.
QMetaType typeOf(const MYSQL_FIELD& f)
{
    const bool isUnsigned = f.flags & UNSIGNED_FLAG;
    switch (f.type) {
    case MYSQL_TYPE_TINY:
        return QMetaType(isUnsigned ? QMetaType::UChar : QMetaType::Char);
    case MYSQL_TYPE_SHORT:
        return QMetaType(isUnsigned ? QMetaType::UShort : QMetaType::Short);
    case MYSQL_TYPE_LONG:
    case MYSQL_TYPE_INT24:
        return QMetaType(isUnsigned ? QMetaType::UInt : QMetaType::Int);
    case MYSQL_TYPE_YEAR:
        return QMetaType(QMetaType::Int);
    case MYSQL_TYPE_BIT:
    case MYSQL_TYPE_LONGLONG:
        return QMetaType(isUnsigned ? QMetaType::ULongLong : QMetaType::LongLong);
    case MYSQL_TYPE_FLOAT:
    case MYSQL_TYPE_DOUBLE:
    case MYSQL_TYPE_DECIMAL:
    case MYSQL_TYPE_NEWDECIMAL:
        // Exact decimals are carried as double too, so about 15 significant digits are sure to
        // survive.
        return QMetaType(QMetaType::Double);
    case MYSQL_TYPE_DATE:
        return QMetaType(QMetaType::QDate);
    case MYSQL_TYPE_TIME: // may lie outside a day: kept as text
        return QMetaType(QMetaType::QString);
    case MYSQL_TYPE_DATETIME:
    case MYSQL_TYPE_TIMESTAMP:
        return QMetaType(QMetaType::QDateTime);
    case MYSQL_TYPE_STRING:
    case MYSQL_TYPE_VAR_STRING:
    case MYSQL_TYPE_BLOB:
    case MYSQL_TYPE_TINY_BLOB:
    case MYSQL_TYPE_MEDIUM_BLOB:
    case MYSQL_TYPE_LONG_BLOB:
    case MYSQL_TYPE_GEOMETRY:
        // Text with a binary collation carries BINARY_FLAG as well, so the charset number must
        // agree before a column is given out as raw bytes.
        return QMetaType((f.flags & BINARY_FLAG) && f.charsetnr == 63 ? QMetaType::QByteArray : QMetaType::QString);
    default:
        return QMetaType(QMetaType::QString);
    }
}

// Reads exactly n digits: "08" gives 0, then 0 * 10 + 8 = 8. A blank, sign or letter gives -1. The
// longest field read here has four digits, so v cannot overflow.
int digits(const char* p, int n)
{
    int v = 0;
    for (int i = 0; i < n; ++i) {
        if (p[i] < '0' || p[i] > '9')
            return -1;
        v = v * 10 + (p[i] - '0');
    }
    return v;
}

// "yyyy-MM-dd hh:mm:ss", the server's form of a whole-second DATETIME, without the general parser;
// anything else goes the general way.
QDateTime dateTimeOf(const char* p, unsigned long n)
{
    // The length is tested first, which keeps the fixed offsets inside the buffer. "0000-00-00
    // 00:00:00" passes this test but makes no valid date, and the general parser then returns an
    // invalid QDateTime.
    if (n == 19 && p[4] == '-' && p[7] == '-' && p[10] == ' ' && p[13] == ':' && p[16] == ':') {
        const QDate d(digits(p, 4), digits(p + 5, 2), digits(p + 8, 2));
        const QTime t(digits(p + 11, 2), digits(p + 14, 2), digits(p + 17, 2));
        if (d.isValid() && t.isValid())
            return QDateTime(d, t);
    }
    QString s = QString::fromUtf8(p, qsizetype(n));
    if (s.isEmpty())
        return {};
    // Each position counts the marks already put in, so the order matters: 20240131235958 becomes
    // 2024-0131235958, then 2024-01-31235958, and at last 2024-01-31T23:59:58.
    if (s.size() == 14) // an old server's TIMESTAMP: yyyyMMddhhmmss
        s.insert(4, u'-').insert(7, u'-').insert(10, u'T').insert(13, u':').insert(16, u':');
    return QDateTime::fromString(s, Qt::ISODate);
}
} // namespace

RowReader::RowReader(const QSqlDatabase& db, const QString& sql) : r_(std::make_unique<Result>())
{
    MYSQL* mysql = dbclient::requireHandle(db);
    const QByteArray text = sql.toUtf8();
    if (mysql_real_query(mysql, text.constData(), text.size()) != 0)
        DbConnection::fail(db, clientError(mysql, QStringLiteral("Unable to execute query")));
    // Fetching everything now frees the connection for other queries while the rows are read. A
    // statement without a result set, such as an UPDATE, also gives null and ends in the failure
    // below.
    r_->res = mysql_store_result(mysql);
    if (!r_->res)
        DbConnection::fail(db, clientError(mysql, QStringLiteral("Unable to store result")));
    const unsigned n = mysql_num_fields(r_->res);
    const MYSQL_FIELD* fields = mysql_fetch_fields(r_->res);
    r_->types.reserve(n);
    for (unsigned i = 0; i < n; ++i) {
        r_->types.push_back(typeOf(fields[i]));
        r_->names << QString::fromUtf8(fields[i].name, fields[i].name_length);
    }
    first();
}

RowReader::~RowReader() = default;

int RowReader::rowCount() const { return int(mysql_num_rows(r_->res)); }

// When a join yields two columns of one name, the first is found. An unknown name throws, so
// callers get no -1 to check.
int RowReader::columnIndex(const QString& name) const
{
    for (qsizetype i = 0; i < r_->names.size(); ++i)
        if (r_->names[i].compare(name, Qt::CaseInsensitive) == 0)
            return int(i);
    throw DbError(QStringLiteral("Поле «%1» не найдено").arg(name));
}

// On an empty result the fetch gives null, and eof() is true from the start.
void RowReader::first()
{
    mysql_data_seek(r_->res, 0);
    next();
}

void RowReader::next()
{
    r_->row = mysql_fetch_row(r_->res);
    // The lengths hold for the current row only, so they are fetched again after each step.
    r_->lengths = r_->row ? mysql_fetch_lengths(r_->res) : nullptr;
}

bool RowReader::eof() const { return r_->row == nullptr; }

bool RowReader::isNull(int column) const
{
    // value() calls this before touching the row, so the check covers both.
    if (eof() || column < 0 || size_t(column) >= r_->types.size())
        throw DbError(QStringLiteral("Нет текущей записи"));
    return r_->row[column] == nullptr;
}

QVariant RowReader::value(int column) const
{
    if (isNull(column))
        return QVariant(r_->types[size_t(column)]);
    const char* p = r_->row[column];
    const unsigned long n = r_->lengths[column];
    const QMetaType type = r_->types[size_t(column)];
    switch (type.id()) {
    case QMetaType::Char:
    case QMetaType::Short:
    case QMetaType::Int:
        // Narrow integers widen to int: a TINYINT 5 comes out as int 5, while a NULL there is a
        // null of the Char type.
        return QVariant(QByteArrayView(p, qsizetype(n)).toInt());
    case QMetaType::UChar:
    case QMetaType::UShort:
    case QMetaType::UInt:
        return QVariant(QByteArrayView(p, qsizetype(n)).toUInt());
    case QMetaType::LongLong:
        return QVariant(QByteArrayView(p, qsizetype(n)).toLongLong());
    case QMetaType::ULongLong:
        return QVariant(QByteArrayView(p, qsizetype(n)).toULongLong());
    case QMetaType::Double: {
        bool ok = false;
        const double d = QByteArrayView(p, qsizetype(n)).toDouble(&ok);
        // Unreadable text gives an invalid variant, so it cannot pass for a zero.
        return ok ? QVariant(d) : QVariant();
    }
    case QMetaType::QDateTime:
        return QVariant(dateTimeOf(p, n));
    case QMetaType::QDate:
        return QVariant(QDate::fromString(QString::fromUtf8(p, qsizetype(n)), Qt::ISODate));
    case QMetaType::QByteArray:
        // Copies the bytes, so the value outlives the reader.
        return QVariant(QByteArray(p, qsizetype(n)));
    default:
        return QVariant(QString::fromUtf8(p, qsizetype(n)));
    }
}
