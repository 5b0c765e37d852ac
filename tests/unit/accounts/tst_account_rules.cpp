/*
 * Pins down the account rules: which PINs and names are accepted, what each role may do, and how
 * the alarm journal words the person behind an action. The PIN and name checks are table-driven:
 * QTest calls the function ending in _data first, then runs its namesake once per row, and QTEST
 * compares a result with the column named. The expected texts are the exact Russian strings, so
 * rewording a message in the rules means changing it here too.
 */
#include <QTest>

#include "accounts/account_rules.h"
#include "alarms/alarm_board_text.h"

using accounts::Role;

class AccountRulesTest : public QObject {
    Q_OBJECT
private slots:
    void pin_data()
    {
        QTest::addColumn<QString>("pin");
        QTest::addColumn<QString>("problem"); // empty: accepted
        // Leading zeros count, so a PIN has to be handled as text: as a number, 0007 would shrink
        // to 7. This row and the next are the shortest and longest accepted lengths.
        QTest::newRow("four digits") << "0007" << "";
        QTest::newRow("twelve digits") << "123456789012" << "";
        QTest::newRow("empty") << "" << "пустой PIN";
        QTest::newRow("three digits") << "123" << "PIN короче 4 цифр";
        QTest::newRow("thirteen digits") << "1234567890123" << "PIN длиннее 12 цифр";
        // Four characters long, so the length check passes and the content is what gets reported.
        QTest::newRow("a letter") << "12a4" << "PIN — только цифры";
        QTest::newRow("a space") << "12 34" << "PIN — только цифры";
        // QChar::isDigit() is true for these four characters, so a check built on it would wrongly
        // accept them.
        QTest::newRow("other digits than 0-9") << QString::fromUtf8("١٢٣٤") << "PIN — только цифры"; // the keypad has 0-9 only
    }
    void pin()
    {
        QFETCH(QString, pin);
        QTEST(accounts::pinProblem(pin), "problem");
    }

    void name_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("normal");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("initials") << "Иванов И.И." << "Иванов И.И." << true;
        // Outer whitespace goes, and an inner run of spaces and a tab becomes one space.
        // nameProblem() is given the raw text and must still accept it.
        QTest::newRow("spaces made one") << "  Петров \t Пётр " << "Петров Пётр" << true;
        QTest::newRow("hyphen and underscore") << "Римский-Корсаков_2" << "Римский-Корсаков_2" << true;
        QTest::newRow("latin") << "j.smith" << "j.smith" << true;
        QTest::newRow("only spaces") << "   " << "" << false;
        QTest::newRow("quote") << "O'Brien" << "O'Brien" << false;
        QTest::newRow("markup") << "<b>x</b>" << "<b>x</b>" << false;
        // Unlike the tab above, this character is not treated as whitespace: normalising leaves it
        // in place and the name is refused.
        QTest::newRow("control character") << QStringLiteral("a\u0001b") << QStringLiteral("a\u0001b") << false;
        // Each of these Cyrillic letters takes two bytes in UTF-8, so 64 of them make 128 bytes:
        // the limit counts characters, not bytes.
        QTest::newRow("64 letters") << QString(64, QChar(0x0416)) << QString(64, QChar(0x0416)) << true;
        QTest::newRow("65 letters") << QString(65, 'x') << QString(65, 'x') << false;
    }
    void name()
    {
        QFETCH(QString, typed);
        QFETCH(bool, accepted);
        // Normalising is checked for refused names too: it changes spacing only and leaves a quote
        // or markup for nameProblem() to reject.
        QTEST(accounts::normalName(typed), "normal");
        QCOMPARE(accounts::nameProblem(typed).isEmpty(), accepted);
    }

    void roles_keysLevelsAndWhatTheyOpen()
    {
        QCOMPARE(accounts::roleFromKey("operator"), std::optional<Role>(Role::Operator));
        // Case and surrounding spaces are ignored, but the word must be complete: "admin" below
        // gives no role.
        QCOMPARE(accounts::roleFromKey(" Administrator "), std::optional<Role>(Role::Administrator));
        QCOMPARE(accounts::roleFromKey("admin"), std::nullopt);
        QCOMPARE(accounts::roleFromKey(""), std::nullopt);
        // Every key written by roleKey() must read back as the same role.
        for (Role r : {Role::Operator, Role::Administrator})
            QCOMPARE(accounts::roleFromKey(accounts::roleKey(r)), std::optional<Role>(r));
        QCOMPARE(accounts::roleText(Role::Administrator), QStringLiteral("администратор"));

        QVERIFY(accounts::permits(Role::Operator, audit::Level::Operator));
        // The only refused pair of the four: an administrator may do operator work, not the
        // reverse.
        QVERIFY(!accounts::permits(Role::Operator, audit::Level::Administrator));
        QVERIFY(accounts::permits(Role::Administrator, audit::Level::Operator));
        QVERIFY(accounts::permits(Role::Administrator, audit::Level::Administrator));
    }

    void sharedCodes_showByLevel_andNeverLeaveThePanelWithoutAnAdministrator()
    {
        QCOMPARE(accounts::sharedActor(audit::Level::Operator), QStringLiteral("общий код оператора"));
        QCOMPARE(accounts::sharedActor(audit::Level::Administrator), QStringLiteral("общий код администратора"));
        QVERIFY(accounts::sharedActor(audit::Level::None).isEmpty());
        // Either argument is enough: a count above zero or a true flag. Only 0 with false is
        // refused.
        QVERIFY(accounts::leavesAnAdministrator(0, true));
        QVERIFY(!accounts::leavesAnAdministrator(0, false));
        QVERIFY(accounts::leavesAnAdministrator(1, false));
    }

    // The journal names the person, or the level when nobody is known.
    void journalRecord_namesWhoActed()
    {
        using alarmtext::ActionType;
        const auto c = alarmrules::Condition::AboveMax;
        QCOMPARE(alarmtext::actionRecord(ActionType::Acknowledge, "Т1", c, {alarmtext::Level::Operator, "Иванов"}).text,
                 QStringLiteral("Т1: квитировано, выше максимума (Иванов)"));
        // Given a level alone, the record falls back to the level's own word in the brackets.
        QCOMPARE(alarmtext::actionRecord(ActionType::Acknowledge, "Т1", c, alarmtext::Level::Operator).text,
                 QStringLiteral("Т1: квитировано, выше максимума (оператор)"));
        // The last argument is in minutes: 60 is written as "1 ч".
        QCOMPARE(alarmtext::actionRecord(ActionType::Shelve, "Т1", c, {alarmtext::Level::Operator, "общий код оператора"}, 60).text,
                 QStringLiteral("Т1: отложено на 1 ч, выше максимума (общий код оператора)"));
    }
};

// Runs on a QCoreApplication, so these tests need no display.
QTEST_GUILESS_MAIN(AccountRulesTest)
#include "tst_account_rules.moc"
