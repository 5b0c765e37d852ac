#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QSqlDatabase>
#include <QString>
#include <QVector>

#include "alarms/alarm_rules.h"
#include "db/sql_text.h"

// The writes of one alarm pass, collected row by row while window events run between rows, and stored
// at its end in one transaction with no event in between: a few multi-row statements instead of one
// statement per flag change and per journal record. Each row still gets its writes one after another,
// in the order the pass found them, and only the flag columns and `alarm_time`: what an event changed
// in the row meanwhile (its value, time, setpoint, place) stays.
class AlarmBatch {
public:
    struct Journal {
        alarmrules::JournalRecord record;
        QDateTime when;
    };

    void addRow(qint64 autoinc, const QList<alarmrules::FlagWrite>& writes, const QDateTime& stamp);
    void addJournal(const alarmrules::JournalRecord& record, const QDateTime& when);
    bool isEmpty() const { return rows_.isEmpty() && journal_.isEmpty(); }
    const QVector<Journal>& journal() const { return journal_; }

    struct Outcome {
        bool journalWritten = true;
        QString journalError; // the journal's statement failed, the flags went in all the same
    };
    // Stores everything in one transaction; throws DbError (nothing stored) when the flags cannot be.
    Outcome store(QSqlDatabase db) const;

    // The statement of the n-th write of every row that has one (rows from..to of the batch's rows), as a
    // derived table joined to `main`; empty when no row of the range has an n-th write.
    QByteArray roundSql(int round, qsizetype from, qsizetype to) const;
    // The same writes as rows for the connection's temporary table `alarm_flag_round`, which one joined
    // UPDATE then applies (`kRoundTableSql`, `kRoundApplySql`).
    QByteArray roundRowsSql(int round, qsizetype from, qsizetype to) const;
    static const char* const kRoundTableSql;
    static const char* const kRoundApplySql;
    QByteArray journalSql(qsizetype from, qsizetype to) const;

private:
    // The n-th write of row i as its seven values (key, five flags or NULL, time or NULL); false when none.
    bool roundValues(int round, qsizetype i, QByteArray (&v)[7]) const;
    struct Row {
        qint64 autoinc;
        QList<alarmrules::FlagWrite> writes;
        QByteArray stamp;
    };
    QVector<Row> rows_;
    QVector<Journal> journal_;
    int rounds_ = 0;
    sqltext::Stamp stamps_;
};
