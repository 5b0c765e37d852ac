/*
 * Gives a test its own database on a server described by environment variables. One admin
 * connection, shared by all instances, creates and drops the databases, while each instance runs
 * its statements over a named connection of its own. SQL files go through the command-line client
 * instead. Failures in setup, statements and file loading are thrown as std::runtime_error, which
 * carries the server's or client's message.
 */
#include "test_db.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include <stdexcept>

QString sourcePath(const QString& relative)
{
    return QStringLiteral(PANEL_SOURCE_DIR "/") + relative;
}

QString buildPath(const QString& relative)
{
    return QStringLiteral(PANEL_BUILD_DIR "/") + relative;
}

// An empty variable counts as unset, so an empty password is refused as well.
static QString env(const char* name)
{
    const QString v = qEnvironmentVariable(name);
    if (v.isEmpty())
        throw std::runtime_error(std::string("no test database server: ") + name +
                                 " is not set (run the tests through ./test.sh)");
    return v;
}

QString TestDatabase::socket() { return env("PANEL_TEST_DB_SOCKET"); }
// Text that is not a number gives 0, as toInt() reports no error here.
int TestDatabase::port() { return env("PANEL_TEST_DB_PORT").toInt(); }
QString TestDatabase::user() { return env("PANEL_TEST_DB_USER"); }
QString TestDatabase::password() { return env("PANEL_TEST_DB_PASSWORD"); }

QSqlDatabase TestDatabase::adminConnection()
{
    const QString name = QStringLiteral("test_admin");
    if (QSqlDatabase::contains(name)) {
        QSqlDatabase db = QSqlDatabase::database(name);
        if (db.isOpen())
            return db;
    }
    // A known but closed connection is fetched without opening it and set up again. Calling
    // addDatabase() with a name already in use would replace the connection under any handle still
    // held.
    QSqlDatabase db = QSqlDatabase::contains(name) ? QSqlDatabase::database(name, false)
                                                   : QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), name);
    db.setUserName(user());
    db.setPassword(password());
    db.setConnectOptions(QStringLiteral("UNIX_SOCKET=") + socket());
    if (!db.open())
        throw std::runtime_error(("cannot reach the test database server: " + db.lastError().text()).toStdString());
    return db;
}

TestDatabase::TestDatabase(bool loadSchema)
{
    // The process id keeps parallel test programs apart, and the 24-bit random number separates
    // databases within one process. Should a name still be taken, CREATE DATABASE fails and the
    // constructor throws.
    name_ = QStringLiteral("t_%1_%2").arg(QCoreApplication::applicationPid()).arg(QRandomGenerator::global()->generate() & 0xffffff);
    QSqlQuery q(adminConnection());
    if (!q.exec(QStringLiteral("CREATE DATABASE `%1` CHARACTER SET utf8mb4").arg(name_)))
        throw std::runtime_error(q.lastError().text().toStdString());
    conn_ = QStringLiteral("test_") + name_;
    QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), conn_);
    db.setUserName(user());
    db.setPassword(password());
    db.setDatabaseName(name_);
    db.setConnectOptions(QStringLiteral("UNIX_SOCKET=") + socket());
    if (!db.open())
        throw std::runtime_error(db.lastError().text().toStdString());
    if (loadSchema)
        loadFile(sourcePath(QStringLiteral("sql/niz.sql")));
    // The folder has to come first, since opening a QFile for writing creates the file but not its
    // parent directories. The three files start out empty.
    QDir(gpio_.path()).mkpath(QStringLiteral("gpio17"));
    for (const char* f : {"export", "unexport", "gpio17/direction"}) {
        QFile file(gpio_.path() + QLatin1Char('/') + QLatin1String(f));
        file.open(QIODevice::WriteOnly);
    }
}

TestDatabase::~TestDatabase()
{
    {
        // The inner block destroys this handle before removeDatabase(), which needs every
        // QSqlDatabase copy of the connection gone; otherwise Qt warns that it is still in use.
        QSqlDatabase db = QSqlDatabase::database(conn_, false);
        db.close();
    }
    QSqlDatabase::removeDatabase(conn_);
    // This database's own connection is gone by now, so the drop goes over the admin one. Its
    // result is not checked.
    QSqlQuery q(adminConnection());
    q.exec(QStringLiteral("DROP DATABASE IF EXISTS `%1`").arg(name_));
}

Settings TestDatabase::settings() const
{
    Settings s;
    s.localDbSocket = socket();
    s.localDbUser = user();
    s.localDbPassword = password();
    s.localDbName = name_;
    s.startupDelayMs = 0;
    s.startupSettleMs = 0;
    s.connectTimeoutS = 3;
    s.gpioRoot = gpio_.path();
    // The Unix command "true" does nothing and exits with 0, so a reboot requested in a test
    // leaves the machine running.
    s.rebootCommand = QStringLiteral("true");
    s.programDir = gpio_.path();
    return s;
}

DbConnection::Params TestDatabase::params() const
{
    DbConnection::Params p;
    p.socket = socket();
    p.user = user();
    p.password = password();
    p.database = name_;
    return p;
}

void TestDatabase::exec(const QString& sql)
{
    QSqlQuery q(QSqlDatabase::database(conn_));
    if (!q.exec(sql))
        throw std::runtime_error((q.lastError().text() + QStringLiteral(" in: ") + sql).toStdString());
}

QVariant TestDatabase::scalar(const QString& sql)
{
    QSqlQuery q(QSqlDatabase::database(conn_));
    if (!q.exec(sql))
        throw std::runtime_error((q.lastError().text() + QStringLiteral(" in: ") + sql).toStdString());
    // No row gives an invalid QVariant, whereas an SQL NULL in the first row gives a valid one
    // that is null.
    return q.next() ? q.value(0) : QVariant();
}

QList<QVariantList> TestDatabase::rows(const QString& sql)
{
    QSqlQuery q(QSqlDatabase::database(conn_));
    if (!q.exec(sql))
        throw std::runtime_error((q.lastError().text() + QStringLiteral(" in: ") + sql).toStdString());
    // Values keep the order of the SELECT's columns; a query without matches gives an empty list.
    QList<QVariantList> out;
    while (q.next()) {
        QVariantList row;
        for (int i = 0; i < q.record().count(); ++i)
            row << q.value(i);
        out << row;
    }
    return out;
}

// The client splits the file into statements itself and understands its own commands, such as
// DELIMITER, which a single QSqlQuery::exec() would not.
void TestDatabase::loadFile(const QString& path)
{
    QProcess p;
    p.setStandardInputFile(path);
    // --no-defaults is only accepted as the first option; it keeps the machine's own client
    // configuration out of the run.
    p.start(QStringLiteral("mariadb"), {QStringLiteral("--no-defaults"), QStringLiteral("--socket=") + socket(),
                                         QStringLiteral("-u") + user(), QStringLiteral("-p") + password(), name_});
    // A client that cannot be started, runs longer than 60 s or exits with an error code ends in
    // the same exception.
    if (!p.waitForFinished(60000) || p.exitCode() != 0)
        throw std::runtime_error(("loading " + path + " failed: " + QString::fromUtf8(p.readAllStandardError())).toStdString());
}
