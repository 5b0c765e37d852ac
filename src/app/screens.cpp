/*
 * Builds the button bar and the code keypad, and decides what a code entry opens. A screen button
 * or askCodeFor() stores the target in requested_ and shows the keypad; btnNumEnterClick() reads
 * requested_ back, works out the level it needs, checks the login, the name and PIN or the shared
 * code, and switches the panels. Where the level is already held, the same Enter handler is called
 * at once, so both ways share one path for rights and switching. buildScreens() has to run before
 * the handlers, because they use the label and the entry field it creates.
 */
#include "app/form1.h"

#include <QAbstractButton>
#include <QEvent>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProxyStyle>
#include <QPushButton>
#include <QScopeGuard>
#include <QTabWidget>
#include <QVBoxLayout>

#include <utility>

#include "access/access_guard.h"
#include "access/commissioning.h"
#include "accounts/account_store.h"
#include "accounts/accounts.h"
#include "alarms/alarm_board.h"
#include "common/password_hash.h"
#include "health/health_monitor.h"
#include "reports/reports.h"
#include "touch/touch_sizes.h"

namespace {
// Calls back on every repaint of the watched widget.
class PaintHook : public QObject {
public:
    // The parent owns the hook. The hook sees events only after it is installed as an event filter
    // on the widget to watch.
    PaintHook(QObject* parent, std::function<void()> fn) : QObject(parent), fn_(std::move(fn)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* e) override
    {
        // Runs before the widget itself handles the paint event, so the callback can still move
        // the widget.
        if (e->type() == QEvent::Paint)
            fn_();
        // The base filter returns false, which lets the event go on to the widget; returning true
        // would stop it from being drawn.
        return QObject::eventFilter(watched, e);
    }

private:
    std::function<void()> fn_;
};

// A code field shows a star for each typed character, whatever the platform's own mark.
class StarEchoStyle : public QProxyStyle {
public:
    // The QProxyStyle constructor takes a style to wrap, not an owner, so the owner is set in the
    // body. With no style given, the application's own style answers everything not overridden
    // here.
    explicit StarEchoStyle(QObject* owner) : QProxyStyle() { setParent(owner); }
    int styleHint(StyleHint hint, const QStyleOption* option, const QWidget* widget, QStyleHintReturn* ret) const override
    {
        // The hint's result is the code point of the masking character, so a plain character
        // constant is enough.
        if (hint == QStyle::SH_LineEdit_PasswordCharacter)
            return '*';
        return QProxyStyle::styleHint(hint, option, widget, ret);
    }
};

QPushButton* keyButton(QWidget* parent, const QString& caption, const char* name)
{
    auto* b = new QPushButton(caption, parent);
    b->setObjectName(QLatin1String(name));
    // sized for a finger; the code field keeps the focus
    b->setMinimumSize(60, 52);
    // Expanding both ways lets the layouts share out the keypad's spare room; the minimum size is
    // only the lower bound.
    b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    b->setFocusPolicy(Qt::NoFocus);
    return b;
}
} // namespace

