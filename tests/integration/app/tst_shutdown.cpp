#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QTimer>
#include <QtTest>

#include <csignal>

#include "app/form1.h"
#include "audit/audit_log.h"
#include "exchange/server_link.h"
#include "exchange_peers.h"
#include "private_db_server.h"
#include "reports/reports.h"
#include "test_db.h"
#include "trends/archive_writer.h"
#include "trends/trends.h"

// The way out while the local server is frozen (SIGSTOP) and the central server and the broker accept
// and never answer: the panel goes within its bound and frees nothing a worker still uses.
class ShutdownTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void cleanup();
    void frozenDatabaseAndSilentPeers_windowGoesInSeconds_workersSafe();
    void program_frozenDatabase_exitsWithinTenSeconds();

private:
    void freeze();
    void thaw();
    Settings settings(int connectTimeoutS);

    PrivateDbServer server_;
    QString db_;
    int serial_ = 0;
    bool frozen_ = false;
    SilentPort central_;
    SilentPort broker_;
};

void ShutdownTest::freeze()
{
    QVERIFY(server_.pid() > 0);
    QCOMPARE(::kill(pid_t(server_.pid()), SIGSTOP), 0);
    frozen_ = true;
}

void ShutdownTest::thaw()
{
    if (frozen_ && server_.pid() > 0)
        ::kill(pid_t(server_.pid()), SIGCONT);
    frozen_ = false;
}

void ShutdownTest::initTestCase()
{
    QVERIFY(server_.start());
}

void ShutdownTest::cleanupTestCase()
{
    thaw();
}

void ShutdownTest::init()
{
    db_ = QStringLiteral("niz_shutdown_%1").arg(++serial_);
    // Four archived channels with three days each to summarise: the maintenance thread has work.
    QCOMPARE(server_.exec("CREATE DATABASE " + db_ + "; USE " + db_ + "; SOURCE " + sourcePath("sql/niz.sql") + ";"
            "INSERT INTO object (name, id) VALUES ('CTP5', 5);"
            "INSERT INTO main (slot, number, id, vivod, localarhiv, type, name, value, formula, `datetime`) "
            "SELECT 1, seq, 100 + seq, 1, 1, 0, CONCAT('T', seq), 1, 'x', NOW() FROM seq_1_to_4;"
            "SOURCE " + sourcePath("sql/panel.sql") + ";"
            "INSERT INTO localarchive (id, dt, value) SELECT 100 + c.seq, "
            "DATE_FORMAT(NOW(), '%Y-%m-%d %H:%i:00') - INTERVAL 3 DAY + INTERVAL m.seq MINUTE, m.seq MOD 100 "
            "FROM seq_1_to_4 c, seq_0_to_4319 m;"),
             QString());
}

void ShutdownTest::cleanup()
{
    thaw();
}

Settings ShutdownTest::settings(int connectTimeoutS)
{
    Settings s = server_.settings(db_);
    s.startupSettleMs = 0;
    s.connectTimeoutS = connectTimeoutS;
    s.programDir = server_.path();
    s.serverHost = "127.0.0.1";
    s.serverDbPort = central_.port();
    s.mqttHost = "127.0.0.1";
    s.mqttPort = broker_.port();
    s.hornSound = false;
    return s;
}

