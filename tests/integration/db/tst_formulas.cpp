/*
 * Checks how the panel turns a channel's raw value and formula into a number, and how results
 * reach the main table. A formula sees x, the raw value, and the variables from the peremens
 * table, held in a list that is built at start-up and rebuilt when a row is posted. The tests fill
 * the tables first, start the form, then call its evaluation methods directly. The last test
 * covers add_to_main, which stores a value by channel id.
 */
#include <QSqlError>
#include <QtTest>

#include "form_fixture.h"

class FormulasTest : public QObject {
    Q_OBJECT
private slots:
    void evaluation_data();
    void evaluation();
    void listNotBuilt_givesNothing();
    void postingVariable_changesResults();
    void peremensWithoutValueColumn_failsStartup();
    void addToMain_writesOnlyAUniqueId();
};

void FormulasTest::evaluation_data()
{
    QTest::addColumn<QVariant>("value");
    QTest::addColumn<QVariant>("formula");
    QTest::addColumn<QVariant>("expected"); // invalid = no number
    QTest::addColumn<QString>("why");       // part of the reason when there is none
    QTest::addColumn<bool>("rejected");     // the evaluator refused the formula (not merely no number)
    QTest::newRow("x*10") << QVariant(2.5) << QVariant("x*10") << QVariant(25.0) << "" << false;
    // The table holds K=3 and B=1 in capitals while the formula uses small letters: 2*3+1 = 7.
    QTest::newRow("variable in other case") << QVariant(2.0) << QVariant("x*k+b") << QVariant(7.0) << "" << false;
    // $10 is hexadecimal 16, so the result is 4 + 16 = 20.
    QTest::newRow("hex and functions") << QVariant(16.0) << QVariant("SQRT(x)+$10") << QVariant(20.0) << "" << false;
    QTest::newRow("unknown name") << QVariant(1.0) << QVariant("x*k2") << QVariant() << "k2" << true;
    // The formula itself is sound and merely yields no number, so it isn't marked as rejected; the
    // next row shows that text which reads as a number is taken.
    QTest::newRow("text result") << QVariant(1.0) << QVariant("'авария'") << QVariant() << "не является числом" << false;
    QTest::newRow("numeric text result") << QVariant(1.0) << QVariant("'12.5'") << QVariant(12.5) << "" << false;
    QTest::newRow("empty formula") << QVariant(1.0) << QVariant("") << QVariant() << "Пустая формула" << true;
    QTest::newRow("syntax error") << QVariant(1.0) << QVariant("x*(2") << QVariant() << "позиция" << true;
    // A typed null, the form in which a NULL column arrives. Missing input gives a reason but is
    // no fault of the formula.
    QTest::newRow("null value") << QVariant(QMetaType(QMetaType::Double)) << QVariant("x") << QVariant() << "Нет значения" << false;
    QTest::newRow("null formula") << QVariant(1.0) << QVariant(QMetaType(QMetaType::QString)) << QVariant() << "Нет формулы"
                                  << false;
    // A loop without end must be cut off by the evaluator; otherwise one formula would freeze the
    // panel.
    QTest::newRow("endless loop") << QVariant(1.0) << QVariant("WHILE 1 DO WEND") << QVariant() << "Слишком много повторений"
                                  << true;
}

void FormulasTest::evaluation()
{
    QFETCH(QVariant, value);
    QFETCH(QVariant, formula);
    QFETCH(QVariant, expected);
    QFETCH(QString, why);
    QFETCH(bool, rejected);
    FormFixture f;
    f.db.exec("INSERT INTO object (name, id) VALUES ('CTP5', 5)");
    f.db.exec("INSERT INTO peremens (perem, value) VALUES ('K', 3), ('B', 1)");
    TForm1& form = f.start();
    QString reason;
    const std::optional<double> v = form.evalChannel(value, formula, &reason);
    // Filled in beforehand to prove that the call clears the text when the formula is not
    // rejected.
    QString rejection = QStringLiteral("stale");
    const std::optional<double> checked = form.evalChannelChecked(value, formula, &rejection);
    QCOMPARE(checked, v);
    // The rejection text doubles as the flag: it is non-empty exactly for formulas the evaluator
    // refused.
    QCOMPARE(!rejection.isEmpty(), rejected);
    if (expected.isValid()) {
        QVERIFY2(v.has_value(), qPrintable(reason));
        QCOMPARE(*v, expected.toDouble());
    } else {
        QVERIFY(!v.has_value());
        // Any text contains an empty one, so a data row without an expected reason would pass
        // unnoticed.
        QVERIFY(!why.isEmpty());
        QVERIFY2(reason.contains(why), qPrintable(reason));
        if (rejected)
            QCOMPARE(rejection, reason);
    }
}

