#include <QLabel>
#include <QtTest>

#include "db/sql_text.h"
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

// The columns of the server's table, in order.
QStringList serverColumns(Link& l)
{
    QStringList columns;
    for (const auto& r : l.server.db.rows(QStringLiteral("SELECT column_name FROM information_schema.columns WHERE table_schema = '%1' "
                                                         "AND table_name = 'CTP5' ORDER BY ordinal_position")
                                              .arg(l.server.db.name())))
        columns << r[0].toString();
    return columns;
}

// Lines of the event log that contain `text`.
QStringList linesWith(Link& l, const QString& text)
{
    return l.form().logLines().filter(text);
}

// The report of every trim pass the panel runs from now on.
struct TrimWatch {
    explicit TrimWatch(Outbox& o)
    {
        QObject::connect(&o.trim(), &OutboxTrim::finished, &o.trim(), [this](const OutboxTrim::Report& r) { reports << r; });
    }
    QList<OutboxTrim::Report> reports;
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
    void refusedColumn_restGoesValuesSetAsideUntilFixed_data();
    void refusedColumn_restGoesValuesSetAsideUntilFixed();
    void restartAfterLostAnswer_columnsOfOtherTypes_noDuplicate_data();
    void restartAfterLostAnswer_columnsOfOtherTypes_noDuplicate();
    void restart_onlyReadingsWhoseSendBeganAreLookedFor_data();
    void restart_onlyReadingsWhoseSendBeganAreLookedFor();
    void pastCountBound_oldestDroppedInChunksOffWindowThreadWithOneLine();
    void clockSteps_ageFromNewestReading_data();
    void clockSteps_ageFromNewestReading();
    void neitherKeptNorSent_loggedAndCounted_data();
    void neitherKeptNorSent_loggedAndCounted();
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

void OutboxTest::refusedColumn_restGoesValuesSetAsideUntilFixed_data()
{
    // Channel 5 cannot have its column: a name the server refuses, or an account that may not alter the table.
    QTest::addColumn<QString>("name");
    QTest::addColumn<bool>("mayAlter");
    QTest::addColumn<QString>("cause");
    QTest::newRow("trailing blank") << QStringLiteral("Т2 ") << true << "Incorrect column name";
    QTest::newRow("trailing CR") << QStringLiteral("Т2\r") << true << "Incorrect column name";
    QTest::newRow("NUL inside") << QStringLiteral("Т") + QChar(0) + QStringLiteral("2") << true << "";
    QTest::newRow("no right to alter") << QStringLiteral("Т2") << false << "ALTER command denied";
}

void OutboxTest::refusedColumn_restGoesValuesSetAsideUntilFixed()
{
    QFETCH(QString, name);
    QFETCH(bool, mayAlter);
    QFETCH(QString, cause);
    Link l;
    l.faulty.heal();
    const QString user = QStringLiteral("ins_") + l.server.db.name().right(12);
    if (!mayAlter) {
        // An account that may read and insert, as many central servers give their panels.
        l.server.db.exec(QStringLiteral("CREATE USER '%1'@'127.0.0.1' IDENTIFIED BY 'p'").arg(user));
        l.server.db.exec(QStringLiteral("GRANT SELECT, INSERT ON `%1`.* TO '%2'@'127.0.0.1'").arg(l.server.db.name(), user));
        l.f.settings.serverDbUser = user;
        l.f.settings.serverDbPassword = QStringLiteral("p");
        l.f.form.reset();
        l.make();
    }
    l.f.db.exec(QStringLiteral("INSERT INTO main (number, slot, name, value) VALUES (5, 3, %1, 7)").arg(sqltext::quoteText(name)));
    l.tick(1);
    l.tick(2);
    // The rest of each reading went; the refused column's values wait aside, with one line for the channel.
    QCOMPARE(l.server.db.rows("SELECT datesend, `4_3_T1` FROM CTP5 ORDER BY id"), withTimes(l, 2, 1));
    QCOMPARE(serverColumns(l), (QStringList{"id", "datesend", "4_3_T1"}));
    const QStringList refused = linesWith(l, QStringLiteral("сервер не добавил столбец «%1»").arg(exchange::visibleName("5_3_" + name)));
    QVERIFY2(refused.size() == 1, qPrintable(l.form().logLines().join('\n')));
    QVERIFY2(refused[0].contains(cause), qPrintable(refused[0]));
    QVERIFY(linesWith(l, QStringLiteral("Ошибка при попытке отправки")).isEmpty());
    QCOMPARE(l.queued(), 0);
    const auto aside = l.f.db.rows("SELECT datesend, reading, refused FROM outbox WHERE state = 1 ORDER BY id");
    QCOMPARE(aside.size(), 2);
    for (int i = 0; i < 2; ++i) {
        QCOMPARE(aside[i][0].toDateTime(), l.at(i));
        QStringList columns;
        QList<std::optional<double>> values;
        QVERIFY(outbox::decode(aside[i][1].toString(), columns, values));
        QCOMPARE(columns, QStringList{"5_3_" + name});
        QCOMPARE(values, (QList<std::optional<double>>{7.0}));
        QVERIFY(aside[i][2].toString().contains(cause));
    }
    QCOMPARE(l.form().outbox->status().setAside, qint64(2));

    // Mended: the channel's column is made and its values go with the rest.
    if (mayAlter)
        l.f.db.exec("UPDATE main SET name = 'Т2' WHERE number = 5");
    else
        l.server.db.exec(QStringLiteral("GRANT ALTER ON `%1`.* TO '%2'@'127.0.0.1'").arg(l.server.db.name(), user));
    const int linesBefore = l.form().logLines().size();
    l.tick(3);
    QCOMPARE(l.server.db.scalar("SELECT CONCAT(`4_3_T1`, '|', `5_3_Т2`) FROM CTP5 ORDER BY id DESC LIMIT 1").toString(), QStringLiteral("3|7"));
    QCOMPARE(l.form().logLines().size(), linesBefore);
    if (!mayAlter)
        l.server.db.exec(QStringLiteral("DROP USER '%1'@'127.0.0.1'").arg(user));
}

void OutboxTest::restartAfterLostAnswer_columnsOfOtherTypes_noDuplicate_data()
{
    // The server's table made by someone else: the value stored is the column's, not the reading's.
    QTest::addColumn<QString>("type");
    QTest::addColumn<double>("value");
    QTest::newRow("FLOAT") << "FLOAT" << 0.1;
    QTest::newRow("DECIMAL(10,2)") << "DECIMAL(10,2)" << 21.537;
    QTest::newRow("INT") << "INT" << 2.7;
    QTest::newRow("DOUBLE(8,3)") << "DOUBLE(8,3)" << 1.23456;
    QTest::newRow("DOUBLE") << "DOUBLE" << 0.1 + 0.2;
}

void OutboxTest::restartAfterLostAnswer_columnsOfOtherTypes_noDuplicate()
{
    QFETCH(QString, type);
    QFETCH(double, value);
    Link l(QStringLiteral("lose:2024-05-01 10:00:00"));
    l.server.db.exec("DROP TABLE CTP5");
    l.server.db.exec(QStringLiteral("CREATE TABLE CTP5 (id INT AUTO_INCREMENT PRIMARY KEY, datesend DATETIME NOT NULL, `4_3_T1` %1)").arg(type));
    l.keep(value);
    l.keep(value + 1);
    l.tick(value + 2); // the first one's insert reaches the server, its answer is lost
    QCOMPARE(l.server.db.scalar("SELECT COUNT(*) FROM CTP5").toInt(), 1);
    l.f.form.reset();
    l.make();
    l.faulty.heal();
    l.tick(value + 3);
    QCOMPARE(l.server.db.scalar("SELECT COUNT(*) FROM CTP5").toInt(), 4);
    QCOMPARE(l.server.db.scalar("SELECT COUNT(DISTINCT datesend) FROM CTP5").toInt(), 4);
    QCOMPARE(l.queued(), 0);
    // Looked for by time: the table has gained its index.
    QCOMPARE(l.server.db.scalar("SELECT COUNT(*) FROM information_schema.statistics WHERE table_schema = DATABASE() AND "
                                "table_name = 'CTP5' AND column_name = 'datesend' AND seq_in_index = 1").toInt(),
             1);
}

void OutboxTest::restart_onlyReadingsWhoseSendBeganAreLookedFor_data()
{
    QTest::addColumn<bool>("olderPanel"); // the queue was kept by a panel that did not mark its sends
    QTest::addColumn<int>("rowsOfFirstTime");
    // The server holds a row just like the first reading. One never sent is not looked for and goes
    // in beside it; one an older panel kept may have gone out, so it is looked for and found.
    QTest::newRow("kept by this panel, never sent") << false << 2;
    QTest::newRow("kept by an older panel") << true << 1;
}

void OutboxTest::restart_onlyReadingsWhoseSendBeganAreLookedFor()
{
    QFETCH(bool, olderPanel);
    QFETCH(int, rowsOfFirstTime);
    Link l;
    l.faulty.heal();
    if (olderPanel) {
        // The panel's own threads make a missing outbox table again: the older panel's table is made with none running.
        l.f.form.reset();
        l.f.db.exec("DROP TABLE IF EXISTS outbox");
        l.f.db.exec("CREATE TABLE outbox (id BIGINT NOT NULL AUTO_INCREMENT, datesend DATETIME NOT NULL, reading MEDIUMTEXT NOT NULL, "
                    "state TINYINT NOT NULL DEFAULT 0, refused VARCHAR(500) NULL, PRIMARY KEY (id), KEY outbox_waiting (state, id), "
                    "KEY outbox_time (datesend)) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4");
        for (int i = 0; i < 3; ++i)
            l.f.db.exec(QStringLiteral("INSERT INTO outbox (datesend, reading) VALUES ('%1', '[[\"4_3_T1\",%2]]')").arg(outbox::timeText(l.at(i))).arg(i));
        l.now = l.at(3);
    } else {
        for (int i = 0; i < 3; ++i)
            l.keep(i);
    }
    l.server.db.exec(QStringLiteral("INSERT INTO CTP5 (datesend, `4_3_T1`) VALUES ('%1', 0)").arg(outbox::timeText(l.at(0))));
    l.f.form.reset();
    l.make();
    l.tick(3);
    QCOMPARE(l.server.db.scalar(QStringLiteral("SELECT COUNT(*) FROM CTP5 WHERE datesend = '%1'").arg(outbox::timeText(l.at(0)))).toInt(),
             rowsOfFirstTime);
    QCOMPARE(l.server.db.scalar("SELECT COUNT(DISTINCT datesend) FROM CTP5").toInt(), 4);
    QCOMPARE(l.queued(), 0);
    if (olderPanel) // the older table gained the queue's new columns; its readings were given their age
        QCOMPARE(l.f.db.scalar("SELECT COUNT(*) FROM information_schema.columns WHERE table_schema = DATABASE() AND "
                               "table_name = 'outbox' AND column_name IN ('begun', 'queue_s')").toInt(), 2);
}

void OutboxTest::pastCountBound_oldestDroppedInChunksOffWindowThreadWithOneLine()
{
    Link l;
    l.f.settings.outboxDays = 1; // 288 readings
    l.tick(0); // the queue's table
    QTRY_VERIFY(!l.form().outbox->trimming());
    l.f.db.exec("DELETE FROM outbox");
    // 299 readings kept every 5 minutes from 10:00 on, as a day and a bit of outage leaves them.
    l.f.db.exec(QStringLiteral("INSERT INTO outbox (datesend, reading, begun, queue_s) SELECT '%1' + INTERVAL (seq - 1) * 5 MINUTE, "
                               "'[[\"4_3_T1\",1]]', 0, %2 + (seq - 1) * 300 FROM seq_1_to_299")
                    .arg(outbox::timeText(l.start))
                    .arg(l.start.toSecsSinceEpoch()));
    l.now = l.at(299);
    l.f.form.reset();
    l.make();
    l.form().outbox->trim().chunkRows = 5;
    TrimWatch trims(*l.form().outbox);
    l.tick(1); // the 300th
    QTRY_VERIFY(!l.form().outbox->trimming());
    QCOMPARE(trims.reports.size(), 1);
    const OutboxTrim::Report r = trims.reports[0];
    QCOMPARE(r.dropped, qint64(12));
    QCOMPARE(r.chunks, 3); // 5 + 5 + 2
    QVERIFY(r.offWindowThread);
    QVERIFY(r.error.isEmpty());
    const QStringList dropped = linesWith(l, QStringLiteral("Очередь показаний: удалено"));
    QCOMPARE(dropped.size(), 1);
    QVERIFY2(dropped[0].endsWith(QStringLiteral("удалено 12 старейших показаний (с 01.05.2024 10:00:00 по 01.05.2024 10:55:00): хранится не "
                                                "более 288 показаний и не старше 1 дн. от новейшего (OutboxDays)")),
             qPrintable(dropped[0]));
    QCOMPARE(l.f.db.scalar("SELECT COUNT(*) FROM outbox").toInt(), 288);
    QCOMPARE(l.f.db.scalar("SELECT MIN(datesend) FROM outbox").toDateTime(), l.at(12));
    QCOMPARE(l.form().outbox->status().backlog, qint64(288));
}

void OutboxTest::clockSteps_ageFromNewestReading_data()
{
    QTest::addColumn<qint64>("stepS");   // the wall clock's move after three readings
    QTest::addColumn<bool>("restart");   // the panel was off meanwhile
    QTest::addColumn<int>("dropped");
    const qint64 day = 86400;
    QTest::newRow("clock a year ahead") << 365 * day << false << 0;
    QTest::newRow("clock a day back") << -day << false << 0;
    QTest::newRow("panel off for two days") << 2 * day << true << 3;
}

void OutboxTest::clockSteps_ageFromNewestReading()
{
    QFETCH(qint64, stepS);
    QFETCH(bool, restart);
    QFETCH(int, dropped);
    Link l;
    l.f.settings.outboxDays = 1;
    l.f.form.reset();
    l.make();
    for (int i = 0; i < 3; ++i)
        l.tick(i);
    l.now = l.now.addSecs(stepS);
    if (restart) {
        l.f.form.reset();
        l.make();
    }
    l.form().outbox->trimEveryMs = 0; // a pass after every reading: the step must not age the queue
    TrimWatch trims(*l.form().outbox);
    const QDateTime afterStep = l.now;
    l.tick(3);
    QTRY_VERIFY(!trims.reports.isEmpty() && !l.form().outbox->trimming());
    QCOMPARE(trims.reports[0].dropped, qint64(dropped));
    const QStringList lines = linesWith(l, QStringLiteral("Очередь показаний: удалено"));
    QCOMPARE(lines.size(), dropped > 0 ? 1 : 0);
    if (dropped > 0)
        QVERIFY2(lines[0].contains(QStringLiteral("удалено 3 старейших показаний (с 01.05.2024 10:00:00 по 01.05.2024 10:10:00)")),
                 qPrintable(lines[0]));
    l.faulty.heal();
    l.tick(4);
    QList<QVariantList> expected;
    for (int i = dropped; i < 3; ++i)
        expected << QVariantList{l.at(i), double(i)};
    expected << QVariantList{afterStep, 3.0} << QVariantList{afterStep.addSecs(300), 4.0};
    QCOMPARE(l.server.db.rows("SELECT datesend, `4_3_T1` FROM CTP5 ORDER BY id"), expected);
    QCOMPARE(l.queued(), 0);
}

void OutboxTest::neitherKeptNorSent_loggedAndCounted_data()
{
    // The local database refuses every reading ("disk full") while the server cannot be reached: with
    // nothing waiting the reading is on its way as it is refused; with a backlog it goes after it.
    QTest::addColumn<bool>("backlog");
    QTest::newRow("nothing waiting") << false;
    QTest::newRow("a backlog waiting") << true;
}

void OutboxTest::neitherKeptNorSent_loggedAndCounted()
{
    QFETCH(bool, backlog);
    Link l(backlog ? QStringLiteral("refuse") : QStringLiteral("cut:2024-05-01 10:10:00")); // cut: healthy until the third goes
    l.tick(0);
    l.tick(1);
    QCOMPARE(l.queued(), backlog ? 2 : 0);
    l.f.db.exec("CREATE TRIGGER outbox_full BEFORE INSERT ON outbox FOR EACH ROW SIGNAL SQLSTATE '45000' SET MESSAGE_TEXT = 'disk full'");
    const QDateTime third = l.now;
    l.f.db.exec("UPDATE main SET value = 2 WHERE number = 4");
    l.form().btnSayParamsClick(); // the third
    settleExchange(l.form());
    const QStringList lost = linesWith(l, QStringLiteral("потеряно"));
    QVERIFY2(lost.size() == 1, qPrintable(l.form().logLines().join('\n')));
    QVERIFY2(lost[0].contains(QStringLiteral("Показание %1 потеряно: локальная БД его не сохранила (disk full").arg(third.toString("dd.MM.yyyy hh:mm:ss"))),
             qPrintable(lost[0]));
    QVERIFY2(lost[0].contains(backlog ? QStringLiteral("Сервер недоступен") : QStringLiteral("Связь с сервером прервалась")), qPrintable(lost[0]));
    QCOMPARE(l.form().outbox->status().lost, qint64(1));
    auto* label = l.form().findChild<QLabel*>(QStringLiteral("lblOutbox"));
    QVERIFY(label);
    QVERIFY2(label->text().contains(QStringLiteral("потеряно: 1")), qPrintable(label->text()));

    // Only what could be kept reaches the server later.
    l.f.db.exec("DROP TRIGGER outbox_full");
    l.faulty.heal();
    l.now = l.now.addSecs(300);
    l.tick(3);
    QList<QVariantList> expected = withTimes(l, 2);
    expected << QVariantList{l.at(3), 3.0};
    QCOMPARE(l.server.db.rows("SELECT datesend, `4_3_T1` FROM CTP5 ORDER BY id"), expected);
    QCOMPARE(l.form().outbox->status().lost, qint64(1));
}

QTEST_MAIN(OutboxTest)
#include "tst_outbox.moc"
