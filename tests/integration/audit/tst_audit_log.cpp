/*
 * Runs AuditLog against a real test database and checks what ends up in its audit table. A Trail
 * supplies the log with settings, a clock, a level, an actor and two line collectors, so a test
 * steers the log by changing plain members and reads the outcome back with its own SQL. record()
 * only queues a row, and the log writes it later, so tests call flush() or poll before they read.
 * Outages are staged from the test's side with a table lock or a view in the table's place, then
 * lifted to see the queued records land.
 */
#include <QSignalSpy>
#include <QtTest>

#include "audit/audit_log.h"
#include "test_db.h"

namespace {
// A trail on the test database with a pinned clock and the event log kept by the test.
struct Trail {
    TestDatabase db;
    // The 250 ms matter: a column or a conversion that kept whole seconds only would fail the
    // comparison of the stored time with this clock.
    QDateTime now{QDate(2025, 3, 10), QTime(9, 30, 0, 250)};
    QStringList errors;
    QStringList infos;
    QString actor;
    // Declared last and so destroyed first: the callbacks given to the log reach the members
    // above, which must outlive it.
    std::unique_ptr<AuditLog> log;

    // `before`: what the database holds before the trail first reaches it
    explicit Trail(int retentionDays = 730, const std::function<void(TestDatabase&)>& before = {})
    {
        // Runs before the log is built, so the log finds the prepared table instead of making its
        // own.
        if (before)
            before(db);
        const Settings s = db.settings();
        AuditLog::Host h;
        h.db.socket = s.localDbSocket;
        h.db.user = s.localDbUser;
        h.db.password = s.localDbPassword;
        h.db.database = s.localDbName;
        h.db.connectTimeoutS = 2;
        // The callbacks capture this Trail's address, so a Trail must stay where it was built.
        // They read the members at call time, which lets a test set `now` or `actor` between two
        // records.
        h.clock = [this] { return now; };
        h.retentionDays = retentionDays;
        h.level = [] { return audit::Level::Operator; };
        h.actor = [this] { return actor; };
        h.logError = [this](const QString& t) { errors << t; };
        h.logInfo = [this](const QString& t) { infos << t; };
        log = std::make_unique<AuditLog>(std::move(h));
        // Retries every 100 ms, so that several failed attempts fit well inside the polling time
        // of the outage test.
        log->setRetryMs(100);
    }
    // -1 while there is no table to count in
    int count(const QString& where = QStringLiteral("1"))
    {
        // A query on a missing table throws. Turning that into -1 lets a polling macro keep asking
        // until the table exists, and -1 can't be mistaken for a real count.
        try {
            return db.scalar(QStringLiteral("SELECT COUNT(*) FROM audit WHERE ") + where).toInt();
        } catch (const std::exception&) {
            return -1;
        }
    }
};
} // namespace

class AuditLogTest : public QObject {
    Q_OBJECT
private slots:
    void record_landsWithEveryField_tableMadeWhenMissing();
    void olderTable_getsTheActorColumn_oldRowsKept_whoIsWritten();
    void lockedTable_recordNeverWaits_recordsLandAfterwards();
    void lostTable_oneErrorLinePerOutage_nothingLost();
    void prune_removesOnlyWhatIsPastRetention_inBatches();
    void rows_oneDayNewestFirst_filteredByAction();
};

void AuditLogTest::record_landsWithEveryField_tableMadeWhenMissing()
{
    Trail t;
    // This overload names its level, and it differs from the Operator level the host reports, so
    // the stored level shows which of the two was used.
    t.log->record(audit::Level::Administrator, "Уставка", "main: autoinc=4 (Т подачи)", "55", "56", "записано");
    t.log->record("Ввод кода", "Уставки", "", "", "принят"); // at the level open now
    // The rows may be read only after a successful flush; before that they can still be in the
    // queue.
    QVERIFY(t.log->flush(5000));
    const auto rows = t.db.rows("SELECT `datetime`, `level`, `action`, `object`, `old_value`, `new_value`, `result` FROM audit ORDER BY autoinc");
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0][0].toDateTime(), t.now); // milliseconds kept
    // mid(1) drops the time compared above and leaves the six text columns in SELECT order.
    QCOMPARE(rows[0].mid(1), (QVariantList{"администратор", "Уставка", "main: autoinc=4 (Т подачи)", "55", "56", "записано"}));
    QCOMPARE(rows[1][1].toString(), QStringLiteral("оператор"));
    QVERIFY(t.errors.isEmpty());
}

