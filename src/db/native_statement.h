#pragma once

#include <QByteArray>
#include <QSqlDatabase>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

// A statement prepared on the server once and executed many times over the connection's own client handle.
// Qt's driver resets a prepared statement before every execution, a second round trip per row; the rack
// stores 128 rows per message, so this path goes straight to the client library. Parameters are named
// (":val") as in Qt; each execution sends the values last bound.
class NativeStatement {
public:
    NativeStatement(const QSqlDatabase& db, const QString& sql); // throws DbError
    ~NativeStatement();
    NativeStatement(const NativeStatement&) = delete;
    NativeStatement& operator=(const NativeStatement&) = delete;

    void bind(const QString& name, double value);
    void bind(const QString& name, qint64 value);
    void bind(const QString& name, const QByteArray& text);
    void exec(); // throws DbError; every parameter must be bound
    qint64 affectedRows() const;

private:
    struct Param;
    Param& param(const QString& name);

    struct Handle;
    std::unique_ptr<Handle> h_;
    QStringList names_;           // in the order of the placeholders
    std::vector<Param> params_;
};