void FormulasTest::listNotBuilt_givesNothing()
{
    // make() builds the form without starting it, while start() further down also opens the tables
    // and builds the list.
    FormFixture f;
    TForm1& form = f.make(); // no start-up: peremens never opened
    QString reason;
    QVERIFY(!form.evalChannel(2.5, "x*10", &reason).has_value());
    QVERIFY(!reason.isEmpty());

    // with an empty peremens table the list holds x alone
    FormFixture g;
    TForm1& started = g.start();
    QCOMPARE(started.evalChannel(2.5, "x*10").value_or(-1), 25.0);
}

void FormulasTest::postingVariable_changesResults()
{
    FormFixture f;
    f.db.exec("INSERT INTO peremens (perem, value) VALUES ('K', 2)");
    TForm1& form = f.start();
    QCOMPARE(form.evalChannel(5.0, "x*K").value_or(-1), 10.0);
    // a change in the table alone does not reach the formulas …
    f.db.exec("UPDATE peremens SET value=4");
    QCOMPARE(form.evalChannel(5.0, "x*K").value_or(-1), 10.0);
    // … posting a row from the grid rebuilds the list
    QSqlTableModel* m = form.ZTperemens->model();
    QVERIFY(m->setData(m->index(0, m->fieldIndex("value")), 3.0));
    QVERIFY2(m->submitAll(), qPrintable(m->lastError().text()));
    // Polled, as the list may be rebuilt a little after the row is stored: 5*3 = 15.
    QTRY_COMPARE(form.evalChannel(5.0, "x*K").value_or(-1), 15.0);
}

// Without the value column the variable list can't be built. Start-up has to end as incomplete
// with an error line, not carry on with formulas that lack their variables.
void FormulasTest::peremensWithoutValueColumn_failsStartup()
{
    FormFixture f;
    f.db.exec("ALTER TABLE peremens DROP COLUMN value");
    f.db.exec("INSERT INTO peremens (perem) VALUES ('K')");
    TForm1& form = f.start();
    QVERIFY(!form.StartupComplete);
    QVERIFY(logHas(form, "[ERR]: Подключение к локальной БД"));
}

void FormulasTest::addToMain_writesOnlyAUniqueId()
{
    FormFixture f;
    // Id 7691 belongs to one row and 8845 to two, which gives the unique and the ambiguous case.
    f.db.exec("INSERT INTO main (slot, number, id, value) VALUES (0, 1, 7691, 1), (0, 2, 8845, 1), (0, 3, 8845, 1)");
    TForm1& form = f.start();
    // One second early, because the stored time may have lost its fraction and would then lie
    // before the present moment.
    const QDateTime before = QDateTime::currentDateTime().addSecs(-1);
    form.add_to_main(7691, 42.5);
    form.add_to_main(8845, 99);  // shared id: neither row changes
    form.add_to_main(12345, 1);  // no row: nothing
    QCOMPARE(f.db.scalar("SELECT value FROM main WHERE id=7691").toDouble(), 42.5);
    QVERIFY(f.db.scalar("SELECT datetime FROM main WHERE id=7691").toDateTime() >= before);
    // The two rows still hold 1 each; if either had taken the 99, the sum would be at least 100.
    QCOMPARE(f.db.scalar("SELECT SUM(value) FROM main WHERE id=8845").toDouble(), 2.0);
    // Closes the form's connection only; the test's own still reads the table for the last check.
    form.ZConNiz->disconnect();
    form.add_to_main(7691, 1); // no connection: swallowed
    QCOMPARE(f.db.scalar("SELECT value FROM main WHERE id=7691").toDouble(), 42.5);
}

QTEST_MAIN(FormulasTest)
#include "tst_formulas.moc"
