/*
 * Runs the panel's exchange with its central database server against real, restricted and
 * misbehaving servers, then checks what reached the server, what was logged and what stayed in the
 * local tables. A test builds a FormFixture, points its settings at a server, connects the local
 * database, fills table main and starts a button operation, then waits until the exchange has
 * settled. One MariaDB server with its own quoting mode and TLS files is started before the first
 * test and shared by the tests that need it; the others work on a ServerDatabase or a FaultPeer.
 */
#include <QFile>
#include <QScopeGuard>
#include <QProcess>
#include <QSqlError>
#include <QSqlQuery>
#include <QTemporaryDir>
#include <QtTest>

#include "db/panel_schema.h"
#include "db/sql_text.h"
#include "exchange/exchange_text.h"
#include "exchange_peers.h"
#include "form_fixture.h"

// The central server as an attacker or a careless administrator would run it: hostile answers must
// neither hold the window nor fill the panel's memory, and names from the local tables must reach
// the server as data whatever its quoting mode.

namespace {
// Takes the second field of statm, the resident set counted in pages, and multiplies it by 4096,
// so the result holds for 4 KiB pages: 25000 pages give 102400000 bytes, about 97.7 MiB. The
// result is 0 when the file cannot be opened or has no second field.
qint64 residentBytes()
{
    QFile f(QStringLiteral("/proc/self/statm"));
    if (!f.open(QIODevice::ReadOnly))
        return 0;
    const QList<QByteArray> parts = f.readAll().split(' ');
    return parts.size() > 1 ? parts[1].toLongLong() * 4096 : 0;
}

// The largest resident size seen while it lives, sampled by the window's event loop.
class MemoryProbe {
public:
    // Members are initialised in the order of their declaration, so idle_ must stay declared
    // before peak_, which copies it.
    MemoryProbe() : idle_(residentBytes()), peak_(idle_)
    {
        QObject::connect(&timer_, &QTimer::timeout, [this] { peak_ = qMax(peak_, residentBytes()); });
        // Samples come only while this thread's event loop turns, about 20 ms apart; a peak that
        // rises and falls between two of them is not seen.
        timer_.start(20);
    }
    // Takes one more sample, so growth since the last tick counts too. The result cannot be
    // negative, because peak_ starts at idle_ and only rises. The division drops the fraction:
    // 10.9 MiB reads as 10.
    qint64 growthMiB() const { return (qMax(peak_, residentBytes()) - idle_) / (1024 * 1024); }

private:
    QTimer timer_;
    qint64 idle_;
    qint64 peak_;
};

// A MariaDB server of the test's own (the shared one must keep its mode), started with extra options.
class OwnServer {
public:
    // Starts the server through the script, waits for the script to end, reads the port from its
    // output and opens a connection there. A failed start or login throws, with the script's error
    // output or the driver's message in the text.
    explicit OwnServer(const QString& options)
    {
        QProcess p;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        // The options go into the child's environment alone; the test process keeps its own
        // unchanged.
        env.insert(QStringLiteral("PANEL_DB_SERVER_OPTIONS"), options);
        p.setProcessEnvironment(env);
        p.start(sourcePath(QStringLiteral("tools/dbserver.sh")), {QStringLiteral("start"), dir_.path() + QStringLiteral("/db")});
        // Past the script's own bound on a starting server, so that the script says what it waited for.
        if (!p.waitForFinished(400000) || p.exitCode() != 0)
            throw std::runtime_error("own server did not start: " + p.readAllStandardError().toStdString());
        const QString out = QString::fromUtf8(p.readAllStandardOutput());
        const qsizetype at = out.indexOf(QStringLiteral("PANEL_TEST_DB_PORT="));
        // The marker is 19 characters long, so at + 19 is the first digit, and section() cuts at
        // the line's end: "PANEL_TEST_DB_PORT=3307" followed by a newline gives 3307.
        port_ = out.mid(at + 19).section(QLatin1Char('\n'), 0, 0).toInt();
        // A connection name of its own keeps this from replacing the default connection or another
        // named one in the same process.
        db_ = QSqlDatabase::addDatabase(QStringLiteral("QMYSQL"), QStringLiteral("own_server"));
        db_.setHostName(QStringLiteral("127.0.0.1"));
        db_.setPort(port_);
        db_.setUserName(QStringLiteral("panel"));
        db_.setPassword(QStringLiteral("panel"));
        if (!db_.open())
            throw std::runtime_error("own server: " + db_.lastError().text().toStdString());
    }
    ~OwnServer()
    {
        db_.close();
        // Qt wants no QSqlDatabase object left on a connection when it is removed, so the member
        // is emptied first. The server is stopped after that and before dir_ is destroyed, which
        // deletes the directory holding its data.
        db_ = QSqlDatabase();
        QSqlDatabase::removeDatabase(QStringLiteral("own_server"));
        QProcess::execute(sourcePath(QStringLiteral("tools/dbserver.sh")), {QStringLiteral("stop"), dir_.path() + QStringLiteral("/db")});
    }
    int port() const { return port_; }
    // The copy shares the one connection, so it must be gone before this object is destroyed.
    QSqlDatabase db() const { return db_; }

private:
    QTemporaryDir dir_;
    int port_ = 0;
    QSqlDatabase db_;
};

// Set in initTestCase and deleted in cleanupTestCase, so it is valid in the test functions between
// them.
OwnServer* strictQuotesServer = nullptr; // NO_BACKSLASH_ESCAPES, and TLS with a CA of the test's own
TestCertificates* tlsFiles = nullptr;

// Runs one statement on `db`; values bound in order.
QList<QVariantList> query(QSqlDatabase db, const QString& sql, const QVariantList& values = {})
{
    QSqlQuery q(db);
    q.prepare(sql);
    for (const QVariant& v : values)
        q.addBindValue(v);
    // Throwing, rather than returning an empty list, keeps a failed statement from being mistaken
    // for one that found no rows.
    if (!q.exec())
        throw std::runtime_error((sql + QStringLiteral(": ") + q.lastError().text()).toStdString());
    // A statement without a result set, such as CREATE, gives an empty list; first() on the result
    // is for queries sure to return a row, such as COUNT(*).
    QList<QVariantList> out;
    while (q.next()) {
        QVariantList row;
        for (int i = 0; i < q.record().count(); ++i)
            row << q.value(i);
        out << row;
    }
    return out;
}

// The click handler returns while the exchange is still going on, so checks are made only after
// settleExchange. Calling a handler directly, as the hostile server test does, leaves that wait to
// the caller.
void run(TForm1& form, void (TForm1::*operation)())
{
    (form.*operation)();
    settleExchange(form);
}
} // namespace

