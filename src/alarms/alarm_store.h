#pragma once

#include <QDateTime>
#include <QHash>
#include <QList>
#include <QSet>
#include <QSqlDatabase>
#include <QString>

#include "alarms/alarm_board_rules.h"
#include "alarms/alarm_flood_rules.h"

// The alarm states and the per-channel alarm settings in the panel's own tables, and the journal
// records of operator actions. Writes wait in memory until the database takes them, so an outage
// loses nothing: the next flush after a reconnect stores them in one transaction.
class AlarmStore {
public:
    struct ChannelSettings {
        std::optional<alarmstate::Priority> priority;
        alarmflood::Settings flood;
    };
    struct Loaded {
        QList<alarmboard::Entry> entries;
        QHash<qint64, alarmboard::ChannelView> channels;
        QList<alarmboard::Change> dropped; // stored states of channels no longer shown
    };

    // Queue a pass's or an action's work.
    void queue(const QList<alarmboard::Change>& changes);
    void queue(const QList<alarmtext::Record>& records, const QDateTime& when);
    bool hasPending() const { return !changes_.isEmpty() || !records_.isEmpty(); }
    int pendingRecords() const { return int(records_.size()); }

    // Store what waits, in one transaction; false (everything kept) with the reason in `error`.
    bool flush(QSqlDatabase db, QString* error);

    // Stored states of shown channels (throws DbError-like std::runtime_error on failure).
    static Loaded load(QSqlDatabase db);
    // Every shown channel gets a settings row, so the admin grid lists them all.
    static void addMissingChannels(QSqlDatabase db);
    static QHash<qint64, ChannelSettings> loadSettings(QSqlDatabase db);
    // Every channel's label as texts name it, and the shown channels' labels in scheme order, once each.
    struct Labels {
        QHash<qint64, QString> byChannel;
        QStringList shown;
    };
    static Labels channelLabels(QSqlDatabase db);

    // The newest journal records, newest first, for the operators' view.
    struct JournalRow {
        QDateTime at;
        QString text;
        int type = 0;
        qint64 color = 0; // 0x00BBGGRR; -1 when not set
    };
    static QList<JournalRow> recentJournal(QSqlDatabase db, int limit);

    // Rows per statement: one round trip for many changes.
    static constexpr int kBatch = 200;

private:
    QHash<alarmboard::Key, alarmboard::Change> changes_;
    struct Pending {
        alarmtext::Record record;
        QDateTime when;
    };
    QList<Pending> records_;
};
