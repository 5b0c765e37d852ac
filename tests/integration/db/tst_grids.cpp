/*
 * Works the panel's table grids as an operator would and checks the database after each action.
 * Text goes through a cell editor into the grid's model, and post() carries the row to the table;
 * leaving a row posts it as well. Posting can have effects beyond the row: a rack row regenerates
 * its slot's channels, a variable changes channel results, and a module kind changes the rack's
 * lookups. The fixture answers questions from a queue and collects messages, so the dialogs can be
 * checked as text. Tests that depend on mouse or focus have to show the form first.
 */
#include <QApplication>
#include <QHeaderView>
#include <QLineEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTabWidget>
#include <QToolButton>
#include <QtTest>

#include "db/db_grid_view.h"
#include "db/db_navigator.h"
#include "db/sql_text.h"
#include "form_fixture.h"

namespace {
const char* const kSlotQuestion = "Данные, по выбранному слоту, будут удалены! Продолжить?";

// Finds the column by its field name, so the tests don't depend on the order of the columns.
QModelIndex cell(DbGridView* g, int row, const QString& column)
{
    PanelTableModel* m = g->tableModel();
    return m->index(row, m->columnOf(column));
}

// Types into a cell through its editor, as an operator does.
bool typeInto(DbGridView* g, int row, const QString& column, const QString& text)
{
    const QModelIndex idx = cell(g, row, column);
    g->setCurrentIndex(idx);
    g->edit(idx);
    auto* line = qobject_cast<QLineEdit*>(g->openEditor());
    if (!line)
        return false;
    line->setText(text);
    g->commitEditor();
    return true;
}

// Compares the edit value, not the shown text, so formatting and masks don't matter. Gives -1 if
// no row matches.
int rowOf(DbGridView* g, const QString& column, const QVariant& value)
{
    for (int r = 0; r < g->tableModel()->rowCount(); ++r)
        if (cell(g, r, column).data(Qt::EditRole) == value)
            return r;
    return -1;
}

// Reads one slot from the database as "1:a,2:b", with '-' for a NULL name. Generated rows have no
// name, so old and new rows are told apart at a glance.
QString slotRows(TestDatabase& db, int slot)
{
    QStringList out;
    for (const QVariantList& r : db.rows(QStringLiteral("SELECT number, IFNULL(name, '-') FROM main WHERE slot=%1 ORDER BY number").arg(slot)))
        out << r[0].toString() + QLatin1Char(':') + r[1].toString();
    return out.join(QLatin1Char(','));
}

// Brings a page to the front in an active window, which focus changes need in order to take
// effect. A failed wait returns from this helper only, not from the test.
void showAdminPage(TForm1& form, QWidget* page)
{
    form.show();
    QApplication::setActiveWindow(&form);
    QVERIFY(QTest::qWaitForWindowActive(&form));
    form.pnlAdmin->show();
    form.pnlAdmin->setCurrentWidget(form.pcSettings);
    // The devices page sits directly in the settings tabs; the other pages are one level deeper,
    // inside the tables tabs.
    if (page == form.tsDevices) {
        form.pcSettings->setCurrentWidget(page);
    } else {
        form.pcSettings->setCurrentWidget(form.pcTables);
        form.pcTables->setCurrentWidget(page);
    }
}
} // namespace

class GridsTest : public QObject {
    Q_OBJECT
private slots:
    void corzinaPost_regeneratesSlot_data();
    void corzinaPost_regeneratesSlot();
    void fillDevice_failureMidway_leavesSlotAsItWas();
    void corzinaDelete_leavesChannels();
    void lookups_followModuleKinds();
    void channelGrid_columns();
    void objectGrid_masksCodes_editingStillWorks();
    void objectGrid_nameThatReachesOtherServerTables_refused_data();
    void objectGrid_nameThatReachesOtherServerTables_refused();
    void wrongType_reportedAndRowUnposted_data();
    void wrongType_reportedAndRowUnposted();
    void databaseRefusal_reportedAndRowStaysUnposted();
    void channelName_refusedExactlyWhenServerRefusesItsColumn_data();
    void channelName_refusedExactlyWhenServerRefusesItsColumn();
    void blankNewRow_droppedOnLeavingIt();
    void afterPostHandler_mayRereadTable();
    void variablePost_changesChannelResults();
    void disconnect_closesGrids_reconnectReopens();
};

void GridsTest::corzinaPost_regeneratesSlot_data()
{
    QTest::addColumn<bool>("editExisting");
    QTest::addColumn<QString>("dev");
    QTest::addColumn<bool>("answer");
    // An empty text means that the slot ends up without rows.
    QTest::addColumn<QString>("slot3"); // rows of slot 3 afterwards
    const QString before = "1:old1,2:old2,3:old3,4:old4";
    const QString eight = "1:-,2:-,3:-,4:-,5:-,6:-,7:-,8:-";
    QTest::newRow("new row, 8 channels, yes") << false << "AI8" << true << eight;
    QTest::newRow("new row, 8 channels, no") << false << "AI8" << false << before;
    // An unknown kind has no channel count, so a Yes removes the four old rows and puts none in
    // their place.
    QTest::newRow("new row, unknown kind, yes") << false << "NOPE" << true << "";
    QTest::newRow("changed row, 8 channels, yes") << true << "AI8" << true << eight;
    QTest::newRow("changed row, no") << true << "AI8" << false << before;
}

