/*
 * Checks which object names may be used for the exchange and how a refusal is worded.
 * objectNameProblem returns an empty string for an accepted name and otherwise a reason in
 * Russian, of which the rows match only a fragment. refusedObjectNameLine then puts the name, that
 * reason and the consequence into one line of text.
 */
#include <QtTest>

#include "exchange/object_name_rules.h"

using namespace exchange;

class ObjectNameRulesTest : public QObject {
    Q_OBJECT
private slots:
    void objectNameProblem_data();
    void objectNameProblem();
    void refusedLine_showsControlCharactersAsMarks();
};

void ObjectNameRulesTest::objectNameProblem_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("problem"); // a piece of the reason; empty: accepted
    const QString chars = QStringLiteral("допустимы только");
    const QString shared = QStringLiteral("общая таблица");
    const QString suffix = QStringLiteral("окончание «_m»");
    QTest::newRow("latin and digits") << "CTP5" << "";
    QTest::newRow("cyrillic with hyphen") << "ЦТП-5" << "";
    // Ё and ё lie outside the Unicode range А to я, so they need a rule of their own.
    QTest::newRow("yo and underscore") << "Ёлки_ёж" << "";
    QTest::newRow("suffix inside") << "a_mb" << "";
    QTest::newRow("empty") << "" << "не задано";
    QTest::newRow("blank inside") << "ЦТП 5" << chars;
    QTest::newRow("quote and comment") << "x'; DROP TABLE victim; #" << chars;
    QTest::newRow("backquote") << "a`b" << chars;
    QTest::newRow("dot and slash") << "../CTP5" << chars;
    QTest::newRow("wildcard") << "a%b" << chars;
    QTest::newRow("line break") << "a\nb" << chars;
    // This and the next two rows are letters or digits to QChar::isLetter and isDigit; the check
    // must go by the listed alphabets instead.
    QTest::newRow("greek letter") << "CTPΩ" << chars;
    QTest::newRow("full-width letter") << "ＣTP5" << chars;
    QTest::newRow("arabic-indic digit") << "CTP٣" << chars;
    QTest::newRow("shared table") << "settings" << shared;
    QTest::newRow("shared table, other case") << "SetTings" << shared;
    QTest::newRow("master suffix") << "CTP5_m" << suffix;
    QTest::newRow("master suffix, upper case") << "CTP5_M" << suffix;
    QTest::newRow("suffix alone") << "_m" << suffix;
    // The suffix reason is expected here, as the full name is not the shared table's.
    QTest::newRow("shared table's master") << "settings_m" << suffix;
    QTest::newRow("62 latin") << QString(62, QLatin1Char('a')) << "";
    // The limit is 62 characters, which leaves room for "_m" within the 64 that MySQL allows for a
    // table name.
    QTest::newRow("63 latin") << QString(63, QLatin1Char('a')) << "длиннее 62";
    QTest::newRow("62 cyrillic") << QString(62, QChar(0x0416)) << "";
    // 53 characters pass and 54 fail, although both are below 62. MySQL writes a hyphen in a
    // table's file name as @002d, five characters, so these rows come to 5 * 49 + 4 = 249 and 250.
    QTest::newRow("hyphens to the file limit") << QString(49, QLatin1Char('-')) + "abcd" << "";
    QTest::newRow("hyphens past the file limit") << QString(49, QLatin1Char('-')) + "abcde" << "для файлов";
}

void ObjectNameRulesTest::objectNameProblem()
{
    QFETCH(QString, name);
    QFETCH(QString, problem);
    const QString got = exchange::objectNameProblem(name);
    // Empty needs its own branch: contains() with an empty string is true for any reason.
    if (problem.isEmpty())
        QVERIFY2(got.isEmpty(), qPrintable(got));
    else
        QVERIFY2(got.contains(problem), qPrintable(got));
}

void ObjectNameRulesTest::refusedLine_showsControlCharactersAsMarks()
{
    const QString line = refusedObjectNameLine(QStringLiteral("x\r\n[ERR]: y"), exchange::objectNameProblem(QStringLiteral("x\r\n")),
                                               QStringLiteral("Показания не отправлены."));
    // Carriage return and line feed each become one question mark, so the name cannot start a
    // second line that looks like a message of its own.
    QCOMPARE(line, QStringLiteral("Имя объекта «x??[ERR]: y» не годится для обмена с сервером: допустимы только латинские и русские "
                                  "буквы, цифры, «_» и «-». Показания не отправлены."));
    // A 500-letter name must be shortened, or it would fill the line.
    const QString longName = refusedObjectNameLine(QString(500, QLatin1Char('a')), QStringLiteral("p"), QStringLiteral("o"));
    QVERIFY(longName.size() < 200);
}

QTEST_APPLESS_MAIN(ObjectNameRulesTest)
#include "tst_object_name_rules.moc"
