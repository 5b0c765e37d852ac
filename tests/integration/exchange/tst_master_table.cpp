/*
 * Runs the form's master-table click against a real local database and a real server database,
 * then reads back what the server holds. Channels go into the local `main` table, the click
 * carries them to `<object>_m` on the server, and the tests compare those rows, the `settings`
 * table, the event log and the progress bar. The fixture ties the two databases to one form, which
 * must be built and connected locally before a click. The cases cover first and repeated runs,
 * refused statements, over-long and quoted texts, a failed login and object names at the length
 * limit.
 */
#include <QtTest>

#include "exchange_peers.h"
#include "form_fixture.h"
#include "scheme/color_progress.h"

namespace {
// Assertions on the log, the tables or the progress bar belong after this returns: the click's
// work counts as done only once the exchange has settled.
void master(TForm1& form)
{
    form.btnCreateMasterClick();
    settleExchange(form);
}

struct Master {
    // The order matters: the server's settings are filled in before make() builds the form, and
    // form() dereferences f.form, so it can be used only after make().
    explicit Master(const QString& objectName = QStringLiteral("CTP5"))
    {
        server.applyTo(f.settings);
        f.make();
        form().ZConNiz->connect();
        form().ObjectName = objectName;
    }
    TForm1& form() { return *f.form; }
    // Both strings go into the statement unescaped, so callers write SQL literals themselves:
    // NULL, numbers, or quoted text with inner quotes doubled.
    void channel(const QString& columns, const QString& values)
    {
        f.db.exec(QStringLiteral("INSERT INTO main (%1) VALUES (%2)").arg(columns, values));
    }
    // name -> "formula|top|left|height|width|fontsize|type|color0|color1"
    QMap<QString, QString> rows(const QString& table = QStringLiteral("`CTP5_m`"))
    {
        // The map sorts by name, so keys() can be compared with a fixed list whatever order the
        // server returns. It holds one entry per name; a later row of the same name replaces the
        // earlier.
        QMap<QString, QString> out;
        for (const auto& r : server.db.rows(QStringLiteral("SELECT name, formula, top, `left`, height, width, fontsize, type, "
                                                           "color0, color1 FROM %1").arg(table))) {
            QStringList v;
            // Starts at 1 because column 0 is the key. A NULL becomes an empty field between bars,
            // which keeps it distinct from a stored 0.
            for (int i = 1; i < r.size(); ++i)
                v << r[i].toString();
            out.insert(r[0].toString(), v.join('|'));
        }
        return out;
    }
    // Declared before the fixture, so it is constructed first and destroyed last: the form is gone
    // before its server database is.
    ServerDatabase server;
    FormFixture f;
};
} // namespace

// Qt Test calls each private slot as a test, with the matching _data slot supplying its rows.
// Every test builds its own databases and form, so none depends on another's leftovers.
class MasterTableTest : public QObject {
    Q_OBJECT
private slots:
    void firstRun_createsRegistersAndInsertsLayout_data();
    void firstRun_createsRegistersAndInsertsLayout();
    void secondRun_updatesPlaces_newChannelGetsItsRow();
    void refusedStatement_logsFailureAndTheStatement();
    void longNameOrFormula_cutToItsColumnWithOneLine();
    void serverDown_logsConnectionErrorTwice();
    void quotedNames_storedVerbatim();
    void objectNameAtTheRulesLimits_serverTakesBothTables_data();
    void objectNameAtTheRulesLimits_serverTakesBothTables();
};

void MasterTableTest::firstRun_createsRegistersAndInsertsLayout_data()
{
    QTest::addColumn<bool>("registered");
    QTest::newRow("new object") << false;
    QTest::newRow("already registered") << true;
}

void MasterTableTest::firstRun_createsRegistersAndInsertsLayout()
{
    QFETCH(bool, registered);
    Master m;
    if (registered)
        m.server.db.exec("INSERT INTO settings (obj) VALUES ('CTP5')");
    // Another object's registration must neither count as CTP5's nor be touched, hence the total
    // of 2 below in both data rows.
    m.server.db.exec("INSERT INTO settings (obj) VALUES ('OTHER')");
    const QString cols = QStringLiteral("number, slot, name, formula, top, `left`, height, width, fontsize, type, color0, color1");
    m.channel(cols, "4, 3, 'T1', 'x/10', 100, 200, 20, 60, 12, 1, 32768, 255");
    m.channel(cols, "5, 3, 'T2', NULL, NULL, 7, 21, 61, 14, 2, 0, 16777215");
    m.channel(cols, "6, 3, 'T3', '', 1, 2, 3, 4, 5, 3, 6, 7");
    // An empty name and an absent one: neither channel gets a server row, and neither counts
    // towards the progress maximum of 3.
    m.channel("number, slot, name", "7, 3, ''");
    m.channel("number, slot", "8, 3");

    master(m.form());
    QVERIFY2(m.form().logLines().isEmpty(), qPrintable(m.form().logLines().join('\n')));
    const auto rows = m.rows();
    QCOMPARE(rows.size(), 3);
    QCOMPARE(rows.value("4_3_T1"), QStringLiteral("x/10|100|200|20|60|12|1|32768|255"));
    // The NULL formula and the NULL top both arrive as 0; for T3 an empty formula does too.
    QCOMPARE(rows.value("5_3_T2"), QStringLiteral("0|0|7|21|61|14|2|0|16777215"));
    QCOMPARE(rows.value("6_3_T3"), QStringLiteral("0|1|2|3|4|5|3|6|7"));
    QCOMPARE(m.server.db.scalar("SELECT COUNT(*) FROM settings WHERE obj = 'CTP5'").toInt(), 1);
    QCOMPARE(m.server.db.scalar("SELECT COUNT(*) FROM settings").toInt(), 2);
    QCOMPARE(m.form().cp1->MaxValue(), 3);
    QCOMPARE(m.form().cp1->Progress(), 3);
    QVERIFY(!m.form().ZConServ->connected());
}