// Starts from a table without an actor column that already holds one row, then writes three
// records with different sources for the name. The old row must survive with its actor NULL, which
// shows that the table was extended and not made anew.
void AuditLogTest::olderTable_getsTheActorColumn_oldRowsKept_whoIsWritten()
{
    // the table as a panel made it before people were named
    Trail t(730, [](TestDatabase& db) {
        db.exec("CREATE TABLE audit (autoinc BIGINT NOT NULL AUTO_INCREMENT, `datetime` DATETIME(3) NOT NULL, "
                "`level` VARCHAR(16) NOT NULL, `action` VARCHAR(64) NOT NULL, `object` VARCHAR(255) NULL, "
                "old_value TEXT NULL, new_value TEXT NULL, result VARCHAR(255) NULL, PRIMARY KEY (autoinc)) "
                "DEFAULT CHARSET=utf8mb4");
        db.exec("INSERT INTO audit (`datetime`, `level`, `action`, result) VALUES ('2025-03-01 08:00:00', 'оператор', "
                "'Ввод кода', 'принят')");
    });
    t.actor = QStringLiteral("Иванов И.");
    // No name is passed here, so the one from the host's actor callback is stored, at the host's
    // current level.
    t.log->record("Квитирование", "Т1", "", "", "выполнено");
    // A name passed in the call wins over t.actor, which is still set at this point.
    t.log->record(audit::Level::Administrator, QStringLiteral("общий код администратора"), "Ввод кода", "Админ", "", "", "принят");
    t.log->record(audit::Level::None, "Запуск панели", "", "", "", "настройки прочитаны"); // nobody acts at no level
    QVERIFY(t.log->flush(5000));
    // IFNULL shows a missing actor as '-', so NULL is told apart from an empty name.
    const auto rows = t.db.rows("SELECT `level`, IFNULL(actor, '-'), `action` FROM audit ORDER BY autoinc");
    QCOMPARE(rows.size(), 4);
    QCOMPARE(rows[0], (QVariantList{"оператор", "-", "Ввод кода"}));
    QCOMPARE(rows[1], (QVariantList{"оператор", "Иванов И.", "Квитирование"}));
    QCOMPARE(rows[2], (QVariantList{"администратор", "общий код администратора", "Ввод кода"}));
    QCOMPARE(rows[3], (QVariantList{"нет", "-", "Запуск панели"}));
    QVERIFY(t.errors.isEmpty());
}

void AuditLogTest::lockedTable_recordNeverWaits_recordsLandAfterwards()
{
    Trail t;
    t.log->record("Запуск панели", "", "", "", "");
    QVERIFY(t.log->flush(5000));
    // This thread holds the lock: a record() that waited for the database would never come back.
    t.db.exec("LOCK TABLES audit WRITE");
    // Far more records than one: if record() did any database work itself, the first call would
    // block on the lock held by this same thread.
    for (int i = 0; i < 300; ++i)
        t.log->record("Уставка", QStringLiteral("r%1").arg(i), "", "", "");
    QVERIFY(!t.log->flush(300)); // the writer is held by the lock
    QVERIFY(t.log->queued() > 0);
    // The count runs on the connection that holds the lock, so it can read; it sees the first
    // record alone.
    QCOMPARE(t.count(), 1);
    t.db.exec("UNLOCK TABLES");
    QVERIFY(t.log->flush(10000));
    // 1 record from before the lock plus the 300 queued under it. The next check looks for the
    // last one, r299, by name.
    QCOMPARE(t.count(), 301);
    QCOMPARE(t.count("object = 'r299'"), 1);
    QVERIFY(t.errors.isEmpty());
}