// Qt Test calls initTestCase first and cleanupTestCase last. A slot ending in _data fills the
// table for the slot of the same name, which then runs once for each row.
class ServerHostileTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanupTestCase();
    void hostileNames_bothQuotingModes_reachServerAsData_data();
    void hostileNames_bothQuotingModes_reachServerAsData();
    void objectNameOfAnotherTable_refusedNothingSent_data();
    void objectNameOfAnotherTable_refusedNothingSent();
    void objectAccount_documentedGrants_ownTablesOnly();
    void hostileServer_windowLiveMemoryBoundedNothingLocalChanged_data();
    void hostileServer_windowLiveMemoryBoundedNothingLocalChanged();
    void tls_verifiedServerOnly_data();
    void tls_verifiedServerOnly();
};

void ServerHostileTest::initTestCase()
{
    // The certificates come first because the server's options name their files.
    tlsFiles = new TestCertificates;
    // Given at start-up, the mode is the server's global one, so the panel's later connections get
    // it as well: there a backslash in a literal is an ordinary character. The same server also
    // offers TLS for the certificate test.
    strictQuotesServer = new OwnServer(QStringLiteral("--sql-mode=NO_BACKSLASH_ESCAPES --ssl-ca=%1 --ssl-cert=%2 --ssl-key=%3")
                                           .arg(tlsFiles->path("ca.pem"), tlsFiles->path("server.pem"), tlsFiles->path("server.key")));
}

void ServerHostileTest::cleanupTestCase()
{
    // Reverse order of creation: the server stops while the certificate files it was started with
    // still exist.
    delete strictQuotesServer;
    strictQuotesServer = nullptr;
    delete tlsFiles;
    tlsFiles = nullptr;
}