// Posting a rack row asks whether to replace the channels of its slot. Yes deletes the slot's rows
// and makes as many as the module kind has channels; No leaves them. The rack row is stored in
// both cases, and slot 4 is there to show that other slots are untouched.
void GridsTest::corzinaPost_regeneratesSlot()
{
    QFETCH(bool, editExisting);
    QFETCH(QString, dev);
    QFETCH(bool, answer);
    QFETCH(QString, slot3);
    FormFixture f;
    f.db.exec("INSERT INTO device_type (device, count, dlina) VALUES ('AI8', 8, 6), ('DI4', 4, 1)");
    // The old rows carry names and other formulas than the default, so a row that was kept can't
    // pass for a generated one.
    f.db.exec("INSERT INTO main (slot, number, name, formula, `min`) VALUES (3, 1, 'old1', 'x*2', 5), (3, 2, 'old2', 'x*2', 5),"
              " (3, 3, 'old3', 'x', 5), (3, 4, 'old4', 'x', 5), (4, 1, 'keep1', 'x', 0), (4, 2, 'keep2', 'x', 0)");
    f.db.exec("INSERT INTO corzina (num, dev) VALUES (4, 'DI4')");
    if (editExisting)
        f.db.exec("INSERT INTO corzina (num, dev) VALUES (3, 'DI4')");
    TForm1& form = f.start();
    DbGridView* g = form.rxdbgCorzina;
    // Queued before the post, because the question comes up while post() is running.
    f.answers.push_back(answer);
    if (editExisting) {
        const int row = rowOf(g, "num", 3);
        QVERIFY(row >= 0);
        QVERIFY(typeInto(g, row, "dev", dev));
    } else {
        QVERIFY(g->insertRecord());
        // The new row becomes the current one, and its position is taken from there, not assumed.
        const int row = g->currentIndex().row();
        QVERIFY(typeInto(g, row, "num", "3"));
        QVERIFY(typeInto(g, row, "dev", dev));
        QCOMPARE(f.questions.size(), 0); // typing a cell posts nothing
    }
    QVERIFY(g->post());
    // One question exactly, whether the row is new or changed.
    QCOMPARE(f.questions, QStringList{QString::fromUtf8(kSlotQuestion)});
    QVERIFY2(f.messages.isEmpty(), qPrintable(f.messages.join('\n')));
    QCOMPARE(slotRows(f.db, 3), slot3);
    QCOMPARE(slotRows(f.db, 4), QStringLiteral("1:keep1,2:keep2"));
    QCOMPARE(f.db.scalar("SELECT dev FROM corzina WHERE num=3").toString(), dev); // the row is stored either way
    // Slot 4's entry and slot 3's: editing an existing row must not add a second one.
    QCOMPARE(f.db.scalar("SELECT COUNT(*) FROM corzina").toInt(), 2);
    // Generated rows get the default formula 'x' and a key. The guard leaves out the unknown kind,
    // for which there are none.
    if (answer && slot3 != "")
        QCOMPARE(f.db.scalar("SELECT COUNT(*) FROM main WHERE slot=3 AND formula='x' AND autoinc IS NOT NULL").toInt(), 8);
    // the channel grid shows what the table holds
    QCOMPARE(form.rxdbgMain->tableModel()->rowCount(), f.db.scalar("SELECT COUNT(*) FROM main").toInt());
    QVERIFY(!g->tableModel()->isDirty());
}

// FillDevice deletes and inserts in one transaction. A trigger makes the fifth insert fail, and
// the slot must then hold its four old rows with their old limits and formulas, not a half-built
// set.
void GridsTest::fillDevice_failureMidway_leavesSlotAsItWas()
{
    FormFixture f;
    f.db.exec("INSERT INTO main (slot, number, name, formula, `min`) VALUES (3, 1, 'old1', 'x*2', 5), (3, 2, 'old2', 'x*2', 5),"
              " (3, 3, 'old3', 'x', 5), (3, 4, 'old4', 'x', 5)");
    // The server refuses the fifth new row, after every old row is deleted and four new ones are in.
    f.db.exec("CREATE TRIGGER refuse_fifth BEFORE INSERT ON main FOR EACH ROW "
              "IF NEW.slot = 3 AND NEW.number = 5 THEN SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'refused'; END IF");
    TForm1& form = f.start();
    // The error is passed on to the caller after the slot has been restored.
    QVERIFY_THROWS_EXCEPTION(DbError, form.FillDevice(3, 8));
    QCOMPARE(slotRows(f.db, 3), QStringLiteral("1:old1,2:old2,3:old3,4:old4"));
    QCOMPARE(f.db.scalar("SELECT COUNT(*) FROM main WHERE slot=3 AND `min`=5 AND formula IS NOT NULL").toInt(), 4);
    QCOMPARE(form.rxdbgMain->tableModel()->rowCount(), 4); // the grid shows the slot as it stands
    // the connection is left in its normal state: the next statement is no part of a dead transaction
    form.add_to_main(0, 1);
    // Changing the triggers of `main` has to wait for open transactions on it, so this would also
    // hang if the form still held one.
    f.db.exec("DROP TRIGGER refuse_fifth");
    // The same call now runs through, which shows that the earlier failure left nothing behind in
    // the form.
    form.FillDevice(3, 8);
    QCOMPARE(slotRows(f.db, 3), QStringLiteral("1:-,2:-,3:-,4:-,5:-,6:-,7:-,8:-"));
}

