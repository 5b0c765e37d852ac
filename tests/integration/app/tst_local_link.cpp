/*
 * Drives the panel's window in this process against a private database server that the tests stop,
 * freeze and start again, to pin down how a lost link is noticed, logged and repaired. The tests
 * call checkLocalConnection() themselves as the periodic tick and read the outcome from the log
 * lines, the connection and the tables. One server serves the whole class, while init() gives each
 * test a fresh database and must run before panel(), which takes its settings from that database's
 * name.
 */
#include <QCheckBox>
#include <QElapsedTimer>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <csignal>

#include "app/form1.h"
#include "db/db.h"
#include "private_db_server.h"
#include "test_db.h"

// The local server of this test alone (it is stopped, frozen and started again under a running panel).
class LocalLinkTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void init();
    void bootBeforeServer_startUpCompletesByItself();
    void tickDuringStartUp_doesNotRunItAgainInside();
    void hungServer_oneBoundedWait_thenOutage_windowStaysLive();
    void operatorDisconnect_staysDownUntilConnect();
    void connectDuringOutage_endsItOnce();
    void outage_keepsUnpostedGridEdits_operatorDisconnectSaysLost();

private:
    QString server(const QString& cmd);
    void mariadb(const QString& sql);
    std::unique_ptr<TForm1> panel(int connectTimeoutS = 2, int settleMs = 0);
    int linesEnding(const TForm1& form, const QString& text);
    qint64 serverPid();
    PrivateDbServer server_;
    QString db_;
    // Grows for the whole run and is not reset, so database names on the shared server don't
    // collide: niz_link_1, then niz_link_2.
    int serial_ = 0;
};

QString LocalLinkTest::server(const QString& cmd)
{
    return server_.command(cmd);
}

// A failed QVERIFY2 marks the test as failed but returns from this helper alone; the caller
// carries on with its next statement.
void LocalLinkTest::mariadb(const QString& sql)
{
    const QString error = server_.exec(sql);
    QVERIFY2(error.isEmpty(), qPrintable(error));
}

qint64 LocalLinkTest::serverPid()
{
    return server_.pid();
}

void LocalLinkTest::initTestCase()
{
    QVERIFY(server("start").contains("PANEL_TEST_DB_SOCKET"));
}

void LocalLinkTest::cleanupTestCase()
{
    // A process halted by SIGSTOP can't act on a request to end, so it is resumed before the stop
    // command. SIGCONT does nothing harmful to a server that is already running.
    if (const qint64 pid = serverPid())
        ::kill(pid_t(pid), SIGCONT);
    server("stop");
}

// Each test on a database of its own, with one shown channel and an empty modem table.
void LocalLinkTest::init()
{
    // The previous test may have ended, or failed halfway, with the server down. A pid of 0 counts
    // as not running.
    if (serverPid() == 0 || !server("env").contains("PANEL_TEST_DB_SOCKET"))
        QVERIFY(server("start").contains("PANEL_TEST_DB_SOCKET"));
    db_ = QStringLiteral("niz_link_%1").arg(++serial_);
    mariadb("CREATE DATABASE " + db_ + "; USE " + db_ + "; SOURCE " + sourcePath("sql/niz.sql") + ";"
            "INSERT INTO object (name, id) VALUES ('CTP5', 5);"
            "INSERT INTO main (slot, number, id, vivod, type, name, value, formula) VALUES (1, 1, 7691, 1, 0, 'T', 1, 'x');");
}

// Builds the window but leaves FormCreate() to the caller, so a test can first choose whether the
// server is up. The hooks stand in for the operator: messages are swallowed and each question is
// answered with yes.
std::unique_ptr<TForm1> LocalLinkTest::panel(int connectTimeoutS, int settleMs)
{
    Settings s = server_.settings(db_);
    s.startupSettleMs = settleMs;
    s.connectTimeoutS = connectTimeoutS;
    s.programDir = server_.path(); // the panel's own files stay out of the build tree
    StartOptions o;
    o.windowed = true;
    auto form = std::make_unique<TForm1>(s, o);
    form->messageHook = [](const QString&) {};
    form->questionHook = [](const QString&) { return true; };
    form->tUpdMnemo->stop(); // the test runs the ticks
    return form;
}

int LocalLinkTest::linesEnding(const TForm1& form, const QString& text)
{
    int n = 0;
    // Compares the end of the line, so whatever precedes the level mark doesn't matter.
    for (const QString& l : form.logLines())
        n += l.endsWith(text) ? 1 : 0;
    return n;
}

