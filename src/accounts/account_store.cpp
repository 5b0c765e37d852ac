/*
 * Reads and changes the account tables through SQL on the given connection. A change first applies
 * the account rules, then looks up what it needs, hashes the PIN if there is one, and writes last,
 * so a refusal happens before anything is stored. The private look-ups report trouble through an
 * error string that callers must test, because their return value alone can be ambiguous. Changes
 * reset the failure kind at the start, and refused() or failed() sets it on the way out.
 */
#include "accounts/account_store.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QVariant>

#include "common/password_hash.h"

namespace {
// The order is fixed by accountFrom(), which reads these as columns 0 to 4, and by find(), which
// appends pin_hash as column 5. Adding or moving a column means changing the indexes in both.
const char* const kColumns = "id, name, role, created, disabled";

AccountStore::Account accountFrom(const QSqlQuery& q)
{
    AccountStore::Account a;
    a.id = q.value(0).toLongLong();
    a.name = q.value(1).toString();
    // A role key that is not recognised reads as operator, so a damaged row never grants
    // administrator rights.
    a.role = accounts::roleFromKey(q.value(2).toString()).value_or(accounts::Role::Operator);
    a.created = q.value(3).toDateTime();
    // A NULL leaves the date invalid, which is what enabled() tests.
    if (!q.value(4).isNull())
        a.disabled = q.value(4).toDateTime();
    return a;
}
} // namespace

QString AccountStore::refused(const QString& why)
{
    lastFailure_ = Failure::Refused;
    return why;
}

// Const because the reading methods call it too; that is why lastFailure_ is mutable.
QString AccountStore::failed(const QString& why) const
{
    lastFailure_ = Failure::Database;
    return QStringLiteral("база данных: ") + why;
}

QList<AccountStore::Account> AccountStore::list(QString* error) const
{
    QList<Account> out;
    QSqlQuery q(db_);
    // The expression "disabled IS NOT NULL" is 0 for enabled rows and 1 for disabled ones, so
    // ascending order puts the enabled accounts first.
    if (!q.exec(QStringLiteral("SELECT %1 FROM account ORDER BY disabled IS NOT NULL, name").arg(QLatin1String(kColumns)))) {
        if (error)
            *error = failed(q.lastError().text());
        return out;
    }
    while (q.next())
        out << accountFrom(q);
    return out;
}

QStringList AccountStore::enabledNames(QString* error) const
{
    QStringList names;
    for (const Account& a : list(error))
        if (a.enabled())
            names << a.name;
    return names;
}

// Returns nullopt both when no row matches and when the query fails; only the error string tells
// them apart. The name is normalised here, so callers may pass it as typed.
std::optional<AccountStore::Account> AccountStore::find(const QString& name, QString* pinHash, QString* error) const
{
    QSqlQuery q(db_);
    q.prepare(QStringLiteral("SELECT %1, pin_hash FROM account WHERE name = ?").arg(QLatin1String(kColumns)));
    q.addBindValue(accounts::normalName(name));
    if (!q.exec()) {
        if (error)
            *error = failed(q.lastError().text());
        return std::nullopt;
    }
    if (!q.next())
        return std::nullopt;
    if (pinHash)
        *pinHash = q.value(5).toString();
    return accountFrom(q);
}

int AccountStore::enabledAdministrators(QString* error) const
{
    QSqlQuery q(db_);
    q.prepare(QStringLiteral("SELECT COUNT(*) FROM account WHERE role = ? AND disabled IS NULL"));
    q.addBindValue(accounts::roleKey(accounts::Role::Administrator));
    // On failure the result is -1, which a real count cannot be; callers here test the error
    // string before using the number.
    if (!q.exec() || !q.next()) {
        if (error)
            *error = failed(q.lastError().text());
        return -1;
    }
    return q.value(0).toInt();
}

QString AccountStore::add(const QString& name, accounts::Role role, const QString& pin, const QDateTime& now)
{
    lastFailure_ = Failure::None;
    const QString n = accounts::normalName(name);
    if (QString why = accounts::nameProblem(n); !why.isEmpty())
        return refused(why);
    if (QString why = accounts::pinProblem(pin); !why.isEmpty())
        return refused(why);
    // No account found is the good case, but a failed query looks the same, so the error is tested
    // before going on.
    QString error;
    if (find(n, nullptr, &error))
        return refused(QStringLiteral("имя «%1» уже есть").arg(n));
    if (!error.isEmpty())
        return error;
    // Hashing comes after the checks, so a refused name or PIN costs no hash; an empty result
    // stops here, before a row without a usable hash could be written.
    const QString hash = pwhash::hash(pin);
    if (hash.isEmpty())
        return refused(QStringLiteral("хеш PIN не получен (не хватает памяти?)"));
    QSqlQuery q(db_);
    q.prepare(QStringLiteral("INSERT INTO account (name, role, pin_hash, created) VALUES (?, ?, ?, ?)"));
    q.addBindValue(n);
    q.addBindValue(accounts::roleKey(role));
    q.addBindValue(hash);
    q.addBindValue(now);
    // Code 1062 is MySQL's duplicate key error. It is reported as a refusal, so lastFailure()
    // gives the same answer as when the look-up itself finds the name.
    if (!q.exec()) {
        // a second panel's (or command's) insert of the same name between the look-up and ours
        if (q.lastError().nativeErrorCode() == QLatin1String("1062"))
            return refused(QStringLiteral("имя «%1» уже есть").arg(n));
        return failed(q.lastError().text());
    }
    return {};
}

