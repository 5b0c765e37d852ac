// The formula language: values, operators, functions, blocks, user functions, errors with positions,
// bounds, the variable list and the "number or nothing" rule.

#include <QtTest>

#include <optional>
#include <string>

#include "formula/formula.h"

using formula::Evaluator;
using formula::Result;

namespace {

// The evaluator takes UTF-8 in a std::string, while the tables hold QString.
std::string utf8(const QString& s) { return s.toStdString(); }

// x = 2.5, K = 3, B = -1: the list a channel grid row would see.
void setPlantVariables(Evaluator& ev)
{
    // Names are in mixed case on purpose, since formulas refer to them in other spellings. Tests
    // that rely on x, K, B or Tnv call this before evaluating.
    ev.setVariables({{"x", 2.5}, {"K", 3}, {"B", -1}, {"Tnv", -12.5}});
}

// Text for a failed QVERIFY2. It tests ok() first and then reads either the error or the value, so
// it serves tests that expect success and tests that expect failure.
QString describe(const Result& r)
{
    if (!r.ok())
        return QString("error [%1] %2").arg(r.error().position).arg(QString::fromStdString(r.error().message));
    return QString::fromStdString(r.value().toText());
}

} // namespace

// Qt calls each _data slot first and then runs the slot of the same name once per row. The table
// tests build a new Evaluator for every row, so variables and cache do not leak between rows.
// variableList and randomAndClock have no table and run once, as a sequence of steps on one
// Evaluator.
class TstFormula : public QObject {
    Q_OBJECT

private slots:
    void evaluate_data();
    void evaluate();
    void errors_data();
    void errors();
    void bounds_data();
    void bounds();
    void numberOrNothing_data();
    void numberOrNothing();
    void fastPathsAgree_data();
    void fastPathsAgree();
    void variableList();
    void randomAndClock();
};

