#pragma once

#include <QDate>
#include <QDateTime>
#include <QList>
#include <QSqlDatabase>
#include <QString>

#include <optional>

#include "reports/report_rules.h"

// The scheduled reports in the local table `report_queue`: which periods are due, made, and on the
// central server. Each period has one row (a unique key), so a catch-up run twice makes nothing twice.
// Every call throws DbError on a failed statement.
class ReportQueue {
public:
    explicit ReportQueue(QSqlDatabase db);

    struct Entry {
        qint64 id = 0;
        reports::Kind kind = reports::Kind::Heat;
        reports::Period period;
        QString fileBase;
        bool sending = false;
        int attempts = 0;
    };

    // The end of the newest period of the kind in the queue, none when the queue never had one.
    std::optional<QDate> lastEnd(reports::Kind kind);
    // Adds the period unless it is there; true when it was added.
    bool add(reports::Kind kind, const reports::Period& period);
    // Rows still to make, oldest period first.
    QList<Entry> toMake();
    void made(qint64 id, const QString& fileBase, const QDateTime& at);
    // Made rows waiting for the server, oldest first.
    QList<Entry> toUpload();
    void sending(qint64 id);
    void uploaded(qint64 id, const QDateTime& at);
    void failed(qint64 id, const QString& error);
    // Back to be made (its files went missing).
    void remake(qint64 id);
    // Rows whose period ended before `cutoff`, except the newest of each kind (it marks where the schedule
    // stands); with their files to delete.
    QList<Entry> expired(const QDate& cutoff);
    void remove(qint64 id);
    int waiting();

private:
    QList<Entry> select(const QString& where);
    QSqlDatabase db_;
};
