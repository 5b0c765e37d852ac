/*
 * Fixes the exact text that the exchange code produces: column names and values, SQL statements,
 * server paths, URLs, zip entry names and the size expected from HTTP header lines. Nothing is
 * sent to a server; each function gets literal input and its result is compared character by
 * character. Names pass through different escaping depending on where they end up, so the same
 * awkward characters come back in several tests: doubled backquotes for SQL identifiers,
 * backslashes for SQL strings, percent codes for URLs. A change in any expected string is a change
 * in what the server receives.
 */
#include <QtTest>

#include <cmath>
#include <limits>

#include "exchange/exchange_text.h"

using namespace exchange;

class ExchangeTextTest : public QObject {
    Q_OBJECT
private slots:
    void channelColumnName_joinsNumberSlotName();
    void fitColumnName_keepsFittingCutsLongWithStableHash();
    void fitMasterRecord_cutsNameAndFormulaToColumns();
    void valueText_data();
    void valueText();
    void insertReadings_quotesNamesAndValues();
    void createReadingsTable_oneDoubleColumnPerChannel();
    void showTablesLike_escapesWildcardsAndQuotes_data();
    void showTablesLike_escapesWildcardsAndQuotes();
    void masterStatements_quoteEveryText();
    void masterField_emptyBecomesZero();
    void isPlainFileName_data();
    void isPlainFileName();
    void downloadPaths_percentEncodeTheName();
    void osPaths_byIndex();
    void uploadPath_refusesUnsafeNames();
    void ftpUrl_keepsTheAbsolutePath();
    void zipEntryName_dropsLeadingSlash();
    void expectedSize_data();
    void expectedSize();
};

void ExchangeTextTest::channelColumnName_joinsNumberSlotName()
{
    QCOMPARE(channelColumnName(QStringLiteral("4"), QStringLiteral("3"), QStringLiteral("T1")), QStringLiteral("4_3_T1"));
    // An empty number still leaves its underscore, so the parts keep their positions.
    QCOMPARE(channelColumnName(QString(), QStringLiteral("3"), QStringLiteral("T1")), QStringLiteral("_3_T1"));
}

void ExchangeTextTest::fitColumnName_keepsFittingCutsLongWithStableHash()
{
    // The limit counts characters, not UTF-8 bytes: 5 + 59 Cyrillic letters make 64 characters but
    // 123 bytes, and the name must stay whole.
    const QString fits = QStringLiteral("12_3_") + QString(59, QChar(0x0416)); // exactly 64 characters
    QCOMPARE(fitColumnName(fits), fits);
    // Both names have 75 characters and differ only in the last one, far behind the cut. The
    // result is the first 55 characters, an underscore and 8 more characters that depend on the
    // whole name, 64 in all.
    const QString a = QStringLiteral("12_3_") + QString(70, QLatin1Char('a'));
    const QString b = QStringLiteral("12_3_") + QString(69, QLatin1Char('a')) + QLatin1Char('b');
    QCOMPARE(fitColumnName(a).size(), 64);
    QVERIFY(fitColumnName(a).startsWith(a.left(55) + QLatin1Char('_')));
    QCOMPARE(fitColumnName(a), fitColumnName(QString(a))); // the same name always gives the same column
    QVERIFY(fitColumnName(a) != fitColumnName(b));           // names alike up to the cut stay apart
    // A character outside the basic plane is not split at the cut.
    const QString wide = QStringLiteral("1_1_") + QString(50, QLatin1Char('x')) + QString::fromUcs4(U"\U0001F525").repeated(10);
    QVERIFY(!fitColumnName(wide).at(54).isHighSurrogate());
    QVERIFY(fitColumnName(wide).size() <= 64);
}

void ExchangeTextTest::fitMasterRecord_cutsNameAndFormulaToColumns()
{
    MasterRecord r;
    r.name = QString(30, QLatin1Char('n'));
    r.formula = QString(120, QLatin1Char('f'));
    // 30 and 120 characters are the longest that fit. The record is changed in place and the
    // returned list names the fields that were cut, so an empty list means nothing was lost.
    QVERIFY(fitMasterRecord(r).isEmpty());
    r.name += QLatin1Char('!');
    r.formula += QLatin1Char('!');
    QCOMPARE(fitMasterRecord(r), (QStringList{"name", "formula"}));
    QCOMPARE(r.name, QString(30, QLatin1Char('n')));
    QCOMPARE(r.formula, QString(120, QLatin1Char('f')));
}