// Removing a module from the rack asks first, and deletes the rack row alone. The channels of the
// slot stay, unlike on a post, which may replace them.
void GridsTest::corzinaDelete_leavesChannels()
{
    FormFixture f;
    f.db.exec("INSERT INTO device_type (device, count, dlina) VALUES ('DI4', 4, 1)");
    f.db.exec("INSERT INTO corzina (num, dev) VALUES (4, 'DI4')");
    f.db.exec("INSERT INTO main (slot, number, name) VALUES (4, 1, 'a'), (4, 2, 'b')");
    TForm1& form = f.start();
    auto* nav = form.findChild<DbNavigator*>("rxdbgCorzinaNav");
    QVERIFY(nav);
    form.rxdbgCorzina->goFirst();
    // Answers only the first question; the second finds the queue empty and gets the fixture's
    // default, Yes.
    f.answers = {false};
    nav->button(DbNavigator::Delete)->click();
    // After the No the row is still there.
    QCOMPARE(f.db.scalar("SELECT COUNT(*) FROM corzina").toInt(), 1);
    nav->button(DbNavigator::Delete)->click(); // answered Yes
    QCOMPARE(f.questions, (QStringList{"Удалить запись?", "Удалить запись?"}));
    QCOMPARE(f.db.scalar("SELECT COUNT(*) FROM corzina").toInt(), 0);
    QCOMPARE(form.rxdbgCorzina->tableModel()->rowCount(), 0);
    QCOMPARE(slotRows(f.db, 4), QStringLiteral("1:a,2:b"));
}

// The lookup columns are not stored in the rack table: they are found through `dev` in the table
// of module kinds. The test reads them through the table, then the grid, changes a kind, and
// finally picks a kind through the lookup itself.
void GridsTest::lookups_followModuleKinds()
{
    FormFixture f;
    f.db.exec("INSERT INTO device_type (device, count, dlina) VALUES ('AI8', 8, 6), ('DI4', 4, 1)");
    f.db.exec("INSERT INTO corzina (num, dev) VALUES (1, 'AI8'), (2, 'nope'), (3, NULL)");
    TForm1& form = f.start();
    DbTable* t = form.ZTcorzina;
    QStringList seen;
    for (t->first(); !t->eof(); t->next())
        seen << QStringLiteral("%1:%2:%3:%4").arg(t->asString("num"), t->asString("dev_look")).arg(t->asInt("col_look")).arg(t->asInt("dlina_look"));
    // A kind that doesn't exist and a NULL one read the same: an empty name and zeros, with no
    // error.
    QCOMPARE(seen, (QStringList{"1:AI8:8:6", "2::0:0", "3::0:0"}));

    DbGridView* g = form.rxdbgCorzina;
    const QStringList order = {"num", "dev", "dev_look", "col_look", "dlina_look"};
    QHeaderView* h = g->horizontalHeader();
    QStringList visible;
    // Goes by position on screen and maps to the model's column, as the two orders differ once
    // columns have been moved.
    for (int v = 0; v < h->count(); ++v)
        if (!g->isColumnHidden(h->logicalIndex(v)))
            visible << g->tableModel()->columnName(h->logicalIndex(v));
    QCOMPARE(visible, order);

    // a changed module kind shows in the rack's lookups at once
    DbGridView* kinds = form.RxDBGrid7;
    QVERIFY(typeInto(kinds, rowOf(kinds, "device", "AI8"), "count", "12"));
    QVERIFY(kinds->post());
    // Rack row 0 is the AI8 module; its channel count follows from 8 to 12 without the rack being
    // reopened.
    QCOMPARE(cell(g, 0, "col_look").data().toInt(), 12);

    // picking the kind in the lookup column sets `dev`
    f.answers = {false};
    QVERIFY(g->tableModel()->setData(cell(g, 1, "dev_look"), "DI4"));
    QCOMPARE(cell(g, 1, "dev").data().toString(), QStringLiteral("DI4"));
    QCOMPARE(cell(g, 1, "col_look").data().toInt(), 4);
    QVERIFY(g->post());
    QCOMPARE(f.db.scalar("SELECT dev FROM corzina WHERE num=2").toString(), QStringLiteral("DI4"));
    // Count and length belong to the module kind and can't be typed here; the kind's name is the
    // one lookup that can be set.
    QVERIFY(!cell(g, 0, "col_look").flags().testFlag(Qt::ItemIsEditable));
}