// Each set of names aims at another way out of a quoted string, and each runs in both modes,
// because escaping that is right in one mode is wrong in the other.
void ServerHostileTest::hostileNames_bothQuotingModes_reachServerAsData_data()
{
    QTest::addColumn<bool>("noBackslashEscapes");
    QTest::addColumn<QString>("object");
    QTest::addColumn<QString>("channel");
    QTest::addColumn<QString>("formula");
    const QList<std::tuple<const char*, QString, QString, QString>> names{
        {"quote and comment", QStringLiteral("CTP-1"), QStringLiteral("T'); DROP TABLE victim; #"),
         QStringLiteral("x'; DROP TABLE victim; -- \" \\")},
        {"backslash before quote", QStringLiteral("Объект_2"), QStringLiteral("c\\"), QStringLiteral("\\'); DROP TABLE victim; #")},
        {"wildcards, breaks, NUL", QStringLiteral("a_bYc"), QStringLiteral("n\nm`;"), QStringLiteral("f;\n#") + QChar(0) + QStringLiteral("'")},
    };
    // Two modes times three sets of names make six rows.
    for (bool strict : {false, true})
        for (const auto& [tag, object, channel, formula] : names)
            QTest::addRow("%s, %s", strict ? "NO_BACKSLASH_ESCAPES" : "default mode", tag) << strict << object << channel << formula;
}

void ServerHostileTest::hostileNames_bothQuotingModes_reachServerAsData()
{
    QFETCH(bool, noBackslashEscapes);
    QFETCH(QString, object);
    QFETCH(QString, channel);
    QFETCH(QString, formula);
    ServerDatabase shared;
    FormFixture f;
    QSqlDatabase server;
    QString database;
    if (noBackslashEscapes) {
        server = strictQuotesServer->db();
        database = shared.db.name(); // a fresh name; the database itself is made on the own server
        query(server, QStringLiteral("CREATE DATABASE `%1`").arg(database));
        // On the shared server ServerDatabase already brings the table settings, which the checks
        // below read in both modes; here it has to be made by hand.
        query(server, QStringLiteral("CREATE TABLE `%1`.settings (id INT AUTO_INCREMENT PRIMARY KEY, obj VARCHAR(255) NOT NULL)").arg(database));
        f.settings.serverHost = QStringLiteral("127.0.0.1");
        f.settings.serverDbPort = strictQuotesServer->port();
        f.settings.serverDbUser = QStringLiteral("panel");
        f.settings.serverDbPassword = QStringLiteral("panel");
        f.settings.serverDbName = database;
        // Proves the premise: without the mode in force, the strict rows would merely repeat the
        // default ones.
        QCOMPARE(query(server, QStringLiteral("SELECT @@GLOBAL.sql_mode")).first().first().toString(),
                 QStringLiteral("NO_BACKSLASH_ESCAPES"));
    } else {
        shared.applyTo(f.settings);
        database = shared.db.name();
        server = TestDatabase::adminConnection();
    }
    // The names carry DROP TABLE victim. Were one of them run as SQL, this table would go and the
    // count of tables at the end would be 4 instead of 5.
    query(server, QStringLiteral("CREATE TABLE `%1`.victim (id INT)").arg(database));
    // A table the object's name would match as a pattern.
    query(server, QStringLiteral("CREATE TABLE `%1`.`aXbYc` (id INT)").arg(database));
    TForm1& form = f.make();
    form.ZConNiz->connect();
    form.ObjectName = object;
    // These names would break the local statement just as well, so they are quoted here too. The
    // arg() with two values fills both markers in one pass, so text from the first value is not
    // searched for markers again.
    f.db.exec(QStringLiteral("INSERT INTO main (number, slot, name, formula, value) VALUES (4, 3, %1, %2, 21.5)")
                  .arg(sqltext::quoteText(channel), sqltext::quoteText(formula)));

    // The first readings click makes the table and its reading waits; the second sends both, hence
    // two rows below. The first master click makes the master table and registers the object, the
    // second updates it, hence one row there.
    for (int i = 0; i < 2; ++i) { // create, then insert or update
        run(form, &TForm1::btnSayParamsClick);
        run(form, &TForm1::btnCreateMasterClick);
    }
    QVERIFY2(form.logLines().isEmpty(), qPrintable(form.logLines().join('\n')));
    // A column is named by number, slot and name joined with underscores, so number 4, slot 3 and
    // channel T1 would give 4_3_T1.
    const QString column = QStringLiteral("4_3_") + channel;
    // The names are bound as values, so this check does not lean on the quoting it is testing.
    // Sorting by position makes the column order part of the expectation.
    QCOMPARE(query(server, QStringLiteral("SELECT column_name FROM information_schema.columns WHERE table_schema = ? AND "
                                          "table_name = ? ORDER BY ordinal_position"),
                   {database, object}),
             (QList<QVariantList>{{"id"}, {"datesend"}, {column}}));
    QCOMPARE(query(server, QStringLiteral("SELECT COUNT(*) FROM `%1`.%2").arg(database, exchange::quoteIdent(object))).first().first().toInt(), 2);
    // The master table is named after the object with _m added. Its single row must return column
    // name and formula unchanged, including the line break and the NUL of the third set.
    const auto master = query(server, QStringLiteral("SELECT name, formula FROM `%1`.%2").arg(database, exchange::quoteIdent(object + "_m")));
    QCOMPARE(master, (QList<QVariantList>{{column, formula}}));
    QCOMPARE(query(server, QStringLiteral("SELECT obj FROM `%1`.settings").arg(database)), (QList<QVariantList>{{object}}));
    QCOMPARE(query(server, QStringLiteral("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = ?"), {database})
                 .first().first().toInt(),
             5); // settings, victim, the decoy, the readings and the master table
    // This database was made by hand on the own server, so it is dropped by hand.
    if (noBackslashEscapes)
        query(server, QStringLiteral("DROP DATABASE `%1`").arg(database));
}