void ExchangeTextTest::valueText_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<bool>("null");
    QTest::addColumn<QString>("text");
    QTest::newRow("fraction") << 21.5 << false << "21.5";
    QTest::newRow("negative whole") << -3.0 << false << "-3";
    QTest::newRow("zero") << 0.0 << false << "0";
    // 0.1 + 0.2 is stored as 0.30000000000000004; 15 significant digits round that to 0.3, while
    // 17 would show the tail.
    QTest::newRow("15 digits") << 0.1 + 0.2 << false << "0.3";
    QTest::newRow("large") << 1e20 << false << "1e+20";
    QTest::newRow("small") << 1.5e-7 << false << "1.5e-07";
    // A missing value gives empty text here, whereas insertReadings() writes the SQL word NULL for
    // it.
    QTest::newRow("null") << 0.0 << true << "";
}

void ExchangeTextTest::valueText()
{
    QFETCH(double, value);
    QFETCH(bool, null);
    QFETCH(QString, text);
    // The namespace is spelled out because the test slot of the same name hides the function
    // inside this class. The same holds for isPlainFileName and expectedSize below.
    QCOMPARE(exchange::valueText(null ? std::nullopt : std::optional<double>(value)), text);
}

void ExchangeTextTest::insertReadings_quotesNamesAndValues()
{
    // Names and values are parallel lists: the first value belongs to the first column. A
    // backquote inside an identifier is doubled, since a single one would end the identifier
    // early.
    const QString sql = insertReadings(QStringLiteral("CTP`5"), {QStringLiteral("1_2_T`1"), QStringLiteral("2_2_P")},
                                       {21.5, std::nullopt});
    QCOMPARE(sql, QStringLiteral("INSERT INTO `CTP``5` (`datesend`, `1_2_T``1`, `2_2_P`) VALUES (NOW(), '21.5', NULL);"));
}

void ExchangeTextTest::createReadingsTable_oneDoubleColumnPerChannel()
{
    QCOMPARE(createReadingsTable(QStringLiteral("CTP5"), {QStringLiteral("4_3_T1"), QStringLiteral("5_3_T2")}),
             QStringLiteral("CREATE TABLE `CTP5` ( id INT(11) NOT NULL AUTO_INCREMENT, datesend datetime NOT NULL, "
                            "`4_3_T1` DOUBLE, \n`5_3_T2` DOUBLE, \n CONSTRAINT id_pk PRIMARY KEY (id));"));
    // With no channels the fixed columns and the key must still form a complete statement, without
    // a stray comma.
    QCOMPARE(createReadingsTable(QStringLiteral("E"), {}),
             QStringLiteral("CREATE TABLE `E` ( id INT(11) NOT NULL AUTO_INCREMENT, datesend datetime NOT NULL, "
                            " CONSTRAINT id_pk PRIMARY KEY (id));"));
}

void ExchangeTextTest::showTablesLike_escapesWildcardsAndQuotes_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("sql");
    QTest::addColumn<QString>("field");
    QTest::newRow("plain") << "CTP5" << "show tables like 'CTP5';" << "Tables_in_general (CTP5)";
    // Two layers of escaping: LIKE needs a backslash before _ and %, and the SQL string literal
    // needs that backslash doubled. The column title of the listing shows the pattern after the
    // literal has been read, so it has single backslashes.
    QTest::newRow("wildcards") << "C_P%" << "show tables like 'C\\\\_P\\\\%';" << "Tables_in_general (C\\_P\\%)";
    QTest::newRow("quotes") << "a'b\"c" << "show tables like 'a\\'b\\\"c';" << "Tables_in_general (a'b\"c)";
}

void ExchangeTextTest::showTablesLike_escapesWildcardsAndQuotes()
{
    QFETCH(QString, name);
    QFETCH(QString, sql);
    QFETCH(QString, field);
    QCOMPARE(showTablesLike(name), sql);
    QCOMPARE(listingField(QStringLiteral("general"), name), field);
}

