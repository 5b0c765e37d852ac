/*
 * Runs a list of user and timer actions on one live panel and compares the rows each adds to table
 * `audit` with the expected ones. The cases share one form and one database, so their order
 * matters: codes raise the access level, the insert provides the row that is deleted, and
 * disconnect, reboot and close come last. After each action the trail is flushed and only rows
 * newer than the last one seen are read. Both the number of records and their fields must match. A
 * final query checks that no access code appears in the stored text.
 */
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>
#include <QtTest>

#include <pty.h>
#include <unistd.h>

#include "audit/audit_log.h"
#include "db/db_grid_view.h"
#include "exchange/transfer_worker.h"
#include "form_fixture.h"

// Every action the trail must keep, driven on a real panel in one sequence; each row checks what its own
// action left in table `audit`.
class AuditActionsTest : public QObject {
    Q_OBJECT
private slots:
    void everyAuditedAction_leavesItsRecord();
};

namespace {
// Expected texts are matched loosely, by the rules in `fieldOk`. A `*` accepts anything. `object`
// needs only to be contained in the stored text, so an empty `object` accepts any value. The other
// fields are prefixes, and there an empty text demands an empty field. The result "элементов на
// схеме: " thus leaves the count after it open.
struct Expected {
    QString level;
    QString action;
    QString object; // contained
    QString oldValue;
    QString newValue;
    QString result; // starts the result
};

// The actions capture the test's locals by reference, so they can run only while the test function
// is still active.
struct Case {
    const char* name;
    std::function<void()> act;
    QList<Expected> records; // exactly these, in this order
};

// Returns an empty string on a match and otherwise a text for the failure message. With `contains`
// false, wanting "55" accepts "55" and "55.0" but not "155"; with it true, "155" passes too.
QString fieldOk(const QString& want, const QString& got, bool contains)
{
    if (want == QLatin1String("*"))
        return {};
    const bool ok = contains ? got.contains(want) : (want.isEmpty() ? got.isEmpty() : got.startsWith(want));
    return ok ? QString() : QStringLiteral("«%1» instead of «%2»").arg(got, want);
}
} // namespace