// Checks captions, order and number formats of the channel grid. The three rows give a good
// formula, a missing value and a broken formula, so the result column is seen both with a number
// and with a reason.
void GridsTest::channelGrid_columns()
{
    FormFixture f;
    f.db.exec("INSERT INTO main (slot, number, name, value, formula, `min`, `max`, datetime, enable, vivod) VALUES"
              " (1, 1, 'T1', 2.5, 'x*2', 5, 120.25, '2024-05-06 07:08:09', 1, 0),"
              " (1, 2, 'T2', NULL, 'x', NULL, -0.04, NULL, 0, 1),"
              " (1, 3, 'T3', 4, 'x+', 0, 0, NULL, NULL, NULL)");
    TForm1& form = f.start();
    DbGridView* g = form.rxdbgMain;
    PanelTableModel* m = g->tableModel();
    QCOMPARE(m->rowCount(), 3);
    QHeaderView* h = g->horizontalHeader();
    QStringList captions;
    for (int v = 0; v < h->count(); ++v)
        if (!g->isColumnHidden(h->logicalIndex(v)))
            captions << g->columnCaption(h->logicalIndex(v));
    QCOMPARE(captions, (QStringList{"ON/OFF", "vivod", "chart", "localarhiv", "Номер", "Слот", "ID", "Описание",
                                    "Формула", "Формула подстановкой", "Значение", "Результат", "Время", "Тип",
                                    "Тип подстановкой", "ref", "ref_enable", "Цвет до", "Цвет после", "Минимум",
                                    "Максимум", "ref_id", "ref_minmax", "top", "left", "width", "height", "fontsize"}));
    // Limits are shown with one decimal: 120.25 becomes 120.3, and -0.04 becomes 0.0 without a
    // minus sign. NULL stays blank and is not shown as zero.
    QCOMPARE(g->shownText(cell(g, 0, "min")), QStringLiteral("5.0"));
    QCOMPARE(g->shownText(cell(g, 0, "max")), QStringLiteral("120.3"));
    QCOMPARE(g->shownText(cell(g, 1, "min")), QString());
    QCOMPARE(g->shownText(cell(g, 1, "max")), QStringLiteral("0.0"));
    // Readings keep their own decimals, unlike the limits.
    QCOMPARE(g->shownText(cell(g, 0, "value")), QStringLiteral("2.5"));
    QCOMPARE(g->shownText(cell(g, 0, "datetime")), QStringLiteral("06.05.2024 07:08:09"));
    QCOMPARE(g->shownText(cell(g, 0, "enable")), QString()); // a check box, not "1"
    QCOMPARE(g->shownText(cell(g, 1, "slot")), QStringLiteral("1"));
    for (int row = 0; row < 3; ++row) {
        QString why;
        // The result cell is held against the evaluation itself, so both must agree on the number,
        // 2.5*2 = 5 in row 0, or on the reason for having none.
        const std::optional<double> r = form.evalChannel(cell(g, row, "value").data(), cell(g, row, "formula").data(), &why);
        const QModelIndex result = cell(g, row, "value_calc");
        QCOMPARE(result.data().isValid(), r.has_value());
        if (r)
            QCOMPARE(result.data().toDouble(), *r);
        else
            QCOMPARE(result.data(Qt::ToolTipRole).toString(), why);
        QVERIFY(!result.flags().testFlag(Qt::ItemIsEditable));
    }

    // a check box toggles with a click and posts with the row
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    form.pnlAdmin->show();
    form.pnlAdmin->setCurrentWidget(form.pcSettings);
    form.pcSettings->setCurrentWidget(form.pcTables);
    form.pcTables->setCurrentWidget(form.tsMain);
    const QModelIndex vivod = cell(g, 0, "vivod");
    // The click is aimed at the cell's rectangle in the viewport, so the column has to be scrolled
    // into view first.
    g->scrollTo(vivod);
    QTest::mouseClick(g->viewport(), Qt::LeftButton, {}, g->visualRect(vivod).center());
    // The click changes the model only; the database gets the tick with the post below.
    QVERIFY(g->tableModel()->isDirty());
    QVERIFY(g->post());
    QCOMPARE(f.db.scalar("SELECT vivod FROM main WHERE number=1").toInt(), 1);
}

// The masks apply to what is shown, not to what is stored: a new code can be typed over the old
// one, is saved as typed, and counts at once for the password check.
void GridsTest::objectGrid_masksCodes_editingStillWorks()
{
    FormFixture f;
    f.db.exec("INSERT INTO object (name, id, password, adminpass, energy) VALUES ('CTP-7', 7, '1234', '9876', 1)");
    TForm1& form = f.start();
    DbGridView* g = form.rxdbgObject;
    QCOMPARE(g->shownText(cell(g, 0, "password")), QStringLiteral("****"));
    QCOMPARE(g->shownText(cell(g, 0, "adminpass")), QStringLiteral("****"));
    QCOMPARE(g->shownText(cell(g, 0, "name")), QStringLiteral("CTP-7"));
    const QModelIndex code = cell(g, 0, "adminpass");
    g->setCurrentIndex(code);
    g->edit(code);
    auto* line = qobject_cast<QLineEdit*>(g->openEditor());
    QVERIFY(line);
    // The code stays hidden while it is being typed, too.
    QCOMPARE(line->echoMode(), QLineEdit::Password);
    line->setText("5555");
    // Posts with the editor still open and uncommitted; post() has to collect its text first, or
    // the old code would remain.
    QVERIFY(g->post());
    QCOMPARE(f.db.scalar("SELECT adminpass FROM object").toString(), QStringLiteral("5555"));
    QCOMPARE(g->shownText(code), QStringLiteral("****"));
    form.edtPass->setText("5555");
    // The check compares against the changed row without the form being restarted.
    QVERIFY(form.passwd_check("admin"));
    QVERIFY(f.messages.isEmpty());
}

