#include <QtTest>

#include "exchange/exchange_text.h"
#include "exchange/outbox.h"
#include "exchange_peers.h"
#include "form_fixture.h"

// Readings made while the central server cannot be reached reach it later with their own times, in
// order, once each; the server's table follows the channels.

namespace {
const QString kOutage = QStringLiteral("[ERR]: Передача показаний: нет связи с сервером, показания копятся в очереди");

// A panel whose server is behind an address that refuses until heal() puts the real server there.
struct Link {
    explicit Link(const QString& fault = QStringLiteral("refuse")) : faulty(fault, TestDatabase::port())
    {
        server.applyTo(f.settings);
        f.settings.serverDbPort = faulty.port();
        f.settings.connectTimeoutS = 1;
        make();
        f.db.exec("INSERT INTO main (number, slot, name, value) VALUES (4, 3, 'T1', 0)");
        server.db.exec(exchange::createReadingsTable(QStringLiteral("CTP5"), {QStringLiteral("4_3_T1")}));
    }
    void make()
    {
        f.make();
        form().ZConNiz->connect();
        form().ObjectName = QStringLiteral("CTP5");
        form().panelClock = [this] { return now; };
    }
    TForm1& form() { return *f.form; }
    // One 5-minute tick with the rack's value; the clock moves on.
    void tick(double value)
    {
        f.db.exec(QStringLiteral("UPDATE main SET value = %1 WHERE number = 4").arg(value));
        form().tSayParamsTimer();
        settleExchange(form(), 60000);
        now = now.addSecs(300);
    }
    // A reading kept without a send, as one made before a restart.
    void keep(double value)
    {
        form().outbox->store({QStringLiteral("4_3_T1")}, {value});
        now = now.addSecs(300);
    }
    QDateTime at(int i) const { return start.addSecs(300 * i); }
    int queued() { return f.db.scalar("SELECT COUNT(*) FROM outbox WHERE state = 0").toInt(); }

    ServerDatabase server;
    FaultyServer faulty;
    FormFixture f;
    const QDateTime start{QDate(2024, 5, 1), QTime(10, 0)};
    QDateTime now = start;
};

QList<QVariantList> withTimes(const Link& l, int n, int firstValue = 0)
{
    QList<QVariantList> out;
    for (int i = 0; i < n; ++i)
        out << QVariantList{l.at(i), double(firstValue + i)};
    return out;
}
} // namespace

class OutboxTest : public QObject {
    Q_OBJECT
private slots:
    void outage_readingsArriveLaterInOrderWithOwnTimes_data();
    void outage_readingsArriveLaterInOrderWithOwnTimes();
    void lineCutMidBatch_noDuplicateNoLoss_data();
    void lineCutMidBatch_noDuplicateNoLoss();
    void sameSecondReadings_firstAnswerLost_bothArriveOnce_data();
    void sameSecondReadings_firstAnswerLost_bothArriveOnce();
    void columnDroppedByOwner_addedAgainWithoutErrorLine();
    void channelAddedAndRenamedDuringOutage_tableFollows();
    void restartWithBacklogAndDroppedTable_backlogGoesIn();
    void pastOutboxDays_oldestDroppedWithOneLine();
    void localDatabaseLostDuringSend_nothingSentTwice();
    void healthyUploadInterrupted_noDuplicateNoLoss_data();
    void healthyUploadInterrupted_noDuplicateNoLoss();
};

void OutboxTest::outage_readingsArriveLaterInOrderWithOwnTimes_data()
{
    QTest::addColumn<int>("ticks");
    QTest::newRow("one tick") << 1;
    QTest::newRow("a day") << 288;
}

void OutboxTest::outage_readingsArriveLaterInOrderWithOwnTimes()
{
    QFETCH(int, ticks);
    Link l;
    for (int i = 0; i < ticks; ++i)
        l.tick(i);
    const QStringList log = l.form().logLines();
    QCOMPARE(log.size(), 2 * ticks + 1); // the Part's two lines each time, the outage once
    QCOMPARE(log.filter(kOutage).size(), 1);
    QCOMPARE(l.queued(), ticks);
    QCOMPARE(l.form().outbox->status().backlog, qint64(ticks));
    QCOMPARE(l.form().outbox->status().oldest, l.start);
    QVERIFY(!l.form().outbox->status().lastError.isEmpty());

    l.faulty.heal();
    l.form().btnClearErrorsClick();
    StallProbe stall;
    l.tick(ticks);
    qInfo("%d readings drained, longest event-loop stall %lld ms", ticks + 1, stall.longestGapMs());
    QVERIFY(stall.longestGapMs() < 1000); // the machine's own load only: the drain is off the window's thread
    QCOMPARE(l.server.db.rows("SELECT datesend, `4_3_T1` FROM CTP5 ORDER BY id"), withTimes(l, ticks + 1));
    QCOMPARE(l.form().logLines(), QStringList{QStringLiteral("[INF]: Передача показаний: отправлено %1 из очереди").arg(ticks + 1)});
    QCOMPARE(l.queued(), 0);
    QCOMPARE(l.form().outbox->status().backlog, qint64(0));
    QVERIFY(l.form().outbox->status().lastError.isEmpty());
    QCOMPARE(l.form().outbox->status().lastSuccess, l.now.addSecs(-300));
}