// The expected result is a string, because the test compares what toText() prints. This also pins
// the number format: 25 has no decimal point, and x / 3 prints as 0.8333333333333334.
void TstFormula::evaluate_data()
{
    QTest::addColumn<QString>("formula");
    QTest::addColumn<QString>("expected");
    QTest::addColumn<bool>("isText");

    // num and txt differ just in the isText flag. fromUtf8 is needed because many formulas hold
    // Cyrillic letters.
    auto num = [](const char* name, const char* f, const char* v) { QTest::newRow(name) << QString::fromUtf8(f) << QString::fromUtf8(v) << false; };
    auto txt = [](const char* name, const char* f, const char* v) { QTest::newRow(name) << QString::fromUtf8(f) << QString::fromUtf8(v) << true; };

    // channel formulas
    num("scale", "x*10", "25");
    num("chain", "(x-4)/16*100", "-9.375");
    num("linear with list variables", "x*K+B", "6.5");
    // 2.5 * 3 - 1 - 12.5 = -6, with each name written in a different case from the list.
    num("names ignore case", "X*k + b + tNV", "-6");
    num("constant minus x", "10 - x", "7.5");
    num("constant over x", "10 / x", "4");
    num("non power-of-two divisor", "x / 3", "0.8333333333333334");

    // precedence
    num("mul before add", "1 + 2 * 3 - 4 / 2", "5");
    // The right-hand power goes first: 3^2 = 9, then 2^9 = 512. Grouping from the left would give
    // 8^2 = 64.
    num("power right-assoc", "2^3^2", "512");
    num("unary minus below power", "-2^2", "-4");
    num("power of negative in parens", "(-2)^2", "4");
    num("power with negative exponent", "2^-1", "0.5");
    num("remainder and integer division", "17 % 5 + 17 \\ 5", "5");
    num("remainder keeps dividend sign", "-7 % 3", "-1");
    num("integer division toward zero", "-7 \\ 2", "-3");
    num("comparison below arithmetic", "1 + 1 = 2", "1");
    num("and below comparison", "1 < 2 & 3 < 2", "0");
    // Read as 1 | (0 & 0) = 1. Plain left-to-right order would give 0.
    num("or below and", "1 | 0 & 0", "1");
    // Read as !(1 = 2) = 1. If ! bound tighter, 0 = 2 would give 0.
    num("not takes a comparison", "!1 = 2", "1");
    // Read as (NOT 0) AND 0 = 0. If NOT took in the AND as well, the result would be 1.
    num("not below comparison, above and", "NOT 0 AND 0", "0");
    // Read as 1 << 3 = 8, not 4 + 1 = 5.
    num("shift below add", "1 << 2 + 1", "8");
    num("bitwise and above bitwise or", "1 || 2 && 3", "3");
    // Read as (6 && 3) = 2, which is true. Comparing first would leave 6 && 0 = 0.
    num("bitwise below comparison is above it", "6 && 3 = 2", "1");
    num("parentheses", "(1 + 2) * 3", "9");

    // word forms and constants
    num("AND OR NOT", "1 AND NOT 0 OR 0", "1");
    num("XOR", "(1 XOR 1) + (1 XOR 0) * 2", "2");
    num("MOD DIV", "17 MOD 5 + 17 DIV 5", "5");
    // The factors keep the three results apart in one number: 12 BAND 10 = 8, BOR = 14, BXOR = 6,
    // so 8 + 1400 + 60000. Many rows below pack several checks this way.
    num("BAND BOR BXOR", "(12 BAND 10) + (12 BOR 10) * 100 + (12 BXOR 10) * 10000", "61408");
    num("bitwise symbols", "(12 && 10) + (12 || 10) * 100", "1408");
    // Inverting the bits of 0 gives -1 and of 5 gives -6, so !! is the symbol for BNOT and not a
    // double logical not.
    num("BNOT and !!", "BNOT 0 + !!5", "-7");
    num("SHL SHR", "(1 SHL 10) + (1024 SHR 3)", "1152");
    num("TRUE FALSE", "TRUE * 10 + FALSE", "10");
    num("PI", "ROUND(PI, 5)", "3.14159");
    // LIKE ignores case for Cyrillic too. The pattern must cover the whole text, which is why
    // 'ABCD' fails 'a_c' below.
    num("LIKE percent", "'Насос 1' LIKE 'нас%'", "1");
    num("LIKE underscore", "'ABC' LIKE 'a_c'", "1");
    num("LIKE no match", "'ABCD' LIKE 'a_c'", "0");
    num("LIKE percent in the middle", "'t_supply_3' LIKE '%supply%'", "1");

    // numbers
    num("hex", "$FF", "255");
    num("hex lower case", "$ff + $10", "271");
    num("decimal with leading zero", "0.5", "0.5");
    num("exponent", "1.5e3", "1500");

    // texts
    txt("double quotes", "\"abc\"", "abc");
    txt("single quotes", "'abc'", "abc");
    txt("doubled quote inside", "'it''s'", "it's");
    txt("plus joins texts", "'a' + \"b\"", "ab");
    txt("plus joins text and number", "'T=' + x", "T=2.5");
    txt("empty text is a text, not 0", "''", "");
    num("text comparison", "'abc' < 'abd'", "1");
    // As texts '10' would sort before '9'. A text that reads as a number is compared by value when
    // the other side is a number.
    num("numeric text compared as number", "'10' > 9", "1");
    num("numeric text in arithmetic", "'2.5' * 2", "5");

    // functions
    num("INC DEC", "INC(1) + DEC(10, 3)", "9");
    num("trig", "SIN(0) + COS(0) + TAN(0) + ATAN(0)", "1");
    num("inverse trig", "ROUND(ASIN(1) * 2 - ACOS(-1), 10)", "0");
    num("hyperbolic", "SINH(0) + COSH(0) + TANH(0) + ASINH(0) + ACOSH(1) + ATANH(0)", "1");
    num("LOG is natural, LN too", "ROUND(LOG(EXP(2)) + LN(EXP(1)), 10)", "3");
    num("LG", "LG(1000)", "3");
    num("SQRT", "SQRT(x)*2.5", "3.9528470752104745");
    num("INT and TRUNC toward zero", "INT(-2.7) + TRUNC(2.7)", "0");
    num("FRAC", "FRAC(-2.75)", "-0.75");
    num("ABS SIGN", "ABS(-3) + SIGN(-5) + SIGN(0)", "2");
    // 3 + (-3) * 10 = -27. Rounding halves to even would give 2 - 20 = -18.
    num("ROUND half away from zero", "ROUND(2.5) + ROUND(-2.5) * 10", "-27");
    // The double nearest to 1.005 lies slightly below it, so rounding the binary value would give
    // 1. Rounding has to work on the decimal digits as printed.
    num("ROUND digits on the decimal form", "ROUND(1.005, 2)", "1.01");
    num("ROUND digits carry", "ROUND(9.995, 2)", "10");
    num("MAX MIN", "MAX(1, x, 7, 3) + MIN(4, 2)", "9");
    num("SUM AVG COUNT", "SUM(1, 2, 3) + AVG(2, 4) * 10 + COUNT(5, 5, 5) * 100", "336");
    num("SUMOFSQUARES", "SUMOFSQUARES(1, 2, 3)", "14");
    // The mean is 5 and the squared deviations add up to 32. Divided by 8 that is a variance of 4
    // and a deviation of 2, together 6.
    num("STDDEVP VARIANCEP", "STDDEVP(2, 4, 4, 4, 5, 5, 7, 9) + VARIANCEP(2, 4, 4, 4, 5, 5, 7, 9)", "6");
    // The sample form divides by n - 1: 5 / 3, not 5 / 4. With one number there is nothing to
    // divide by, which errors_data covers.
    num("VARIANCE sample", "VARIANCE(1, 2, 3, 4)", "1.6666666666666667");
    num("STDDEV sample", "STDDEV(2, 4)", "1.4142135623730951");
    num("many arguments", "SUM(1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1,1)", "20");
    txt("IFF chooses a text", "IFF(x < 5, 'low', 'high')", "low");
    // The branch not chosen must not be evaluated, or 1/0 would turn the whole formula into an
    // error.
    txt("IFF is lazy", "IFF(x < 5, 'ok', 1/0)", "ok");
    num("IFF numeric", "IFF(x > 5, 1, 0)", "0");
    txt("CHR", "CHR(65) + CHR(1071)", "AЯ");
    num("CODE", "CODE('Я')", "1071");
    // Six characters take twelve bytes in UTF-8, so a byte count would fail here.
    num("LENGTH counts characters", "LENGTH('Привет')", "6");
    txt("TRIM", "'[' + TRIM('  a b  ') + ']'", "[a b]");
    txt("TRIMLEFT TRIMRIGHT", "TRIMLEFT('  a ') + '|' + TRIMRIGHT(' b  ')", "a | b");
    // Ё and ё lie outside the contiguous А-я range of Unicode, so a fixed offset for that range
    // would miss them. The digit, № and comma pass through unchanged.
    txt("UPPERCASE Cyrillic", "UPPERCASE('насос №1, ёж')", "НАСОС №1, ЁЖ");
    txt("LOWERCASE", "LOWERCASE('ДАВЛЕНИЕ P1')", "давление p1");
    // Positions in texts start at 1, so 2 is the second letter. Error positions, in contrast,
    // start at 0.
    txt("MIDSTR", "MIDSTR('Привет', 2, 3)", "рив");
    txt("MIDSTR past the end", "MIDSTR('abc', 3, 10)", "c");
    txt("LEFTSTR RIGHTSTR", "LEFTSTR('Привет', 2) + RIGHTSTR('Привет', 3)", "Првет");
    num("POS", "POS('ве', 'Привет')", "4");
    num("POS absent", "POS('z', 'abc')", "0");
    txt("STRINGOFCHAR", "STRINGOFCHAR('ж', 3)", "жжж");
    // 1 + 10 = 11: a numeric text counts as a number, while a word and the empty text do not.
    num("ISNUMBER", "ISNUMBER(1) + ISNUMBER('2.5') * 10 + ISNUMBER('abc') * 100 + ISNUMBER('') * 1000", "11");
    txt("FORMAT", "FORMAT('%5.2f|%d|%s|%x|%%', PI, 42, 'hi', 255)", " 3.14|42|hi|ff|%");
    txt("FORMAT padded text", "FORMAT('[%-4s][%4s]', 'ab', 'cd')", "[ab  ][  cd]");
    txt("FORMATF", "FORMATF(2/3, 3)", "0.667");
    // The second argument pads with zeros to at least that width. A negative number is written as
    // a minus and its magnitude, not in two's complement.
    txt("HEX", "HEX(255) + ' ' + HEX(255, 4) + ' ' + HEX(-16)", "FF 00FF -10");
    // Nobody is asked anything: INPUT returns its default at once, which keeps evaluation from
    // blocking.
    num("INPUT gives its default", "INPUT('Уставка?', 42)", "42");
    txt("INPUT without default gives empty text", "INPUT('Уставка?')", "");
    txt("MSG gives its argument", "MSG('Внимание')", "Внимание");
    num("EXISTS", "EXISTS('k') + EXISTS('nope') * 10", "1");
    // Dates are serial days counted from 30 December 1899. The fraction is the time of day, so .75
    // in the rows below is 18:00.
    num("ENCODEDATE", "ENCODEDATE(2024, 2, 29)", "45351");
    num("date parts", "YEAR(45351.75) * 10000 + MONTH(45351.75) * 100 + DAY(45351.75)", "20240229");
    // 18 * 10000 + 1 * 100 + 7. Fractions such as 7/86400 have no exact binary form, so the time
    // parts must tolerate a tiny rounding error instead of cutting down to second 6.
    num("time parts", "HOUR(45351.75) * 10000 + MINUTE(45351.75 + 1/1440) * 100 + SECOND(45351.5 + 7/86400)", "180107");
    num("MILLISECOND", "MILLISECOND(45351 + 0.25 / 86400)", "250");
    num("DAYOFWEEK Monday is 1", "DAYOFWEEK(ENCODEDATE(2024, 1, 1)) * 10 + DAYOFWEEK(ENCODEDATE(2024, 1, 7))", "17");
    // 2000 divides by 400 and is a leap year, 1900 divides just by 100 and is not: 100 + 0 + 1.
    num("ISLEAPYEAR", "ISLEAPYEAR(2000) * 100 + ISLEAPYEAR(1900) * 10 + ISLEAPYEAR(2024)", "101");
    // Minutes are nn because mm is the month. 61 seconds after noon carries into 12:01:01.
    txt("FORMATDATE", "FORMATDATE('dd.mm.yyyy hh:nn:ss', ENCODEDATE(2024, 2, 29) + 0.5 + 61/86400)", "29.02.2024 12:01:01");
    num("zero-argument functions without parentheses", "FRAC(DATE) + FRAC(DATE())", "0");

    // blocks
    num("statements: last expression wins", "1; 2; x", "2.5");
    num("BEGIN END", "BEGIN 1; BEGIN 2 END END", "2");
    num("IF THEN ELSE", "IF x > 5 THEN x*2 ELSE x/2 ENDIF", "1.25");
    // A branch that is not taken yields no value, so the 7 from the earlier statement stays the
    // result.
    num("IF without ELSE keeps earlier value", "7; IF x > 5 THEN 1 ENDIF", "7");
    num("VAR and assignment", "VAR a, b := 2; a := b * 10; a + b", "22");
    num("VAR starts at 0", "VAR a; a", "0");
    num("CONST", "CONST c = 5; c * 2", "10");
    num("WHILE", "VAR n := 0; WHILE n < 5 DO n := n + 1 WEND; n", "5");
    num("REPEAT runs at least once", "VAR n := 10; REPEAT n := n + 1 UNTIL 1; n", "11");
    num("FOR", "VAR i, s := 0; FOR i := 1 TO 10 DO s := s + i NEXT; s", "55");
    // i takes 10, 7, 4, 1 and s records the order: 10, 1007, 100704, 10070401. The end value is
    // included.
    num("FOR STEP down", "VAR s := 0; FOR i := 10 TO 1 STEP -3 DO s := s * 100 + i NEXT; s", "10070401");
    num("FOR declares its variable", "VAR s := 0; FOR k := 1 TO 3 DO s := s + k NEXT; s", "6");
    num("FOR with no pass", "VAR s := 7; FOR i := 5 TO 1 DO s := 0 NEXT; s", "7");
    // 5 goes to 6, then 8, then 7.
    num("INC on a variable changes it", "VAR a := 5; INC(a); INC(a, 2); DEC(a); a", "7");
    num("RETURN at top level ends the program", "RETURN 3; 4", "3");
    num("nested loops", "VAR s := 0; FOR i := 1 TO 3 DO FOR j := 1 TO 3 DO s := s + i * j NEXT NEXT; s", "36");
    txt("text variable", "VAR t := 'a'; FOR i := 1 TO 3 DO t := t + i NEXT; t", "a123");

    // user functions
    num("FUNCTION with RETURN", "FUNCTION sq(a) BEGIN RETURN a * a END; sq(x) + sq(2)", "10.25");
    num("recursion", "FUNCTION f(n) BEGIN IF n <= 1 THEN RETURN 1 ENDIF; RETURN n * f(n - 1) END; f(10)", "3628800");
    num("value of last expression", "FUNCTION g(a) BEGIN a + 1 END; g(1)", "2");
    // FORWARD lets odd call even before its body exists. even(10) and odd(7) both give 1, hence 10
    // + 1.
    num("FORWARD for mutual recursion",
        "FUNCTION even(n) FORWARD; "
        "FUNCTION odd(n) BEGIN IF n = 0 THEN RETURN 0 ENDIF; RETURN even(n - 1) END; "
        "FUNCTION even(n) BEGIN IF n = 0 THEN RETURN 1 ENDIF; RETURN odd(n - 1) END; "
        "even(10) * 10 + odd(7)", "11");
    // g goes from 10 to 15 and then 16, so the change made by the first call is kept for the
    // second.
    num("GLOBAL seen by functions", "GLOBAL g := 10; FUNCTION add(a) BEGIN g := g + a; RETURN g END; add(5); add(1)", "16");
    num("top-level CONST seen by functions", "CONST c = 3; FUNCTION f(a) BEGIN RETURN a * c END; f(2)", "6");
    // The inner calls set their own a to 2, 1 and 0. Were a shared, the outer call would return 0
    // instead of 3.
    num("locals are per call", "FUNCTION f(n) BEGIN VAR a := n; IF n > 0 THEN f(n - 1) ENDIF; RETURN a END; f(3)", "3");
    num("PROCEDURE as a statement", "GLOBAL g; PROCEDURE p(a) BEGIN g := a * 2 END; p(21); g", "42");
    num("function without parentheses", "FUNCTION ten BEGIN RETURN 10 END; ten + ten()", "20");
    num("list variables inside functions", "FUNCTION f() BEGIN RETURN x * K END; f()", "7.5");
    num("zero-argument function in a loop", "FUNCTION one() BEGIN RETURN 1 END; VAR s := 0; FOR i := 1 TO 100 DO s := s + one() NEXT; s", "100");
}

