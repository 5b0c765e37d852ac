/*
 * Runs the readings upload from a real form against a fresh server database and checks both ends:
 * tables and rows on the server, and the log, the messages and the outbox table on the local side.
 * A test seeds channels in the local main table, triggers an upload and then inspects the result.
 * The first upload for an object only creates its table, with one column per named channel, and
 * keeps its reading locally. The next upload sends that reading along with its own, so row counts
 * here trail the number of uploads until the second one. Failed readings stay local, either
 * waiting or set aside.
 */
#include <QCheckBox>
#include <QElapsedTimer>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include "exchange/exchange_text.h"
#include "exchange_peers.h"
#include "form_fixture.h"

namespace {
// A panel on its local test database whose server connection points at a fresh `general` database.
struct Upload {
    // The settings must point at the server database before make() builds the form. The local
    // connection is opened and ObjectName set by hand, because make() is used here instead of
    // start(), which takes the name from the object table.
    explicit Upload(const QString& objectName = QStringLiteral("CTP5"))
    {
        server.applyTo(f.settings);
        f.make();
        form().ZConNiz->connect();
        form().ObjectName = objectName;
    }
    TForm1& form() { return *f.form; }
    // The arguments are pasted into the statement as SQL text, so the caller supplies the quotes:
    // "'T1'" is a string, "NULL" a real NULL and "''" an empty name. The four-argument arg()
    // substitutes in one pass, so a percent sign inside a name is not expanded again.
    void channel(const QString& number, const QString& slot, const QString& name, const QString& value)
    {
        f.db.exec(QStringLiteral("INSERT INTO main (number, slot, name, value) VALUES (%1, %2, %3, %4)")
                      .arg(number, slot, name, value));
    }
    // Returns column names in table order, so comparisons also check where a new column lands. A
    // table that doesn't exist gives an empty list, which is how a test proves that nothing was
    // created. The table name is used as a string value here, hence the doubled single quotes.
    QStringList columns(const QString& table)
    {
        QStringList out;
        for (const auto& r : server.db.rows(QStringLiteral("SELECT column_name FROM information_schema.columns WHERE "
                                                           "table_schema = '%1' AND table_name = '%2' ORDER BY ordinal_position")
                                                .arg(server.db.name(), QString(table).replace(QLatin1Char('\''), QStringLiteral("''")))))
            out << r[0].toString();
        return out;
    }
    // Declared before the form fixture so that it is built first and destroyed last; the form
    // never outlives the database it is connected to.
    ServerDatabase server;
    FormFixture f;
};

// Calls the click handler directly and then settles the exchange, since the checks that follow
// need the finished state. Tests about how errors are shown go through the real button or the
// timer instead.
void say(TForm1& form)
{
    form.btnSayParamsClick();
    settleExchange(form);
}

// The general failure line. With CheckBox10 set, the tests expect the detailed error naming the
// column in its place.
const QString kFailed = QStringLiteral("[ERR]: Ошибка при попытке отправки показаний на сервер");
} // namespace

// Each test builds its own databases and form, so the order of the slots carries no state in the
// tables. Qt Test pairs a slot with the one of the same name ending in _data and runs it once per
// row.
class ReadingsUploadTest : public QObject {
    Q_OBJECT
private slots:
    void firstUpload_createsTable_secondInsertsRawValues();
    void namesWithQuotesAndWildcards_areQuotedNotInjected();
    void duplicateColumn_setAside_newChannelGetsItsColumn();
    void noNamedChannels_createsBareTable_laterUploadsFail();
    void unreachableServer_logsTwoLinesWithinBound_data();
    void unreachableServer_logsTwoLinesWithinBound();
    void showErrors_click_errorShownAndConnectionStaysOpen();
    void showErrors_tick_errorLoggedByTimer();
    void startUp_objectNameFromTable_uploadsUnderIt();
    void longChannelName_columnCutWithHash_uploadsGoOn();
};

