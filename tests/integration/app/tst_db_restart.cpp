#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
#include <QtTest>

#include "app/form1.h"
#include "private_db_server.h"
#include "test_db.h"

// The local server is stopped and started again under a running panel (on a server of this test's own).
class DbRestartTest : public QObject {
    Q_OBJECT
private slots:
    void serverRestart_panelReconnectsByItself();

private:
    QString server(const QString& cmd) { return server_.command(cmd); }
    PrivateDbServer server_;
};

static int count(const QStringList& lines, const QString& text)
{
    int n = 0;
    for (const QString& l : lines)
        n += l.endsWith(text) ? 1 : 0;
    return n;
}

void DbRestartTest::serverRestart_panelReconnectsByItself()
{
    QVERIFY(server("start").contains("PANEL_TEST_DB_SOCKET"));
    QCOMPARE(server_.exec("CREATE DATABASE niz; USE niz; SOURCE " + sourcePath("sql/niz.sql") + ";"
                          "INSERT INTO object (name, id) VALUES ('CTP5', 5);"
                          "INSERT INTO main (slot, number, id, vivod) VALUES (0, 1, 7691, 1);"),
             QString());
    Settings s = server_.settings(QStringLiteral("niz"));
    s.startupSettleMs = 0;
    s.connectTimeoutS = 2;
    s.programDir = server_.path(); // the panel's own files stay out of the build tree
    StartOptions o;
    o.windowed = true;
    TForm1 form(s, o);
    form.messageHook = [](const QString&) {};
    form.FormCreate();
    QVERIFY(form.StartupComplete);
    form.add_to_main(7691, 12.5);

    server("stop");
    for (int i = 0; i < 3; ++i)
        form.checkLocalConnection();
    QCOMPARE(count(form.logLines(), "[ERR]: Потеряно соединение с локальной БД"), 1); // one line per outage
    QVERIFY(!form.ZConNiz->connected());
    QVERIFY(!form.ZTmain->isOpen());
    form.add_to_main(7691, 99); // a reading during the outage is dropped, nothing breaks
    form.tUpdMnemoTimer();

    QVERIFY(server("start").contains("PANEL_TEST_DB_SOCKET"));
    // the tick asks the server off the window's thread and reconnects once it answers
    QTRY_VERIFY2_WITH_TIMEOUT((form.checkLocalConnection(), form.ZConNiz->connected()), "no reconnect within a minute of the server answering", 60000);
    QVERIFY(form.ZTmain->isOpen());
    QVERIFY(form.ZQAlarm->isOpen());
    QCOMPARE(count(form.logLines(), "[INF]: Соединение с локальной БД восстановлено"), 1);
    QCOMPARE(form.ZTmain->recordCount(), 1);
    form.ZTmain->first();
    QCOMPARE(form.ZTmain->asFloat("value"), 12.5); // written before the outage, kept
    form.add_to_main(7691, 13.5);
    form.ZTmain->refresh();
    QCOMPARE(form.ZTmain->asFloat("value"), 13.5);
    server("stop");
}

QTEST_MAIN(DbRestartTest)
#include "tst_db_restart.moc"