void TForm1::buildScreens()
{
    // ---- button bar
    auto* bar = new QHBoxLayout(Panel1);
    bar->setContentsMargins(0, 0, 0, 0);
    bar->setSpacing(0);
    QFont barFont = Panel1->font();
    barFont.setPixelSize(16);
    barFont.setBold(true);
    // Makes one bar button and wires it up. The order of the calls below is the order on the bar
    // from left to right, because each call appends to the layout.
    auto screenButton = [&](const char* name, const QString& caption, void (TForm1::*handler)()) {
        auto* b = new QPushButton(caption, Panel1);
        b->setObjectName(QLatin1String(name));
        b->setFont(barFont);
        b->setFixedWidth(touch::kScreenButtonWidth);
        b->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Expanding);
        // Without focus, a press on the bar does not take the keyboard away from the widget being
        // typed in.
        b->setFocusPolicy(Qt::NoFocus);
        bar->addWidget(b);
        onClick(b, handler);
        return b;
    };
    btnShowGeneral = screenButton("btnShowGeneral", QStringLiteral("Главная"), &TForm1::btnShowGeneralClick);
    btnShowRef = screenButton("btnShowRef", QStringLiteral(" Уставки"), &TForm1::btnShowRefClick);
    btnShowGraf = screenButton("btnShowGraf", QStringLiteral("Графики"), &TForm1::btnShowGrafClick);
    btnShowEditor = screenButton("btnShowEditor", QStringLiteral("Редактор"), &TForm1::btnShowEditorClick);
    btnShowAdmin = screenButton("btnShowAdmin", QStringLiteral("Админ"), &TForm1::btnShowAdminClick);
    // The stretch takes up the spare width, which keeps the fixed-width buttons together at the
    // left.
    bar->addStretch();

    // ---- keypad
    pnlPass->setAttribute(Qt::WA_StyledBackground, true);
    // The selectors match by object name, so the look depends on the panel and the ENTER key
    // keeping these names. The ENTER rule is the more specific one and overrides the general key
    // size, 22px instead of 24px.
    pnlPass->setStyleSheet(QStringLiteral(
        "#pnlPass { background: #dde3ea; border: 2px solid #4b6584; border-radius: 8px; }"
        "#pnlPass QPushButton { font-size: 24px; font-weight: bold; }"
        "#pnlPass QPushButton#btnNumEnter { font-size: 22px; }"));
    auto* column = new QVBoxLayout(pnlPass);
    column->setContentsMargins(10, 10, 10, 10);
    column->setSpacing(8);
    Label9 = new QLabel(QStringLiteral("Введите код!"), pnlPass);
    Label9->setObjectName(QStringLiteral("Label9"));
    Label9->setAlignment(Qt::AlignCenter);
    QFont labelFont = Label9->font();
    labelFont.setPixelSize(20);
    labelFont.setBold(true);
    Label9->setFont(labelFont);
    Label9->setFixedHeight(30);
    edtPass = new QLineEdit(pnlPass);
    edtPass->setObjectName(QStringLiteral("edtPass"));
    // Owned by the window and made after its panels, so it outlives the field that uses it.
    edtPass->setStyle(new StarEchoStyle(this));
    edtPass->setEchoMode(QLineEdit::Password);
    QFont codeFont = edtPass->font();
    codeFont.setPixelSize(26);
    edtPass->setFont(codeFont);
    edtPass->setAlignment(Qt::AlignCenter);
    edtPass->setFixedHeight(44);
    // Return on a keyboard takes the same path as the ENTER key, also through runGuarded().
    connect(edtPass, &QLineEdit::returnPressed, this, [this] { runGuarded([this] { btnNumEnterClick(); }); });
    column->addWidget(Label9);
    column->addWidget(edtPass);

    auto* keys = new QGridLayout;
    keys->setSpacing(8);
    static const char* const digitNames[10] = {"btnNum0", "btnNum1", "btnNum2", "btnNum3", "btnNum4",
                                               "btnNum5", "btnNum6", "btnNum7", "btnNum8", "btnNum9"};
    // Places 1 to 9 in three rows of three. For 7, the row is (7 - 1) / 3 = 2 and the column (7 -
    // 1) % 3 = 0, so it starts the third row; the fourth row is left for C, 0 and del.
    for (int d = 1; d <= 9; ++d) {
        QPushButton* b = keyButton(pnlPass, QString::number(d), digitNames[d]);
        keys->addWidget(b, (d - 1) / 3, (d - 1) % 3);
    }
    QPushButton* keyC = keyButton(pnlPass, QStringLiteral("C"), "btnNumC");
    QPushButton* key0 = keyButton(pnlPass, QStringLiteral("0"), digitNames[0]);
    QPushButton* keyDel = keyButton(pnlPass, QStringLiteral("del"), "btnNumDel");
    keys->addWidget(keyC, 3, 0);
    keys->addWidget(key0, 3, 1);
    keys->addWidget(keyDel, 3, 2);
    // Stretch 4 for the four key rows against 1 for ENTER below makes ENTER about as tall as one
    // row.
    column->addLayout(keys, 4);
    QPushButton* enter = keyButton(pnlPass, QStringLiteral("ENTER"), "btnNumEnter");
    column->addWidget(enter, 1);
    // All ten digits share one handler, so each connection passes its own button along. The lookup
    // by name works because keyButton() named the buttons and made them children of the keypad.
    for (const char* name : digitNames) {
        auto* b = pnlPass->findChild<QPushButton*>(QLatin1String(name));
        connect(b, &QPushButton::clicked, this, [this, b] { runGuarded([this, b] { btnNum1Click(b); }); });
    }
    onClick(keyC, &TForm1::btnNumCClick);
    onClick(keyDel, &TForm1::btnNumDelClick);
    onClick(enter, &TForm1::btnNumEnterClick);
    // Every repaint checks the keypad's position again, so it is centred anew after the window
    // changes size. The hook is a child of the keypad and goes with it.
    pnlPass->installEventFilter(new PaintHook(pnlPass, [this] { pnlPassPaint(); }));
}