QString AccountStore::setPin(const QString& name, const QString& pin)
{
    lastFailure_ = Failure::None;
    if (QString why = accounts::pinProblem(pin); !why.isEmpty())
        return refused(why);
    QString error;
    const std::optional<Account> a = find(name, nullptr, &error);
    if (!error.isEmpty())
        return error;
    if (!a)
        return refused(QStringLiteral("нет пользователя «%1»").arg(accounts::normalName(name)));
    const QString hash = pwhash::hash(pin);
    if (hash.isEmpty())
        return refused(QStringLiteral("хеш PIN не получен (не хватает памяти?)"));
    QSqlQuery q(db_);
    q.prepare(QStringLiteral("UPDATE account SET pin_hash = ? WHERE id = ?"));
    q.addBindValue(hash);
    q.addBindValue(a->id);
    if (!q.exec())
        return failed(q.lastError().text());
    return {};
}

QString AccountStore::disable(const QString& name, const QDateTime& now)
{
    lastFailure_ = Failure::None;
    QString error;
    const std::optional<Account> a = find(name, nullptr, &error);
    if (!error.isEmpty())
        return error;
    if (!a)
        return refused(QStringLiteral("нет пользователя «%1»").arg(accounts::normalName(name)));
    if (!a->enabled())
        return refused(QStringLiteral("«%1» уже отключён").arg(a->name));
    if (a->role == accounts::Role::Administrator) {
        // Both reads share one error string, tested before the rule is applied, so their fallback
        // values (true and -1) never decide. With the codes off, one administrator gives 1 - 1 = 0
        // and is refused, while two give 1 and may proceed.
        const bool shared = sharedCodes(&error);
        const int admins = enabledAdministrators(&error);
        if (!error.isEmpty())
            return error;
        if (!accounts::leavesAnAdministrator(admins - 1, shared))
            return refused(QStringLiteral("«%1» — последний администратор, а общие коды отключены: сначала включите их "
                                          "или добавьте другого администратора").arg(a->name));
    }
    QSqlQuery q(db_);
    q.prepare(QStringLiteral("UPDATE account SET disabled = ? WHERE id = ?"));
    q.addBindValue(now);
    q.addBindValue(a->id);
    if (!q.exec())
        return failed(q.lastError().text());
    return {};
}

std::optional<AccountStore::Account> AccountStore::verify(const QString& name, const QString& pin, QString* error) const
{
    QString hash;
    const std::optional<Account> a = find(name, &hash, error);
    // An unknown name, a disabled account and an empty PIN end here without a hash check, and look
    // to the caller just like a wrong PIN.
    if (!a || !a->enabled() || pin.isEmpty())
        return std::nullopt;
    if (!pwhash::verify(hash, pin))
        return std::nullopt;
    return a;
}

bool AccountStore::sharedCodes(QString* error) const
{
    QSqlQuery q(db_);
    if (!q.exec(QStringLiteral("SELECT shared_codes FROM account_policy WHERE id = 1"))) {
        if (error)
            *error = failed(q.lastError().text());
        return true;
    }
    // A missing policy row counts as on, so the shared codes work until setSharedCodes() first
    // writes the row.
    return !q.next() || q.value(0).toInt() != 0;
}

QString AccountStore::setSharedCodes(bool on, const QDateTime& now)
{
    lastFailure_ = Failure::None;
    // Only switching off can lock people out, so switching on skips the administrator count.
    if (!on) {
        QString error;
        const int admins = enabledAdministrators(&error);
        if (!error.isEmpty())
            return error;
        if (!accounts::leavesAnAdministrator(admins, false))
            return refused(QStringLiteral("общие коды нельзя отключить, пока нет ни одного включённого администратора"));
    }
    QSqlQuery q(db_);
    // REPLACE with the fixed id 1 creates the row the first time and overwrites it later, so
    // sharedCodes() has a single row to read.
    q.prepare(QStringLiteral("REPLACE INTO account_policy (id, shared_codes, changed) VALUES (1, ?, ?)"));
    q.addBindValue(on ? 1 : 0);
    q.addBindValue(now);
    if (!q.exec())
        return failed(q.lastError().text());
    return {};
}