void ExchangeTextTest::masterStatements_quoteEveryText()
{
    // The formula stands last in this initializer but second in the INSERT column list. The
    // distinct numbers reveal a swapped pair, for instance 10 and 20 for top and left.
    MasterRecord r{QStringLiteral("1_2_a'b"), QStringLiteral("10"), QStringLiteral("20"), QStringLiteral("30"),
                   QStringLiteral("40"),      QStringLiteral("12"), QStringLiteral("1"),  QStringLiteral("255"),
                   QStringLiteral("0"),       QStringLiteral("x*2\"); DROP TABLE settings; --")};
    QCOMPARE(insertMaster(QStringLiteral("O`_m"), r),
             QStringLiteral("INSERT INTO `O``_m` (`name`, `formula`, `top`, `left`, `height`, `width`, `fontsize`, `type`, "
                            "`color0`, `color1`) VALUES ('1_2_a\\'b', 'x*2\\\"); DROP TABLE settings; --', '10', '20', "
                            "'30', '40', '12', '1', '255', '0');"));
    // The name only selects the row in WHERE and is not among the columns being set.
    QCOMPARE(updateMaster(QStringLiteral("O_m"), r),
             QStringLiteral("UPDATE `O_m` SET `top` = '10', `left` = '20', `height` = '30', `width` = '40', `fontsize` = '12', "
                            "`type` = '1', `color0` = '255', `color1` = '0', `formula` = 'x*2\\\"); DROP TABLE settings; --'   "
                            "WHERE `name` = '1_2_a\\'b';"));
    QCOMPARE(selectSettings(QStringLiteral("a'b")), QStringLiteral("SELECT * FROM `settings` WHERE `obj` = 'a\\'b'"));
    QCOMPARE(insertSettings(QStringLiteral("a'b")), QStringLiteral("INSERT INTO `settings` (obj) VALUES ('a\\'b');"));
    QVERIFY(createMasterTable(QStringLiteral("a`b_m")).startsWith(QStringLiteral("CREATE TABLE `a``b_m` ( id INT(11)")));
}

void ExchangeTextTest::masterField_emptyBecomesZero()
{
    QCOMPARE(masterField(QString()), QStringLiteral("0"));
    QCOMPARE(masterField(QStringLiteral("x+1")), QStringLiteral("x+1"));
}

void ExchangeTextTest::isPlainFileName_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("plain");
    QTest::newRow("latin") << "CTP5" << true;
    // Blanks and quotes are allowed in a file name; escaping them is left to the code that builds
    // the URL or the SQL.
    QTest::newRow("cyrillic with blank") << "ЦТП 5" << true;
    QTest::newRow("quote and backquote") << "a'b`c" << true;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("slash") << "a/b" << false;
    QTest::newRow("backslash") << "a\\b" << false;
    QTest::newRow("dot dot") << ".." << false;
    QTest::newRow("climbing") << "../../etc/passwd" << false;
    QTest::newRow("dot") << "." << false;
    // FTP commands end at a line break, so a name holding one would be read as two commands.
    QTest::newRow("line break") << "a\r\nDELE x" << false;
    // Built from a QChar because a string literal would end at the NUL.
    QTest::newRow("nul") << QString(QChar(0)) + "a" << false;
}

void ExchangeTextTest::isPlainFileName()
{
    QFETCH(QString, name);
    QFETCH(bool, plain);
    QCOMPARE(exchange::isPlainFileName(name), plain);
}

void ExchangeTextTest::downloadPaths_percentEncodeTheName()
{
    QCOMPARE(dbArchivePath(QStringLiteral("CTP5")), QStringLiteral("/niz/CTP5.zip"));
    QCOMPARE(picturePath(QStringLiteral("CTP5")), QStringLiteral("/images/CTP5.jpg"));
    // The slash becomes %2F, so the whole name stays one path segment; ? and # are encoded because
    // they would otherwise start the query and the fragment.
    QCOMPARE(picturePath(QStringLiteral("../x?y#z w")), QStringLiteral("/images/..%2Fx%3Fy%23z%20w.jpg"));
    QCOMPARE(httpUrl(QStringLiteral("127.0.0.1"), 8080, QStringLiteral("/niz/A.zip")),
             QStringLiteral("http://127.0.0.1:8080/niz/A.zip"));
}