void ShutdownTest::frozenDatabaseAndSilentPeers_windowGoesInSeconds_workersSafe()
{
    // Bounds of 20 s on every connect and statement: a way out that waited for them would take that long.
    StartOptions o;
    o.windowed = true;
    auto form = std::make_unique<TForm1>(settings(20), o);
    form->messageHook = [](const QString&) {};
    form->questionHook = [](const QString&) { return true; };
    form->tUpdMnemo->stop();
    form->FormCreate();
    QVERIFY(form->StartupComplete);
    // The test runs the ticks: none of them meets the frozen server on this thread.
    for (QTimer* t : {form->tAlarm, form->tSayParams, form->bkt7_current, form->tVSE, form->tWDT, form->tReboot})
        t->stop();
    form->trends->writer().stop();
    form->tUpdMnemoTimer(); // the broker's link starts: it waits for an answer that never comes

    // The trail's connection is open; the central server's connect waits for its greeting.
    form->audit->record(QStringLiteral("Проверка"), QString(), QString(), QString(), QString());
    QVERIFY(form->audit->flush(10000));
    form->btnSayParamsClick();
    QVERIFY(!form->ZConServ->idle());

    // The reports' worker opens its connection with a first report …
    reportmaker::Request report;
    report.kind = reports::Kind::Alarms;
    report.now = QDateTime::currentDateTime();
    report.period = reports::defaultPeriod(report.kind, report.now.date());
    int made = 0;
    connect(form->reports, &Reports::made, this, [&made] { ++made; });
    form->reports->request(report);
    QTRY_VERIFY_WITH_TIMEOUT(made == 1, 30000);

    ArchiveWriter& writer = form->trends->writer();
    writer.setStepPauseMs(0);
    writer.tick();
    QVERIFY(writer.maintaining());
    QTRY_VERIFY_WITH_TIMEOUT(writer.threadSteps() > 0, 30000);
    freeze();
    // Now the maintenance statement and a record's insert wait on the frozen server.
    form->audit->record(QStringLiteral("Проверка"), QStringLiteral("после"), QString(), QString(), QString());
    QTest::qWait(300); // time for the writer to send it
    QVERIFY(writer.maintaining());
    form->reports->request(report); // … and the second one waits on the frozen server

    QElapsedTimer t;
    t.start();
    form.reset();
    const qint64 took = t.elapsed();
    qInfo("the window went in %lld ms", took);
    QVERIFY2(took < 10000, qPrintable(QString::number(took)));

    // A worker left behind ends when the server wakes, touching nothing that went with the window.
    thaw();
    QTest::qWait(2000);
}

void ShutdownTest::program_frozenDatabase_exitsWithinTenSeconds()
{
    const Settings s = settings(5);
    QFile conf(server_.path() + "/panel.conf");
    QVERIFY(conf.open(QIODevice::WriteOnly | QIODevice::Truncate));
    conf.write(QStringLiteral("[General]\nLocalDbSocket=%1\nLocalDbUser=panel\nLocalDbPassword=panel\nLocalDbName=%2\n"
                              "StartupDelayMs=0\nStartupSettleMs=0\nGpioRoot=%3\nRebootCommand=true\nProgramDir=%3\n"
                              "ServerHost=127.0.0.1\nServerDbPort=%4\nMqttHost=127.0.0.1\nMqttPort=%5\nHornSound=0\n")
                   .arg(s.localDbSocket, s.localDbName, server_.path())
                   .arg(central_.port())
                   .arg(broker_.port())
                   .toUtf8());
    conf.close();
    const QString shot = server_.path() + "/shot.png";
    QFile::remove(shot);
    QProcess p;
    p.setWorkingDirectory(server_.path());
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start(buildPath(QStringLiteral("substation-panel")),
            {"--config", conf.fileName(), "--echo-log", "--windowed", "--screenshot", shot, "--quit-after", "14"});
    QVERIFY(p.waitForStarted(10000));
    // Started and ticking: the broker's link has given up its first try.
    QString out;
    QTRY_VERIFY_WITH_TIMEOUT((out += QString::fromUtf8(p.readAll()), out.contains("MQTT: нет связи с брокером")), 60000);
    freeze();
    // The picture is saved just before the program is asked to end.
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(shot), 60000);
    QElapsedTimer t;
    t.start();
    QVERIFY2(p.waitForFinished(20000), qPrintable(out + QString::fromUtf8(p.readAll())));
    const qint64 took = t.elapsed();
    qInfo("the program ended %lld ms after it was asked to", took);
    QVERIFY2(took < 10000, qPrintable(QString::number(took)));
    QCOMPARE(p.exitStatus(), QProcess::NormalExit);
    QCOMPARE(p.exitCode(), 0);
}

QTEST_MAIN(ShutdownTest)
#include "tst_shutdown.moc"