void TstFormula::evaluate()
{
    QFETCH(QString, formula);
    QFETCH(QString, expected);
    QFETCH(bool, isText);

    Evaluator ev;
    setPlantVariables(ev);
    const Result r = ev.evaluate(utf8(formula));
    QVERIFY2(r.ok(), qPrintable(describe(r)));
    // The type is checked apart from the printed form, since the number 5 and the text '5' print
    // alike.
    QCOMPARE(r.value().isText(), isText);
    QCOMPARE(QString::fromStdString(r.value().toText()), expected);
}

// Positions count characters from 0. Syntax errors point at the offending character or at the end
// of the formula, arithmetic errors at the operator, and function errors at the name in the call.
// Errors about the formula as a whole use 0.
void TstFormula::errors_data()
{
    QTest::addColumn<QString>("formula");
    QTest::addColumn<QString>("message");
    QTest::addColumn<int>("position");

    auto row = [](const char* name, const char* f, const char* m, int pos) {
        QTest::newRow(name) << QString::fromUtf8(f) << QString::fromUtf8(m) << pos;
    };
    row("number needs a leading digit", "x + .5", "Число должно начинаться с цифры", 4);
    // The formula has six characters, so position 6 is its end, where the digit was expected.
    row("digit after the point", "x * 5.", "Ожидается цифра после десятичной точки", 6);
    row("letter glued to a number", "2x", "Неверное число", 1);
    row("bad hex", "$G1", "Неверное шестнадцатеричное число", 0);
    row("unknown name", "x + k2", "Неизвестное имя «k2»", 4);
    row("unknown name as written", "Tnv + Flow_3", "Неизвестное имя «Flow_3»", 6);
    row("unknown function", "x + foo(1)", "Неизвестная функция «foo»", 4);
    row("wrong argument count", "SIN(1, 2)", "Неверное число аргументов функции SIN", 0);
    // Names declared in the formula are quoted in messages, built-in ones such as SIN are not. The
    // position is that of the call, not of the declaration.
    row("wrong argument count of user function", "FUNCTION f(a) BEGIN RETURN a END; f(1, 2)", "Неверное число аргументов функции «f»", 34);
    row("division by zero", "x / (K - 3)", "Деление на ноль", 2);
    row("remainder by zero", "x % 0", "Деление на ноль", 2);
    row("integer division by zero", "x \\ 0", "Деление на ноль", 2);
    row("constant over zero x", "5 / (x - 2.5)", "Деление на ноль", 2);
    row("domain of SQRT", "1 + SQRT(-x)", "Недопустимый аргумент функции SQRT", 4);
    row("domain of LOG", "LOG(0)", "Недопустимый аргумент функции LOG", 0);
    // The exponent 1/3 is not a whole number, so a negative base has no real result by this
    // operator, even though -8 has a real cube root.
    row("negative base, fractional power", "(-8) ^ (1/3)", "Недопустимое возведение в степень", 5);
    // 1e309 exceeds the largest double, about 1.8e308. The result is an error, not infinity.
    row("overflow", "1e308 * 10", "Результат вне диапазона чисел", 6);
    row("unexpected end", "2 * (3 + ", "Неожиданный конец формулы", 9);
    row("missing parenthesis", "(1 + 2", "Ожидается «)»", 6);
    row("two expressions without ;", "1 2", "Ожидается «;»", 2);
    row("IF without ENDIF", "IF x THEN 1", "Ожидается ENDIF", 11);
    // The loop body would not run even once, yet the missing WEND is reported, because the syntax
    // is checked regardless.
    row("WHILE without WEND", "WHILE 0 DO 1", "Ожидается WEND", 12);
    row("unterminated text", "'abc", "Незакрытый текст", 0);
    row("stray character", "x # 2", "Недопустимый символ «#»", 2);
    // The slash is character 12. Counted in bytes it would be 18, as the six Cyrillic letters take
    // two bytes apiece.
    row("position counts characters", "'Привет' + 1/0", "Деление на ноль", 12);
    row("text where a number is needed", "x - 'abc'", "Ожидается число, а не текст «abc»", 4);
    row("empty text is not 0", "x * ''", "Ожидается число, а не текст «»", 4);
    row("empty formula", "  ", "Пустая формула", 0);
    row("program without a value", "VAR a; a := 1", "Формула не дала значения", 0);
    row("assign to CONST", "CONST c = 1; c := 2", "Нельзя изменить «c»", 13);
    // List variables are read-only for formulas. Assignment looks among the names the program
    // itself declares, so x counts as unknown here.
    row("assign to a list variable", "x := 2", "Неизвестная переменная «x»", 0);
    row("name declared twice", "VAR a; VAR A", "Имя «A» уже объявлено", 11);
    row("procedure in an expression", "PROCEDURE p() BEGIN END; p() + 1", "Процедура «p» не возвращает значения", 25);
    row("FORWARD never defined", "FUNCTION f(a) FORWARD; 1", "Функция «f» объявлена, но не определена", 9);
    row("function without a value", "FUNCTION f() BEGIN VAR a END; f()", "Функция «f» не вернула значения", 30);
    row("FOR step zero", "FOR i := 1 TO 5 STEP 0 DO NEXT", "Шаг цикла равен нулю", 21);
    row("invalid date", "ENCODEDATE(2023, 2, 29)", "Недопустимая дата", 0);
    row("too few values for FORMAT", "FORMAT('%d %d', 1)", "Не хватает значений для формата «%d %d»", 0);
    row("bad FORMAT conversion", "FORMAT('%n', 1)", "Неверный формат «%n»", 0);
    row("sample deviation of one number", "STDDEV(1)", "Функции STDDEV нужно не меньше двух чисел", 0);
    row("nested functions", "FUNCTION f() BEGIN FUNCTION g() BEGIN END END", "Вложенные функции недопустимы", 19);
}