void ReadingsUploadTest::firstUpload_createsTable_secondInsertsRawValues()
{
    QLocale::setDefault(QLocale(QLocale::German)); // a decimal comma must not reach the server
    Upload u;
    u.channel("4", "3", "'T1'", "21.5");
    u.channel("5", "3", "'T2'", "-3");
    // A named channel without a value still gets a column, while the two channels below, with an
    // empty and a NULL name, get none.
    u.channel("6", "3", "'P'", "NULL");
    u.channel("7", "3", "''", "1");
    u.channel("8", "3", "NULL", "2");
    // With this formula 21.5 would arrive as 2150 if the computed value were sent.
    u.f.db.exec(QStringLiteral("UPDATE main SET formula = 'x*100'")); // the raw value goes, not the computed one

    say(u.form());
    QCOMPARE(u.columns("CTP5"), (QStringList{"id", "datesend", "4_3_T1", "5_3_T2", "6_3_P"}));
    QCOMPARE(u.server.db.scalar("SELECT COUNT(*) FROM CTP5").toInt(), 0);
    QCOMPARE(u.server.db.scalar("SELECT data_type FROM information_schema.columns WHERE table_schema = DATABASE() "
                                "AND table_name = 'CTP5' AND column_name = '4_3_T1'").toString(), QStringLiteral("double"));
    QVERIFY(!u.form().ZConServ->connected());

    say(u.form()); // the reading kept by the first upload goes too, with its own time
    // Cast to text so that the comparison is on the exact digits, with a decimal point and no
    // rounding by the test.
    const auto rows = u.server.db.rows("SELECT CAST(`4_3_T1` AS CHAR), CAST(`5_3_T2` AS CHAR), `6_3_P`, datesend FROM CTP5");
    QCOMPARE(rows.size(), 2);
    QCOMPARE(rows[0][0].toString(), QStringLiteral("21.5"));
    QCOMPARE(rows[0][1].toString(), QStringLiteral("-3"));
    QVERIFY(rows[0][2].isNull()); // no reading stays no reading
    QVERIFY(!rows[0][3].isNull());
    QVERIFY(u.form().logLines().isEmpty());
    QVERIFY(!u.form().ZConServ->connected());

    say(u.form());
    // Three uploads, three rows: a reading already delivered is not sent again.
    QCOMPARE(u.server.db.scalar("SELECT COUNT(*) FROM CTP5").toInt(), 3);
    QLocale::setDefault(QLocale::c());
}

void ReadingsUploadTest::namesWithQuotesAndWildcards_areQuotedNotInjected()
{
    const QString object = QStringLiteral("CTP_5");
    Upload u(object);
    // A table whose name the "_" of the object's name would match as a pattern.
    u.server.db.exec(QStringLiteral("CREATE TABLE `CTPX5` (id INT)"));
    // The local SQL turns the escaped quote into a plain one, so the stored name holds a backtick,
    // both kinds of quote and a statement end. The backtick matters most, as it would close a
    // quoted column name unless doubled.
    u.channel("1", "2", "'T`1\\'\"); DROP TABLE settings; --'", "7.25");

    say(u.form());
    say(u.form());
    say(u.form());
    QVERIFY2(u.form().logLines().isEmpty(), qPrintable(u.form().logLines().join('\n')));
    QCOMPARE(u.columns(object), (QStringList{"id", "datesend", "1_2_T`1'\"); DROP TABLE settings; --"}));
    QCOMPARE(u.server.db.scalar(QStringLiteral("SELECT COUNT(*) FROM `CTP_5`")).toInt(), 3);
    QCOMPARE(u.server.db.scalar("SELECT COUNT(*) FROM settings").toInt(), 0); // still there
}

void ReadingsUploadTest::duplicateColumn_setAside_newChannelGetsItsColumn()
{
    Upload u;
    // Both channels yield the column 4_3_T1, so the table can't be created and the reading stays
    // in the outbox with the name in it twice.
    u.channel("4", "3", "'T1'", "1");
    u.channel("4", "3", "'T1'", "2");
    say(u.form());
    QCOMPARE(u.form().logLines().size(), 1);
    QVERIFY(logHas(u.form(), kFailed));
    QVERIFY(u.columns("CTP5").isEmpty());
    QVERIFY(!u.form().ZConServ->connected());

    // Made with one column; the reading naming a column twice is set aside, the others go on, and a
    // channel added later gets its column.
    u.f.db.exec("DELETE FROM main WHERE value = 2");
    say(u.form());
    u.channel("9", "9", "'NEW'", "3");
    // Cleared so that the two lines counted below come from the last upload alone.
    u.form().btnClearErrorsClick();
    say(u.form());
    QCOMPARE(u.form().logLines().size(), 2);
    QVERIFY(logHas(u.form(), kFailed));
    QVERIFY(u.form().logLines()[1].contains(QStringLiteral("Показание отложено")));
    QCOMPARE(u.columns("CTP5"), (QStringList{"id", "datesend", "4_3_T1", "9_9_NEW"}));
    // Three readings were taken: the one with the doubled column is set aside, leaving the one
    // from before channel 9 and the one after it.
    QCOMPARE(u.server.db.scalar("SELECT COUNT(*) FROM CTP5").toInt(), 2);
    QCOMPARE(u.server.db.scalar("SELECT COUNT(*) FROM CTP5 WHERE `9_9_NEW` IS NULL").toInt(), 1); // made before the channel
    QCOMPARE(u.f.db.scalar("SELECT COUNT(*) FROM outbox WHERE state = 1").toInt(), 1);
    QVERIFY(!u.form().ZConServ->connected());
}

