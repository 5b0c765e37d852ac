/*
 * Runs NativeStatement against a real database table and checks both the stored rows and the error
 * texts. Each test that executes SQL takes its own FormFixture, makes the form, connects ZConNiz
 * and only then passes its database() to the statement. Seeding and reading back go through f.db,
 * so results are judged by the table itself.
 */
#include <QtTest>

#include "db/native_statement.h"
#include "form_fixture.h"

// The rack's prepared update over the client handle: named parameters, repeated executions, clear errors.
class NativeStatementTest : public QObject {
    Q_OBJECT
private slots:
    void namedParameters_repeatedExecutions();
    void errors_data();
    void errors();
    void closedConnection_refused();
};

void NativeStatementTest::namedParameters_repeatedExecutions()
{
    FormFixture f;
    f.db.exec("INSERT INTO main (slot, number, name) VALUES (1, 1, 'a:b'), (1, 2, 'b'), (2, 1, 'c')");
    TForm1& form = f.make();
    form.ZConNiz->connect();
    // A colon inside a quoted text is not a parameter; names are matched whatever their case.
    NativeStatement s(form.ZConNiz->database(),
                      QStringLiteral("UPDATE main SET value=:VAL, datetime=:dt WHERE slot=:slot AND number=:nom AND name<>':nom'"));
    // Bound once before the loop: both values must survive the first exec() while :val and :nom
    // are rebound.
    s.bind(QStringLiteral(":dt"), QByteArray("2026-01-02 03:04:05"));
    s.bind(QStringLiteral(":slot"), qint64(1));
    for (qint64 k = 1; k <= 2; ++k) {
        s.bind(QStringLiteral(":val"), 10.5 * double(k));
        s.bind(QStringLiteral(":nom"), k);
        s.exec();
        // Slot and number together pick one row, so 1 on the second pass also shows the count
        // isn't cumulative.
        QCOMPARE(s.affectedRows(), 1);
    }
    // GROUP_CONCAT skips NULL, so the slot 2 row adds nothing; had the update reached it, a third
    // item would appear.
    QCOMPARE(f.db.scalar("SELECT GROUP_CONCAT(value ORDER BY slot, number) FROM main").toString(), QStringLiteral("10.5,21"));
    QCOMPARE(f.db.scalar("SELECT COUNT(*) FROM main WHERE datetime = '2026-01-02 03:04:05'").toInt(), 2);
}

void NativeStatementTest::errors_data()
{
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("bind"); // parameter bound before exec, if any
    QTest::addColumn<QString>("why");
    QTest::newRow("syntax") << "UPDATE main SET value=:val WHERE" << "" << "syntax";
    QTest::newRow("unknown table") << "UPDATE nope SET value=:val" << "" << "nope";
    QTest::newRow("not bound") << "UPDATE main SET value=:val" << "" << "не задан";
    // :value merely begins with the real name :val, so a prefix match is not enough.
    QTest::newRow("wrong name") << "UPDATE main SET value=:val" << ":value" << "Нет параметра";
}

void NativeStatementTest::errors()
{
    QFETCH(QString, sql);
    QFETCH(QString, bind);
    QFETCH(QString, why);
    FormFixture f;
    TForm1& form = f.make();
    form.ZConNiz->connect();
    // Constructor, bind and exec share one try, so a case passes whichever of them throws.
    try {
        NativeStatement s(form.ZConNiz->database(), sql);
        if (!bind.isEmpty())
            s.bind(bind, 1.0);
        s.exec();
        QFAIL("no error");
    } catch (const DbError& e) {
        QVERIFY2(e.text().contains(why), qPrintable(e.text()));
    }
    // The connection stays usable after a refused statement.
    NativeStatement ok(form.ZConNiz->database(), QStringLiteral("UPDATE main SET value=:val"));
    ok.bind(QStringLiteral(":val"), 1.0);
    ok.exec();
}

void NativeStatementTest::closedConnection_refused()
{
    FormFixture f;
    TForm1& form = f.make();
    // Without connect() the constructor itself must throw, before any bind or exec.
    QVERIFY_THROWS_EXCEPTION(DbError, NativeStatement(form.ZConNiz->database(), QStringLiteral("SELECT 1")));
}

QTEST_MAIN(NativeStatementTest)
#include "tst_native_statement.moc"
