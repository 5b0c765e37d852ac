/*
 * Drives the panel's start-up against a database prepared separately for each test and checks how
 * far the sequence gets. A test first changes settings or tables through its `FormFixture` and
 * only then calls `start()`, because the sequence runs there. The outcome is read from the
 * `StartupComplete` flag, the log lines, and the state of tables, boxes and timers. A failed
 * connection or a missing table leaves the flag false, while a missing `name` column is logged and
 * start-up still completes.
 */
#include <QCheckBox>
#include <QElapsedTimer>
#include <QFile>
#include <QTcpServer>
#include <QTimer>
#include <QtTest>

#include "form_fixture.h"

class StartupTest : public QObject {
    Q_OBJECT
private slots:
    void databaseDown_logsErrorAndStaysIncomplete();
    void emptyModem_completesAndEnablesUpload();
    void objectRow_nameAndHeatMeterFlags_data();
    void objectRow_nameAndHeatMeterFlags();
    void objectWithoutNameColumn_logsAndGoesOn();
    void missingTable_endsSequence();
    void secondRun_rechecksUploadBox();
    void silentServer_connectIsBounded();
};

void StartupTest::databaseDown_logsErrorAndStaysIncomplete()
{
    FormFixture f;
    // The path has to be changed before `start()`. It names a socket this test never creates, so
    // the connection has nothing to reach.
    f.settings.localDbSocket = f.db.gpioRoot() + QStringLiteral("/no-such.sock");
    TForm1& form = f.start();
    QVERIFY(logHas(form, QStringLiteral("[ERR]: Подключение к локальной БД")));
    QVERIFY(!form.StartupComplete);
    QVERIFY(!form.CheckBox2->isChecked());
    QVERIFY(!form.tSayParams->isActive());
    QVERIFY(!form.ZTmain->isOpen());
}

void StartupTest::emptyModem_completesAndEnablesUpload()
{
    FormFixture f;
    f.db.exec(QStringLiteral("INSERT INTO object (name, id) VALUES ('CTP5', 5)"));
    TForm1& form = f.start();
    QVERIFY(form.StartupComplete);
    QVERIFY(form.CheckBox2->isChecked());
    QVERIFY(form.tSayParams->isActive());
    QCOMPARE(form.ObjectName, QStringLiteral("CTP5"));
    for (DbTable* t : {form.ZTdbtype, form.ZTperemens, form.ZTdevice_type, form.ZTcorzina, form.ZTformuls,
                       form.ZTmain, form.ZTmodem, form.ZTobject})
        QVERIFY2(t->isOpen(), qPrintable(t->tableName()));
    // A completed start-up still leaves this table closed, unlike the eight checked above.
    QVERIFY(!form.ZTbkt7_sutki->isOpen());
    QVERIFY(form.ZQAlarm->isOpen());
    QCOMPARE(form.DSAlarm, form.ZQAlarm);
    QVERIFY(form.logLines().isEmpty() || !logHas(form, QStringLiteral("Подключение к локальной БД")));
}

void StartupTest::objectRow_nameAndHeatMeterFlags_data()
{
    QTest::addColumn<QString>("enable");
    QTest::addColumn<bool>("enabled");
    QTest::newRow("enabled") << "1" << true;
    QTest::newRow("disabled") << "0" << false;
    // The text goes into the INSERT without quotes, so `NULL` arrives as an SQL null and not as a
    // word. A null flag has to read as disabled.
    QTest::newRow("null") << "NULL" << false;
}

void StartupTest::objectRow_nameAndHeatMeterFlags()
{
    QFETCH(QString, enable);
    QFETCH(bool, enabled);
    FormFixture f;
    f.db.exec(QStringLiteral("INSERT INTO object (name, id, bkt7_enable, bkt7_dt_start) VALUES ('A', 1, %1, '2024-03-01 00:00:00')")
                  .arg(enable));
    f.db.exec(QStringLiteral("INSERT INTO object (name, id) VALUES ('B', 2)"));
    TForm1& form = f.start();
    QCOMPARE(form.ObjectName, QStringLiteral("A")); // the first row counts
    QCOMPARE(form.Bkt7Enabled, enabled);
    // All three rows store the same start date, so only the flag differs between them; the date is
    // compared just where the flag is on.
    if (enabled)
        QCOMPARE(form.Bkt7StartDate, QDateTime(QDate(2024, 3, 1), QTime(0, 0)));
}

void StartupTest::objectWithoutNameColumn_logsAndGoesOn()
{
    FormFixture f;
    f.db.exec(QStringLiteral("ALTER TABLE object DROP COLUMN name"));
    f.db.exec(QStringLiteral("INSERT INTO object (id) VALUES (1)"));
    TForm1& form = f.start();
    QVERIFY(logHas(form, QStringLiteral("[ERR]: Ошибка таблицы \"Объект\"")));
    QVERIFY(form.StartupComplete);
}

// The sequence stops at the first table that fails to open: with `corzina` dropped, `peremens` is
// already open, `main` stays closed and the upload box stays unchecked.
void StartupTest::missingTable_endsSequence()
{
    FormFixture f;
    f.db.exec(QStringLiteral("DROP TABLE corzina"));
    TForm1& form = f.start();
    QVERIFY(logHas(form, QStringLiteral("[ERR]: Подключение к локальной БД")));
    QVERIFY(!form.StartupComplete);
    QVERIFY(form.ZTperemens->isOpen()); // opened before the missing one
    QVERIFY(!form.ZTmain->isOpen());
    QVERIFY(!form.CheckBox2->isChecked());
}

void StartupTest::secondRun_rechecksUploadBox()
{
    FormFixture f;
    f.db.exec(QStringLiteral("INSERT INTO object (name, id) VALUES ('CTP5', 5)"));
    TForm1& form = f.start();
    // Unchecking stops `tSayParams`, so the checks after the second run pass only if that run sets
    // the box again.
    form.CheckBox2->setChecked(false);
    QVERIFY(!form.tSayParams->isActive());
    form.btnGetAllTablesClick();
    QVERIFY(form.CheckBox2->isChecked());
    QVERIFY(form.tSayParams->isActive());
    QVERIFY(form.StartupComplete);
}

void StartupTest::silentServer_connectIsBounded()
{
    // A server that accepts connections but never greets must not hold the panel.
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    FormFixture f;
    f.settings.localDbSocket.clear();
    f.settings.localDbHost = QStringLiteral("127.0.0.1");
    // `listen()` was given no port and took a free one, so the number has to be read back here.
    f.settings.localDbPort = silent.serverPort();
    f.settings.connectTimeoutS = 2;
    QElapsedTimer t;
    t.start();
    TForm1& form = f.start();
    QVERIFY(!form.StartupComplete);
    QVERIFY(logHas(form, QStringLiteral("[ERR]: Подключение к локальной БД")));
    // The bound is wider than the 2 s connect timeout because the clock also covers the rest of
    // `start()`.
    QVERIFY2(t.elapsed() < 15000, qPrintable(QString::number(t.elapsed())));
}

QTEST_MAIN(StartupTest)
#include "tst_startup.moc"