void AuditLogTest::lostTable_oneErrorLinePerOutage_nothingLost()
{
    Trail t;
    t.log->record("Запуск панели", "", "", "", "");
    QVERIFY(t.log->flush(5000));
    // A name nothing can be written into: every retry fails until it is gone.
    t.db.exec("RENAME TABLE audit TO audit_old");
    // The view has a single column x, so an insert into the audit columns fails, and the occupied
    // name keeps the log from simply making a new table.
    t.db.exec("CREATE VIEW audit AS SELECT 1 AS x");
    for (int i = 0; i < 5; ++i)
        t.log->record("Уставка", QStringLiteral("r%1").arg(i), "", "", "");
    QTRY_COMPARE(t.errors.size(), 1);
    // Taken after the first error line, so the three further failures below fall within the same
    // outage and must add no second line.
    const int failed = t.log->failedWrites();
    QTRY_VERIFY(t.log->failedWrites() >= failed + 3); // several retries fail meanwhile
    QCOMPARE(t.errors.size(), 1);
    QVERIFY(t.errors[0].startsWith(QStringLiteral("Журнал аудита")));
    // Failed attempts leave the records in the queue: all five are still waiting.
    QCOMPARE(t.log->queued(), 5);

    t.db.exec("DROP VIEW audit");
    // With the view gone there is no audit table, and count() gives -1 until the log makes one.
    // The expected 5 are the queued records alone, as the first record stays in audit_old.
    QTRY_COMPARE_WITH_TIMEOUT(t.count(), 5, 10000);
    QTRY_COMPARE(t.infos, QStringList{"Журнал аудита восстановлен"});
    QCOMPARE(t.errors.size(), 1);
}

void AuditLogTest::prune_removesOnlyWhatIsPastRetention_inBatches()
{
    Trail t(730);
    t.log->record("Запуск панели", "", "", "", "");
    QVERIFY(t.log->flush(5000));
    // seq_1_to_1200 is a virtual table of MariaDB's sequence engine. It yields 1200 rows one
    // second apart, spread over twenty minutes and all older than the retention.
    t.db.exec("INSERT INTO audit (`datetime`, `level`, `action`) "
              "SELECT '2023-03-01 00:00:00' + INTERVAL seq SECOND, 'нет', 'старое' FROM seq_1_to_1200");
    // Counting 730 days back from the pinned 09:30 lands on this row's own day, so at 12:00 it is
    // inside the retention by only two and a half hours. A cutoff one day off would delete it.
    t.db.exec("INSERT INTO audit (`datetime`, `level`, `action`) VALUES ('2023-03-11 12:00:00', 'нет', 'внутри срока')");
    t.log->prune();
    // prune() is polled for its effect, since the rows may go in several steps after the call
    // returns.
    QTRY_COMPARE_WITH_TIMEOUT(t.count("`action` = 'старое'"), 0, 10000);
    QCOMPARE(t.count(), 2); // the start and the record inside the 730 days stay
}

void AuditLogTest::rows_oneDayNewestFirst_filteredByAction()
{
    Trail t;
    const QDate day(2025, 3, 10);
    // The records sit on both edges of the day: one second before it, its first instant, two
    // inside, and the first instant of the next day.
    for (const auto& [at, action] : {std::pair{QDateTime(day.addDays(-1), QTime(23, 59, 59)), "Уставка"},
                                     std::pair{QDateTime(day, QTime(0, 0)), "Уставка"},
                                     std::pair{QDateTime(day, QTime(8, 0)), "Ввод кода"},
                                     std::pair{QDateTime(day, QTime(9, 0)), "Уставка"},
                                     std::pair{QDateTime(day.addDays(1), QTime(0, 0)), "Уставка"}}) {
        // The clock is moved before each record, and the same time goes into the object column, so
        // the answers below can be checked by reading the objects alone.
        t.now = at;
        t.log->record(action, at.toString("hh:mm"), "", "", "");
    }
    QVERIFY(t.log->flush(5000));
    // The spy has to exist before the requests, or an early answer would be missed.
    QSignalSpy spy(t.log.get(), &AuditLog::rows);
    // An empty action means no filter. The returned number comes back as the first argument of the
    // signal and ties an answer to its request.
    const int all = t.log->requestRows(day, QString());
    const int setpoints = t.log->requestRows(day, "Уставка");
    QTRY_COMPARE(spy.size(), 2);
    auto objects = [](const QList<audit::Record>& rs) {
        QStringList out;
        for (const auto& r : rs)
            out << r.object;
        return out;
    };
    QCOMPARE(spy[0][0].toInt(), all);
    // The day includes its own midnight and excludes the next one; otherwise 00:00 would appear
    // twice or not at all.
    QCOMPARE(objects(spy[0][1].value<QList<audit::Record>>()), (QStringList{"09:00", "08:00", "00:00"}));
    QCOMPARE(spy[1][0].toInt(), setpoints);
    QCOMPARE(objects(spy[1][1].value<QList<audit::Record>>()), (QStringList{"09:00", "00:00"}));
    QVERIFY(spy[1][2].toString().isEmpty());
}

QTEST_MAIN(AuditLogTest)
#include "tst_audit_log.moc"