void ExchangeTextTest::osPaths_byIndex()
{
    const QStringList vnc{"/myprog/vnc-win.exe", "/myprog/vnc-pi.deb", "/myprog/vnc-lnx32.deb", "/myprog/vnc-lnx64.deb"};
    const QStringList prog{"/myprog/pultix-vin", "/myprog/pultix", "/myprog/pultix-lnx", "/myprog/pultix-lnx64"};
    // One index picks the same system in both lists; values outside 0 to 3 give an empty path.
    for (int i = 0; i < 4; ++i) {
        QCOMPARE(vncPath(i), vnc[i]);
        QCOMPARE(programBuildPath(i), prog[i]);
    }
    QVERIFY(vncPath(-1).isEmpty());
    QVERIFY(programBuildPath(4).isEmpty());
}

void ExchangeTextTest::uploadPath_refusesUnsafeNames()
{
    QCOMPARE(uploadPath(1, QStringLiteral("CTP5")), QStringLiteral("/images/CTP5.jpg"));
    QCOMPARE(uploadPath(0, QStringLiteral("CTP5")), QStringLiteral("/niz/CTP5.zip"));
    // Unlike picturePath(), which encodes such a name, uploadPath() returns an empty path, and
    // callers must check for that.
    QVERIFY(uploadPath(1, QStringLiteral("../CTP5")).isEmpty());
    QVERIFY(uploadPath(0, QString()).isEmpty());
}

void ExchangeTextTest::ftpUrl_keepsTheAbsolutePath()
{
    // An FTP URL path is relative to the login directory, so the leading slash is sent as %2F to
    // make it absolute. Later slashes stay separators, and the Cyrillic letters are encoded as
    // UTF-8 bytes.
    QCOMPARE(ftpUrl(QStringLiteral("127.0.0.1"), 21, QStringLiteral("/images/ЦТП 5#.jpg")),
             QStringLiteral("ftp://127.0.0.1:21/%2Fimages/%D0%A6%D0%A2%D0%9F%205%23.jpg"));
}

void ExchangeTextTest::zipEntryName_dropsLeadingSlash()
{
    QCOMPARE(zipEntryName(QStringLiteral("/var/lib/mysql/niz/main.frm")), QStringLiteral("var/lib/mysql/niz/main.frm"));
    QCOMPARE(zipEntryName(QStringLiteral("rel/a.b")), QStringLiteral("rel/a.b"));
}

void ExchangeTextTest::expectedSize_data()
{
    QTest::addColumn<QStringList>("lines");
    QTest::addColumn<qint64>("size");
    const QString status = QStringLiteral("HTTP/1.0 200 OK");
    QTest::newRow("no content-length") << QStringList{status, "Content-Type: text/plain"} << qint64(-1);
    QStringList l{status, "Content-Type: application/octet-stream", "Content-Length: 1234"};
    qint64 held = 0;
    for (const QString& s : l)
        held += s.size() + 1;
    // The padding brings the header to 180: the lines so far take 76, and 8 covers "X-Pad: " with
    // its line end, leaving 96 letters. The result is 1234 + 180 = 1414.
    l << QStringLiteral("X-Pad: ") + QString(180 - held - 8, QLatin1Char('a'));
    QTest::newRow("1234 in 180") << l << qint64(1414);
    QTest::newRow("lower case, first wins") << QStringList{status, "content-length: 7", "Content-Length: 9"}
                                            << qint64(7 + 16 + 18 + 18);
    QTest::newRow("no digits") << QStringList{status, "Content-Length: "} << qint64(-1);
    // Twenty nines exceed qint64, so the size counts as unknown instead of wrapping round.
    QTest::newRow("absurd length") << QStringList{status, "Content-Length: 99999999999999999999"} << qint64(-1);
}

void ExchangeTextTest::expectedSize()
{
    QFETCH(QStringList, lines);
    QFETCH(qint64, size);
    QCOMPARE(exchange::expectedSize(lines), size);
}

QTEST_GUILESS_MAIN(ExchangeTextTest)
#include "tst_exchange_text.moc"