// Returns to the main picture: ends the access session, closes the overlay pages and hides every
// protected panel. The helper objects may be null, so each is tested first.
void TForm1::btnShowGeneralClick()
{
    // With no request pending, a later Enter opens nothing.
    requested_ = RequestedScreen::None;
    if (access)
        access->leave();
    if (health)
        health->hidePage();
    if (alarmBoard)
        alarmBoard->hideList();
    if (reports)
        reports->hideScreen();
    pnlPass->hide();
    pnlAdmin->hide();
    pnlEditor->hide();
    pnlGraf->hide();
    // Comes last, so the protected panels are already hidden if this step fails; the failure is
    // only logged.
    try {
        hideRefOnMnemo();
    } catch (const std::exception&) {
        toLog(QStringLiteral("Ошибка в функции hideRefOnMnemo"), true, true);
    }
}

namespace {
// The screen a code entry is for, as its button names it (for the audit trail).
QString screenCaption(TForm1::RequestedScreen screen)
{
    switch (screen) {
    case TForm1::RequestedScreen::Setpoints: return QStringLiteral("Уставки");
    case TForm1::RequestedScreen::Graphs: return QStringLiteral("Графики");
    case TForm1::RequestedScreen::Editor: return QStringLiteral("Редактор");
    case TForm1::RequestedScreen::Administration: return QStringLiteral("Админ");
    case TForm1::RequestedScreen::Action: return QStringLiteral("Аварии");
    case TForm1::RequestedScreen::Login: return QStringLiteral("Вход");
    default: break;
    }
    // A request of None has no caption and gives an empty string.
    return QString();
}

// Shows the keypad with a fresh prompt, which also replaces an error left from the last try, and
// tells the guard which level is being asked for.
void askCode(QLabel* caption, QWidget* keypad, AccessGuard* access, audit::Level wanted)
{
    caption->setText(QStringLiteral("Введите код!"));
    keypad->show();
    // The keypad shares the window with the screen panels; without raising it, an open panel could
    // cover it.
    keypad->raise();
    if (access)
        access->asking(wanted);
}
} // namespace

void TForm1::btnShowRefClick()
{
    // Set before the prompt, because btnNumEnterClick() may run within this same call and takes
    // its target from here.
    requested_ = RequestedScreen::Setpoints;
    askCode(Label9, pnlPass, access, audit::Level::Operator);
    if (access && access->holds(audit::Level::Operator))
        btnNumEnterClick(); // a person logged in: no code asked
}

// Graphs need the operator level, the same as setpoints; only the target differs.
void TForm1::btnShowGrafClick()
{
    requested_ = RequestedScreen::Graphs;
    askCode(Label9, pnlPass, access, audit::Level::Operator);
    if (access && access->holds(audit::Level::Operator))
        btnNumEnterClick();
}

// The editor needs the administrator level. A login that holds only the operator level does not
// skip the keypad here, which then stays open for a code.
void TForm1::btnShowEditorClick()
{
    requested_ = RequestedScreen::Editor;
    askCode(Label9, pnlPass, access, audit::Level::Administrator);
    if (access && access->holds(audit::Level::Administrator))
        btnNumEnterClick();
}

void TForm1::btnShowAdminClick()
{
    // Both conditions must hold: no start-up completed in this run and none marked as done in the
    // program folder. A completed start-up settles it without looking at the folder.
    if (!StartupComplete && !commissioning::done(settings_.programDirectory())) {
        // A panel being commissioned may have no database yet to hold a code, and the admin screen is
        // where it gets connected; once any start-up has completed, a code is always asked.
        requested_ = RequestedScreen::Administration;
        // The panels are switched here directly, because btnNumEnterClick() would ask for a code.
        // The guard is told of a limited grant, not of a full administrator level.
        pnlPass->hide();
        pnlAdmin->show();
        pnlEditor->hide();
        pnlGraf->hide();
        if (access)
            access->grantedLimited(QStringLiteral("Админ"), AccessGuard::Limited::Commissioning);
        return;
    }
    requested_ = RequestedScreen::Administration;
    askCode(Label9, pnlPass, access, audit::Level::Administrator);
    if (access && access->holds(audit::Level::Administrator))
        btnNumEnterClick();
}

// Appends the pressed key's caption, so a digit button's caption must be exactly the character it
// types.
void TForm1::btnNum1Click(QAbstractButton* key)
{
    edtPass->setText(edtPass->text() + key->text());
}

// Empties the whole entry, not just the last character.
void TForm1::btnNumDelClick()
{
    edtPass->clear();
}