void TstFormula::errors()
{
    QFETCH(QString, formula);
    QFETCH(QString, message);
    QFETCH(int, position);

    Evaluator ev;
    setPlantVariables(ev);
    const Result r = ev.evaluate(utf8(formula));
    QVERIFY2(!r.ok(), qPrintable(describe(r)));
    QCOMPARE(QString::fromStdString(r.error().message), message);
    QCOMPARE(static_cast<int>(r.error().position), position);
    // The number shortcut must refuse whatever evaluate() refuses, and it does so with an empty
    // optional instead of a message.
    QVERIFY(!ev.evaluateNumber(utf8(formula)).has_value());
}

// Formulas that would run, nest or grow without a reasonable end. Each row names the limit
// expected to stop it, so moving one limit can make another one fire first and fail the row.
void TstFormula::bounds_data()
{
    QTest::addColumn<QString>("formula");
    QTest::addColumn<QString>("message");

    const QString passes = QString::fromUtf8("Слишком много повторений циклов и вызовов");
    QTest::newRow("endless WHILE") << "WHILE 1 DO WEND" << passes;
    QTest::newRow("endless REPEAT") << "REPEAT UNTIL 0" << passes;
    QTest::newRow("huge FOR") << "VAR s := 0; FOR i := 1 TO 1e12 DO s := s + 1 NEXT; s" << passes;
    // Near 1e20 neighbouring doubles are 16384 apart, so adding 1 leaves i unchanged and the loop
    // would not advance.
    QTest::newRow("FOR whose step vanishes") << "FOR i := 1e20 TO 2e20 DO NEXT; 1" << passes;
    // Depth stays near 60, so the recursion limit does not help, but the calls would run into
    // trillions. The limit on total work stops it.
    QTest::newRow("exponential recursion")
        << "FUNCTION f(n) BEGIN IF n < 2 THEN RETURN n ENDIF; RETURN f(n - 1) + f(n - 2) END; f(60)"
        << QString::fromUtf8("Слишком долгое вычисление");
    QTest::newRow("many cheap calls") << "FUNCTION f() BEGIN 1 END; VAR s := 0; WHILE 1 DO f() WEND" << passes;
    QTest::newRow("endless recursion") << "FUNCTION f(n) BEGIN RETURN f(n + 1) END; f(1)"
                                       << QString::fromUtf8("Слишком глубокая рекурсия");
    // The number of passes is within bounds here; the work inside them is what runs out. Loop
    // passes and work are therefore counted separately.
    QTest::newRow("heavy loop body")
        << "VAR s := 0; FOR i := 1 TO 900000 DO s := s + i*i - i*i + i*i - i*i + i*i - i*i + i*i - i*i + 1 NEXT; s"
        << QString::fromUtf8("Слишком долгое вычисление");
    QTest::newRow("one long text") << "STRINGOFCHAR('a', 2000000)" << QString::fromUtf8("Слишком длинный текст");
    QTest::newRow("doubling text") << "VAR s := 'a'; WHILE 1 DO s := s + s WEND" << QString::fromUtf8("Слишком длинный текст");
    // A single text of a million characters is accepted, but a hundred new ones come to about 100
    // million. The total is limited even though t keeps just the last.
    QTest::newRow("much text in total")
        << "VAR s := STRINGOFCHAR('a', 1000000), t; FOR i := 1 TO 100 DO t := s + i NEXT; LENGTH(t)"
        << QString::fromUtf8("Слишком большой объём текста");
    QTest::newRow("deep parentheses") << QString(300, '(') + "x" + QString(300, ')')
                                      << QString::fromUtf8("Слишком глубокая вложенность");
    // A chain without parentheses counts as nesting too, because every + takes the whole sum to
    // its left as an operand.
    QTest::newRow("long chain of operators") << "x" + QString("+x").repeated(300)
                                             << QString::fromUtf8("Слишком глубокая вложенность");
    QTest::newRow("deep unary chain") << QString("-").repeated(400) + "x" << QString::fromUtf8("Слишком глубокая вложенность");
    QTest::newRow("deep blocks") << QString("BEGIN ").repeated(300) + "1" + QString(" END").repeated(300)
                                 << QString::fromUtf8("Слишком глубокая вложенность");
    // 40000 * 2 + 1 = 80001 characters. The nesting is flat, so length alone is what stops it.
    QTest::newRow("formula too long") << QString("1;").repeated(40000) + "1" << QString::fromUtf8("Слишком длинная формула");
}

