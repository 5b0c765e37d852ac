/*
 * Connects the accounts to the panel: it puts a name picker into the keypad, answers login
 * questions from the database, and creates the administration screen. The connection is fetched
 * from the host at each call, so a database that comes and goes is noticed without a restart. The
 * picker is refilled when the keypad is shown and after the screen reports a change. That refill
 * also feeds the cached answer of anyEnabled().
 */
#include "accounts/accounts.h"

#include <QBoxLayout>
#include <QComboBox>
#include <QEvent>
#include <QLineEdit>
#include <QSqlQuery>

#include "accounts/accounts_screen.h"
#include "touch/touch_sizes.h"

Accounts::Accounts(Host host, QObject* parent) : QObject(parent), host_(std::move(host))
{
    // Without a keypad and its column no picker is made; picker_ stays null, and the methods that
    // use it test for that.
    if (host_.keypad && host_.keypadColumn) {
        picker_ = new QComboBox(host_.keypad);
        picker_->setObjectName(QStringLiteral("cbLoginName"));
        picker_->setEditable(true);
        // Keeps a name typed by hand from being added to the list when Enter is pressed.
        picker_->setInsertPolicy(QComboBox::NoInsert);
        picker_->setFocusPolicy(Qt::ClickFocus); // the code field keeps the keys
        picker_->setMinimumHeight(touch::kTarget);
        // the keypad's style sheet sets the keys' text: the name is set the same way, as large as the code
        picker_->setStyleSheet(QStringLiteral("QComboBox { font-size: 20px; }"));
        touch::enlarge(picker_);
        host_.keypadColumn->insertWidget(host_.pickerIndex, picker_);
        host_.keypad->installEventFilter(this);
        refreshPicker();
    }
    AccountsScreen::Host sh;
    sh.db = host_.db;
    sh.clock = host_.clock;
    sh.ask = host_.ask;
    sh.audit = host_.audit;
    screen_ = new AccountsScreen(std::move(sh));
    connect(screen_, &AccountsScreen::changed, this, [this] {
        // Drops the cached answer first: if the database is closed, refreshPicker() cannot renew
        // it, and the next anyEnabled() must ask again.
        anyRead_ = false;
        refreshPicker();
        emit changed();
    });
}

QString Accounts::pickedName() const
{
    return picker_ ? accounts::normalName(picker_->currentText()) : QString();
}

void Accounts::clearPick()
{
    if (!picker_)
        return;
    picker_->setCurrentIndex(-1);
    picker_->setEditText(QString());
}

std::optional<AccountStore::Account> Accounts::verify(const QString& name, const QString& pin) const
{
    if (!host_.db)
        return std::nullopt;
    const QSqlDatabase db = host_.db();
    if (!db.isOpen())
        return std::nullopt;
    return AccountStore(db).verify(name, pin);
}

bool Accounts::sharedCodesOn() const
{
    if (!host_.db)
        return true;
    const QSqlDatabase db = host_.db();
    return !db.isOpen() || AccountStore(db).sharedCodes();
}

bool Accounts::anyEnabled()
{
    constexpr qint64 kReadAgainMs = 10'000;
    const qint64 now = steadyNow(host_.steadyClock);
    // After a read at 5 000 ms the cached answer serves up to 14 999 ms, and a call at 15 000 ms
    // queries again.
    if (anyRead_ && now - anyReadMs_ < kReadAgainMs)
        return any_;
    const QSqlDatabase db = host_.db ? host_.db() : QSqlDatabase();
    // While the connection is closed the last known answer stands, and the read time is left alone
    // so that the next call tries again.
    if (!db.isOpen())
        return any_;
    anyRead_ = true;
    anyReadMs_ = now;
    QSqlQuery q(db);
    any_ = q.exec(QStringLiteral("SELECT 1 FROM account WHERE disabled IS NULL LIMIT 1")) && q.next();
    return any_;
}

bool Accounts::isEnabled(const QString& name) const
{
    const QSqlDatabase db = host_.db ? host_.db() : QSqlDatabase();
    if (!db.isOpen())
        return true;
    QString error;
    const QStringList names = AccountStore(db).enabledNames(&error);
    // A read error counts as enabled, like a closed connection above; only a list that was read
    // and lacks the name gives false.
    return !error.isEmpty() || names.contains(accounts::normalName(name), Qt::CaseInsensitive);
}

void Accounts::refreshPicker()
{
    if (!picker_)
        return;
    QStringList names;
    const QSqlDatabase db = host_.db ? host_.db() : QSqlDatabase();
    if (db.isOpen()) {
        names = AccountStore(db).enabledNames();
        any_ = !names.isEmpty();
        anyRead_ = true;
        anyReadMs_ = steadyNow(host_.steadyClock);
    }
    picker_->clear();
    picker_->addItems(names);
    // Filling an empty combo box makes its first item current, so without this the first person
    // would appear as already picked.
    clearPick();
    picker_->lineEdit()->setPlaceholderText(sharedCodesOn() ? QStringLiteral("Имя (или общий код)") : QStringLiteral("Выберите имя"));
}

bool Accounts::eventFilter(QObject* watched, QEvent* event)
{
    if (watched == host_.keypad && event->type() == QEvent::Show)
        refreshPicker();
    return QObject::eventFilter(watched, event);
}
