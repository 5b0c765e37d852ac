#pragma once

#include <QByteArray>
#include <QString>
#include <QVector>

#include <memory>

#include "db/db.h"

class NativeStatement;

// Where the rack's readings go: a connection of the rack's own, one transaction per message. The values of
// a message are collected while it is decoded (window events run meanwhile) and stored together with no
// event in between, so nothing those events do joins the rack's transaction or waits on its row locks.
class RackStore {
public:
    RackStore(const QString& connectionName, const DbConnection::Params& params);
    ~RackStore();
    RackStore(const RackStore&) = delete;
    RackStore& operator=(const RackStore&) = delete;

    DbConnection& connection() { return conn_; }
    // Connects when not connected; throws DbError.
    void open();
    // Disconnects and forgets what was collected.
    void close();

    void begin();
    bool collecting() const { return collecting_; }
    void add(qint64 slot, qint64 number, double value, const QByteArray& stamp);
    qsizetype collected() const { return batch_.size(); }
    // Stores what was collected in one transaction and ends the collecting. On a failed update what went
    // before it is committed all the same, then the error is raised (DbError).
    void commit();

private:
    struct Update {
        qint64 slot;
        qint64 number;
        double value;
        QByteArray stamp;
    };
    DbConnection conn_;
    std::unique_ptr<NativeStatement> update_;
    QVector<Update> batch_;
    bool collecting_ = false;
};