void GridsTest::objectGrid_nameThatReachesOtherServerTables_refused_data()
{
    QTest::addColumn<QString>("text");
    // Part of the expected explanation. The accepted case leaves it empty, and the test branches
    // on that.
    QTest::addColumn<QString>("why"); // empty: taken
    QTest::newRow("the server's shared table") << "settings" << "общая таблица сервера обмена";
    QTest::newRow("another object's master table") << "CTP-9_m" << "окончание «_m»";
    QTest::newRow("blank inside") << "ЦТП 8" << "допустимы только";
    QTest::newRow("quote") << "CTP'8" << "допустимы только";
    QTest::newRow("cyrillic, digits and hyphen") << "ЦТП-8" << "";
}

// The object's name takes part in names on the exchange server, so some texts are refused although
// the local column would hold them. A refusal puts the old name back and explains itself in one
// message.
void GridsTest::objectGrid_nameThatReachesOtherServerTables_refused()
{
    QFETCH(QString, text);
    QFETCH(QString, why);
    FormFixture f;
    f.db.exec("INSERT INTO object (name, id, password, adminpass) VALUES ('CTP-7', 7, '1234', '9876')");
    TForm1& form = f.start();
    DbGridView* g = form.rxdbgObject;
    QVERIFY(typeInto(g, 0, "name", text));
    // Succeeds even for a refused name: the bad text was already dropped, so the row has nothing
    // left to save.
    QVERIFY(g->post());
    if (why.isEmpty()) {
        QVERIFY2(f.messages.isEmpty(), qPrintable(f.messages.join('\n')));
        QCOMPARE(f.db.scalar("SELECT name FROM object").toString(), text);
        return;
    }
    QCOMPARE(f.messages.size(), 1);
    // Start, reason and end are checked apart, so the wording between them may change.
    QVERIFY2(f.messages[0].startsWith(QStringLiteral("Неверное значение «%1» в столбце «name»: ").arg(text)) &&
                 f.messages[0].contains(why) && f.messages[0].endsWith(QStringLiteral("Запись не изменена.")),
             qPrintable(f.messages[0]));
    QCOMPARE(f.db.scalar("SELECT name FROM object").toString(), QStringLiteral("CTP-7"));
    QVERIFY(!g->tableModel()->isDirty());
}

void GridsTest::wrongType_reportedAndRowUnposted_data()
{
    QTest::addColumn<QString>("column");
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("stored"); // what the database holds afterwards
    // For the refused texts this is the value the row began with.
    QTest::newRow("letters in an integer") << "slot" << "abc" << "1";
    QTest::newRow("integer out of range") << "number" << "99999999999" << "1";
    QTest::newRow("fraction in an integer") << "number" << "2.5" << "1";
    QTest::newRow("malformed number") << "min" << "1.2.3" << "5";
    QTest::newRow("infinite number") << "value" << "1e999" << "2.5";
    QTest::newRow("not a date") << "datetime" << "вчера" << "2024-05-06 07:08:09";
    QTest::newRow("decimal comma accepted") << "value" << "21,5" << "21.5";
    QTest::newRow("date typed as shown") << "datetime" << "31.12.2024 23:59:00" << "2024-12-31 23:59:00";
    QTest::newRow("emptied number is NULL") << "min" << "" << "NULL";
}

// Text that doesn't fit its column is refused in the grid, before the database sees it. The cell
// returns to its old value, the message names the text and the column, and the row is not left
// half edited.
void GridsTest::wrongType_reportedAndRowUnposted()
{
    QFETCH(QString, column);
    QFETCH(QString, text);
    QFETCH(QString, stored);
    FormFixture f;
    f.db.exec("INSERT INTO main (slot, number, value, `min`, datetime) VALUES (1, 1, 2.5, 5, '2024-05-06 07:08:09')");
    TForm1& form = f.start();
    DbGridView* g = form.rxdbgMain;
    // The typing succeeds even for bad text, as an editor did open; the refusal shows up in the
    // messages.
    QVERIFY(typeInto(g, 0, column, text));
    QVERIFY(g->post());
    const bool refused = !f.messages.isEmpty();
    if (refused) {
        QCOMPARE(f.messages.size(), 1);
        QVERIFY2(f.messages[0].startsWith(QStringLiteral("Неверное значение «%1»").arg(text)), qPrintable(f.messages[0]));
        QVERIFY2(f.messages[0].contains(g->columnCaption(cell(g, 0, column).column())), qPrintable(f.messages[0]));
    }
    // Derives the expected refusal from the stored value: if it is one of those the row was
    // inserted with, the text must have been refused. A new data row that is accepted must
    // therefore not end in one of these four values.
    QCOMPARE(refused, stored == QLatin1String("1") || stored == QLatin1String("5") || stored == QLatin1String("2.5") ||
                          stored == QLatin1String("2024-05-06 07:08:09"));
    const QVariant v = f.db.scalar(QStringLiteral("SELECT `%1` FROM main").arg(column));
    // Brings NULL, times and other values into the one text form used by the data rows.
    QCOMPARE(v.isNull() ? QStringLiteral("NULL")
                        : v.typeId() == QMetaType::QDateTime ? v.toDateTime().toString("yyyy-MM-dd hh:mm:ss") : v.toString(),
             stored);
    QVERIFY(!g->tableModel()->isDirty());
}

