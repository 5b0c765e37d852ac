/*
 * Runs the report scheduler against a test database and a local FTP peer, moving a hand-set clock
 * across due times and checking what lands on disk, on the server, in the report_queue table and
 * in the log. Each test starts with one object row, builds a Scheduled around the real Reports,
 * then alternates between setting the clock and calling pass(). Log lines pile up over a
 * Scheduled's life, so the counts a test compares are running totals. The database and folder
 * outlive a Scheduled, which lets a test destroy one and build another to act as a restart.
 */
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include "exchange_peers.h"
#include "reports/reports.h"
#include "test_db.h"

namespace {

// A panel's reports on a test database with the clock in the test's hand and the log kept.
struct Scheduled {
    QDateTime clock;
    QStringList lines;
    // Declared last so that it is destroyed first: the hooks given to it read clock and append to
    // lines through this. For the same reason a Scheduled must stay where it was built and not be
    // moved.
    std::unique_ptr<Reports> reports;

    Scheduled(TestDatabase& db, const QString& dir, int ftpPort, const QDateTime& at, int keepMonths = 36) : clock(at)
    {
        const Settings s = db.settings();
        Reports::Host h;
        h.db.socket = s.localDbSocket;
        h.db.user = s.localDbUser;
        h.db.password = s.localDbPassword;
        h.db.database = s.localDbName;
        h.clock = [this] { return clock; };
        h.log = [this](const QString& text, bool isError) { lines << (isError ? QStringLiteral("E ") : QStringLiteral("I ")) + text; };
        h.reportsDir = dir + QLatin1Char('/');
        h.keepMonths = keepMonths;
        // Port 0 leaves the host empty, which is how a test asks for a panel with no exchange
        // server.
        h.ftpHost = ftpPort > 0 ? QStringLiteral("127.0.0.1") : QString();
        h.ftpPort = ftpPort;
        h.ftpUser = FtpPeer::user();
        h.ftpPassword = FtpPeer::password();
        h.connectTimeoutS = 2;
        // Short enough for several retries to fit into a test's wait, about five in 800 ms.
        h.retryMs = 150;
        h.scheduleMs = 3600000; // passes are the test's to run
        h.firstPassMs = 0;
        reports = std::make_unique<Reports>(std::move(h));
    }
    // One pass of the schedule and the upload round after it.
    void pass()
    {
        // wait() counts only signals that arrive after it is called, so uploadDone has to come
        // from the event loop and not from inside start() or runSchedule(). The first call starts
        // the reports, later ones run the schedule directly. A timeout fails the test but returns
        // only from pass(); the caller goes on.
        QSignalSpy uploaded(reports.get(), &Reports::uploadDone);
        if (reports->started())
            reports->runSchedule();
        else
            reports->start();
        QVERIFY(uploaded.wait(60000));
    }
    // Case-sensitive substring match anywhere in the line; errors are counted through the "E "
    // prefix that the log hook adds.
    QStringList matching(const QString& word) const { return lines.filter(word); }
};

QString made(const char* kind, const char* from, const char* to)
{
    // Both dates are inclusive: heat, 2024-02-01 and 2024-02-29 give
    // heat_2024-02-01_2024-02-29.pdf.
    return QStringLiteral("%1_%2_%3.pdf").arg(QLatin1String(kind), QLatin1String(from), QLatin1String(to));
}

} // namespace

class ReportScheduleTest : public QObject {
    Q_OBJECT
private slots:
    void monthBoundary_eachPeriodOnceThenCatchUp();
    void restartDuringDueTime_serverRefusingThenAccepting_nothingLostNothingTwice();
    void reportsFolderMissing_oneLineAndMadeLater();
    void keepMonths_olderReportsLeave_theScheduleKeepsItsPlace();
};

