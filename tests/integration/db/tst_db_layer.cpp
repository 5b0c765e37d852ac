/*
 * Checks the database layer, DbConnection, DbQuery and DbTable, against a real server. Before each
 * test a new database and one connection to it are made, and both are released afterwards. Tests
 * put rows in through the database helper and read them through the layer, or change them through
 * the layer and read them back through the helper, so one side confirms the other.
 */
#include <QtTest>

#include "db/db.h"
#include "test_db.h"

class DbLayerTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void nullsReadAsZeroOrEmpty();
    void columnNamesIgnoreCase();
    void rowCountIsExact_andRowsWalk();
    void editPost_writesOnlyThatRow();
    void unreadableNumber_raises();
    void table_sortedAndAppendUsesDefaults();
    void quoting_keepsHostileNamesInert_data();
    void quoting_keepsHostileNamesInert();
    void missingTable_raises();

private:
    // Must outlive the connection below, which is why it is declared first.
    std::unique_ptr<TestDatabase> db_;
    std::unique_ptr<DbConnection> conn_;
};

// Runs before every test function and every data row, so no test sees rows or tables left by
// another.
void DbLayerTest::init()
{
    db_ = std::make_unique<TestDatabase>();
    conn_ = std::make_unique<DbConnection>(QStringLiteral("layer"));
    conn_->setParams(db_->params());
    conn_->connect();
    conn_->connect(); // connecting twice changes nothing
    QVERIFY(conn_->connected());
}

// The connection goes first, while the database it is open on still exists.
void DbLayerTest::cleanup()
{
    conn_.reset();
    db_.reset();
}

void DbLayerTest::nullsReadAsZeroOrEmpty()
{
    // The columns are set to NULL by name, since leaving them out would give some of them their
    // defaults, such as 'x' for the formula.
    db_->exec("INSERT INTO main (slot, number, `min`, `max`, ref, name, formula, value) VALUES (1, 1, NULL, NULL, NULL, NULL, NULL, NULL)");
    DbQuery q(*conn_);
    q.open("SELECT * FROM main");
    QCOMPARE(q.recordCount(), 1);
    QCOMPARE(q.asInt("min"), 0);
    QCOMPARE(q.asFloat("max"), 0.0);
    QCOMPARE(q.asInt("ref"), 0);
    QCOMPARE(q.asString("name"), QString());
    // isNull() is the way to tell a NULL from a real zero, which the number readers return alike.
    QVERIFY(q.isNull("value"));
    QVERIFY(!q.asDateTime("datetime").isValid());
    QCOMPARE(q.asInt("alarm_min"), 0);
}

void DbLayerTest::columnNamesIgnoreCase()
{
    db_->exec("INSERT INTO main (slot, number, height, width) VALUES (1, 1, 21, 63)");
    DbQuery q(*conn_);
    q.open("SELECT * FROM main");
    QCOMPARE(q.asInt("Height"), 21);
    QCOMPARE(q.asInt("WIDTH"), 63);
    // A misspelt column raises an error and does not read as 0 the way a NULL does.
    QVERIFY_THROWS_EXCEPTION(DbError, q.asInt("no_such_column"));
}

void DbLayerTest::rowCountIsExact_andRowsWalk()
{
    // A few hundred rows, so a count based on a first portion of the result would come out wrong.
    for (int i = 1; i <= 700; ++i)
        db_->exec(QStringLiteral("INSERT INTO main (slot, number) VALUES (%1, %2)").arg(i % 7).arg(i));
    DbQuery q(*conn_);
    q.open("SELECT number FROM main ORDER BY number");
    QCOMPARE(q.recordCount(), 700);
    int n = 0;
    for (q.first(); !q.eof(); q.next())
        QCOMPARE(q.asInt("number"), ++n);
    // The loop alone would also pass if it ended early; the final counter proves that all 700 rows
    // were walked.
    QCOMPARE(n, 700);
}

