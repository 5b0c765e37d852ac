#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>
#include <QVector>

#include <optional>

#include "db/db.h"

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
    // The channel rows of each slot, as counted with the message's layout; a slot not given is counted alone.
    void setSlotRows(QHash<qint64, qint64> rows) { slotRows_ = std::move(rows); }
    std::optional<qint64> slotRows(qint64 slot) const;
    void add(qint64 slot, qint64 number, double value, const QByteArray& stamp);
    qsizetype collected() const { return batch_.size(); }
    // Stores what was collected in one statement and ends the collecting; throws DbError.
    void commit();

    struct Update {
        qint64 slot;
        qint64 number;
        double value;
        QByteArray stamp;
    };
    // One statement doing the updates of the batch: every row of (slot, number) takes its value and time;
    // a pair given twice takes the later one, as if the updates ran one by one.
    static QByteArray updateSql(const QVector<Update>& batch);

private:
    DbConnection conn_;
    QVector<Update> batch_;
    QHash<qint64, qint64> slotRows_;
    bool collecting_ = false;
};
