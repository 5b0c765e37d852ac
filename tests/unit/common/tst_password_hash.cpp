/*
 * Checks that pwhash::hash, usable and verify agree on one stored form, an Argon2id text with
 * fixed parameters. The first test goes from code to hash and back; the second feeds in stored
 * texts that must be refused whatever code is tried.
 */
#include <QTest>

#include "common/password_hash.h"

class TestPasswordHash : public QObject {
    Q_OBJECT
private slots:
    void hash_verifiesItsCodeOnly_withItsOwnSalt()
    {
        const QString a = pwhash::hash(QStringLiteral("654321"));
        const QString b = pwhash::hash(QStringLiteral("654321"));
        // The cost is part of the text: m is in KiB, so 65536 means 64 MiB, with two passes and
        // one lane.
        QVERIFY(a.startsWith(QLatin1String("$argon2id$v=19$m=65536,t=2,p=1$")));
        QVERIFY(a != b); // a salt of its own each time
        QVERIFY(!a.contains(QLatin1String("654321")));
        QVERIFY(pwhash::usable(a));
        QVERIFY(pwhash::verify(a, QStringLiteral("654321")));
        QVERIFY(pwhash::verify(b, QStringLiteral("654321")));
        // The near misses include a leading blank: verify doesn't trim its input.
        for (const char* wrong : {"", "65432", "6543210", "654322", " 654321"})
            QVERIFY2(!pwhash::verify(a, QString::fromLatin1(wrong)), wrong);
    }

    void unusableStoredTexts_neverMatch_data()
    {
        QTest::addColumn<QString>("stored");
        const QString good = pwhash::hash(QStringLiteral("1"));
        // The text starts with $, so section 0 is empty and the salt is section 4. With this
        // genuine tail, the rows below differ from a good hash just in the changed part.
        const QString tail = good.section(QLatin1Char('$'), 4); // salt$hash
        QTest::newRow("empty") << QString();
        QTest::newRow("the code in clear") << QStringLiteral("654321");
        QTest::newRow("cut short") << good.left(good.size() - 30);
        QTest::newRow("argon2i") << QStringLiteral("$argon2i$v=19$m=65536,t=2,p=1$") + tail;
        QTest::newRow("older version") << QStringLiteral("$argon2id$v=16$m=65536,t=2,p=1$") + tail;
        // 4194304 KiB is 4 GiB, which a stored text must not be able to demand.
        QTest::newRow("memory beyond the bound") << QStringLiteral("$argon2id$v=19$m=4194304,t=2,p=1$") + tail;
        QTest::newRow("passes beyond the bound") << QStringLiteral("$argon2id$v=19$m=65536,t=1000,p=1$") + tail;
        QTest::newRow("parallel lanes") << QStringLiteral("$argon2id$v=19$m=65536,t=2,p=4$") + tail;
        QTest::newRow("not base64") << QStringLiteral("$argon2id$v=19$m=65536,t=2,p=1$!!!!$????");
        QTest::newRow("non-latin") << QStringLiteral("$argon2id$v=19$m=65536,t=2,p=1$") + tail + QStringLiteral("ж");
    }
    void unusableStoredTexts_neverMatch()
    {
        QFETCH(QString, stored);
        QVERIFY(!pwhash::usable(stored));
        // "1" is the code the tail was made from, so the refusal can't be put down to a wrong
        // code.
        QVERIFY(!pwhash::verify(stored, QStringLiteral("1")));
    }
};

QTEST_GUILESS_MAIN(TestPasswordHash)
#include "tst_password_hash.moc"