void ServerHostileTest::objectNameOfAnotherTable_refusedNothingSent_data()
{
    // Table names may or may not depend on case, by the server's settings, so SETTINGS has to be
    // refused like settings. CTP9_m is refused because that name already belongs to the master
    // table of CTP9.
    QTest::addColumn<QString>("object");
    QTest::newRow("the shared table") << "settings";
    QTest::newRow("the shared table, other case") << "SETTINGS";
    QTest::newRow("another object's master table") << "CTP9_m";
    QTest::newRow("quote and comment") << "x'; DROP TABLE victim; #";
}

// A careless or malicious name in the local table `object` reaches no table of the server.
void ServerHostileTest::objectNameOfAnotherTable_refusedNothingSent()
{
    QFETCH(QString, object);
    ServerDatabase shared;
    FormFixture f;
    shared.applyTo(f.settings);
    shared.db.exec("CREATE TABLE victim (id INT)");
    shared.db.exec("INSERT INTO settings (obj) VALUES ('CTP9')");
    // Laid out like a real master table and holding one row, so that a create, insert or update
    // that got through would show in the snapshot.
    shared.db.exec("CREATE TABLE `CTP9_m` (id INT AUTO_INCREMENT PRIMARY KEY, name VARCHAR(30), formula VARCHAR(120))");
    shared.db.exec("INSERT INTO `CTP9_m` (name, formula) VALUES ('4_3_T1', 'x')");
    // A snapshot of the columns of all tables in this database and the rows of the two tables at
    // risk. It is read anew at each call, and the fixed sort order lets two snapshots be compared
    // directly.
    auto server = [&] {
        return QList<QList<QVariantList>>{shared.db.rows("SELECT table_name, column_name FROM information_schema.columns WHERE "
                                                         "table_schema = DATABASE() ORDER BY table_name, ordinal_position"),
                                          shared.db.rows("SELECT id, obj FROM settings ORDER BY id"),
                                          shared.db.rows("SELECT id, name, formula FROM `CTP9_m` ORDER BY id")};
    };
    const auto before = server();
    TForm1& form = f.make();
    form.ZConNiz->connect();
    form.ObjectName = object;
    f.db.exec("INSERT INTO main (number, slot, name, value) VALUES (4, 3, 'T1', 21.5)");

    run(form, &TForm1::btnSayParamsClick);
    run(form, &TForm1::btnCreateMasterClick);
    const QStringList log = form.logLines();
    // The count is checked before log[0] and log[1] are read, which would be out of range in a
    // shorter log.
    QVERIFY2(log.size() == 2, qPrintable(log.join('\n'))); // one line for each, no second or third
    // The readings click came first, so its line is log[0] and the master's is log[1]. Matching
    // parts of the line leaves out the offending name, which differs from row to row.
    QVERIFY2(log[0].contains(QStringLiteral("[ERR]: Имя объекта «")) && log[0].endsWith(QStringLiteral("Показания не отправлены.")),
             qPrintable(log[0]));
    QVERIFY2(log[1].contains(QStringLiteral("не годится для обмена с сервером")) && log[1].endsWith(QStringLiteral("Мастер таблица не создана.")),
             qPrintable(log[1]));
    QCOMPARE(server(), before);
    QCOMPARE(f.db.scalar("SELECT COUNT(*) FROM outbox").toInt(), 1); // the reading waits for a proper name
}