void DbLayerTest::editPost_writesOnlyThatRow()
{
    db_->exec("INSERT INTO main (slot, number, ref) VALUES (11, 1, 5), (11, 2, 6)");
    DbQuery q(*conn_);
    q.open("SELECT * FROM main WHERE number=2");
    // Names the table and key column that post() and deleteRow() write through, since the SELECT
    // is free text.
    q.setTarget("main", "autoinc");
    q.edit();
    q.setField("ref", 42);
    q.post();
    QCOMPARE(q.asInt("ref"), 42);
    // Read past the layer: row 2 changed from 6 to 42 and row 1 kept its 5.
    QCOMPARE(db_->scalar("SELECT GROUP_CONCAT(ref ORDER BY number) FROM main").toString(), QStringLiteral("5,42"));
    q.deleteRow();
    QCOMPARE(q.recordCount(), 0);
    QCOMPARE(db_->scalar("SELECT COUNT(*) FROM main").toInt(), 1);
}

// Text that is no number raises an error, unlike NULL, which reads as zero. Silent zeros would
// look like readings.
void DbLayerTest::unreadableNumber_raises()
{
    db_->exec("INSERT INTO main (slot, number, name) VALUES (1, 1, 'abc')");
    DbQuery q(*conn_);
    q.open("SELECT * FROM main");
    QVERIFY_THROWS_EXCEPTION(DbError, q.asInt("name"));
    QVERIFY_THROWS_EXCEPTION(DbError, q.asFloat("name"));
}

void DbLayerTest::table_sortedAndAppendUsesDefaults()
{
    db_->exec("INSERT INTO main (slot, number) VALUES (2, 1), (1, 2), (1, 1)");
    DbTable t(*conn_, "main", {"slot", "number"});
    // Opened twice on purpose: the second call must neither fail nor double the rows.
    t.open();
    t.open();
    QCOMPARE(t.recordCount(), 3);
    QStringList order;
    for (t.first(); !t.eof(); t.next())
        order << t.asString("slot") + "." + t.asString("number");
    // Inserted as 2.1, 1.2, 1.1, so this order can come only from the sort columns given to the
    // table.
    QCOMPARE(order, (QStringList{"1.1", "1.2", "2.1"}));
    t.appendRow({{"slot", 3}, {"number", 1}});
    QCOMPARE(db_->scalar("SELECT COUNT(*) FROM main WHERE slot=3 AND autoinc IS NOT NULL").toInt(), 1);
    // The formula was not among the appended fields, so the column default has to fill it in.
    QCOMPARE(db_->scalar("SELECT formula FROM main WHERE slot=3").toString(), QStringLiteral("x"));
}

void DbLayerTest::quoting_keepsHostileNamesInert_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("backquote") << "a`b; DROP TABLE main; --";
    QTest::newRow("quotes") << "it's \"quoted\"";
    QTest::newRow("backslash") << "C:\\dir\\";
    QTest::newRow("cyrillic") << "ЦТП-5";
}

// The same text serves as table name, column name and stored value, which sends it through both
// quoting functions and back.
void DbLayerTest::quoting_keepsHostileNamesInert()
{
    QFETCH(QString, name);
    DbQuery q(*conn_);
    q.exec(QStringLiteral("CREATE TABLE %1 (%2 TEXT)").arg(dbconv::quoteIdent(name), dbconv::quoteIdent(name)));
    q.exec(QStringLiteral("INSERT INTO %1 VALUES (%2)").arg(dbconv::quoteIdent(name), dbconv::quoteText(name)));
    q.open(QStringLiteral("SELECT * FROM %1").arg(dbconv::quoteIdent(name)));
    QCOMPARE(q.recordCount(), 1);
    QCOMPARE(q.asString(name), name);
    // The backquote case carries a DROP TABLE of `main`; the table still being there shows that
    // the text was not run as SQL.
    QCOMPARE(db_->scalar("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema=DATABASE() AND table_name='main'").toInt(), 1);
}

void DbLayerTest::missingTable_raises()
{
    DbTable t(*conn_, "no_such_table");
    QVERIFY_THROWS_EXCEPTION(DbError, t.open());
    // A failed open must leave the table closed, or callers would walk rows that do not exist.
    QVERIFY(!t.isOpen());
    DbQuery q(*conn_);
    QVERIFY_THROWS_EXCEPTION(DbError, q.open("SELECT * FROM no_such_table"));
}

QTEST_MAIN(DbLayerTest)
#include "tst_db_layer.moc"
