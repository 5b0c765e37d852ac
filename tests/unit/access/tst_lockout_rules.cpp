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
        QCOMPARE(Lockout(lockout::kAdministratorPolicy, damaged).remainingS(s(0)), Lockout::kMaxLockS);

        QCOMPARE(lockout::decodeFailures(QStringLiteral("30,x,,-5,10, 20")), (QList<qint64>{10, 20, 30}));
        QCOMPARE(lockout::decodeFailures(QStringLiteral("1,2,3,4,5,6,7")).size(), Lockout::kStrikes);
        const QList<qint64> times{s(1), s(2), s(3)};
        QCOMPARE(lockout::decodeFailures(lockout::encodeFailures(times)), times);
        QVERIFY(!lockout::encodeFailures({}).isNull()); // stored in a NOT NULL column
    }

    // Each row: wrong codes typed (o: at an operator entry, a: at an administrator entry, one every 2 s),
    // then the seconds each level stays locked and the tries left at each.
    void levels_lockApart_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("operatorLock");
        QTest::addColumn<int>("adminLock");
        QTest::addColumn<int>("operatorTries");
        QTest::addColumn<int>("adminTries");
        QTest::newRow("nothing") << "" << 0 << 0 << 5 << 5;
        QTest::newRow("admin guesses leave the operator free") << "aaaaa" << 0 << 60 << 5 << 0;
        QTest::newRow("operator guesses lock both") << "ooooo" << 30 << 60 << 0 << 0;
        QTest::newRow("mixed guesses count at the administrator") << "ooaaa" << 0 << 60 << 3 << 0;
        QTest::newRow("four operator guesses") << "oooo" << 0 << 0 << 1 << 1;
    }
    void levels_lockApart()
    {
        QFETCH(QString, typed);
        lockout::LevelLocks locks;
        qint64 t = s(0);
        for (QChar c : typed) {
            locks.fail(c == 'o' ? lockout::Level::Operator : lockout::Level::Administrator, t);
            t += 2000;
        }
        t -= 2000;
        QTEST(locks.remainingS(lockout::Level::Operator, t), "operatorLock");
        QTEST(locks.remainingS(lockout::Level::Administrator, t), "adminLock");
        QTEST(locks.triesLeft(lockout::Level::Operator, t), "operatorTries");
        QTEST(locks.triesLeft(lockout::Level::Administrator, t), "adminTries");
    }

    void operatorLock_doublesUpToTwoMinutes_rightCodesEndTheirOwnSeries()
    {
        lockout::LevelLocks locks;
        qint64 t = s(0);
        for (int i = 0; i < 5; ++i)
            locks.fail(lockout::Level::Operator, t);
        QList<int> series;
        for (int i = 0; i < 4; ++i) {
            t += qint64(locks.remainingS(lockout::Level::Operator, t)) * 1000;
            QCOMPARE(locks.triesLeft(lockout::Level::Operator, t), 1); // the series is warm: the next wrong code locks
            series << locks.fail(lockout::Level::Operator, t);
        }
        QCOMPARE(series, (QList<int>{60, 120, 120, 120}));
        // the administrator's series grew with those typed while it was open (not with those while it was locked)
        QCOMPARE(locks.at(lockout::Level::Administrator).state().lockS, 240);

        t += 120 * 1000;
        locks.succeed(lockout::Level::Operator); // the operator's code does not end the administrator's series
        QCOMPARE(locks.triesLeft(lockout::Level::Operator, t), 5);
        QCOMPARE(locks.triesLeft(lockout::Level::Administrator, t), 1);
        QCOMPARE(locks.fail(lockout::Level::Operator, t), 0);
        QCOMPARE(locks.remainingS(lockout::Level::Administrator, t), 480);
        locks.succeed(lockout::Level::Administrator); // the administrator's clears both
        QCOMPARE(locks.triesLeft(lockout::Level::Operator, t), 5);
        QCOMPARE(locks.triesLeft(lockout::Level::Administrator, t), 5);
    }

    // A state stored on the wall clock and read back after the wall clock moved while the panel was off.
    void storedOnTheWallClock_aClockStepNeverStretchesTheLock_data()
    {
        QTest::addColumn<qint64>("wallStepS"); // how far the wall clock moved besides the real 10 s
        QTest::addColumn<int>("left");         // seconds of the 60 s lock left after the restart
        QTest::addColumn<int>("tries");        // tries left once it ends
        QTest::newRow("clock right") << qint64(0) << 50 << 1;
        QTest::newRow("clock set back an hour") << qint64(-3600) << 60 << 1; // never more than the lock's own length
        QTest::newRow("clock set forward 10 min") << qint64(600) << 0 << 1;  // ended, series still warm
        QTest::newRow("clock set forward a day") << qint64(86400) << 0 << 5; // cooled down
    }
    void storedOnTheWallClock_aClockStepNeverStretchesTheLock()
    {
        QFETCH(qint64, wallStepS);
        const qint64 steady0 = 5'000, wall0 = s(0);
        Lockout l(lockout::kAdministratorPolicy);
        for (int i = 0; i < 5; ++i)
            l.fail(steady0);
        const lockout::LockoutState stored = lockout::toWall(l.state(), steady0, wall0);
        QCOMPARE(stored.lockedUntilMs, wall0 + 60'000);

        const qint64 steady1 = 1'000; // a new boot: the monotonic clock starts again
        const qint64 wall1 = wall0 + (10 + wallStepS) * 1000;
        const Lockout back(lockout::kAdministratorPolicy, lockout::fromWall(stored, wall1, steady1));
        QTEST(back.remainingS(steady1), "left");
        const qint64 after = steady1 + qint64(back.remainingS(steady1)) * 1000;
        QTEST(back.triesLeft(after), "tries");
    }

    void failuresFromTheFuture_areDroppedOnTheWayIn()
    {
        lockout::LockoutState wall;
        wall.failures = {s(-30), s(-10), s(3600)}; // the last one was typed before the clock went back an hour
        const lockout::LockoutState steady = lockout::fromWall(wall, s(0), 100'000);
        QCOMPARE(steady.failures, (QList<qint64>{70'000, 90'000}));
        QCOMPARE(Lockout(lockout::kOperatorPolicy, steady).triesLeft(100'000), 3);
        // a stored lock is held to its level's cap
        lockout::LockoutState huge;
        huge.lockS = 900;
        huge.lockedUntilMs = s(900);
        QCOMPARE(Lockout(lockout::kOperatorPolicy, huge).remainingS(s(0)), 120);
    }

    void idle_expiresAtTheBound_zeroNever()
    {
        QVERIFY(!lockout::idleExpired(s(0), s(299), 300));
        QVERIFY(lockout::idleExpired(s(0), s(300), 300));
        QVERIFY(!lockout::idleExpired(s(0), s(100000), 0));
        QCOMPARE(lockout::lockText(42), QStringLiteral("Блокировка: 42 с"));
        QCOMPARE(lockout::triesText(3), QStringLiteral("Осталось попыток: 3"));
    }
};

QTEST_GUILESS_MAIN(LockoutRulesTest)
#include "tst_lockout_rules.moc"
