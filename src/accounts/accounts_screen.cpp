/*
 * The administrator's screen: a table of accounts, a form to add one, buttons for a new PIN and
 * for disabling, and the shared codes switch. The handlers fetch the connection anew, pass the
 * change to AccountStore, and hand the outcome to done(), which audits it, reloads the screen and
 * shows the result. The store decides what is allowed; limits on the fields here only help with
 * typing. A successful change is announced through changed(), which the owner uses to renew the
 * keypad's names.
 */
#include "accounts/accounts_screen.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

#include "accounts/account_store.h"
#include "touch/touch_sizes.h"

AccountsScreen::AccountsScreen(Host host, QWidget* parent) : QWidget(parent), host_(std::move(host))
{
    setObjectName(QStringLiteral("tsAccounts"));
    auto* column = new QVBoxLayout(this);

    table_ = new QTableWidget(0, 4, this);
    table_->setObjectName(QStringLiteral("tblAccounts"));
    table_->setHorizontalHeaderLabels({QStringLiteral("Имя"), QStringLiteral("Роль"), QStringLiteral("Создан"), QStringLiteral("Состояние")});
    table_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    table_->setSelectionBehavior(QAbstractItemView::SelectRows);
    table_->setSelectionMode(QAbstractItemView::SingleSelection);
    table_->verticalHeader()->hide();
    table_->horizontalHeader()->setStretchLastSection(true);
    // Widths for the first three columns; the fourth takes the remaining space through the
    // stretched last section.
    const int widths[] = {280, 160, 180};
    for (int c = 0; c < 3; ++c)
        table_->setColumnWidth(c, widths[c]);
    column->addWidget(table_, 1);

    auto* form = new QGridLayout;
    name_ = new QLineEdit(this);
    name_->setObjectName(QStringLiteral("edtAccountName"));
    name_->setPlaceholderText(QStringLiteral("Фамилия И. О."));
    name_->setMaxLength(accounts::kMaxNameChars);
    role_ = new QComboBox(this);
    role_->setObjectName(QStringLiteral("cbAccountRole"));
    // The visible text is for reading, while the role key travels as item data. addAccount() turns
    // that key back into a role, so rewording the text does not affect what is stored.
    role_->addItem(accounts::roleText(accounts::Role::Operator), accounts::roleKey(accounts::Role::Operator));
    role_->addItem(accounts::roleText(accounts::Role::Administrator), accounts::roleKey(accounts::Role::Administrator));
    pin_ = new QLineEdit(this);
    pin_->setObjectName(QStringLiteral("edtAccountPin"));
    pin_->setEchoMode(QLineEdit::Password);
    pin_->setMaxLength(accounts::kMaxPinDigits);
    // The validator and the maximum length stop letters and a thirteenth digit while typing. The
    // minimum of four can only be judged once the PIN is submitted, which the store does.
    pin_->setValidator(new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-9]*")), pin_));
    pin_->setPlaceholderText(QStringLiteral("PIN: %1–%2 цифр").arg(accounts::kMinPinDigits).arg(accounts::kMaxPinDigits));
    add_ = new QPushButton(QStringLiteral("Добавить"), this);
    add_->setObjectName(QStringLiteral("btnAccountAdd"));
    pinButton_ = new QPushButton(QStringLiteral("Новый PIN выбранному"), this);
    pinButton_->setObjectName(QStringLiteral("btnAccountPin"));
    disable_ = new QPushButton(QStringLiteral("Отключить выбранного"), this);
    disable_->setObjectName(QStringLiteral("btnAccountDisable"));
    form->addWidget(new QLabel(QStringLiteral("Имя"), this), 0, 0);
    form->addWidget(name_, 0, 1);
    form->addWidget(new QLabel(QStringLiteral("Роль"), this), 0, 2);
    form->addWidget(role_, 0, 3);
    form->addWidget(new QLabel(QStringLiteral("PIN"), this), 1, 0);
    form->addWidget(pin_, 1, 1);
    form->addWidget(add_, 1, 3);
    form->setColumnStretch(1, 1);
    column->addLayout(form);

    auto* row = new QHBoxLayout;
    row->addWidget(pinButton_);
    row->addWidget(disable_);
    row->addStretch();
    shared_ = new QCheckBox(QStringLiteral("Общие коды объекта открывают панель"), this);
    shared_->setObjectName(QStringLiteral("cbSharedCodes"));
    row->addWidget(shared_);
    column->addLayout(row);

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("lblAccountsStatus"));
    status_->setWordWrap(true);
    column->addWidget(status_);

    for (QWidget* w : std::initializer_list<QWidget*>{name_, role_, pin_, add_, pinButton_, disable_, shared_})
        w->setMinimumHeight(touch::kTarget);
    touch::enlarge(this);

    connect(add_, &QPushButton::clicked, this, &AccountsScreen::addAccount);
    connect(pinButton_, &QPushButton::clicked, this, &AccountsScreen::newPin);
    connect(disable_, &QPushButton::clicked, this, &AccountsScreen::disableAccount);
    // clicked comes from the user's action and not from setChecked(), so loading the stored state
    // in refresh() does not write it back or raise the question. Connecting to toggled instead
    // would lose that separation.
    connect(shared_, &QCheckBox::clicked, this, &AccountsScreen::setSharedCodes);
}