// A channel with a NULL name gives no column, yet creating the table still succeeds with just id
// and datesend. Once the table exists, a reading without any channel column can't be inserted, so
// the upload fails and no row appears.
void ReadingsUploadTest::noNamedChannels_createsBareTable_laterUploadsFail()
{
    Upload u;
    u.channel("1", "1", "NULL", "5");
    say(u.form());
    QVERIFY(u.form().logLines().isEmpty());
    QCOMPARE(u.columns("CTP5"), (QStringList{"id", "datesend"}));
    say(u.form());
    QVERIFY(logHas(u.form(), kFailed));
    QCOMPARE(u.server.db.scalar("SELECT COUNT(*) FROM CTP5").toInt(), 0);
}

void ReadingsUploadTest::unreachableServer_logsTwoLinesWithinBound_data()
{
    QTest::addColumn<QString>("how");
    QTest::newRow("nobody listens") << "closed";
    // This row needs no branch in the test: the port stays the real one, so the wrong password set
    // for all rows is what fails.
    QTest::newRow("login refused") << "password";
    QTest::newRow("server never answers") << "silent";
}

void ReadingsUploadTest::unreachableServer_logsTwoLinesWithinBound()
{
    QFETCH(QString, how);
    // Built by hand rather than with Upload, because the timeout, port and password have to change
    // between applyTo() and make().
    ServerDatabase server;
    FormFixture f;
    server.applyTo(f.settings);
    f.settings.connectTimeoutS = 2;
    SilentPort silent;
    int closedPort = 0;
    {
        // The inner scope ends the listener's life but keeps its port number, giving a port where
        // nobody listens any more.
        SilentPort gone;
        closedPort = gone.port();
    }
    if (how == "closed")
        f.settings.serverDbPort = closedPort;
    else if (how == "silent")
        f.settings.serverDbPort = silent.port();
    // Set in each case, so that the check below can show that the password doesn't reach the log
    // whatever the cause of the failure.
    f.settings.serverDbPassword = QStringLiteral("wrong-secret-5521");
    TForm1& form = f.make();
    form.ZConNiz->connect();
    form.ObjectName = QStringLiteral("CTP5");
    f.db.exec("INSERT INTO main (number, slot, name, value) VALUES (1, 1, 'T', 1)");

    QElapsedTimer t;
    t.start();
    // Must exist before the upload starts, as it measures gaps in the event loop while the connect
    // is pending. Total time and the longest gap are checked separately: the upload may take
    // longer than the window may freeze.
    StallProbe probe;
    say(form);
    QVERIFY2(t.elapsed() < 30000, "the connect must be bounded");
    // The window's thread is held no longer than the connect bound (2 s here) and a margin for a busy machine.
    qInfo("longest event-loop gap %lld ms", probe.longestGapMs());
    QVERIFY(probe.longestGapMs() < 4000);
    QCOMPARE(form.logLines().size(), 3);
    QVERIFY(form.logLines()[0].endsWith(QStringLiteral("[ERR]: Ошибка подключения к БД сервера")));
    QVERIFY(form.logLines()[1].endsWith(QStringLiteral("[ERR]: Не подключен к БД сервера")));
    QVERIFY(form.logLines()[2].contains(QStringLiteral("нет связи с сервером")));
    QCOMPARE(f.db.scalar("SELECT COUNT(*) FROM outbox").toInt(), 1); // kept for later
    QVERIFY(!form.logLines().join('\n').contains(QStringLiteral("wrong-secret-5521")));
    QVERIFY(!form.ZConServ->connected());
    QVERIFY(server.db.rows("SHOW TABLES LIKE 'CTP5'").isEmpty());
}