void GridsTest::channelName_refusedExactlyWhenServerRefusesItsColumn_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("trailing blank") << QStringLiteral("Т1 ");
    QTest::newRow("trailing CR") << QStringLiteral("Т1\r");
    QTest::newRow("trailing tab") << QStringLiteral("Т1\t");
    QTest::newRow("NUL inside") << QStringLiteral("Т") + QChar(0) + QStringLiteral("1");
    // The character lies outside the 16-bit range to which the server limits identifiers, and
    // takes two QChars in the string.
    QTest::newRow("beyond the BMP") << QStringLiteral("Т1 \U0001F525");
    QTest::newRow("blank inside") << QStringLiteral("Т 1");
    QTest::newRow("line break inside") << QStringLiteral("Т\n1");
    // Looks like the trailing blank above but is another character, so a check that strips all
    // kinds of white space might refuse too much.
    QTest::newRow("trailing no-break space") << QStringLiteral("Т1\u00A0");
}

// A channel's name becomes part of a column name on the readings server. Instead of listing the
// allowed names, the test lets a real server try the column and expects the grid to decide the
// same way: neither stricter nor more lenient.
void GridsTest::channelName_refusedExactlyWhenServerRefusesItsColumn()
{
    QFETCH(QString, name);
    FormFixture f;
    f.db.exec("INSERT INTO main (slot, number, name) VALUES (3, 4, 'T1')");
    // The server is the judge: its verdict on the channel's column, on a table of the test's own.
    f.db.exec("CREATE TABLE column_probe (id INT)");
    bool serverTakes = true;
    try {
        // Number 4 and slot 3 of the row inserted above form the prefix, so the server judges the
        // full column name and not the channel's name alone.
        f.db.exec(QStringLiteral("ALTER TABLE column_probe ADD COLUMN %1 DOUBLE").arg(sqltext::quoteIdent(QStringLiteral("4_3_") + name)));
    } catch (const std::runtime_error&) {
        serverTakes = false;
    }
    TForm1& form = f.start();
    DbGridView* g = form.rxdbgMain;
    QVERIFY(typeInto(g, 0, "name", name));
    QVERIFY(g->post());
    // An accepted name must be stored unchanged, trailing characters included; a refused one
    // leaves the old name.
    QCOMPARE(f.db.scalar("SELECT name FROM main").toString(), serverTakes ? name : QStringLiteral("T1"));
    if (serverTakes) {
        QVERIFY2(f.messages.isEmpty(), qPrintable(f.messages.join('\n')));
    } else {
        QCOMPARE(f.messages.size(), 1);
        QVERIFY2(f.messages[0].startsWith(QStringLiteral("Неверное значение «%1» в столбце «Описание»: ").arg(name)), qPrintable(f.messages[0]));
        QVERIFY2(f.messages[0].contains(QStringLiteral("сервер показаний не примет такой канал")), qPrintable(f.messages[0]));
    }
    QVERIFY(!g->tableModel()->isDirty());
}

// Here the value suits the column and the database itself says no. In contrast to badly typed
// text, the edit is kept in the grid, and the operator can correct or cancel it.
void GridsTest::databaseRefusal_reportedAndRowStaysUnposted()
{
    FormFixture f;
    // The constraint has a name so that the test can find the server's own words in the message.
    f.db.exec("ALTER TABLE peremens ADD CONSTRAINT value_not_negative CHECK (`value` >= 0)");
    f.db.exec("INSERT INTO peremens (perem, value) VALUES ('k', 3), ('m', 1)");
    TForm1& form = f.start();
    DbGridView* g = form.rxdbgPeremens;
    QVERIFY(typeInto(g, 0, "value", "-5"));
    // Fails this time, as there is still a change that could not be saved.
    QVERIFY(!g->post());
    QCOMPARE(f.messages.size(), 1);
    QVERIFY2(f.messages[0].startsWith(QStringLiteral("Запись не сохранена: ")), qPrintable(f.messages[0]));
    QVERIFY2(f.messages[0].contains("value_not_negative"), qPrintable(f.messages[0]));
    g->goNext(); // leaving the row tries again, and the cursor stays on it
    // The second attempt is reported as well, and the cursor is held, so the unsaved row can't be
    // left unnoticed.
    QCOMPARE(f.messages.size(), 2);
    QCOMPARE(g->currentIndex().row(), 0);
    QCOMPARE(f.db.scalar("SELECT GROUP_CONCAT(value ORDER BY perem) FROM peremens").toString(), QStringLiteral("3,1"));
    QVERIFY(g->tableModel()->isDirty()); // still there to be mended or cancelled
    QCOMPARE(cell(g, 0, "value").data().toDouble(), -5.0);
    auto* nav = form.findChild<DbNavigator*>("rxdbgPeremensNav");
    QVERIFY(nav->button(DbNavigator::Cancel)->isEnabled());
    // Cancel restores the stored 3 and clears the change, after which there is nothing left to
    // post.
    nav->button(DbNavigator::Cancel)->click();
    QVERIFY(!g->tableModel()->isDirty());
    QCOMPARE(cell(g, 0, "value").data().toDouble(), 3.0);
    QVERIFY(!nav->button(DbNavigator::Post)->isEnabled());
}