// The account the README gives each object: the exchange works in full, and the same account under
// another object's name reaches none of that object's tables.
void ServerHostileTest::objectAccount_documentedGrants_ownTablesOnly()
{
    ServerDatabase shared;
    // Accounts belong to the whole server and not to one database, so the process id keeps test
    // runs going on at the same time from sharing one.
    const QString account = QStringLiteral("obj_%1").arg(QCoreApplication::applicationPid());
    const QString password = QStringLiteral("object-secret-5521");
    QString script = QString::fromUtf8(readFile(sourcePath(QStringLiteral("sql/object_account.sql"))));
    QStringList lines;
    // Comment lines go before the text is split at semicolons; a semicolon inside a comment would
    // otherwise cut out a piece that is no statement.
    for (const QString& line : script.split(QLatin1Char('\n')))
        if (!line.startsWith(QLatin1String("--")))
            lines << line;
    script = lines.join(QLatin1Char('\n'));
    // The replacements run in turn over the whole text and heed case. A value put in early must
    // therefore not contain a later marker in capitals; CTP5 and the obj_ account do not.
    script.replace(QLatin1String("OBJECT"), QLatin1String("CTP5")).replace(QLatin1String("ACCOUNT"), account).replace(QLatin1String("PASSWORD"), password);
    // Set up before the first statement runs, so the account is dropped on every way out of the
    // function, a failed check included. IF EXISTS covers leaving before the account was made.
    const auto dropAccount =
        qScopeGuard([&] { QSqlQuery(TestDatabase::adminConnection()).exec(QStringLiteral("DROP USER IF EXISTS '%1'@'%'").arg(account)); });
    int statements = 0;
    for (const QString& statement : script.split(QLatin1Char(';'), Qt::SkipEmptyParts))
        if (!statement.trimmed().isEmpty()) {
            shared.db.exec(statement);
            ++statements;
        }
    // Pins the script's length, so a statement added to it or lost from it is noticed here.
    QCOMPARE(statements, 4);
    // The other object's table already has the column the panel would write, so the insert tried
    // under that name is stopped by the grants and not by a table that does not fit.
    shared.db.exec("CREATE TABLE CTP9 (id INT AUTO_INCREMENT PRIMARY KEY, datesend DATETIME NOT NULL, `4_3_T1` DOUBLE)");
    FormFixture f;
    shared.applyTo(f.settings);
    f.settings.serverDbUser = account;
    f.settings.serverDbPassword = password;
    TForm1& form = f.make();
    form.ZConNiz->connect();
    form.ObjectName = QStringLiteral("CTP5");
    f.db.exec("INSERT INTO main (number, slot, name, value) VALUES (4, 3, 'T1', 21.5)");

    run(form, &TForm1::btnSayParamsClick); // the table is made
    run(form, &TForm1::btnSayParamsClick); // both readings go
    f.db.exec("INSERT INTO main (number, slot, name, value) VALUES (5, 3, 'T2', 7)");
    run(form, &TForm1::btnSayParamsClick); // the table gains the new channel's column
    run(form, &TForm1::btnCreateMasterClick); // made and registered
    run(form, &TForm1::btnCreateMasterClick); // updated
    QVERIFY2(form.logLines().isEmpty(), qPrintable(form.logLines().join('\n')));
    // The first click's reading waited and went with the second's, and the third click added its
    // own: three rows with 21.5.
    QCOMPARE(shared.db.scalar("SELECT COUNT(*) FROM CTP5 WHERE `4_3_T1` = 21.5").toInt(), 3);
    // One master row for each channel, T1 and T2; the second master click added none.
    QCOMPARE(shared.db.scalar("SELECT COUNT(*) FROM `CTP5_m`").toInt(), 2);
    QCOMPARE(shared.db.scalar("SELECT COUNT(*) FROM settings WHERE obj = 'CTP5'").toInt(), 1);

    // The form, account and server stay the same and only the object's name changes, so the
    // failures below come from the account's rights.
    form.ObjectName = QStringLiteral("CTP9");
    run(form, &TForm1::btnSayParamsClick);
    run(form, &TForm1::btnCreateMasterClick);
    QVERIFY(logHas(form, QStringLiteral("Ошибка при попытке отправки показаний на сервер")));
    QVERIFY(logHas(form, QStringLiteral("Ошибка создания мастер таблицы")));
    QCOMPARE(shared.db.scalar("SELECT COUNT(*) FROM CTP9").toInt(), 0);
    QVERIFY(shared.db.rows("SHOW TABLES LIKE 'CTP9_m'").isEmpty());
    // Still the single row of CTP5: the failed master click did not register CTP9.
    QCOMPARE(shared.db.scalar("SELECT COUNT(*) FROM settings").toInt(), 1);
}