void MasterTableTest::secondRun_updatesPlaces_newChannelGetsItsRow()
{
    Master m;
    m.channel("number, slot, name, top, `left`", "4, 3, 'T1', 10, 20");
    m.channel("number, slot, name, top, `left`", "5, 3, 'T2', 30, 40");
    master(m.form());
    m.server.db.exec("DELETE FROM settings"); // looked up only when the table is made

    m.f.db.exec("UPDATE main SET top = 111, `left` = 222, formula = 'x+1' WHERE name = 'T1'"); // dragged, new formula
    m.channel("number, slot, name", "6, 3, 'T3'");
    // A server row with no local channel behind it: the run must leave it in place.
    m.server.db.exec("INSERT INTO `CTP5_m` (name, formula) VALUES ('9_9_GONE', 'x')");
    master(m.form());
    QVERIFY2(m.form().logLines().isEmpty(), qPrintable(m.form().logLines().join('\n')));
    const auto rows = m.rows();
    QCOMPARE(rows.keys(), (QStringList{"4_3_T1", "5_3_T2", "6_3_T3", "9_9_GONE"}));
    QCOMPARE(rows.value("4_3_T1"), QStringLiteral("x+1|111|222|20|60|12|0|32768|255"));
    // T3 was inserted with no formula or layout, so these values are the local table's column
    // defaults.
    QCOMPARE(rows.value("6_3_T3"), QStringLiteral("x|0|0|20|60|12|0|32768|255"));
    QCOMPARE(rows.value("5_3_T2").section('|', 1, 2), QStringLiteral("30|40"));
    QCOMPARE(m.server.db.scalar("SELECT COUNT(*) FROM settings").toInt(), 0);
    // Progress counts the three channels handled, not the four rows now in the server's table.
    QCOMPARE(m.form().cp1->MaxValue(), 3);
    QCOMPARE(m.form().cp1->Progress(), 3);
}

void MasterTableTest::refusedStatement_logsFailureAndTheStatement()
{
    Master m;
    m.channel("number, slot, name", "1, 1, 'A'");
    m.channel("number, slot, name", "2, 1, 'B'");
    // A table someone made without the last colour column: every update names a column it lacks.
    m.server.db.exec("CREATE TABLE `CTP5_m` (id INT AUTO_INCREMENT PRIMARY KEY, name varchar(30), formula varchar(120), "
                     "top int, `left` int, height int, width int, fontsize int, type int, color0 int)");
    master(m.form());
    const QStringList log = m.form().logLines();
    // Two channels but only two lines: the pass stops at the first refused statement, so channel
    // B's update is not tried.
    QCOMPARE(log.size(), 2);
    QVERIFY(log[0].endsWith(QStringLiteral("[ERR]: Ошибка создания мастер таблицы")));
    QVERIFY2(log[1].endsWith(QStringLiteral("[ERR]: UPDATE `CTP5_m` SET `top` = '0', `left` = '0', `height` = '20', "
                                            "`width` = '60', `fontsize` = '12', `type` = '0', `color0` = '32768', "
                                            "`color1` = '255', `formula` = 'x'   WHERE `name` = '1_1_A';")),
             qPrintable(log[1]));
    QVERIFY(!log.join(QLatin1Char('\n')).contains(TestDatabase::password()));
    QVERIFY(!m.form().ZConServ->connected());

    // A missing settings table is refused at the lookup.
    Master n(QStringLiteral("N1"));
    // With no master table yet, the run has to look the object up in `settings`, so that lookup is
    // the statement logged.
    n.server.db.exec("DROP TABLE settings");
    master(n.form());
    QCOMPARE(n.form().logLines().size(), 2);
    QVERIFY(n.form().logLines()[1].endsWith(QStringLiteral("[ERR]: SELECT * FROM `settings` WHERE `obj` = 'N1'")));
}