void ReportScheduleTest::monthBoundary_eachPeriodOnceThenCatchUp()
{
    TestDatabase db;
    db.exec("INSERT INTO object (name, id, password, adminpass) VALUES ('CTP5', 5, '1111', '2222')");
    FtpPeer ftp;
    QTemporaryDir dir;
    Scheduled s(db, dir.path(), ftp.port(), QDateTime(QDate(2024, 3, 31), QTime(23, 0)));

    // the first start makes only the newest period of each kind
    s.pass();
    QCOMPARE(s.matching(QStringLiteral("» составлен: ")).size(), 2);
    QVERIFY(QFileInfo::exists(dir.filePath(made("heat", "2024-02-01", "2024-02-29"))));
    // The alarm report spans seven days ending yesterday: on 31 March that is the 24th to the
    // 30th. March itself is not over, so the newest heat statement is February's.
    QVERIFY(QFileInfo::exists(dir.filePath(made("alarms", "2024-03-24", "2024-03-30"))));
    QVERIFY(ftp.exists(QStringLiteral("/reports/CTP5/") + made("heat", "2024-02-01", "2024-02-29")));
    QVERIFY(ftp.exists(QStringLiteral("/reports/CTP5/alarms_2024-03-24_2024-03-30.csv")));

    // past midnight: the day's alarm figures at 00:10, the month's statement not before 03:00
    s.clock = QDateTime(QDate(2024, 4, 1), QTime(2, 59, 59));
    s.pass();
    QCOMPARE(s.matching(QStringLiteral("» составлен: ")).size(), 3);
    QVERIFY(QFileInfo::exists(dir.filePath(made("alarms", "2024-03-25", "2024-03-31"))));
    QVERIFY(!QFileInfo::exists(dir.filePath(made("heat", "2024-03-01", "2024-03-31"))));
    s.clock = QDateTime(QDate(2024, 4, 1), QTime(3, 0));
    s.pass();
    // Repeated at the same clock on purpose: the total must go from 3 to 4, not 5.
    s.pass();
    QCOMPARE(s.matching(QStringLiteral("» составлен: ")).size(), 4);
    QVERIFY(ftp.exists(QStringLiteral("/reports/CTP5/") + made("heat", "2024-03-01", "2024-03-31")));

    // off for two days: each missed day once
    s.clock = QDateTime(QDate(2024, 4, 3), QTime(10, 0));
    s.pass();
    QCOMPARE(s.matching(QStringLiteral("» составлен: ")).size(), 6);
    QVERIFY(QFileInfo::exists(dir.filePath(made("alarms", "2024-03-26", "2024-04-01"))));
    QVERIFY(QFileInfo::exists(dir.filePath(made("alarms", "2024-03-27", "2024-04-02"))));
    // Two heat months and four alarm weeks, ending on 30 and 31 March and 1 and 2 April. State 2
    // is a report that has been uploaded.
    QCOMPARE(db.scalar("SELECT COUNT(*) FROM report_queue").toInt(), 6);
    QCOMPARE(db.scalar("SELECT COUNT(*) FROM report_queue WHERE state = 2").toInt(), 6);
    QCOMPARE(s.matching(QStringLiteral("» отправлен на сервер")).size(), 6);
    QCOMPARE(s.matching(QStringLiteral("E ")).size(), 0);
}

void ReportScheduleTest::restartDuringDueTime_serverRefusingThenAccepting_nothingLostNothingTwice()
{
    TestDatabase db;
    db.exec("INSERT INTO object (name, id, password, adminpass) VALUES ('CTP5', 5, '1111', '2222')");
    FtpPeer ftp;
    // The panel connects to this server's port, while the checks look at the peer behind it
    // directly.
    FaultyServer server(QStringLiteral("refuse"), ftp.port());
    QTemporaryDir dir;
    const QDateTime due(QDate(2024, 4, 1), QTime(3, 0, 5));
    {
        Scheduled first(db, dir.path(), server.port(), due);
        first.pass();
        QCOMPARE(first.matching(QStringLiteral("» составлен: ")).size(), 2);
        // tried again and again, one line for the outage
        QTest::qWait(800);
        // Two reports are waiting and several retries have failed, yet the log holds a single
        // line.
        QVERIFY2(first.matching(QStringLiteral("» не отправлен на сервер")).size() == 1, qPrintable(first.lines.join(QLatin1Char('\n'))));
        QVERIFY2(first.matching(QStringLiteral("» не отправлен на сервер")).first().contains(QStringLiteral("Сервер недоступен")),
                 qPrintable(first.lines.join(QLatin1Char('\n'))));
        // State 1 is a report that is made but not yet uploaded; the next panel picks it up from
        // here.
        QCOMPARE(db.scalar("SELECT COUNT(*) FROM report_queue WHERE state = 1").toInt(), 2);
    } // the panel restarts while the reports are due and unsent

    // an upload cut off after the server had the file: it is looked up, not sent again
    const QString heat = made("heat", "2024-03-01", "2024-03-31");
    QDir(ftp.root()).mkpath(QStringLiteral("reports/CTP5"));
    QVERIFY(QFile::copy(dir.filePath(heat), ftp.root() + QStringLiteral("/reports/CTP5/") + heat));
    const QString csv = QString(heat).replace(QStringLiteral(".pdf"), QStringLiteral(".csv"));
    QVERIFY(QFile::copy(dir.filePath(csv), ftp.root() + QStringLiteral("/reports/CTP5/") + csv));
    // Marks only the heat row as interrupted in mid-upload. Its PDF and CSV are both already on
    // the server, so one "already there" line is expected below, while the alarm report goes the
    // ordinary way.
    db.exec("UPDATE report_queue SET sending = 1 WHERE kind = 'heat'");
    server.heal();
    {
        Scheduled second(db, dir.path(), server.port(), due);
        second.pass();
        QCOMPARE(second.matching(QStringLiteral("» составлен: ")).size(), 0);
        QCOMPARE(second.matching(QStringLiteral("» отправлен на сервер")).size(), 2);
        QCOMPARE(second.matching(QStringLiteral("файлы уже были там")).size(), 1);
        QCOMPARE(second.matching(QStringLiteral("E ")).size(), 0);
    }
    for (const QString& name : QDir(dir.path()).entryList(QDir::Files))
        QCOMPARE(ftp.file(QStringLiteral("/reports/CTP5/") + name), readFile(dir.filePath(name)));
    {
        Scheduled third(db, dir.path(), server.port(), due.addSecs(600));
        third.pass();
        // At 03:10:05 no new period is due and nothing is unsent, so even an informational line
        // would fail here.
        QCOMPARE(third.lines, QStringList());
    }
    QCOMPARE(db.scalar("SELECT COUNT(*) FROM report_queue WHERE state = 2").toInt(), 2);
}

