/*
 * Checks the rules that shape an audit record: level names, length limits, masking of codes, the
 * retention cutoff, the CSV row and the reporting of outages. The tests call the functions of the
 * audit namespace with fixed values and compare the results, with no database or clock involved.
 * Outage is the one type here whose answers depend on the calls before.
 */
#include <QTest>

#include "audit/audit_rules.h"

class AuditRulesTest : public QObject {
    Q_OBJECT
private slots:
    void levels_roundTripThroughTheirTexts()
    {
        for (audit::Level l : {audit::Level::None, audit::Level::Operator, audit::Level::Administrator})
            QCOMPARE(audit::levelFromText(audit::levelText(l)), l);
        // An unknown text gives None, so a damaged record can't claim a level.
        QCOMPARE(audit::levelFromText(QStringLiteral("кто-то")), audit::Level::None);
    }

    void cut_keepsShortTexts_endsLongOnesWithEllipsis_neverSplitsAPair()
    {
        QCOMPARE(audit::cut(QStringLiteral("abc"), 3), QStringLiteral("abc"));
        // The limit includes the ellipsis: 3 leaves two letters and the sign. With 0 there is no
        // room even for the sign.
        QCOMPARE(audit::cut(QStringLiteral("abcd"), 3), QStringLiteral("ab…"));
        QCOMPARE(audit::cut(QStringLiteral("abc"), 0), QString());
        // "a" + U+1F600 (two UTF-16 units) + "b": cut after the high half would leave a broken character
        const QString emoji = QStringLiteral("a") + QString::fromUcs4(U"\U0001F600") + QStringLiteral("bc");
        // The text has 5 UTF-16 units. A limit of 3 leaves 2 before the ellipsis, "a" and the high
        // half of the pair; the half is dropped too, so the result is one unit shorter than
        // allowed.
        const QString cut = audit::cut(emoji, 3);
        QCOMPARE(cut, QStringLiteral("a…"));
        QVERIFY(cut.isValidUtf16());

        audit::Record r;
        r.action = QString(100, QLatin1Char('x'));
        r.newValue = QString(5000, QLatin1Char('y'));
        const audit::Record f = audit::fitted(r);
        // A cut field fills its limit exactly, ellipsis included.
        QCOMPARE(f.action.size(), audit::kActionChars);
        QCOMPARE(f.newValue.size(), audit::kValueChars);
    }

    void values_codesOfTheObjectTableAreNeverShown_data()
    {
        QTest::addColumn<QString>("table");
        QTest::addColumn<QString>("column");
        QTest::addColumn<QVariant>("value");
        QTest::addColumn<QString>("shown");
        // Masking depends on the table and the column together, compared without regard to case:
        // the same column name in another table is shown as it is.
        QTest::newRow("operator code") << "object" << "password" << QVariant("1111") << "***";
        QTest::newRow("admin code, any case") << "OBJECT" << "AdminPass" << QVariant("2222") << "***";
        // A missing code is shown as such and not as ***, so the record still tells whether a code
        // was set.
        QTest::newRow("empty code") << "object" << "password" << QVariant(QString()) << "(пусто)";
        QTest::newRow("NULL code") << "object" << "adminpass" << QVariant() << "(пусто)";
        QTest::newRow("name of the object") << "object" << "name" << QVariant("CTP5") << "CTP5";
        QTest::newRow("password elsewhere is plain") << "main" << "password" << QVariant("x") << "x";
        QTest::newRow("NULL") << "main" << "name" << QVariant() << "NULL";
        QTest::newRow("double without locale") << "main" << "min" << QVariant(12.5) << "12.5";
    }
    void values_codesOfTheObjectTableAreNeverShown()
    {
        QFETCH(QString, table);
        QFETCH(QString, column);
        QFETCH(QVariant, value);
        QFETCH(QString, shown);
        QCOMPARE(audit::shownValue(table, column, value), shown);
    }

    void rowText_joinsFieldsWithSecretsMasked()
    {
        // Masking also has to work here, where the fields of a row are joined in the order given.
        QCOMPARE(audit::rowText(QStringLiteral("object"), {{"name", "CTP5"}, {"password", "1111"}, {"id", 5}}),
                 QStringLiteral("name=CTP5; password=***; id=5"));
    }

    void retention_cutoffIsDaysBack_zeroKeepsAll()
    {
        const QDateTime now(QDate(2025, 3, 1), QTime(12, 0));
        // 730 days is not quite two years here: the span contains 29 February 2024, so the cutoff
        // falls on 2 March and not 1 March.
        QCOMPARE(audit::retentionCutoff(now, 730), QDateTime(QDate(2023, 3, 2), QTime(12, 0)));
        // An invalid time stands for "no cutoff"; callers have to test for it before they compare
        // dates.
        QVERIFY(!audit::retentionCutoff(now, 0).isValid());
    }

    void csvRow_followsTheHeader()
    {
        audit::Record r{QDateTime(QDate(2025, 3, 1), QTime(8, 5, 9)), audit::Level::Administrator, "Иванов И.", "Уставка",
                        "main: autoinc=4 (Т1)", "55", "56", "записано"};
        // Header and row are built by separate functions, so a column added to one must be added
        // to the other.
        QCOMPARE(audit::csvHeader().size(), audit::csvRow(r).size());
        QCOMPARE(audit::csvRow(r), (QStringList{"01.03.2025 08:05:09", "администратор", "Иванов И.", "Уставка", "main: autoinc=4 (Т1)",
                                                "55", "56", "записано"}));
    }

    void outage_reportsOncePerOutage()
    {
        // failed() is true just for the first failure in a run, and succeeded() just for the
        // success that ends one. Callers can therefore log on true without keeping a state of
        // their own.
        audit::Outage o;
        QVERIFY(!o.succeeded());
        QVERIFY(o.failed());
        QVERIFY(!o.failed());
        QVERIFY(!o.failed());
        QVERIFY(o.succeeded());
        QVERIFY(!o.succeeded());
        QVERIFY(o.failed()); // a new outage is reported again
    }
};

QTEST_GUILESS_MAIN(AuditRulesTest)
#include "tst_audit_rules.moc"