void OutboxTest::lineCutMidBatch_noDuplicateNoLoss_data()
{
    QTest::addColumn<QString>("fault");
    QTest::addColumn<int>("arrived"); // on the server when the line goes
    // As the sixth reading (10:25) goes out: the statement never reaches the server, or the server does
    // it and its answer is lost.
    QTest::newRow("cut before the insert") << "cut:2024-05-01 10:25:00" << 5;
    QTest::newRow("answer lost") << "lose:2024-05-01 10:25:00" << 6;
}

void OutboxTest::lineCutMidBatch_noDuplicateNoLoss()
{
    QFETCH(QString, fault);
    QFETCH(int, arrived);
    Link l(fault);
    for (int i = 0; i < 10; ++i)
        l.keep(i);
    l.tick(10);
    QCOMPARE(l.server.db.scalar("SELECT COUNT(*) FROM CTP5").toInt(), arrived);
    QCOMPARE(l.form().logLines().filter(QStringLiteral("Ошибка при попытке отправки показаний на сервер")).size(), 1);
    QVERIFY2(l.form().logLines().filter(QStringLiteral("нет связи с сервером")).size() == 1, qPrintable(l.form().logLines().join("\n")));

    l.faulty.heal();
    l.tick(11);
    QCOMPARE(l.server.db.rows("SELECT datesend, `4_3_T1` FROM CTP5 ORDER BY datesend"), withTimes(l, 12));
    QCOMPARE(l.queued(), 0);
}

void OutboxTest::sameSecondReadings_firstAnswerLost_bothArriveOnce_data()
{
    QTest::addColumn<bool>("restart"); // after a restart every kept reading may be on the server already
    QTest::newRow("same run") << false;
    QTest::newRow("after a restart") << true;
}

void OutboxTest::sameSecondReadings_firstAnswerLost_bothArriveOnce()
{
    QFETCH(bool, restart);
    // Two readings of one second (a click as the timer fires); the first one's answer is lost.
    Link l(QStringLiteral("lose:2024-05-01 10:00:00"));
    l.form().outbox->store({QStringLiteral("4_3_T1")}, {0.1 + 0.2}); // found again only by an exact comparison
    l.form().outbox->store({QStringLiteral("4_3_T1")}, {2.0});
    l.now = l.now.addSecs(300);
    l.tick(3);
    QCOMPARE(l.server.db.scalar("SELECT COUNT(*) FROM CTP5").toInt(), 1);
    if (restart) {
        l.f.form.reset();
        l.make();
    }
    l.faulty.heal();
    l.tick(4);
    QCOMPARE(l.server.db.scalar("SELECT GROUP_CONCAT(DATE_FORMAT(datesend, '%H:%i'), '=', IF(`4_3_T1` = 0.1e0 + 0.2e0, 'x', `4_3_T1`) "
                                "ORDER BY id) FROM CTP5").toString(),
             QStringLiteral("10:00=x,10:00=2,10:05=3,10:10=4"));
    QCOMPARE(l.queued(), 0);
}

void OutboxTest::columnDroppedByOwner_addedAgainWithoutErrorLine()
{
    Link l;
    l.faulty.heal();
    l.tick(1);
    l.server.db.exec("ALTER TABLE CTP5 DROP COLUMN `4_3_T1`");
    l.tick(2);
    QVERIFY2(l.form().logLines().isEmpty(), qPrintable(l.form().logLines().join('\n')));
    // The first reading's value went with the column; the second one's is there again.
    QCOMPARE(l.server.db.scalar("SELECT GROUP_CONCAT(DATE_FORMAT(datesend, '%H:%i'), '=', COALESCE(`4_3_T1`, 'NULL') ORDER BY id) FROM CTP5")
                 .toString(),
             QStringLiteral("10:00=NULL,10:05=2"));
}

void OutboxTest::channelAddedAndRenamedDuringOutage_tableFollows()
{
    Link l;
    l.tick(1);
    l.f.db.exec("INSERT INTO main (number, slot, name, value) VALUES (5, 3, 'T2', 7)");
    l.tick(2);
    l.f.db.exec("UPDATE main SET name = 'T1b' WHERE number = 4");
    l.tick(3);
    l.faulty.heal();
    l.tick(4);
    QStringList columns;
    for (const auto& r : l.server.db.rows(QStringLiteral("SELECT column_name FROM information_schema.columns WHERE table_schema = '%1' "
                                                         "AND table_name = 'CTP5' ORDER BY ordinal_position")
                                              .arg(l.server.db.name())))
        columns << r[0].toString();
    QCOMPARE(columns, (QStringList{"id", "datesend", "4_3_T1", "5_3_T2", "4_3_T1b"})); // the old column stays
    QStringList rows;
    for (const auto& r : l.server.db.rows("SELECT CONCAT_WS('|', COALESCE(`4_3_T1`, '-'), COALESCE(`5_3_T2`, '-'), "
                                          "COALESCE(`4_3_T1b`, '-')) FROM CTP5 ORDER BY id"))
        rows << r[0].toString();
    // A reading made before a channel existed has NULL there.
    QCOMPARE(rows, (QStringList{"1|-|-", "2|7|-", "-|7|3", "-|7|4"}));
}

