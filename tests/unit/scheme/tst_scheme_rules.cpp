/*
 * Checks two small conversions for the scheme: a measured value to a whole gauge percentage, and
 * an element's name to its numeric id. Both are table-driven, with rows chosen at rounding ties,
 * range limits and malformed names.
 */
#include <QtTest>

#include <cmath>
#include <limits>

#include "scheme/scheme_rules.h"

class SchemeRulesTest : public QObject {
    Q_OBJECT
private slots:
    void gaugeProgress_data();
    void gaugeProgress();
    void elementNames_data();
    void elementNames();
};

void SchemeRulesTest::gaugeProgress_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<int>("progress");
    // Ties go to the even neighbour, so 42.5 gives 42 but 43.5 gives 44; rounding halves up would
    // fail the first row.
    QTest::newRow("half down to even") << 42.5 << 42;
    QTest::newRow("half up to even") << 43.5 << 44;
    QTest::newRow("0.5") << 0.5 << 0;
    QTest::newRow("99.5") << 99.5 << 100;
    QTest::newRow("just below half") << 42.49999 << 42;
    QTest::newRow("above range") << 150.0 << 100;
    QTest::newRow("below range") << -3.0 << 0;
    QTest::newRow("-0.5") << -0.5 << 0;
    // Limiting must happen before the conversion to int, because converting a double outside int's
    // range is undefined behaviour.
    QTest::newRow("huge") << 1e300 << 100;
    QTest::newRow("infinite") << std::numeric_limits<double>::infinity() << 100;
    QTest::newRow("minus infinite") << -std::numeric_limits<double>::infinity() << 0;
    // NaN compares false with everything, so plain range comparisons let it through; it needs its
    // own path to 0.
    QTest::newRow("not a number") << std::nan("") << 0;
}

void SchemeRulesTest::gaugeProgress()
{
    QFETCH(double, value);
    QFETCH(int, progress);
    QCOMPARE(scheme::gaugeProgress(value), progress);
}

void SchemeRulesTest::elementNames_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("element");
    QTest::addColumn<qint64>("autoinc");
    QTest::newRow("l15") << "l15" << true << qint64(15);
    QTest::newRow("capitals") << "C7" << true << qint64(7);
    QTest::newRow("no number") << "l" << false << qint64(-1);
    QTest::newRow("other name") << "pnlGeneral" << false << qint64(-1);
    QTest::newRow("letters after digits") << "l1x" << false << qint64(-1);
    // The two functions differ here: the id parses as -3, yet the name is not an element's.
    QTest::newRow("sign") << "l-3" << false << qint64(-3);
}

void SchemeRulesTest::elementNames()
{
    QFETCH(QString, name);
    QFETCH(bool, element);
    QFETCH(qint64, autoinc);
    QCOMPARE(scheme::isElementName(name), element);
    qint64 id = -1;
    const bool ok = scheme::autoincOfName(name, id);
    // -1 in the table means that parsing must fail, so no row can expect -1 as a parsed id.
    QCOMPARE(ok, autoinc != -1);
    if (ok)
        QCOMPARE(id, autoinc);
}

QTEST_APPLESS_MAIN(SchemeRulesTest)
#include "tst_scheme_rules.moc"
