/*
 * Declares the accounts page as a widget that reaches the outside world through the callbacks in
 * Host: the database, the clock, a yes/no question and the audit record. The accessors expose the
 * inner widgets, so other code can fill the fields and then call an action such as addAccount()
 * directly.
 */
#pragma once

#include <QSqlDatabase>
#include <QWidget>

#include <functional>

#include "common/clock.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;
class QTableWidget;

// The administrator's page "Пользователи": the accounts, a new one, a new PIN, disabling one, and
// whether the shared codes of table `object` still open the panel.
class AccountsScreen : public QWidget {
    Q_OBJECT
public:
    // The callbacks are std::function objects and may be empty; calling an empty one throws
    // std::bad_function_call.
    struct Host {
        std::function<QSqlDatabase()> db;
        PanelClock clock;
        std::function<bool(const QString& question)> ask;
        std::function<void(const QString& action, const QString& object, const QString& newValue, const QString& result)> audit;
    };

    explicit AccountsScreen(Host host, QWidget* parent = nullptr);

    void refresh();
    void addAccount();
    void newPin();
    void disableAccount();
    void setSharedCodes(bool on);

    QTableWidget* table() const { return table_; }
    QLineEdit* nameField() const { return name_; }
    QComboBox* roleField() const { return role_; }
    QLineEdit* pinField() const { return pin_; }
    QCheckBox* sharedCodesBox() const { return shared_; }
    QLabel* status() const { return status_; }

signals:
    void changed();

protected:
    // Qt calls this on each show, also when the window system restores a minimised window.
    void showEvent(QShowEvent* e) override;

private:
    QString selectedName() const;
    void done(const QString& action, const QString& object, const QString& newValue, const QString& error, const QString& okText);
    void showStatus(const QString& text, bool error);

    Host host_;
    // Null until assigned; the accessors above return these pointers without a check.
    QTableWidget* table_ = nullptr;
    QLineEdit* name_ = nullptr;
    QComboBox* role_ = nullptr;
    QLineEdit* pin_ = nullptr;
    QPushButton* add_ = nullptr;
    QPushButton* pinButton_ = nullptr;
    QPushButton* disable_ = nullptr;
    QCheckBox* shared_ = nullptr;
    QLabel* status_ = nullptr;
};