void OutboxTest::restartWithBacklogAndDroppedTable_backlogGoesIn()
{
    Link l;
    l.faulty.heal();
    for (int i = 0; i < 3; ++i)
        l.keep(i);
    l.f.form.reset(); // the panel restarts with three readings kept
    l.make();
    l.server.db.exec("DROP TABLE CTP5"); // and the server's owner dropped the table meanwhile
    l.tick(3);
    QVERIFY2(l.form().logLines().isEmpty(), qPrintable(l.form().logLines().join('\n')));
    QCOMPARE(l.server.db.scalar("SELECT COUNT(*) FROM CTP5").toInt(), 0); // made afresh, nothing sent this time
    l.tick(4);
    QCOMPARE(l.server.db.rows("SELECT datesend, `4_3_T1` FROM CTP5 ORDER BY id"), withTimes(l, 5));
    QCOMPARE(l.form().logLines(), QStringList{QStringLiteral("[INF]: Передача показаний: отправлено 5 из очереди")});
}

void OutboxTest::pastOutboxDays_oldestDroppedWithOneLine()
{
    Link l;
    l.f.settings.outboxDays = 1;
    l.f.form.reset();
    l.make();
    l.tick(1);
    l.tick(2);
    l.now = l.now.addDays(1);
    l.form().btnClearErrorsClick();
    l.tick(3);
    const QStringList dropped = l.form().logLines().filter(QStringLiteral("удалено 2 старейших показаний"));
    QCOMPARE(dropped.size(), 1);
    QCOMPARE(l.queued(), 1);
}

void OutboxTest::localDatabaseLostDuringSend_nothingSentTwice()
{
    Link l;
    l.faulty.heal();
    for (int i = 0; i < 3; ++i)
        l.keep(i);
    l.form().btnSayParamsClick(); // the fourth reading, and the batch is on its way
    l.form().ZConNiz->disconnect();
    settleExchange(l.form());
    QVERIFY(!l.form().logLines().filter(QStringLiteral("локальная БД не приняла отметку")).isEmpty());
    QCOMPARE(l.server.db.scalar("SELECT COUNT(*) FROM CTP5").toInt(), 4);

    l.form().ZConNiz->connect();
    l.now = l.now.addSecs(300);
    l.tick(5);
    QCOMPARE(l.server.db.scalar("SELECT COUNT(*) FROM CTP5").toInt(), 5);
    QCOMPARE(l.server.db.scalar("SELECT COUNT(DISTINCT datesend) FROM CTP5").toInt(), 5);
    QCOMPARE(l.queued(), 0);
}

void OutboxTest::healthyUploadInterrupted_noDuplicateNoLoss_data()
{
    // With nothing waiting, a reading goes out while it is being kept: the third one (10:10) meets the
    // fault on its way, or the local database refuses to keep it.
    QTest::addColumn<QString>("fault");
    QTest::addColumn<bool>("localRefuses");
    QTest::addColumn<int>("arrived"); // on the server after the third reading
    QTest::addColumn<int>("waiting"); // kept for later
    QTest::newRow("cut before the insert") << "cut:2024-05-01 10:10:00" << false << 2 << 1;
    QTest::newRow("answer lost") << "lose:2024-05-01 10:10:00" << false << 3 << 1;
    QTest::newRow("not kept locally") << "" << true << 3 << 0;
}

void OutboxTest::healthyUploadInterrupted_noDuplicateNoLoss()
{
    QFETCH(QString, fault);
    QFETCH(bool, localRefuses);
    QFETCH(int, arrived);
    QFETCH(int, waiting);
    Link l(fault.isEmpty() ? QStringLiteral("refuse") : fault);
    if (fault.isEmpty())
        l.faulty.heal();
    l.tick(0);
    l.tick(1);
    if (localRefuses)
        l.f.db.exec("CREATE TRIGGER outbox_full BEFORE INSERT ON outbox FOR EACH ROW SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'disk full'");
    l.tick(2);
    QCOMPARE(l.server.db.scalar("SELECT COUNT(*) FROM CTP5").toInt(), arrived);
    QCOMPARE(l.queued(), waiting);
    QCOMPARE(l.form().outbox->status().backlog, qint64(waiting));

    l.f.db.exec("DROP TRIGGER IF EXISTS outbox_full");
    l.faulty.heal();
    l.tick(3);
    QCOMPARE(l.server.db.rows("SELECT datesend, `4_3_T1` FROM CTP5 ORDER BY datesend"), withTimes(l, 4));
    QCOMPARE(l.queued(), 0);
}

QTEST_MAIN(OutboxTest)
#include "tst_outbox.moc"