void AuditActionsTest::everyAuditedAction_leavesItsRecord()
{
    FormFixture f;
    f.db.exec("INSERT INTO object (name, id, password, adminpass) VALUES ('CTP5', 5, '1111', '2222')");
    f.db.exec("INSERT INTO main (vivod, slot, number, type, name, ref, `min`, `max`) VALUES (1, 11, 1, 7, 'Т уставка', 55, 0, 90)");
    // The row just inserted has the highest `autoinc`. The id is needed for the name of its spin
    // box on the scheme and for the expected object texts.
    const int setpointId = f.db.scalar("SELECT MAX(autoinc) FROM main").toInt();
    int master = -1, slave = -1;
    QVERIFY(::openpty(&master, &slave, nullptr, nullptr, nullptr) == 0);
    // `ttyname()` returns a static buffer, so the path is copied at once. Both ends of the
    // pseudo-terminal stay open until the end of the test, which keeps this path valid for the
    // panel's port.
    const QString ptyPath = QString::fromLocal8Bit(::ttyname(slave));
    f.db.exec(QStringLiteral("INSERT INTO modem (name, device) VALUES ('wdt', '%1')").arg(ptyPath));
    TForm1& form = f.start();
    // One hour is far longer than the sequence, so the timer does not tick between the actions.
    form.tWDT->setInterval(3600000);
    // Goes the way a user does: the screen's button asks for a code, then the digits are entered
    // and confirmed. The same "1111" is accepted for the setpoints and refused for the admin
    // screen.
    auto code = [&](void (TForm1::*screen)(), const char* digits) {
        (form.*screen)();
        form.edtPass->setText(QString::fromLatin1(digits));
        form.btnNumEnterClick();
    };
    // A failed check inside this lambda, or in `grid`, leaves only the lambda. The test is marked
    // as failed, but the sequence goes on to the flush and the row checks.
    auto button = [&](const char* name) {
        auto* b = form.findChild<QPushButton*>(QLatin1String(name));
        QVERIFY2(b, name);
        b->click();
    };
    // Edits one cell and posts it. The current row is kept if there is one, otherwise row 0 is
    // taken; the insert case relies on this to fill the record it has just added.
    auto grid = [&](DbGridView* g, const char* column, const QVariant& v) {
        const int c = g->tableModel()->columnOf(QLatin1String(column));
        g->setCurrentIndex(g->tableModel()->index(g->currentIndex().isValid() ? g->currentIndex().row() : 0, c));
        QVERIFY(g->tableModel()->setData(g->currentIndex(), v));
        QVERIFY(g->post());
    };

    // The first case does nothing, as its record was already made by `start()`. Level "нет" marks
    // actions without a user: the timer reboot expects it even though an administrator is logged
    // in, while the button reboot expects "администратор". Records are still expected after the
    // disconnect, so the trail must outlive the connection that button closes.
    const QList<Case> cases = {
        {"start of the panel", [] {}, {{"нет", "Запуск панели", "(без файла)", "", "файла нет, значения по умолчанию", "настройки прочитаны"}}},
        {"operator code accepted", [&] { code(&TForm1::btnShowRefClick, "1111"); }, {{"оператор", "Ввод кода", "Уставки", "", "", "принят"}}},
        {"setpoint from the scheme",
         [&] { qobject_cast<QSpinBox*>(form.FindComponentEx(QStringLiteral("Form1.l%1").arg(setpointId)))->setValue(56); },
         {{"оператор", "Уставка", QStringLiteral("autoinc=%1 (Т уставка)").arg(setpointId), "55", "56", "записано"}}},
        {"empty code", [&] { code(&TForm1::btnShowAdminClick, ""); }, {{"оператор", "Ввод кода", "Админ", "", "", "отказ (запрошен уровень «администратор»): пустой код"}}},
        {"wrong code", [&] { code(&TForm1::btnShowAdminClick, "1111"); }, {{"оператор", "Ввод кода", "Админ", "", "", "отказ (запрошен уровень «администратор»): неверный код"}}},
        {"admin code accepted", [&] { code(&TForm1::btnShowAdminClick, "2222"); }, {{"администратор", "Ввод кода", "Админ", "", "", "принят"}}},
        {"grid edit", [&] { grid(form.rxdbgObject, "name", "CTP6"); },
         {{"администратор", "Изменение записи", "object: autoinc=1, name", "CTP5", "CTP6", "записано"}}},
        {"grid edit of a code is masked", [&] { grid(form.rxdbgObject, "adminpass", "3333"); },
         {{"администратор", "Изменение записи", "object: autoinc=1, adminpass", "***", "***", "записано"}}},
        {"limit edit names the channel", [&] { grid(form.rxdbgMain, "max", 95); },
         {{"администратор", "Изменение записи", QStringLiteral("main: autoinc=%1 (Т уставка), max").arg(setpointId), "90", "95", "записано"}}},
        {"grid insert",
         [&] {
             // Inserting and filling the record must give one entry together, with the formula as
             // its new value, and no separate entry for the empty row.
             QVERIFY(form.rxdbgFormuls->insertRecord());
             grid(form.rxdbgFormuls, "formula", "x*2");
         },
         {{"администратор", "Добавление записи", "formuls: autoinc=", "", "formula=x*2", "записано"}}},
        {"grid delete", [&] { form.rxdbgFormuls->deleteRecord(); },
         {{"администратор", "Удаление записи", "formuls: autoinc=", "*", "", "удалено"}}},
        {"channel regeneration, one record", [&] { form.FillDevice(3, 2); },
         {{"администратор", "Перегенерация каналов", "main: slot=3", "0 каналов", "2 каналов", "выполнено"}}},
        {"layout save", [&] { form.BitBtn3->click(); }, {{"администратор", "Сохранение расположения", "", "", "", "элементов на схеме: "}}},
        {"layout rebuild", [&] { form.BitBtn1->click(); },
         {{"администратор", "Пересоздание схемы", "", "копия расположения №1 (1 элементов)", "", "элементов на схеме: "}}},
        {"port button", [&] { button("btnActiveBKT"); }, {{"администратор", "Открытие порта", "SSBKT", "", "", "порт закрыт"}}},
        {"console command",
         [&] {
             form.cbSerialDev->setCurrentIndex(2);
             form.edtSerialComand->setText("$016");
             button("btnSerialSend");
         },
         {{"администратор", "Команда в порт", QStringLiteral("wdt (%1)").arg(ptyPath), "", "$016", "отправлено"}}},
        {"upload without a server", [&] { button("btnSayParams"); }, {{"администратор", "Передача показаний", "", "", "", "*"}}},
        {"master table without a server", [&] { button("btnCreateMaster"); }, {{"администратор", "Мастер таблица", "", "", "", "*"}}},
        {"download without a server",
         [&] {
             // The click only starts the transfer. Without the wait, the flush could come before
             // the record exists, and the record would then be counted for the next case.
             button("btnGetImageFromServer");
             QTRY_VERIFY_WITH_TIMEOUT(form.transfers->idle(), 30000); // recorded once the transfer ended
         },
         {{"администратор", "Скачивание схемы", "pic.jpg", "", "", "ошибка: "}}},
        {"disconnect", [&] { form.btnDBDisconnect->click(); }, {{"администратор", "Отключение от БД", "", "", "", "выполнено"}}},
        {"reboot", [&] { form.btnReboot->click(); }, {{"администратор", "Перезагрузка", "кнопка", "", "", "выполняется"}}},
        {"timer reboot", [&] { form.tRebootTimer(); }, {{"нет", "Перезагрузка", "таймер 20 ч", "", "", "выполняется"}}},
        {"close", [&] { form.btnClose->click(); }, {{"администратор", "Закрытие панели", "", "", "", "выполняется"}}},
    };

    // Highest `autoinc` read so far; it separates the records of one case from those of the cases
    // before it.
    qint64 seen = 0;
    for (const Case& c : cases) {
        c.act();
        // Rows are read only after the flush has succeeded, since a record still on its way would
        // look like a missing one.
        QVERIFY2(form.audit->flush(10000), c.name);
        const auto rows = f.db.rows(QStringLiteral("SELECT autoinc, `level`, `action`, `object`, `old_value`, `new_value`, `result` "
                                                   "FROM audit WHERE autoinc > %1 ORDER BY autoinc")
                                        .arg(seen));
        QStringList got;
        for (const auto& r : rows)
            got << r[1].toString() + QLatin1Char('/') + r[2].toString() + QLatin1Char('/') + r[6].toString();
        // The count is checked first, so a surplus record fails as well as a missing one, and the
        // loop below can index `c.records` without running past its end.
        QVERIFY2(rows.size() == c.records.size(), qPrintable(QStringLiteral("%1: %2").arg(c.name, got.join(" | "))));
        for (int i = 0; i < rows.size(); ++i) {
            const Expected& e = c.records[i];
            const QVariantList& r = rows[i];
            QStringList wrong;
            // The indexes follow the column order of the SELECT, with `autoinc` at 0. All
            // mismatches of a record are collected, so one failure message shows them together.
            for (const auto& [want, value, contains] : {std::tuple{e.level, r[1].toString(), false}, std::tuple{e.action, r[2].toString(), false},
                                                         std::tuple{e.object, r[3].toString(), true}, std::tuple{e.oldValue, r[4].toString(), false},
                                                         std::tuple{e.newValue, r[5].toString(), false}, std::tuple{e.result, r[6].toString(), false}}) {
                const QString w = fieldOk(want, value, contains);
                if (!w.isEmpty())
                    wrong << w;
            }
            QVERIFY2(wrong.isEmpty(), qPrintable(QStringLiteral("%1: %2").arg(c.name, wrong.join("; "))));
        }
        // A case may expect no records at all; `last()` must not be called on an empty list, and
        // `seen` then keeps its value.
        if (!rows.isEmpty())
            seen = rows.last()[0].toLongLong();
    }
    // Codes never reach the trail in clear, whatever the action.
    QCOMPARE(f.db.scalar("SELECT COUNT(*) FROM audit WHERE CONCAT_WS('|', `object`, `old_value`, `new_value`, `result`) "
                         "REGEXP '1111|2222|3333'").toInt(), 0);
    ::close(master);
    ::close(slave);
}

QTEST_MAIN(AuditActionsTest)
#include "tst_audit_actions.moc"
