#pragma once

#include <QSqlDatabase>
#include <QString>
#include <QTemporaryDir>
#include <QVariant>

#include "app/settings.h"
#include "db/db.h"

// A fresh database on the test server (started by ./test.sh), loaded with sql/niz.sql and dropped at the end.
class TestDatabase {
public:
    explicit TestDatabase(bool loadSchema = true);
    ~TestDatabase();
    TestDatabase(const TestDatabase&) = delete;
    TestDatabase& operator=(const TestDatabase&) = delete;

    QString name() const { return name_; }
    // Settings of a panel on this database: no start-up waits, pin files in a temporary folder.
    Settings settings() const;
    // How a connection of the panel's own reaches this database.
    DbConnection::Params params() const;
    QString gpioRoot() const { return gpio_.path(); }

    void exec(const QString& sql);                // fails the test on error (throws)
    QVariant scalar(const QString& sql);          // first column of the first row
    QList<QVariantList> rows(const QString& sql); // every row
    void loadFile(const QString& path);           // run an SQL file with the mariadb client

    static QString socket();
    static int port();
    static QString user();
    static QString password();
    // A connection on the server without a default database, for creating other databases.
    static QSqlDatabase adminConnection();

private:
    QString name_;
    QString conn_;
    QTemporaryDir gpio_;
};

// The source tree, for schema files and fixtures.
QString sourcePath(const QString& relative);
// The build tree, for the programs it holds.
QString buildPath(const QString& relative);