void ReportScheduleTest::reportsFolderMissing_oneLineAndMadeLater()
{
    TestDatabase db;
    db.exec("INSERT INTO object (name, id, password, adminpass) VALUES ('CTP5', 5, '1111', '2222')");
    FtpPeer ftp;
    QTemporaryDir base;
    // a file where the folder should be: the folder cannot be made
    const QString blocked = base.filePath(QStringLiteral("reports"));
    writeFile(blocked, "not a folder");
    // Lies beside the blocked path, not under it, to show that the failing passes leave
    // neighbouring files alone.
    const QString older = base.filePath(QStringLiteral("keep.pdf"));
    writeFile(older, "an older report");
    Scheduled s(db, blocked, ftp.port(), QDateTime(QDate(2024, 4, 1), QTime(3, 0)));
    s.pass();
    s.pass();
    QCOMPARE(s.matching(QStringLiteral("E ")).size(), 1);
    QVERIFY(s.matching(QStringLiteral("E ")).first().contains(blocked));
    QCOMPARE(readFile(older), QByteArray("an older report"));
    // State 0 is a period queued but not made. Both rows survive the failed passes, so the pass
    // after the obstacle is removed makes exactly these two.
    QCOMPARE(db.scalar("SELECT COUNT(*) FROM report_queue WHERE state = 0").toInt(), 2);
    QFile::remove(blocked);
    s.pass();
    QCOMPARE(s.matching(QStringLiteral("» составлен: ")).size(), 2);
    QCOMPARE(db.scalar("SELECT COUNT(*) FROM report_queue WHERE state = 2").toInt(), 2);
}

void ReportScheduleTest::keepMonths_olderReportsLeave_theScheduleKeepsItsPlace()
{
    TestDatabase db;
    db.exec("INSERT INTO object (name, id, password, adminpass) VALUES ('CTP5', 5, '1111', '2222')");
    QTemporaryDir dir;
    Scheduled s(db, dir.path(), 0, QDateTime(QDate(2024, 1, 15), QTime(12, 0)), 1);
    s.pass();
    QVERIFY(QFileInfo::exists(dir.filePath(made("heat", "2023-12-01", "2023-12-31"))));
    QCOMPARE(s.matching(QStringLiteral("сервер обмена не задан")).size(), 1);
    // three months later, keeping one: only what ended within the last month is made, the rest leaves
    s.clock = QDateTime(QDate(2024, 4, 15), QTime(12, 0));
    s.pass();
    QVERIFY(!QFileInfo::exists(dir.filePath(made("heat", "2023-12-01", "2023-12-31"))));
    QVERIFY(!QFileInfo::exists(dir.filePath(made("heat", "2024-01-01", "2024-01-31"))));
    QVERIFY(QFileInfo::exists(dir.filePath(made("heat", "2024-03-01", "2024-03-31"))));
    QVERIFY(QFileInfo::exists(dir.filePath(made("alarms", "2024-03-09", "2024-03-15"))));
    // With one month kept, the limit on 15 April is 15 March, and it is inclusive: the week ending
    // on the 15th stays, the one ending on the 14th does not. February's heat statement ended
    // before the limit, March's after it.
    QVERIFY(!QFileInfo::exists(dir.filePath(made("alarms", "2024-03-08", "2024-03-14"))));
    // The queue rows leave along with the files, so the oldest row left sits exactly on the limit.
    QCOMPARE(db.scalar("SELECT MIN(period_to) FROM report_queue WHERE kind = 'alarms'").toDate(), QDate(2024, 3, 15));
    QCOMPARE(db.scalar("SELECT COUNT(*) FROM report_queue WHERE kind = 'heat'").toInt(), 1);
    // Having no exchange server is logged as information, not as an error.
    QCOMPARE(s.matching(QStringLiteral("E ")).size(), 0);
}

QTEST_MAIN(ReportScheduleTest)
#include "tst_report_schedule.moc"