// A new row in which nothing was filled in disappears when the grid loses the focus or the cursor
// moves on, with no message and no insert. A row with at least one value stays through a loss of
// focus and is posted when the cursor leaves it.
void GridsTest::blankNewRow_droppedOnLeavingIt()
{
    FormFixture f;
    f.db.exec("INSERT INTO main (slot, number) VALUES (1, 1), (1, 2)");
    TForm1& form = f.start();
    showAdminPage(form, form.tsMain);
    DbGridView* g = form.rxdbgMain;
    auto* nav = form.findChild<DbNavigator*>("rxdbgMainNav");
    g->setFocus();
    g->goFirst();

    nav->button(DbNavigator::Insert)->click();
    QCOMPARE(g->tableModel()->rowCount(), 3);
    // The navigator must not take the focus with its click, or the new row would be dropped at
    // once.
    QVERIFY(g->hasFocus());
    const QModelIndex name = cell(g, g->currentIndex().row(), "name");
    g->setCurrentIndex(name);
    g->edit(name); // an editor opened and left empty changes nothing
    QVERIFY(g->openEditor());
    g->commitEditor();
    g->setFocus();
    form.btnFormuls->setFocus(); // the grid loses the focus
    // Polled, because the drop may come after the focus change has been dealt with. The two stored
    // rows remain.
    QTRY_COMPARE(g->tableModel()->rowCount(), 2);

    g->setFocus();
    nav->button(DbNavigator::Insert)->click();
    QCOMPARE(g->tableModel()->rowCount(), 3);
    g->goLast(); // moving off it drops it too
    QCOMPARE(g->tableModel()->rowCount(), 2);

    nav->button(DbNavigator::Insert)->click();
    QVERIFY(typeInto(g, g->currentIndex().row(), "slot", "9"));
    form.btnFormuls->setFocus(); // a filled-in row is not dropped
    QCOMPARE(g->tableModel()->rowCount(), 3);
    g->setFocus();
    g->goLast(); // leaving it posts it
    QCOMPARE(f.db.scalar("SELECT COUNT(*) FROM main").toInt(), 3);
    // Only the slot was typed; the formula comes out as the default and not as NULL, so untouched
    // cells don't override defaults.
    QCOMPARE(f.db.scalar("SELECT formula FROM main WHERE slot=9").toString(), QStringLiteral("x"));
    QVERIFY(f.messages.isEmpty());
}

// A handler of afterPost may refresh the very table that is being posted. The post has to finish
// properly after that: one signal per row, no row doubled, and the posted values still available.
void GridsTest::afterPostHandler_mayRereadTable()
{
    FormFixture f;
    f.db.exec("INSERT INTO peremens (perem, value) VALUES ('a', 1)");
    TForm1& form = f.start();
    int posts = 0;
    // Connected before the handler below, so it notes each signal before the table is reread.
    QSignalSpy spy(form.ZTperemens, &DbTable::afterPost);
    // the variable list is rebuilt this way after every posted row
    connect(form.ZTperemens, &DbTable::afterPost, &form, [&] {
        ++posts;
        form.ZTperemens->refresh();
    });
    DbGridView* g = form.rxdbgPeremens;
    QVERIFY(typeInto(g, 0, "value", "2"));
    QVERIFY(g->post());
    QVERIFY(g->insertRecord());
    QVERIFY(typeInto(g, g->currentIndex().row(), "perem", "b"));
    QVERIFY(typeInto(g, g->currentIndex().row(), "value", "7.25"));
    QVERIFY(g->post());
    QCOMPARE(posts, 2);
    QCOMPARE(spy.size(), 2);
    // The argument is the position of the edited row.
    QCOMPARE(spy[0][0].toInt(), 0);
    QCOMPARE(spy[1][0].toInt(), -1); // an inserted row
    // Still the inserted row's values, even though the handler has reread the table since.
    QCOMPARE(form.ZTperemens->postedRecord().value("perem").toString(), QStringLiteral("b"));
    QCOMPARE(f.db.scalar("SELECT GROUP_CONCAT(CONCAT(perem, '=', value) ORDER BY perem) FROM peremens").toString(), QStringLiteral("a=2,b=7.25"));
    QCOMPARE(g->tableModel()->rowCount(), 2);
}