// With the server down, FormCreate() returns with the start-up incomplete, and later ticks must
// finish it without the operator doing anything.
void LocalLinkTest::bootBeforeServer_startUpCompletesByItself()
{
    server("stop");
    auto form = panel();
    form->FormCreate();
    QVERIFY(!form->StartupComplete);
    for (int i = 0; i < 3; ++i)
        form->checkLocalConnection();
    QCOMPARE(linesEnding(*form, "[ERR]: Подключение к локальной БД"), 1); // one line per outage, not per try
    // Counting every error line, not just the expected text, also catches a repeated failure
    // logged in other words.
    QStringList errors = form->logLines().filter("[ERR]");
    errors.removeIf([](const QString& l) { return l.endsWith("Загрузка картинки"); }); // no picture in this folder
    QCOMPARE(errors.size(), 1);

    QVERIFY(server("start").contains("PANEL_TEST_DB_SOCKET"));
    // The macro evaluates the whole comma expression on each poll: run one tick, then look at the
    // result. It handles events between polls, so an answer from another thread can arrive.
    QTRY_VERIFY2_WITH_TIMEOUT((form->checkLocalConnection(), form->StartupComplete), "no reconnect within a minute of the server answering", 60000);
    QCOMPARE(linesEnding(*form, "[INF]: Соединение с локальной БД восстановлено"), 1);
    QVERIFY(form->ZTmain->isOpen());
    QVERIFY(form->CheckBox2->isChecked());
    QCOMPARE(form->ObjectName, QStringLiteral("CTP5"));
    QVERIFY(form->FindComponentEx("Form1.l1")); // the scheme was built
    // One more tick on a healthy link must not announce the recovery again.
    form->checkLocalConnection();
    QCOMPARE(linesEnding(*form, "[INF]: Соединение с локальной БД восстановлено"), 1);
}

void LocalLinkTest::tickDuringStartUp_doesNotRunItAgainInside()
{
    server("stop");
    // Settling waits of 400 ms against a 20 ms timer leave room for about 20 ticks in one wait.
    auto form = panel(2, 400);
    form->FormCreate(); // breaks off: the tick would run it again
    QVERIFY(server("start").contains("PANEL_TEST_DB_SOCKET"));
    int ticks = 0;
    QTimer tick;
    QObject::connect(&tick, &QTimer::timeout, [&] {
        ++ticks;
        form->checkLocalConnection();
    });
    tick.start(20);
    form->btnGetAllTablesClick(); // "Подключение", its settling waits let the ticks run
    tick.stop();
    // Proves that ticks really fired inside the start-up; otherwise the single recovery line
    // checked below would show nothing about re-entry.
    QVERIFY(ticks > 5);
    QVERIFY(form->StartupComplete);
    QCOMPARE(linesEnding(*form, "[INF]: Соединение с локальной БД восстановлено"), 1);
}

void LocalLinkTest::hungServer_oneBoundedWait_thenOutage_windowStaysLive()
{
    auto form = panel(1);
    form->FormCreate();
    QVERIFY(form->StartupComplete);
    const qint64 pid = serverPid();
    QVERIFY(pid > 0);
    // A stopped process keeps its sockets open but stays silent, so the client gets no error at
    // once and only its own time limit ends the wait.
    QCOMPARE(::kill(pid_t(pid), SIGSTOP), 0);
    // Wakes the server even when a failed check returns early. Being declared after the form, it
    // is destroyed first, so the form's own destruction doesn't meet a frozen server.
    struct Resume {
        qint64 pid;
        ~Resume() { ::kill(pid_t(pid), SIGCONT); }
    } resume{pid};

    QElapsedTimer t;
    t.start();
    // Whether the error escapes the tick or not is left open; the log and the connection state are
    // checked instead.
    try {
        form->tUpdMnemoTimer(); // the refresh's statement meets the silent server
    } catch (const DbError&) {
        // the tick logs it
    }
    const qint64 firstWait = t.elapsed();
    // The limit is 1 s: at least 900 ms shows that the statement did wait for the server, and
    // under 4 s that the waits didn't pile up.
    QVERIFY2(firstWait >= 900 && firstWait < 4000, qPrintable(QString::number(firstWait)));
    QCOMPARE(linesEnding(*form, "[ERR]: Потеряно соединение с локальной БД"), 1);
    QVERIFY(!form->ZConNiz->connected());

    // No statement waits on the server any more, and the tick asks it off the window's thread:
    // a connect on this thread would take the whole second.
    for (int i = 0; i < 3; ++i) {
        t.restart();
        form->checkLocalConnection();
        form->tUpdMnemoTimer();
        form->add_to_main(7691, 5);
        QVERIFY2(t.elapsed() < 900, qPrintable(QString::number(t.elapsed())));
    }
    QVERIFY(!form->ZConNiz->connected());
    QCOMPARE(linesEnding(*form, "[ERR]: Потеряно соединение с локальной БД"), 1);

    QCOMPARE(::kill(pid_t(pid), SIGCONT), 0);
    QTRY_VERIFY2_WITH_TIMEOUT((form->checkLocalConnection(), form->ZConNiz->connected()), "no reconnect within a minute of the server answering", 60000);
    QCOMPARE(linesEnding(*form, "[INF]: Соединение с локальной БД восстановлено"), 1);
    QVERIFY(form->ZTmain->isOpen());
    form->add_to_main(7691, 6);
    form->ZTmain->refresh();
    QCOMPARE(form->ZTmain->asFloat("value"), 6.0);
}