void MasterTableTest::longNameOrFormula_cutToItsColumnWithOneLine()
{
    Master m;
    const QString longName = QStringLiteral("a name far longer than thirty characters");
    // 1 + 2 * 70 = 141 characters, over the 120 the formula column holds.
    const QString longFormula = QStringLiteral("x") + QStringLiteral("+1").repeated(70);
    m.channel("number, slot, name, formula", QStringLiteral("2, 1, '%1', '%2'").arg(longName, longFormula));
    m.channel("number, slot, name", "3, 1, 'short'");
    master(m.form());
    QStringList log = m.form().logLines();
    QCOMPARE(log.size(), 2);
    // The log gives the full name, so the owner can find the channel even though the server's copy
    // is shortened.
    QVERIFY(log[0].contains(QStringLiteral("«2_1_") + longName + QStringLiteral("»: поле name")));
    QVERIFY(log[1].contains(QStringLiteral("поле formula")));
    auto rows = m.rows();
    // The prefix "2_1_" takes 4 of the name column's 30 characters, which leaves 26 for the
    // channel's own name.
    QCOMPARE(rows.keys(), (QStringList{QStringLiteral("2_1_") + longName.left(26), "3_1_short"}));
    QCOMPARE(rows.first().section('|', 0, 0), longFormula.left(120));

    // The next run finds the cut rows by their cut names: updates, no second row.
    m.form().btnClearErrorsClick();
    master(m.form());
    // The cuts are reported again on every run, not just when the row is first made.
    QCOMPARE(m.form().logLines().size(), 2);
    QCOMPARE(m.rows().size(), 2);
}

void MasterTableTest::serverDown_logsConnectionErrorTwice()
{
    ServerDatabase server;
    FormFixture f;
    server.applyTo(f.settings);
    // The server itself is running; a wrong password makes the login fail, and the log must not
    // repeat that password.
    f.settings.serverDbPassword = QStringLiteral("not-the-password-9913");
    TForm1& form = f.make();
    form.ObjectName = QStringLiteral("CTP5");
    master(form);
    QCOMPARE(form.logLines().size(), 2);
    for (const QString& line : form.logLines())
        QVERIFY(line.endsWith(QStringLiteral("[ERR]: Ошибка подключения к БД сервера")));
    QVERIFY(!form.logLines().join('\n').contains(QStringLiteral("not-the-password-9913")));
}

void MasterTableTest::quotedNames_storedVerbatim()
{
    const QString object = QStringLiteral("ЦТП_5");
    Master m(object);
    // The doubled quotes are this INSERT's own escaping; the stored name is n`a'm"e and the
    // formula ends in a single quote.
    m.channel("number, slot, name, formula", "1, 2, 'n`a''m\"e', 'x*2\"); DROP TABLE settings; -- '''");
    master(m.form());
    master(m.form()); // update branch too
    QVERIFY2(m.form().logLines().isEmpty(), qPrintable(m.form().logLines().join('\n')));
    const auto rows = m.rows(QStringLiteral("`ЦТП_5_m`"));
    QCOMPARE(rows.keys(), QStringList{"1_2_n`a'm\"e"});
    QCOMPARE(rows.first().section('|', 0, 0), QStringLiteral("x*2\"); DROP TABLE settings; -- '"));
    // Also shows that `settings` survived: the DROP inside the formula was stored as text and not
    // run.
    QCOMPARE(m.server.db.rows("SELECT obj FROM settings").size(), 1);
    QCOMPARE(m.server.db.scalar("SELECT obj FROM settings").toString(), object);
}

void MasterTableTest::objectNameAtTheRulesLimits_serverTakesBothTables_data()
{
    QTest::addColumn<QString>("object");
    // 62 characters plus "_m" make 64, MySQL's limit for a table name. The limit counts
    // characters, so the two-byte Cyrillic letters below fit equally.
    QTest::newRow("62 latin letters") << QString(62, QLatin1Char('a'));
    QTest::newRow("62 cyrillic letters") << QString(62, QChar(0x0416));
    // In a table's file name the server writes a hyphen as five characters (@002d): 49 * 5 + 4 + 2
    // for "_m" = 251, and a four-character extension brings it to 255, the usual file name limit.
    QTest::newRow("hyphens to the file name's limit") << QString(49, QLatin1Char('-')) + QStringLiteral("abcd");
}

// The longest names the rule lets through are names the server can hold, as the readings table and as the master table.
void MasterTableTest::objectNameAtTheRulesLimits_serverTakesBothTables()
{
    QFETCH(QString, object);
    Master m(object);
    m.channel("number, slot, name, value", "4, 3, 'T1', 21.5");
    // This click makes the readings table, named after the object alone; the master click then
    // adds the "_m" one, giving the 2 counted below.
    m.form().btnSayParamsClick();
    settleExchange(m.form());
    master(m.form());
    QVERIFY2(m.form().logLines().isEmpty(), qPrintable(m.form().logLines().join('\n')));
    QCOMPARE(m.server.db.scalar(QStringLiteral("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = DATABASE() AND "
                                               "table_name IN ('%1', '%1_m')").arg(object)).toInt(),
             2);
    QCOMPARE(m.rows(QStringLiteral("`%1_m`").arg(object)).keys(), QStringList{"4_3_T1"});
}

QTEST_MAIN(MasterTableTest)
#include "tst_master_table.moc"