// Follows one variable from its grid to the results of the channel grid: 5*2 = 10 at first, and
// 5*3 = 15 once the new value is posted. The second channel has a broken formula and shows an
// explanation in place of a number.
void GridsTest::variablePost_changesChannelResults()
{
    FormFixture f;
    f.db.exec("INSERT INTO peremens (perem, value) VALUES ('K', 2)");
    f.db.exec("INSERT INTO main (slot, number, value, formula) VALUES (1, 1, 5, 'x*K'), (1, 2, 5, 'x*')");
    TForm1& form = f.start();
    DbGridView* g = form.rxdbgMain;
    QCOMPARE(cell(g, 0, "value_calc").data().toDouble(), 10.0);
    QCOMPARE(g->shownText(cell(g, 0, "value_calc")), QStringLiteral("10"));
    QVERIFY(!cell(g, 1, "value_calc").data().isValid()); // no number: the reason is the cell's tip
    QVERIFY(!cell(g, 1, "value_calc").data(Qt::ToolTipRole).toString().isEmpty());
    QVERIFY(typeInto(form.rxdbgPeremens, 0, "value", "3"));
    QVERIFY(form.rxdbgPeremens->post());
    QTRY_COMPARE(cell(g, 0, "value_calc").data().toDouble(), 15.0);
    // editing the row's formula shows its new result at once
    QVERIFY(typeInto(g, 0, "formula", "x+K"));
    // 5 + 3 = 8, worked out from the formula just typed, before the row is posted.
    QCOMPARE(cell(g, 0, "value_calc").data().toDouble(), 8.0);
    QVERIFY(g->post());
    QCOMPARE(f.db.scalar("SELECT formula FROM main WHERE number=1").toString(), QStringLiteral("x+K"));
}

// Disconnecting must empty all eight grids and switch off what needs a connection. Reconnecting
// with the button must bring back the rows, the column settings and the ability to edit, without
// any message to the operator.
void GridsTest::disconnect_closesGrids_reconnectReopens()
{
    FormFixture f;
    f.db.exec("INSERT INTO object (name, id, password, adminpass) VALUES ('CTP', 1, '1', '2')");
    f.db.exec("INSERT INTO main (slot, number, name) VALUES (1, 1, 'a'), (1, 2, 'b')");
    f.db.exec("INSERT INTO peremens (perem, value) VALUES ('k', 3)");
    TForm1& form = f.start();
    const QList<DbGridView*> grids = {form.rxdbgMain, form.rxdbgFormuls, form.rxdbgPeremens, form.rxdbgdbtype,
                                      form.RxDBGrid7, form.rxdbgCorzina, form.rxdbgObject, form.rxdbgmodem};
    for (DbGridView* g : grids)
        QVERIFY2(g->isOpen(), qPrintable(g->objectName()));
    const int nameColumn = form.rxdbgMain->tableModel()->columnOf("name");
    form.rxdbgMain->setColumnWidth(nameColumn, 333); // the operator's width outlives the reconnect
    form.btnDBDisconnect->click();
    // Both connections are closed by the one button, the local one and the server's.
    QVERIFY(!form.ZConNiz->connected());
    QVERIFY(!form.ZConServ->connected());
    for (DbGridView* g : grids) {
        QVERIFY(!g->table()->isOpen());
        // Closed grids show neither rows nor columns, so no stale data is left on the screen.
        QCOMPARE(g->model()->rowCount(), 0);
        QCOMPARE(g->model()->columnCount(), 0);
        auto* nav = form.findChild<DbNavigator*>(g->objectName() + "Nav");
        QVERIFY(!nav->button(DbNavigator::Insert)->isEnabled());
        // Refused by the grid itself too, not just by the greyed button.
        QVERIFY(!g->insertRecord());
    }
    QVERIFY(!form.ZQAlarm->isOpen());
    form.edtPass->setText("2");
    // The code matches the stored one, but with the tables closed there is nothing to check it
    // against, so the answer must be no. The same text is accepted again after the reconnect.
    QVERIFY(!form.passwd_check("admin"));
    form.tUpdMnemoTimer(); // ticks find no connection and do nothing

    form.btnGetAllTables->click();
    // The reconnect goes through the whole start-up, which also has to report itself complete.
    QVERIFY(form.StartupComplete);
    QCOMPARE(form.rxdbgMain->model()->rowCount(), 2);
    QCOMPARE(form.rxdbgMain->columnWidth(nameColumn), 333);
    const QHeaderView* h = form.rxdbgMain->horizontalHeader();
    // The result column is placed right beside the raw value, and a reopened table must not put it
    // back at its model position.
    QCOMPARE(h->visualIndex(form.rxdbgMain->tableModel()->columnOf("value_calc")),
             h->visualIndex(form.rxdbgMain->tableModel()->columnOf("value")) + 1);
    for (DbGridView* g : grids)
        QVERIFY2(g->isColumnHidden(g->tableModel()->columnOf("autoinc")), qPrintable(g->objectName()));
    QStringList modem;
    // Starts at 1 to leave out the first column and list just the captions after it.
    for (int c = 1; c < form.rxdbgmodem->model()->columnCount(); ++c)
        modem << form.rxdbgmodem->columnCaption(c);
    QCOMPARE(modem, (QStringList{"NAME", "DEVICE", "BAUDRATE", "DATABITS", "STOPBITS", "PARITY", "FLOWCONTROL", "RTSDTS"}));
    // An edit after the reconnect has to reach the database, which shows that the grids are
    // attached to the new connection and not merely displaying rows.
    QVERIFY(typeInto(form.rxdbgPeremens, 0, "value", "4"));
    QVERIFY(form.rxdbgPeremens->post());
    QCOMPARE(f.db.scalar("SELECT value FROM peremens").toInt(), 4);
    QVERIFY(form.passwd_check("admin"));
    QVERIFY2(f.messages.isEmpty(), qPrintable(f.messages.join('\n')));
}

QTEST_MAIN(GridsTest)
#include "tst_grids.moc"
