#pragma once

#include <QObject>
#include <QSqlDatabase>

#include <functional>
#include <optional>

#include "accounts/account_store.h"
#include "audit/audit_rules.h"
#include "common/clock.h"

class QBoxLayout;
class QComboBox;
class QWidget;
class AccountsScreen;

// Personal accounts on the panel: the name picker of the keypad, the check of a name and PIN, whether the
// shared codes still open anything, and the administrator's screen "Пользователи".
class Accounts : public QObject {
    Q_OBJECT
public:
    struct Host {
        std::function<QSqlDatabase()> db; // the local connection, open or not
        PanelClock clock;
        SteadyClock steadyClock;
        QWidget* keypad = nullptr;        // the name picker goes into its column, above the code field
        QBoxLayout* keypadColumn = nullptr;
        int pickerIndex = 1;
        std::function<bool(const QString& question)> ask;
        // what the screen changed, for the audit trail
        std::function<void(const QString& action, const QString& object, const QString& newValue, const QString& result)> audit;
    };

    explicit Accounts(Host host, QObject* parent = nullptr);

    // The name chosen or typed on the keypad (normalised); empty: the shared code is typed.
    QString pickedName() const;
    // Back to "no name" (after an entry, and each time the keypad opens).
    void clearPick();
    // The enabled account with that name and PIN; nullopt otherwise (also without a database).
    std::optional<AccountStore::Account> verify(const QString& name, const QString& pin) const;
    // Whether the codes of table `object` open anything; on when the database cannot say.
    bool sharedCodesOn() const;
    // Whether some account may log in; read again at most every few seconds (it is asked every second).
    bool anyEnabled();
    // Whether an enabled account has this name; true when the database cannot say (nobody is thrown out by an outage).
    bool isEnabled(const QString& name) const;

    QComboBox* picker() const { return picker_; }

signals:
    // An account was added, disabled or given a new PIN, or the shared codes switched.
    void changed();

public:
    AccountsScreen* screen() const { return screen_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void refreshPicker();

    Host host_;
    bool anyRead_ = false;
    qint64 anyReadMs_ = 0;
    bool any_ = false;
    QComboBox* picker_ = nullptr;
    AccountsScreen* screen_ = nullptr;
};