void TstFormula::bounds()
{
    QFETCH(QString, formula);
    QFETCH(QString, message);

    Evaluator ev;
    setPlantVariables(ev);
    const Result r = ev.evaluate(utf8(formula));
    QVERIFY2(!r.ok(), qPrintable(describe(r)));
    QCOMPARE(QString::fromStdString(r.error().message), message);
    // The bound is per evaluation: the next one starts afresh and still works.
    QCOMPARE(ev.evaluateNumber("x*10"), std::optional<double>(25));
}

// Where hasNumber is false, the 0.0 merely fills the column and is not compared. Numeric texts
// follow the rules for literals: a sign and an exponent are fine, while spaces, a leading point
// and a decimal comma are not.
void TstFormula::numberOrNothing_data()
{
    QTest::addColumn<QString>("formula");
    QTest::addColumn<bool>("hasNumber");
    QTest::addColumn<double>("number");

    QTest::newRow("x*10 on 2.5") << "x*10" << true << 25.0;
    QTest::newRow("numeric text") << "'12.5'" << true << 12.5;
    QTest::newRow("numeric text with exponent and sign") << "'-1e3'" << true << -1000.0;
    QTest::newRow("word") << "'word'" << false << 0.0;
    QTest::newRow("empty text") << "''" << false << 0.0;
    QTest::newRow("text with spaces") << "' 5'" << false << 0.0;
    QTest::newRow("text .5") << "'.5'" << false << 0.0;
    QTest::newRow("text with comma") << "'2,5'" << false << 0.0;
    QTest::newRow("text inf") << "'inf'" << false << 0.0;
    QTest::newRow("empty formula") << "" << false << 0.0;
    QTest::newRow("unknown name") << "k2" << false << 0.0;
    QTest::newRow("error") << "1/0" << false << 0.0;
    QTest::newRow("program") << "VAR a := 2; a * x" << true << 5.0;
}