void ServerHostileTest::hostileServer_windowLiveMemoryBoundedNothingLocalChanged_data()
{
    QTest::addColumn<QString>("peer");
    QTest::addColumn<bool>("readings"); // else the master table
    // One fragment for each expected log line, in order; the length of the list is also the exact
    // number of lines allowed.
    QTest::addColumn<QStringList>("logged");
    const QString failed = QStringLiteral("Ошибка при попытке отправки показаний на сервер");
    const QString noConnect = QStringLiteral("Ошибка подключения к БД сервера");
    const QString outage = QStringLiteral("нет связи с сервером");
    QTest::newRow("endless rows, readings") << "mysql-rows" << true << QStringList{failed, outage};
    QTest::newRow("endless rows, master") << "mysql-rows" << false << QStringList{QStringLiteral("Ошибка создания мастер таблицы"), "show tables like"};
    QTest::newRow("one byte at a time, readings") << "mysql-drip" << true << QStringList{failed, outage};
    QTest::newRow("clear-text login asked, readings") << "mysql-cleartext" << true
                                                       << QStringList{noConnect, QStringLiteral("Не подключен к БД сервера"), outage};
}

void ServerHostileTest::hostileServer_windowLiveMemoryBoundedNothingLocalChanged()
{
    QFETCH(QString, peer);
    QFETCH(bool, readings);
    QFETCH(QStringList, logged);
    QTemporaryDir capture;
    const QString captured = capture.path() + QStringLiteral("/sent");
    // The clear-text peer alone is given a file in which to keep what the panel sends, so that the
    // file can be searched for the password.
    FaultPeer hostile(peer == QLatin1String("mysql-cleartext") ? QStringList{peer, captured} : QStringList{peer});
    FormFixture f;
    hostile.applyTo(f.settings);
    // A distinctive text, so that finding it among the sent bytes can mean nothing but the
    // password.
    f.settings.serverDbPassword = QStringLiteral("secret-for-nobody-4471");
    TForm1& form = f.make();
    form.ZConNiz->connect();
    form.ObjectName = QStringLiteral("CTP5");
    f.db.exec("INSERT INTO main (number, slot, name, value) VALUES (4, 3, 'T1', 21.5), (5, 3, 'T2', -3)");
    const auto before = f.db.rows(QStringLiteral("SELECT * FROM main ORDER BY number"));
    // The panel's own tables, as the start-up makes them: their creation is not the exchange's stall.
    QString schemaError;
    QVERIFY2(panelschema::ensure(form.ZConNiz->database(), &schemaError), qPrintable(schemaError));

    // Made just before the click, so the form, the fixture and the panel's own tables are part of
    // the idle size and not of the growth.
    MemoryProbe memory;
    QElapsedTimer clock;
    clock.start();
    readings ? form.btnSayParamsClick() : form.btnCreateMasterClick();
    // From here on the exchange is the server's doing; the click's own local work is in the stall benchmark.
    StallProbe stall;
    // Runs over the same span as the stall probe, so a pause the busy machine forces on any thread
    // can be told from one the window causes.
    IdleReference machine;
    settleExchange(form);
    // Counted from before the click. The limit further down is 3 * 3000 + 5000 = 14000 ms: nine
    // seconds for the bounded step and five to spare.
    const qint64 took = clock.elapsed();
    qInfo("%s: longest event-loop stall %lld ms (the machine's own %lld ms), memory growth %lld MiB, outcome after %lld ms",
          QTest::currentDataTag(), stall.longestGapMs(), machine.longestGapMs(), memory.growthMiB(), took);
    // The work is off the window's thread: beyond what the machine makes every thread wait, the window
    // waits no more than the panel's stall goal. The sanitizer build runs the window's own work several
    // times slower, so there it has three times the goal (bench_outbox measures the goal itself).
#ifdef __SANITIZE_ADDRESS__
    constexpr qint64 stallGoalMs = 300;
#else
    constexpr qint64 stallGoalMs = 100;
#endif
    // The machine's own longest gap is added to the goal: with 30 ms there, a plain build may
    // stall for 130 ms and a sanitizer build for 330 ms.
    QVERIFY2(stall.longestGapMs() <= stallGoalMs + machine.longestGapMs(),
             qPrintable(QStringLiteral("%1 ms, machine %2 ms").arg(stall.longestGapMs()).arg(machine.longestGapMs())));
    QVERIFY(memory.growthMiB() <= 64);
    // One step is bounded at three times the connect bound, whatever the server does.
    QVERIFY(took < 3 * 3000 + 5000);
    const QStringList log = form.logLines();
    // Equal sizes are required first, so that logged[i] in the loop below stays in range.
    QVERIFY2(log.size() == logged.size(), qPrintable(log.join('\n')));
    for (int i = 0; i < log.size(); ++i)
        QVERIFY2(log[i].contains(logged[i]), qPrintable(log[i]));
    QVERIFY(!form.ZConServ->connected());
    QCOMPARE(f.db.rows(QStringLiteral("SELECT * FROM main ORDER BY number")), before);
    // This bears on the clear-text row, the one whose peer was given this file to write.
    QVERIFY(!readFile(captured).contains("secret-for-nobody-4471"));
}

