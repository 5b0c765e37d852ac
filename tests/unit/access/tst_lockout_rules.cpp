#include <QTest>

#include "access/lockout_rules.h"

using lockout::Lockout;

namespace {
constexpr qint64 T0 = 1'700'000'000'000; // some moment, in ms
constexpr qint64 s(qint64 seconds) { return T0 + seconds * 1000; }
} // namespace

class LockoutRulesTest : public QObject {
    Q_OBJECT
private slots:
    void fiveWrongWithinAMinute_lockForAMinute()
    {
        Lockout l;
        for (int i = 0; i < 4; ++i)
            QCOMPARE(l.fail(s(i * 10)), 0);
        QCOMPARE(l.remainingS(s(40)), 0);
        QCOMPARE(l.fail(s(45)), 60);
        QCOMPARE(l.remainingS(s(45)), 60);
        QCOMPARE(l.remainingS(s(104) + 1), 1); // rounded up
        QCOMPARE(l.remainingS(s(105)), 0);
    }

    void wrongCodesSpreadOverMoreThanAMinute_neverLock()
    {
        Lockout l;
        for (int i = 0; i < 20; ++i)
            QCOMPARE(l.fail(s(i * 16)), 0); // at most four in any minute
        // the window slides: 5 within 60 s counting back from the last one
        Lockout m;
        for (qint64 t : {0, 50, 70, 80, 90})
            QCOMPARE(m.fail(s(t)), 0);
        QCOMPARE(m.fail(s(100)), 60); // 50, 70, 80, 90, 100
    }

    void furtherWrongCodes_doubleTheLockUpToFifteenMinutes()
    {
        Lockout l;
        for (int i = 0; i < 5; ++i)
            l.fail(s(i));
        qint64 t = s(4);
        QList<int> locks;
        for (int i = 0; i < 6; ++i) {
            t += qint64(l.remainingS(t)) * 1000; // wait out the lock, then one more wrong code
            locks << l.fail(t);
        }
        QCOMPARE(locks, (QList<int>{120, 240, 480, 900, 900, 900}));
    }

    void seriesCoolsDown_afterFifteenQuietMinutes_andEndsWithARightCode()
    {
        Lockout l;
        for (int i = 0; i < 5; ++i)
            l.fail(s(i));
        const qint64 lockEnd = s(64);
        QCOMPARE(l.fail(lockEnd + 900 * 1000), 0); // cooled: counted afresh
        QCOMPARE(l.state().lockS, 0);

        Lockout m;
        for (int i = 0; i < 5; ++i)
            m.fail(s(i));
        m.succeed();
        QCOMPARE(m.remainingS(s(5)), 0);
        QCOMPARE(m.fail(s(70)), 0);
    }

    void clockSetBack_neverStretchesTheLock()
    {
        Lockout l;
        for (int i = 0; i < 5; ++i)
            l.fail(s(i));
        QCOMPARE(l.remainingS(s(4) - 3600 * 1000), 60); // an hour back: still at most the lock's own length
    }

    void storedState_boundedAndDecodedSafely()
    {
        lockout::LockoutState damaged;
        damaged.lockS = 1'000'000;
        damaged.lockedUntilMs = s(10'000'000);
        QCOMPARE(Lockout(damaged).remainingS(s(0)), Lockout::kMaxLockS);

        QCOMPARE(lockout::decodeFailures(QStringLiteral("30,x,,-5,10, 20")), (QList<qint64>{10, 20, 30}));
        QCOMPARE(lockout::decodeFailures(QStringLiteral("1,2,3,4,5,6,7")).size(), Lockout::kStrikes);
        const QList<qint64> times{s(1), s(2), s(3)};
        QCOMPARE(lockout::decodeFailures(lockout::encodeFailures(times)), times);
        QVERIFY(!lockout::encodeFailures({}).isNull()); // stored in a NOT NULL column
    }

    void idle_expiresAtTheBound_zeroNever()
    {
        QVERIFY(!lockout::idleExpired(s(0), s(299), 300));
        QVERIFY(lockout::idleExpired(s(0), s(300), 300));
        QVERIFY(!lockout::idleExpired(s(0), s(100000), 0));
        QCOMPARE(lockout::lockText(42), QStringLiteral("Блокировка: 42 с"));
    }
};

QTEST_GUILESS_MAIN(LockoutRulesTest)
#include "tst_lockout_rules.moc"