// Four routes to a number must agree: the Result member, the free function, and evaluateNumber
// with a text or a prepared handle. The rows with errors also show that preparing a bad formula
// yields a handle that gives nothing.
void TstFormula::numberOrNothing()
{
    QFETCH(QString, formula);
    QFETCH(bool, hasNumber);
    QFETCH(double, number);

    Evaluator ev;
    setPlantVariables(ev);
    const std::string text = utf8(formula);
    const std::optional<double> expected = hasNumber ? std::optional<double>(number) : std::nullopt;
    QCOMPARE(ev.evaluate(text).number(), expected);
    QCOMPARE(formula::numberOf(ev.evaluate(text)), expected);
    QCOMPARE(ev.evaluateNumber(text), expected);
    QCOMPARE(ev.evaluateNumber(ev.prepare(text)), expected);
}

// The table holds no expected values, since the general evaluator serves as the reference. Each
// formula is also its own row name. A shape that gets a special path in evaluateNumber belongs in
// this list.
void TstFormula::fastPathsAgree_data()
{
    QTest::addColumn<QString>("formula");
    for (const char* f : {"x", "5", "x*10", "(x-4)/16*100", "x*K+B", "10-x", "100/x", "x/3*7", "x+1+2", "-x*2+1",
                          "SQRT(x)*2.5", "IFF(x>5,1,0)", "MAX(x,3)+MIN(x,7)", "x>1", "2*x-3*(x+1)", "x%3", "2^x",
                          "IF x > 5 THEN x*2 ELSE x/2 ENDIF", "SQRT(x - 1)", "LOG(x)", "'1' + x", "x \\ 2"})
        QTest::newRow(f) << QString(f);
}