void AccountsScreen::showEvent(QShowEvent* e)
{
    QWidget::showEvent(e);
    // Reloads on showing, so changes made elsewhere, such as by the command line, appear when the
    // screen is opened.
    refresh();
}

void AccountsScreen::showStatus(const QString& text, bool error)
{
    status_->setText(text);
    status_->setStyleSheet(error ? QStringLiteral("color:#b00020; font-weight:bold;") : QString());
}

void AccountsScreen::refresh()
{
    // A host without a db function gives a default QSqlDatabase, which is not open, so both cases
    // leave by the same exit. The table then keeps the rows it had.
    const QSqlDatabase db = host_.db ? host_.db() : QSqlDatabase();
    if (!db.isOpen()) {
        showStatus(QStringLiteral("Нет связи с базой данных"), true);
        return;
    }
    AccountStore store(db);
    QString error;
    const QList<AccountStore::Account> all = store.list(&error);
    // Must be read before the cells are replaced below, since it comes from their text. The
    // selection is restored by name and not by row, because rows move: an account just disabled
    // drops below the enabled ones.
    const QString keep = selectedName();
    table_->setRowCount(int(all.size()));
    for (int r = 0; r < all.size(); ++r) {
        const AccountStore::Account& a = all[r];
        const QStringList cells = {a.name, accounts::roleText(a.role), a.created.toString(QStringLiteral("dd.MM.yyyy hh:mm")),
                                   a.enabled() ? QStringLiteral("действует")
                                               : QStringLiteral("отключён ") + a.disabled.toString(QStringLiteral("dd.MM.yyyy hh:mm"))};
        for (int c = 0; c < cells.size(); ++c) {
            auto* item = new QTableWidgetItem(cells[c]);
            if (!a.enabled())
                item->setForeground(Qt::gray);
            // The table takes ownership of the item and deletes the one it replaces, so nothing
            // has to be freed here.
            table_->setItem(r, c, item);
        }
        if (a.name == keep)
            table_->selectRow(r);
    }
    // Keeps the check box from signalling a change while it is only being set to the stored value.
    const QSignalBlocker quiet(shared_);
    shared_->setChecked(store.sharedCodes(&error));
    // The status is touched only on failure, so a plain reload leaves an earlier message in place.
    if (!error.isEmpty())
        showStatus(error, true);
}

QString AccountsScreen::selectedName() const
{
    // Whole rows are selected, so this holds an item for each cell of the row; the name is the one
    // in column 0. An empty result means no selection, which the callers report to the user.
    const QList<QTableWidgetItem*> picked = table_->selectedItems();
    for (QTableWidgetItem* i : picked)
        if (i->column() == 0)
            return i->text();
    return {};
}

// Common end of an attempted change, successful or refused. An empty error means success;
// otherwise its text goes to both the audit trail and the status line.
void AccountsScreen::done(const QString& action, const QString& object, const QString& newValue, const QString& error,
                          const QString& okText)
{
    if (host_.audit)
        host_.audit(action, object, newValue, error.isEmpty() ? QStringLiteral("выполнено") : QStringLiteral("отказ: ") + error);
    pin_->clear(); // a PIN never stays on the screen
    refresh();
    // Comes after refresh(), which may write a message of its own; in the other order the outcome
    // of the change could be overwritten.
    showStatus(error.isEmpty() ? okText : error, !error.isEmpty());
    // A refused change alters nothing, so listeners are told only about success.
    if (error.isEmpty())
        emit changed();
}

