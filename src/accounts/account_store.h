#pragma once

#include <QDateTime>
#include <QList>
#include <QSqlDatabase>
#include <QString>

#include <optional>

#include "accounts/account_rules.h"

// The accounts in tables `account` and `account_policy` of the local database. Every change returns an
// empty text on success and the reason (Russian, for the screen and the command line) otherwise; nothing
// throws and a refused change leaves the tables as they were.
class AccountStore {
public:
    struct Account {
        qint64 id = 0;
        QString name;
        accounts::Role role = accounts::Role::Operator;
        QDateTime created;
        QDateTime disabled; // invalid: enabled
        bool enabled() const { return !disabled.isValid(); }
    };
    enum class Failure { None, Refused, Database };

    explicit AccountStore(QSqlDatabase db) : db_(std::move(db)) {}

    // Every account, enabled first, by name; empty with `error` set when the table cannot be read.
    QList<Account> list(QString* error = nullptr) const;
    QStringList enabledNames(QString* error = nullptr) const;

    QString add(const QString& name, accounts::Role role, const QString& pin, const QDateTime& now);
    QString setPin(const QString& name, const QString& pin);
    QString disable(const QString& name, const QDateTime& now);
    // The enabled account of that name whose PIN this is; nullopt for anything else (unknown, disabled,
    // wrong PIN, no database: `error` tells the last apart).
    std::optional<Account> verify(const QString& name, const QString& pin, QString* error = nullptr) const;

    // Whether the codes of table `object` open the panel; on when it cannot be read (the way in of old).
    bool sharedCodes(QString* error = nullptr) const;
    QString setSharedCodes(bool on, const QDateTime& now);

    // Whether the last change failed because the database did (as opposed to a refused change).
    Failure lastFailure() const { return lastFailure_; }

private:
    std::optional<Account> find(const QString& name, QString* pinHash, QString* error) const;
    int enabledAdministrators(QString* error) const;
    QString refused(const QString& why);
    QString failed(const QString& why) const;

    QSqlDatabase db_;
    mutable Failure lastFailure_ = Failure::None;
};
