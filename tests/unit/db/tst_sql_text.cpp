/*
 * Checks how sqltext::replacePlaceholders finds the marks in an SQL text and lets a callback write
 * what goes in place of each one. A table of statements runs through both mark styles and the
 * quoting cases, with a callback that writes the running index, so the output shows which marks
 * were found and in what order. A second test covers a callback that refuses.
 */
#include <QTest>

#include "db/sql_text.h"

class SqlTextTest : public QObject {
    Q_OBJECT
private slots:
    // Each placeholder found becomes <index>; a mark inside a quoted text or name stays as written.
    void placeholders_onlyOutsideQuotes_data()
    {
        QTest::addColumn<QString>("sql");
        QTest::addColumn<bool>("named");
        QTest::addColumn<QString>("expected");
        QTest::newRow("plain") << "INSERT INTO t VALUES (?, ?)" << false << "INSERT INTO t VALUES (<0>, <1>)";
        QTest::newRow("in a text") << "SELECT '?', ?" << false << "SELECT '?', <0>";
        QTest::newRow("escaped quote in a text") << R"(SELECT 'it\'s ?', ?)" << false << R"(SELECT 'it\'s ?', <0>)";
        QTest::newRow("doubled quote in a text") << "SELECT 'a''?', ?" << false << "SELECT 'a''?', <0>";
        QTest::newRow("backslash before the end") << R"(SELECT 'a\\', ?)" << false << R"(SELECT 'a\\', <0>)";
        QTest::newRow("in a name") << "SELECT `a?b`, \"c?\" FROM t WHERE x=?" << false
                                   << "SELECT `a?b`, \"c?\" FROM t WHERE x=<0>";
        // With named set, the ? at the end is ordinary text and stays. The name b_1 shows that
        // digits and underscores belong to a name.
        QTest::newRow("named") << "UPDATE t SET a=:a, b=:b_1 WHERE c=?" << true << "UPDATE t SET a=<0>, b=<1> WHERE c=?";
        QTest::newRow("time text is no name") << "SELECT '12:00:00', :when" << true << "SELECT '12:00:00', <0>";
        // A digit cannot begin a name, so :3 stays as written, and so does the double colon.
        QTest::newRow("colon without a name") << "SELECT 1 :: 2, :3" << true << "SELECT 1 :: 2, :3";
        QTest::newRow("unclosed quote hides the rest") << "SELECT 'a, ?" << false << "SELECT 'a, ?";
    }
    void placeholders_onlyOutsideQuotes()
    {
        QFETCH(QString, sql);
        QFETCH(bool, named);
        QFETCH(QString, expected);
        QString out;
        QVERIFY(sqltext::replacePlaceholders(sql, named, [](qsizetype i, QStringView, QString& o) {
            o += QStringLiteral("<%1>").arg(i);
            return true;
        }, out));
        QCOMPARE(out, expected);
    }

    void placeholders_markAndRefusal()
    {
        QStringList marks;
        QString out;
        QVERIFY(!sqltext::replacePlaceholders(QStringLiteral("SELECT :First, :second, :third"), true,
                                              [&](qsizetype i, QStringView mark, QString&) {
                                                  marks << mark.toString();
                                                  // Index 0 is accepted and index 1 refused: the call
                                                  // returns false and :third is not offered.
                                                  return i < 1;
                                              },
                                              out));
        QCOMPARE(marks, (QStringList{":First", ":second"}));
    }
};

QTEST_GUILESS_MAIN(SqlTextTest)
#include "tst_sql_text.moc"