void AccountsScreen::addAccount()
{
    const QSqlDatabase db = host_.db ? host_.db() : QSqlDatabase();
    if (!db.isOpen()) {
        showStatus(QStringLiteral("Нет связи с базой данных"), true);
        return;
    }
    // Normalised here as well as in the store, so the audit entry and the status message show the
    // name in the form in which it is saved.
    const QString name = accounts::normalName(name_->text());
    const accounts::Role role = accounts::roleFromKey(role_->currentData().toString()).value_or(accounts::Role::Operator);
    const QString error = AccountStore(db).add(name, role, pin_->text(), clockNow(host_.clock));
    // After a refusal the name stays for correction, while done() clears the PIN either way and it
    // has to be typed again.
    if (error.isEmpty())
        name_->clear();
    done(QStringLiteral("Добавление пользователя"), name, accounts::roleText(role), error,
         QStringLiteral("Добавлен: %1 (%2)").arg(name, accounts::roleText(role)));
}

void AccountsScreen::newPin()
{
    const QString name = selectedName();
    if (name.isEmpty()) {
        showStatus(QStringLiteral("Выберите пользователя в списке"), true);
        return;
    }
    const QSqlDatabase db = host_.db ? host_.db() : QSqlDatabase();
    if (!db.isOpen()) {
        showStatus(QStringLiteral("Нет связи с базой данных"), true);
        return;
    }
    const QString error = AccountStore(db).setPin(name, pin_->text());
    // The audit trail gets asterisks as the new value, so the PIN itself is not recorded. The
    // field is read before this call, because done() empties it.
    done(QStringLiteral("Новый PIN"), name, QStringLiteral("***"), error, QStringLiteral("PIN изменён: %1").arg(name));
}

void AccountsScreen::disableAccount()
{
    const QString name = selectedName();
    if (name.isEmpty()) {
        showStatus(QStringLiteral("Выберите пользователя в списке"), true);
        return;
    }
    // The name was taken before the question, so the answer applies to the account that was shown
    // in it. Without an ask function the change goes ahead unasked. A cancelled request is audited
    // too, but skips done() because nothing changed.
    if (host_.ask && !host_.ask(QStringLiteral("Пользователь «%1» больше не сможет войти. Отключить?").arg(name))) {
        if (host_.audit)
            host_.audit(QStringLiteral("Отключение пользователя"), name, QString(), QStringLiteral("отменено оператором"));
        return;
    }
    const QSqlDatabase db = host_.db ? host_.db() : QSqlDatabase();
    if (!db.isOpen()) {
        showStatus(QStringLiteral("Нет связи с базой данных"), true);
        return;
    }
    const QString error = AccountStore(db).disable(name, clockNow(host_.clock));
    done(QStringLiteral("Отключение пользователя"), name, QStringLiteral("отключён"), error, QStringLiteral("Отключён: %1").arg(name));
}

void AccountsScreen::setSharedCodes(bool on)
{
    const QSqlDatabase db = host_.db ? host_.db() : QSqlDatabase();
    // The text doubles as a flag: when it is set, the question and the store call below are both
    // skipped, and done() records the attempt as refused.
    QString error = db.isOpen() ? QString() : QStringLiteral("Нет связи с базой данных");
    // asked only when it can be done: the store refuses it while no administrator account could take their place
    const auto anAdministrator = [&db] {
        const QList<AccountStore::Account> all = AccountStore(db).list();
        return std::any_of(all.begin(), all.end(),
                           [](const AccountStore::Account& a) { return a.enabled() && a.role == accounts::Role::Administrator; });
    };
    // Switching on takes no access away and is not questioned. With no enabled administrator the
    // question is skipped too, and the store's refusal explains why, instead of the user
    // confirming something that cannot happen.
    if (error.isEmpty() && !on && host_.ask && anAdministrator() &&
        !host_.ask(QStringLiteral("Коды из таблицы object перестанут открывать панель: войти можно будет только по имени и PIN. Отключить?"))) {
        if (host_.audit)
            host_.audit(QStringLiteral("Общие коды"), QStringLiteral("object"), QStringLiteral("выкл"), QStringLiteral("отменено оператором"));
        // The click has already cleared the tick, so the stored state is loaded again to put it
        // back after a cancel.
        refresh();
        return;
    }
    if (error.isEmpty())
        error = AccountStore(db).setSharedCodes(on, clockNow(host_.clock));
    // When the store refuses, the refresh() inside done() likewise returns the check box to the
    // stored value, so it does not keep showing the state the user asked for.
    done(QStringLiteral("Общие коды"), QStringLiteral("object"), on ? QStringLiteral("вкл") : QStringLiteral("выкл"), error,
         on ? QStringLiteral("Общие коды действуют") : QStringLiteral("Общие коды отключены: вход только по имени и PIN"));
}