void TstFormula::fastPathsAgree()
{
    QFETCH(QString, formula);
    Evaluator ev;
    setPlantVariables(ev);
    const std::string text = utf8(formula);
    const auto prepared = ev.prepare(text);
    // The handle is prepared once, before x changes, so it must read x anew on each run. The
    // values include cases without a result, such as 100/x at 0 or SQRT(x) at -3, where both sides
    // must be empty.
    for (double x : {-3.0, 0.0, 0.5, 1.0, 2.5, 7.0, 1e6}) {
        ev.setX(x);
        const std::optional<double> general = ev.evaluate(text).number();
        // Optionals are compared with plain equality, without the tolerance QCOMPARE has for
        // doubles. A shortcut that regroups x/3*7 could differ in the last bit and fail.
        QCOMPARE(ev.evaluateNumber(prepared), general);
        QCOMPARE(ev.evaluateNumber(text), general);
    }
}

// The steps build on one another: the handle, the cache size and the last variable list carry
// over, so their order matters.
void TstFormula::variableList()
{
    Evaluator ev;
    // An empty list knows no x.
    QCOMPARE(QString::fromStdString(ev.evaluate("x*10").error().message), QString::fromUtf8("Неизвестное имя «x»"));
    QCOMPARE(ev.evaluateNumber("2*3"), std::optional<double>(6));

    // Only x: x*10 on 2.5 gives 25; a new x reaches the cached program.
    ev.setVariables({{"x", 2.5}});
    QCOMPARE(ev.evaluateNumber("x*10"), std::optional<double>(25));
    const auto prepared = ev.prepare("x*10");
    ev.setX(3);
    QCOMPARE(ev.evaluateNumber("x*10"), std::optional<double>(30));
    QCOMPARE(ev.evaluateNumber(prepared), std::optional<double>(30));
    QCOMPARE(ev.cacheSize(), std::size_t(2)); // "x*10" and "2*3", each compiled once

    // A rebuilt list binds again: a name unknown before is found, a changed value is seen.
    QVERIFY(!ev.evaluateNumber("x + K2").has_value());
    // Names are bound when the list is set, not once at compile time. The cached "x + K2" failed
    // before and now gives 1 + 10 = 11.
    ev.setVariables({{"x", 1}, {"k2", 10}});
    QCOMPARE(ev.evaluateNumber("x + K2"), std::optional<double>(11));
    QCOMPARE(ev.evaluateNumber(prepared), std::optional<double>(10));
    ev.setVariables({{"x", 1}, {"k2", 20}});
    QCOMPARE(ev.evaluateNumber("x + K2"), std::optional<double>(21));

    // Equal names: the first entry wins, so x stays entry 0 even when a later row is named X.
    ev.setVariables({{"x", 1}, {"A", 5}, {"a", 7}, {"X", 100}});
    // 5 * 10 + 1 = 51. If the later entries won, it would be 7 * 10 + 100 = 170. Duplicates still
    // count as entries, as the size of 4 shows.
    QCOMPARE(ev.evaluateNumber("a * 10 + x"), std::optional<double>(51));
    QCOMPARE(ev.variableCount(), std::size_t(4));

    // A local variable hides a list variable of the same name.
    QCOMPARE(ev.evaluateNumber("VAR a := 2; a"), std::optional<double>(2));

    // The cache stays bounded however many distinct texts come by; over-long ones are not kept.
    for (int i = 0; i < 5000; ++i)
        QCOMPARE(ev.evaluateNumber("x + " + std::to_string(i) + std::string(300, ' ')), std::optional<double>(1 + i));
    QVERIFY(ev.cacheSize() <= 4096);
    // With 300 spaces of padding per text, 1 MiB leaves room for at most 3495 entries. The size
    // limit is therefore reached before the 4096 entries.
    QVERIFY(ev.cacheSize() * 300 <= 1u << 20);
    const std::size_t before = ev.cacheSize();
    // Two different texts, so that storing either of them would change the cache size.
    QVERIFY(!ev.evaluate(std::string(70000, '1')).ok());
    QVERIFY(!ev.evaluate(std::string(70001, '1')).ok());
    QCOMPARE(ev.cacheSize(), before);
    QCOMPARE(ev.evaluateNumber(prepared), std::optional<double>(10)); // a kept handle outlives the cache
}

void TstFormula::randomAndClock()
{
    Evaluator ev;
    setPlantVariables(ev);
    // The draw goes into r first, because naming RND twice would compare two different numbers.
    QCOMPARE(ev.evaluateNumber("VAR r := RND; r >= 0 AND r < 1"), std::optional<double>(1));
    QCOMPARE(ev.evaluateNumber("VAR r := RND(6); r = INT(r) AND r >= 0 AND r < 6"), std::optional<double>(1));
    // The same seed must repeat the sequence, so the first draw after each RANDOMIZE(7) is equal.
    // The wide range makes a chance match unlikely.
    QCOMPARE(ev.evaluateNumber("RANDOMIZE(7); VAR a := RND(1000000); RANDOMIZE(7); a = RND(1000000)"), std::optional<double>(1));
    // NOW and DATE are serial days: today, after 2024.
    QCOMPARE(ev.evaluateNumber("YEAR(NOW) >= 2024 AND FRAC(DATE) = 0 AND NOW - DATE < 2"), std::optional<double>(1));
}

// Runs with a QCoreApplication and no GUI, so no display is needed.
QTEST_GUILESS_MAIN(TstFormula)
#include "tst_formula.moc"