void ServerHostileTest::tls_verifiedServerOnly_data()
{
    QTest::addColumn<QString>("server"); // "tls": the own server with TLS; "plain": the shared one without
    QTest::addColumn<QString>("ca");
    QTest::addColumn<bool>("accepted");
    QTest::newRow("its CA") << "tls" << "ca.pem" << true;
    QTest::newRow("another CA") << "tls" << "other-ca.pem" << false;
    QTest::newRow("server without TLS") << "plain" << "ca.pem" << false;
}

void ServerHostileTest::tls_verifiedServerOnly()
{
    QFETCH(QString, server);
    QFETCH(QString, ca);
    QFETCH(bool, accepted);
    ServerDatabase shared;
    FormFixture f;
    shared.applyTo(f.settings);
    const QString database = shared.db.name();
    if (server == "tls") {
        // The fresh name from ServerDatabase is used again for a database on the own server; host
        // and database name in the settings then still fit, and port and account are replaced.
        query(strictQuotesServer->db(), QStringLiteral("CREATE DATABASE `%1`").arg(database));
        f.settings.serverDbPort = strictQuotesServer->port();
        f.settings.serverDbUser = QStringLiteral("panel");
        f.settings.serverDbPassword = QStringLiteral("panel");
    }
    // With TLS asked for, a server that offers none must be refused as well, rather than used in
    // the clear.
    f.settings.serverDbTls = true;
    f.settings.serverDbCaFile = tlsFiles->path(ca);
    f.settings.connectTimeoutS = 2;
    TForm1& form = f.make();
    form.ZConNiz->connect();
    form.ObjectName = QStringLiteral("CTP5");
    f.db.exec("INSERT INTO main (number, slot, name, value) VALUES (4, 3, 'T1', 21.5)");
    run(form, &TForm1::btnSayParamsClick);
    // The question goes to the server the panel was pointed at; asking the other one would find no
    // table whatever the panel had done.
    QSqlDatabase db = server == "tls" ? strictQuotesServer->db() : TestDatabase::adminConnection();
    // One readings click on an empty database makes the object's table, so the count is 1 after an
    // accepted connection and 0 after a refused one.
    const int tables = query(db, QStringLiteral("SELECT COUNT(*) FROM information_schema.tables WHERE table_schema = ? AND "
                                                "table_name = 'CTP5'"), {database}).first().first().toInt();
    if (accepted) {
        QVERIFY2(form.logLines().isEmpty(), qPrintable(form.logLines().join('\n')));
        QCOMPARE(tables, 1);
    } else {
        // A failed connection leaves three lines for a readings click, as in the clear-text row of
        // the hostile server test; the first of them names the connection.
        QCOMPARE(form.logLines().size(), 3);
        QVERIFY(form.logLines()[0].endsWith(QStringLiteral("Ошибка подключения к БД сервера")));
        QCOMPARE(tables, 0);
    }
    if (server == "tls")
        query(strictQuotesServer->db(), QStringLiteral("DROP DATABASE `%1`").arg(database));
}

QTEST_MAIN(ServerHostileTest)
#include "tst_server_hostile.moc"