// Only hides the keypad; emptying the field is left to the del key and to Enter.
void TForm1::btnNumCClick()
{
    pnlPass->hide();
}

// Decides one entry in a fixed order: locked level, existing login, picked name with PIN, then
// shared code. A refusal or a missing name returns early and leaves the keypad open for another
// try. Only an accepted entry reaches the panel switch at the end.
void TForm1::btnNumEnterClick()
{
    // emptied whatever happens, even when showing the setpoints fails
    const auto emptyField = qScopeGuard([this] { edtPass->clear(); });
    const QString screen = screenCaption(requested_);
    // The editor and the administration screen need an administrator, and so does an action asked
    // for with adminOnly. Everything else, login included, needs the operator level.
    const audit::Level wanted = requested_ == RequestedScreen::Editor || requested_ == RequestedScreen::Administration ||
                                        (requested_ == RequestedScreen::Action && codeActionAdminOnly_)
                                    ? audit::Level::Administrator
                                    : audit::Level::Operator;
    // A level already held skips both the lock check and the code, so a lock caused by wrong codes
    // does not stop a person who is logged in.
    const bool held = requested_ != RequestedScreen::None && access && access->holds(wanted);
    if (requested_ != RequestedScreen::None && !held && access && !access->admit(screen, wanted))
        return; // locked: the code is not even looked at
    const QString typed = edtPass->text();
    const bool emptyCode = typed.isEmpty();
    // Empty when the level is held, when there is no account store or when nobody is picked; the
    // last two lead on to the shared codes.
    const QString name = held || !accounts ? QString() : accounts->pickedName();
    // Shows the error and reports the refusal, with a flag for an empty entry and the picked name,
    // so that the guard can tell these cases apart.
    const auto refuse = [&] {
        Label9->setText(QStringLiteral("Ошибка!"));
        if (access)
            access->refused(screen, wanted, emptyCode, name);
    };

    // What the entry opens: the level of the person logged in, of the name and PIN typed, or of a shared code.
    audit::Level opened = audit::Level::None;
    QString person;
    // Set when only the recovery code matched. The opened level then stays None, and the entry is
    // treated as accepted all the same.
    bool recovery = false;
    if (requested_ == RequestedScreen::None) {
        return;
    } else if (held) {
        // The person's actual level, not just the one needed: an administrator who confirms an
        // operator's action is passed on as an administrator.
        opened = access->level();
    } else if (!name.isEmpty()) {
        // An empty PIN is not passed to verify(). An unknown name, a wrong PIN and a role that is
        // too low all end in the same refusal, so the display does not tell which it was.
        const std::optional<AccountStore::Account> a = emptyCode ? std::nullopt : accounts->verify(name, typed);
        if (!a || !accounts::permits(a->role, wanted)) {
            refuse();
            return;
        }
        opened = accounts::levelOf(a->role);
        person = a->name;
    } else if (requested_ == RequestedScreen::Login || (accounts && !accounts->sharedCodesOn())) {
        // nothing was tried: not counted as a guess
        Label9->setText(QStringLiteral("Выберите имя"));
        return;
    } else {
        switch (requested_) {
        case RequestedScreen::Graphs:
        case RequestedScreen::Setpoints:
            // Only the operator's column is compared for these two screens; the administrator's
            // code is not tried as a second choice.
            if (passwd_check(QStringLiteral("normal")))
                opened = audit::Level::Operator;
            break;
        case RequestedScreen::Editor:
            if (passwd_check(QStringLiteral("admin")))
                opened = audit::Level::Administrator;
            break;
        case RequestedScreen::Administration:
            // passwd_check() also returns false when the database cannot be read, and that is how
            // the recovery code gets its turn. It is tried only before start-up has completed and
            // only for an entry that is not empty.
            if (passwd_check(QStringLiteral("admin")))
                opened = audit::Level::Administrator;
            // Without a database to hold the code, the owner's recovery code opens what works without one.
            else
                recovery = !StartupComplete && !emptyCode && pwhash::verify(settings_.adminRecoveryHash, typed);
            break;
        case RequestedScreen::Action:
            // operator's code first: the level recorded is the lowest the typed code opens; the
            // administrator's is not tried while its level is locked
            if (!codeActionAdminOnly_ && passwd_check(QStringLiteral("normal")))
                opened = audit::Level::Operator;
            else if ((!access || access->remainingS(audit::Level::Administrator) == 0) && passwd_check(QStringLiteral("admin")))
                opened = audit::Level::Administrator;
            break;
        default:
            break;
        }
        // Nothing matched, neither a shared code nor the recovery code.
        if (opened == audit::Level::None && !recovery) {
            refuse();
            return;
        }
    }

    // A held level was granted earlier and is not granted again. Recovery is left out because it
    // gives no full level; with a recovery code, opened is None here and grantedLimited() is
    // called further down instead.
    if (access && !held && !recovery)
        access->granted(screen, opened, person);
    // Each case hides the other panels itself, so a new screen has to be added to the hide list of
    // every case.
    switch (requested_) {
    case RequestedScreen::Graphs:
        pnlPass->hide();
        pnlAdmin->hide();
        pnlEditor->hide();
        pnlGraf->show();
        break;
    case RequestedScreen::Setpoints:
        pnlPass->hide();
        pnlAdmin->hide();
        pnlEditor->hide();
        pnlGraf->hide();
        showRefOnMnemo();
        break;
    case RequestedScreen::Editor:
        pnlPass->hide();
        pnlAdmin->hide();
        pnlGraf->hide();
        pnlEditor->show();
        break;
    case RequestedScreen::Administration:
        pnlPass->hide();
        pnlEditor->hide();
        pnlGraf->hide();
        pnlAdmin->show();
        if (recovery && access)
            access->grantedLimited(screen, AccessGuard::Limited::RecoveryCode);
        break;
    case RequestedScreen::Action: {
        pnlPass->hide();
        requested_ = RequestedScreen::None; // one code, one action
        // The callback is moved out and the request reset before the call. It may therefore call
        // askCodeFor() itself, and the new request is not overwritten afterwards. An empty
        // callback is skipped.
        const std::function<void(bool)> then = std::exchange(codeAction_, {});
        if (then)
            then(opened == audit::Level::Administrator);
        break;
    }
    // A login changes no screen: the keypad closes and whatever was showing stays.
    case RequestedScreen::Login:
        pnlPass->hide();
        requested_ = RequestedScreen::None;
        break;
    case RequestedScreen::None:
        break;
    }
}