void LocalLinkTest::operatorDisconnect_staysDownUntilConnect()
{
    auto form = panel();
    form->FormCreate();
    // A disconnect asked for by the operator is not an outage: ticks must neither reconnect nor
    // log anything as restored.
    form->btnDBDisconnectClick();
    for (int i = 0; i < 5; ++i) {
        form->checkLocalConnection();
        // qWait handles events, so a reconnect wrongly begun by a tick would have time to show
        // itself.
        QTest::qWait(20);
    }
    QVERIFY(!form->ZConNiz->connected());
    QVERIFY(!form->ZTmain->isOpen());
    form->btnGetAllTablesClick();
    QVERIFY(form->ZConNiz->connected());
    QVERIFY(form->ZTmain->isOpen());
    QCOMPARE(linesEnding(*form, "[INF]: Соединение с локальной БД восстановлено"), 0); // there was no outage

    // During an outage too: the disconnect holds, the server coming back does not undo it.
    server("stop");
    form->checkLocalConnection();
    QCOMPARE(linesEnding(*form, "[ERR]: Потеряно соединение с локальной БД"), 1);
    form->btnDBDisconnectClick();
    QVERIFY(server("start").contains("PANEL_TEST_DB_SOCKET"));
    for (int i = 0; i < 5; ++i) {
        form->checkLocalConnection();
        QTest::qWait(50);
    }
    QVERIFY(!form->ZConNiz->connected());
    QCOMPARE(linesEnding(*form, "[INF]: Соединение с локальной БД восстановлено"), 0);
}

void LocalLinkTest::connectDuringOutage_endsItOnce()
{
    auto form = panel();
    form->FormCreate();
    // Attached after FormCreate(), so the opening done by the start-up isn't counted.
    QSignalSpy opened(form->ZTmain, &DbTable::afterOpen);
    server("stop");
    form->checkLocalConnection();
    QCOMPARE(linesEnding(*form, "[ERR]: Потеряно соединение с локальной БД"), 1);
    QVERIFY(server("start").contains("PANEL_TEST_DB_SOCKET"));
    // The operator's connect repairs the link within the call, so the checks follow with no
    // polling.
    form->btnGetAllTablesClick();
    QVERIFY(form->StartupComplete);
    QCOMPARE(opened.size(), 1);
    QCOMPARE(linesEnding(*form, "[INF]: Соединение с локальной БД восстановлено"), 1);
    // Gives a server probe left over from the outage time to report back; it must not open the
    // tables a second time.
    for (int i = 0; i < 3; ++i) {
        form->checkLocalConnection();
        QTest::qWait(50);
    }
    QCOMPARE(opened.size(), 1); // no second reopen
    QCOMPARE(linesEnding(*form, "[INF]: Соединение с локальной БД восстановлено"), 1);
}

void LocalLinkTest::outage_keepsUnpostedGridEdits_operatorDisconnectSaysLost()
{
    auto form = panel();
    form->FormCreate();
    PanelTableModel* m = form->ZTmain->model();
    const QModelIndex name = m->index(0, m->columnOf("name"));
    // The edit is held in the model only: nothing has been sent to the server until submitAll().
    QVERIFY(m->setData(name, QStringLiteral("Насос")));
    QVERIFY(m->isDirty());

    server("stop");
    form->checkLocalConnection();
    QCOMPARE(linesEnding(*form, "[ERR]: Потеряно соединение с локальной БД"), 1);
    QVERIFY(form->ZTmain->isOpen()); // kept with its edit while every other table closed
    QVERIFY(!form->ZTcorzina->isOpen());
    QCOMPARE(m->data(name).toString(), QStringLiteral("Насос"));
    QVERIFY(server("start").contains("PANEL_TEST_DB_SOCKET"));
    QTRY_VERIFY2_WITH_TIMEOUT((form->checkLocalConnection(), form->ZConNiz->connected()), "no reconnect within a minute of the server answering", 60000);
    QVERIFY(form->ZTcorzina->isOpen());
    // The reconnect must not reload the table over the pending edit.
    QCOMPARE(m->data(name).toString(), QStringLiteral("Насос"));
    QVERIFY(m->submitAll());
    QString stored;
    // Reads the row back outside the panel's connection, to prove that it was stored and not
    // merely shown. The -N option leaves out the column heading, so only the value and a line end
    // remain.
    QCOMPARE(server_.exec("SELECT name FROM " + db_ + ".main WHERE id=7691", {"-N"}, &stored), QString());
    QCOMPARE(stored.trimmed(), QStringLiteral("Насос"));

    // The operator's disconnect closes the grids; an edit not posted is lost, and the log says so.
    QVERIFY(m->setData(m->index(0, m->columnOf("name")), QStringLiteral("Клапан")));
    form->btnDBDisconnectClick();
    QCOMPARE(linesEnding(*form, "[ERR]: Несохранённые правки таблицы «main» потеряны"), 1);
    QVERIFY(!form->ZTmain->isOpen());
}

QTEST_MAIN(LocalLinkTest)
#include "tst_local_link.moc"