void ReadingsUploadTest::showErrors_click_errorShownAndConnectionStaysOpen()
{
    Upload u;
    u.channel("4", "3", "'T1'", "1");
    say(u.form()); // creates
    // A column someone narrowed on the server: the next value is refused.
    u.server.db.exec("ALTER TABLE CTP5 MODIFY `4_3_T1` TINYINT");
    u.f.db.exec("UPDATE main SET value = 1000");
    u.form().CheckBox10->setChecked(true);
    auto* button = u.form().findChild<QPushButton*>(QStringLiteral("btnSayParams"));
    QVERIFY(button);
    button->click();
    settleExchange(u.form());
    QCOMPARE(u.f.messages.size(), 1);
    QVERIFY2(u.f.messages[0].contains(QStringLiteral("4_3_T1")), qPrintable(u.f.messages[0]));
    QVERIFY(u.form().logLines().isEmpty());
    QVERIFY(u.form().ZConServ->connected());

    // The next upload closes it, whatever happens to that upload.
    u.form().CheckBox10->setChecked(false);
    button->click();
    settleExchange(u.form());
    QVERIFY(logHas(u.form(), kFailed) || u.form().logLines().join('\n').contains(kFailed));
    QVERIFY(!u.form().ZConServ->connected());
    QCOMPARE(u.f.messages.size(), 1);
    // Of three readings, only the one with value 1 was stored; both with 1000 were refused.
    QCOMPARE(u.server.db.scalar("SELECT COUNT(*) FROM CTP5").toInt(), 1); // the first reading; the others set aside
}

void ReadingsUploadTest::showErrors_tick_errorLoggedByTimer()
{
    Upload u;
    u.channel("4", "3", "'T1'", "1");
    say(u.form());
    u.server.db.exec("ALTER TABLE CTP5 MODIFY `4_3_T1` TINYINT");
    u.f.db.exec("UPDATE main SET value = 1000");
    u.form().CheckBox10->setChecked(true);
    u.form().tSayParams->setInterval(10);
    // Ticks come every 10 ms, so more than one upload may run before the stop. That is why the log
    // is checked for at least one line, and why the timer is stopped before settling: no new
    // upload can start under the checks.
    u.form().tSayParams->start();
    QTRY_VERIFY(u.form().logLines().size() >= 1);
    u.form().tSayParams->stop();
    settleExchange(u.form());
    QVERIFY(u.form().logLines()[0].contains(QStringLiteral("4_3_T1")));
    QVERIFY(!logHas(u.form(), kFailed));
    QVERIFY(u.f.messages.isEmpty());
    QVERIFY(u.form().ZConServ->connected());
}

void ReadingsUploadTest::startUp_objectNameFromTable_uploadsUnderIt()
{
    ServerDatabase server;
    FormFixture f;
    server.applyTo(f.settings);
    // Must be in place before start(), which reads the object's name from it. The hyphen and
    // Cyrillic letters also mean that the table name only works when quoted.
    f.db.exec(QStringLiteral("INSERT INTO object (name, id) VALUES ('ЦТП-1', 1)"));
    f.db.exec("INSERT INTO main (number, slot, name, value) VALUES (2, 4, 'Т подачи', 64.5)");
    TForm1& form = f.start();
    QVERIFY(form.tSayParams->isActive());
    say(form);
    say(form);
    QCOMPARE(server.db.scalar(QStringLiteral("SELECT `2_4_Т подачи` FROM `ЦТП-1`")).toDouble(), 64.5);
}

void ReadingsUploadTest::longChannelName_columnCutWithHash_uploadsGoOn()
{
    Upload u;
    // This name has 72 characters, so with the prefix 4_3_ the column would need 76, over MySQL's
    // limit of 64 characters for an identifier. Without the cut, creating the table would fail and
    // take the short channel T2 down with it.
    const QString longName = QStringLiteral("Температура обратной воды второго контура отопления после теплообменника");
    u.channel("4", "3", "'" + longName + "'", "55.5");
    u.channel("5", "3", "'T2'", "1");
    say(u.form());
    say(u.form());
    QVERIFY2(u.form().logLines().isEmpty(), qPrintable(u.form().logLines().join('\n')));
    const QString column = exchange::fitColumnName(QStringLiteral("4_3_") + longName);
    QCOMPARE(column.size(), 64);
    QCOMPARE(u.columns("CTP5"), (QStringList{"id", "datesend", column, "5_3_T2"}));
    QCOMPARE(u.server.db.scalar(QStringLiteral("SELECT `%1` FROM CTP5").arg(column)).toDouble(), 55.5);
}

// Supplies main() with an application object that allows widgets, which the form needs. The moc
// file is included because the Q_OBJECT class is defined in this source and not in a header.
QTEST_MAIN(ReadingsUploadTest)
#include "tst_readings_upload.moc"