// Asks for a code and runs the given function once it is accepted, passing true only for an
// administrator. If the level is already held, the function runs before this call returns, so
// callers must have their own state ready first.
void TForm1::askCodeFor(bool adminOnly, std::function<void(bool admin)> then)
{
    requested_ = RequestedScreen::Action;
    // Only one action can wait; a new request replaces an earlier one, which is then never called.
    codeAction_ = std::move(then);
    codeActionAdminOnly_ = adminOnly;
    const audit::Level wanted = adminOnly ? audit::Level::Administrator : audit::Level::Operator;
    askCode(Label9, pnlPass, access, wanted);
    if (access && access->holds(wanted))
        btnNumEnterClick(); // a person logged in acts without a code
}

// Compares the typed text with the shared code of one level: "normal" reads the column password,
// "admin" reads adminpass, and any other name is refused.
bool TForm1::passwd_check(const QString& level)
{
    QString column;
    if (level == QLatin1String("normal"))
        column = QStringLiteral("password");
    else if (level == QLatin1String("admin"))
        column = QStringLiteral("adminpass");
    else
        return false;
    // An empty entry never matches, not even a code left empty or NULL in `object`.
    if (edtPass->text().isEmpty())
        return false;
    try {
        DbQuery q(*ZConNiz);
        // A column name cannot be bound as a query parameter, so it is put into the text; it comes
        // from the two literals above, never from the entry. The typed code is not part of the
        // query.
        q.open(QStringLiteral("Select object.%1 From object").arg(column));
        // Exactly one row must exist. With none, or with two or more, there is no single code to
        // compare with and the entry is refused.
        if (q.recordCount() != 1)
            return false;
        q.first();
        // An exact comparison, case and blanks included.
        return edtPass->text() == q.asString(column);
    } catch (const std::exception&) {
        return false; // no database, no table, no column: no code opens anything
    }
}

// Centres the keypad in the window. It runs on every repaint of the keypad and once from
// FormCreate().
void TForm1::pnlPassPaint()
{
    if (!pnlPass)
        return;
    // In a 1024 by 768 window, a keypad of 300 by 400 goes to 512 - 150 = 362 and 384 - 200 = 184.
    // Halving as floating point and rounding once avoids losing a half pixel twice.
    const QPoint at(qRound(width() / 2.0 - pnlPass->width() / 2.0), qRound(height() / 2.0 - pnlPass->height() / 2.0));
    // Moving can cause another repaint, which calls this again; the test ends that chain once the
    // position is right.
    if (pnlPass->pos() != at)
        pnlPass->move(at);
}
