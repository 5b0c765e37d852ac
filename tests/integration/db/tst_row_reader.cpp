/*
 * Checks RowReader against DbQuery on the same connection and SQL, cell by cell, then its
 * independence from other statements and its errors. RowReader runs the query in its constructor,
 * stands on the first row at once and is walked with eof() and next(). Failures arrive as DbError,
 * from the constructor for a bad query and from the accessors for a bad column or position.
 */
#include <QtTest>

#include "db/db.h"
#include "db/row_reader.h"
#include "form_fixture.h"

// The tick's reads straight from the client result must give every cell exactly as Qt's driver does.
class RowReaderTest : public QObject {
    Q_OBJECT
private slots:
    void cells_sameAsTheDriver();
    void otherStatementsWhileWalking();
    void errors();
};

void RowReaderTest::cells_sameAsTheDriver()
{
    FormFixture f;
    f.db.exec("CREATE TABLE kinds (k INT PRIMARY KEY, ti TINYINT, tu TINYINT UNSIGNED, si SMALLINT, i INT, iu INT UNSIGNED,"
              " bi BIGINT, bu BIGINT UNSIGNED, d DOUBLE, fl FLOAT, de DECIMAL(10,3), dt DATETIME, dt3 DATETIME(3),"
              " ts TIMESTAMP NULL, da DATE, tm TIME, vc VARCHAR(40), vb VARBINARY(8), tx TEXT)");
    // Row 1 holds values that overflow a narrower or signed type: 4000000000 doesn't fit a signed
    // 32-bit integer, nor 18000000000000000000 a signed 64-bit one. Its binary cell starts with a
    // zero byte, which would cut it short if read as a C string. Row 2 has zeros and empty
    // strings, which must stay distinct from the NULLs of row 3.
    f.db.exec("INSERT INTO kinds VALUES"
              " (1, -5, 250, -300, -70000, 4000000000, -9000000000, 18000000000000000000, 50, 0.5, -12.345,"
              "  '2026-03-29 02:30:00', '2026-12-16 08:00:01.250', '2026-12-16 08:00:01', '2026-12-16', '23:59:58',"
              "  'Т1 подача', 0x00FF41, 'x*2+1'),"
              " (2, 0, 0, 0, 0, 0, 0, 0, 1.5e-7, -1e30, 0, '1970-01-01 00:00:00', '2000-02-29 12:00:00.000',"
              "  '2001-01-01 00:00:00', '1000-01-01', '-01:00:00', '', '', ''),"
              " (3, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL, NULL)");
    TForm1& form = f.make();
    form.ZConNiz->connect();
    const QString sql = QStringLiteral("SELECT * FROM kinds ORDER BY k");
    DbQuery driver(*form.ZConNiz);
    driver.open(sql);
    RowReader reader(form.ZConNiz->database(), sql);
    QCOMPARE(reader.rowCount(), 3);
    const QStringList names = driver.fieldNames();
    // Both cursors move in step. The check inside the loop catches a reader that ends early, the
    // eof() check after it one with extra rows.
    for (driver.first(); !driver.eof(); driver.next(), reader.next()) {
        QVERIFY(!reader.eof());
        for (qsizetype c = 0; c < names.size(); ++c) {
            const QVariant want = driver.at(int(c));
            // The upper-cased name shows that column lookup ignores case.
            const QVariant got = reader.value(reader.columnIndex(names[c].toUpper()));
            const QString where = QStringLiteral("row %1, %2: %3 / %4").arg(driver.position()).arg(names[c])
                                      .arg(want.toString(), got.toString());
            // Types are compared first because QVariant equality converts between numeric types,
            // so an int and a qint64 of equal value would pass as the same.
            QVERIFY2(got.metaType() == want.metaType(), qPrintable(where + " " + got.typeName() + " " + want.typeName()));
            // isNull() takes the driver's column position, so the reader must keep the same column
            // order too.
            QVERIFY2(got.isNull() == want.isNull() && reader.isNull(int(c)) == want.isNull(), qPrintable(where));
            QVERIFY2(got == want, qPrintable(where));
            QCOMPARE(dbconv::toText(got), dbconv::toText(want));
        }
    }
    QVERIFY(reader.eof());
    // walking again starts over
    reader.first();
    QCOMPARE(reader.value(0).toInt(), 1);
}

void RowReaderTest::otherStatementsWhileWalking()
{
    FormFixture f;
    f.db.exec("INSERT INTO main (slot, number, name) VALUES (1, 1, 'a'), (1, 2, 'b'), (1, 3, 'c')");
    TForm1& form = f.make();
    form.ZConNiz->connect();
    RowReader reader(form.ZConNiz->database(), QStringLiteral("SELECT autoinc, name FROM main ORDER BY number"));
    const int name = reader.columnIndex(QStringLiteral("name"));
    QStringList seen;
    for (reader.first(); !reader.eof(); reader.next()) {
        // what an event between rows may do on the same connection
        DbQuery q(*form.ZConNiz);
        // The first pass already renames all three rows, before even "a" is read. Seeing the old
        // names proves the reader holds the result as it was when the query ran.
        q.exec(QStringLiteral("UPDATE main SET name='changed'"));
        seen << reader.value(name).toString();
    }
    QCOMPARE(seen, (QStringList{"a", "b", "c"}));
}

void RowReaderTest::errors()
{
    FormFixture f;
    TForm1& form = f.make();
    QVERIFY_THROWS_EXCEPTION(DbError, RowReader(form.ZConNiz->database(), QStringLiteral("SELECT 1")));
    form.ZConNiz->connect();
    try {
        RowReader r(form.ZConNiz->database(), QStringLiteral("SELECT nosuch FROM main"));
        QFAIL("no error");
    } catch (const DbError& e) {
        QVERIFY2(e.text().contains(QStringLiteral("nosuch")), qPrintable(e.text()));
    }
    // An UPDATE yields no result set, so the reader refuses it even though the SQL is valid.
    QVERIFY_THROWS_EXCEPTION(DbError, RowReader(form.ZConNiz->database(), QStringLiteral("UPDATE main SET value=1")));
    // the connection goes on; a missing column and reading past the last row are errors, not crashes
    RowReader r(form.ZConNiz->database(), QStringLiteral("SELECT autoinc FROM main"));
    // No rows were inserted: an empty result is not an error, the reader just starts at its end.
    QVERIFY(r.eof());
    // The table has this column but the SELECT doesn't list it; lookup covers the result only.
    QVERIFY_THROWS_EXCEPTION(DbError, r.columnIndex(QStringLiteral("value")));
    // Column 0 exists, so the error here comes from the missing row.
    QVERIFY_THROWS_EXCEPTION(DbError, r.value(0));
}

QTEST_MAIN(RowReaderTest)
#include "tst_row_reader.moc"
