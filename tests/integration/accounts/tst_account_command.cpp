/*
 * Runs the built panel binary as a child process with `--user` commands and checks its exit code,
 * both output streams and the rows left in the database. init() gives each test and each data row
 * its own database object and temporary directory; run() makes a config file from them through
 * config(), feeds standard input and collects the result. The terminal test starts the process
 * itself, because it needs a pseudo-terminal in place of the pipe. Expected codes are 0 for done,
 * 2 for bad input, 3 for no database and 4 for a refusal that depends on stored accounts.
 */
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <fcntl.h>
#include <pty.h>
#include <unistd.h>

#include "common/password_hash.h"
#include "test_db.h"

// `substation-panel --user …` run as the owner runs it, against a real database.
class AccountCommandTest : public QObject {
    Q_OBJECT
private slots:
    void init();
    void cleanup();
    void userCommands_changeTheTablesAndLeaveARecord();
    void badInput_refusedWithAReason_nothingWritten_data();
    void badInput_refusedWithAReason_nothingWritten();
    void pinOnATerminal_isNotEchoed();

private:
    // A code of -1 stands for a child that did not start, ran out of time or crashed; no test
    // expects it, so such a run cannot pass as a refusal.
    struct Run {
        int code = -1;
        QString out;
        QString err;
    };
    QString config(bool goodDatabase = true);
    Run run(const QStringList& args, const QByteArray& input = {}, bool goodDatabase = true);

    // Has to exist before config() is called, which takes the connection settings from it.
    std::unique_ptr<TestDatabase> db_;
    std::unique_ptr<QTemporaryDir> dir_;
};

void AccountCommandTest::init()
{
    db_ = std::make_unique<TestDatabase>();
    dir_ = std::make_unique<QTemporaryDir>();
}

void AccountCommandTest::cleanup()
{
    db_.reset();
    dir_.reset();
}

// Returns the path of a config the child can read; the QFile destructor flushes and closes it on
// return, before the process starts. With goodDatabase false the socket path names a file that is
// not created in the temporary directory, so connecting fails while the other settings stay right.
QString AccountCommandTest::config(bool goodDatabase)
{
    const Settings s = db_->settings();
    const QString path = dir_->filePath(goodDatabase ? QStringLiteral("panel.conf") : QStringLiteral("down.conf"));
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly))
        return {};
    // One arg() call with four strings fills all markers in a single pass, so a `%1` inside a
    // password would stay as it is. The two-second connect timeout keeps the rows without a
    // database short.
    f.write(QStringLiteral("[General]\nLocalDbSocket=%1\nLocalDbUser=%2\nLocalDbPassword=%3\nLocalDbName=%4\nConnectTimeoutS=2\n")
                .arg(goodDatabase ? s.localDbSocket : dir_->filePath(QStringLiteral("no.sock")), s.localDbUser, s.localDbPassword,
                     s.localDbName)
                .toUtf8());
    return path;
}

// The config option goes ahead of the command's own arguments. A run that cannot start or finish
// gives the default Run with code -1 and empty texts.
AccountCommandTest::Run AccountCommandTest::run(const QStringList& args, const QByteArray& input, bool goodDatabase)
{
    QProcess p;
    p.start(buildPath(QStringLiteral("substation-panel")), QStringList{"--config", config(goodDatabase)} + args);
    if (!p.waitForStarted(10000))
        return {};
    p.write(input);
    // Closes the pipe once the input is written. The child then sees the end of its input, which
    // is how a PIN without a newline, or no PIN at all, comes to an end instead of waiting for
    // more.
    p.closeWriteChannel();
    if (!p.waitForFinished(60000)) {
        p.kill();
        // Waits for the killed child to be gone before QProcess is destroyed.
        p.waitForFinished();
        return {};
    }
    // exitCode() means something only after a normal exit, so a crash is turned into -1 here.
    return {p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1, QString::fromUtf8(p.readAllStandardOutput()),
            QString::fromUtf8(p.readAllStandardError())};
}

// One long story in which each step builds on the accounts left by the one before. The audit trail
// at the end lists the steps in order, so adding or moving a command changes that list too.
void AccountCommandTest::userCommands_changeTheTablesAndLeaveARecord()
{
    // The name has spaces in front and doubled inside; it is stored and reported as `Иванов И.`,
    // and the later lookups use that form.
    Run r = run({"--user", "add", "  Иванов  И.", "--role", "operator"}, "1234\n");
    QVERIFY2(r.code == 0, qPrintable(r.err));
    QCOMPARE(r.out, QStringLiteral("Добавление пользователя: Иванов И.\n"));
    const QString hash = db_->scalar("SELECT pin_hash FROM account WHERE name='Иванов И.'").toString();
    QVERIFY(hash.startsWith(QStringLiteral("$argon2id$")));
    QVERIFY(pwhash::verify(hash, QStringLiteral("1234")));
    QCOMPARE(db_->scalar("SELECT role FROM account WHERE name='Иванов И.'").toString(), QStringLiteral("operator"));

    r = run({"--user", "add", "иванов и.", "--role", "administrator"}, "5555\n"); // names compare without case
    QCOMPARE(r.code, 4);
    QVERIFY2(r.err.contains("уже есть"), qPrintable(r.err));
    QCOMPARE(db_->scalar("SELECT COUNT(*) FROM account").toInt(), 1);

    // a pipe without a final newline still gives its line
    QCOMPARE(run({"--user", "add", "Петров", "--role", "administrator"}, "98765").code, 0);
    QCOMPARE(run({"--user", "pin", "Иванов И."}, "4321\n").code, 0);
    const QString newHash = db_->scalar("SELECT pin_hash FROM account WHERE name='Иванов И.'").toString();
    QVERIFY(pwhash::verify(newHash, QStringLiteral("4321")));
    QVERIFY(!pwhash::verify(newHash, QStringLiteral("1234")));
    r = run({"--user", "pin", "Сидоров"}, "4321\n");
    QCOMPARE(r.code, 4);
    QVERIFY2(r.err.contains("нет пользователя «Сидоров»"), qPrintable(r.err));

    // the shared codes off: the last administrator cannot be disabled until they are on again
    QCOMPARE(run({"--user", "shared-codes", "off"}).code, 0);
    // Петров is the only administrator, as Иванов was added as operator.
    r = run({"--user", "disable", "Петров"});
    QCOMPARE(r.code, 4);
    QVERIFY2(r.err.contains("последний администратор"), qPrintable(r.err));
    QCOMPARE(run({"--user", "shared-codes", "on"}).code, 0);
    QCOMPARE(run({"--user", "disable", "Петров"}).code, 0);
    // The same rule from the other side: with Петров disabled there is no enabled administrator
    // left, so the shared codes have to stay on.
    r = run({"--user", "shared-codes", "off"});
    QCOMPARE(r.code, 4);
    QVERIFY2(r.err.contains("ни одного включённого администратора"), qPrintable(r.err));

    r = run({"--user", "list"});
    QCOMPARE(r.code, 0);
    // Skipping empty parts drops the piece after the last newline, leaving two accounts and the
    // line on the shared codes.
    const QStringList lines = r.out.split('\n', Qt::SkipEmptyParts);
    QCOMPARE(lines.size(), 3);
    QCOMPARE(lines[0], QStringLiteral("Иванов И.\toperator\tenabled"));
    // Only the beginning is compared, because more text follows the word `disabled`.
    QVERIFY2(lines[1].startsWith(QStringLiteral("Петров\tadministrator\tdisabled ")), qPrintable(lines[1]));
    QCOMPARE(lines[2], QStringLiteral("shared-codes on"));

    // each change in the trail, refusals too, by the command line, never with a PIN
    QStringList trail;
    for (const QVariantList& row : db_->rows("SELECT level, actor, action, object, result FROM audit ORDER BY autoinc")) {
        QVERIFY2(row[1].toString().startsWith(QStringLiteral("командная строка")), qPrintable(row[1].toString()));
        // The result is cut at its first colon, so a refusal with its reason compares as plain
        // `отказ`.
        trail << QStringList{row[2].toString(), row[3].toString(), row[4].toString().section(':', 0, 0)}.join('|');
    }
    // Ten entries for ten commands that change something or try to; `list` leaves none.
    QCOMPARE(trail, (QStringList{"Добавление пользователя|Иванов И.|выполнено", "Добавление пользователя|иванов и.|отказ",
                                 "Добавление пользователя|Петров|выполнено", "Новый PIN|Иванов И.|выполнено",
                                 "Новый PIN|Сидоров|отказ", "Общие коды|object|выполнено", "Отключение пользователя|Петров|отказ",
                                 "Общие коды|object|выполнено", "Отключение пользователя|Петров|выполнено", "Общие коды|object|отказ"}));
    // CONCAT_WS skips NULL columns, where CONCAT would make the whole row NULL and hide it from
    // the search. The pattern holds all four PINs typed above.
    QCOMPARE(db_->scalar("SELECT COUNT(*) FROM audit WHERE CONCAT_WS('|', object, old_value, new_value, result) "
                         "REGEXP '1234|4321|98765|5555'")
                 .toInt(),
             0);
}

// Each row is one command line with its input, the exit code and a piece of the message expected
// on standard error.
void AccountCommandTest::badInput_refusedWithAReason_nothingWritten_data()
{
    QTest::addColumn<QStringList>("args");
    QTest::addColumn<QByteArray>("input");
    QTest::addColumn<bool>("goodDatabase");
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("says");
    QTest::newRow("unknown role") << QStringList{"--user", "add", "Иванов", "--role", "boss"} << QByteArray("1234\n") << true << 2
                                  << "неизвестная роль «boss»";
    QTest::newRow("no role") << QStringList{"--user", "add", "Иванов"} << QByteArray("1234\n") << true << 2 << "не задан --role";
    QTest::newRow("short PIN") << QStringList{"--user", "add", "Иванов", "--role", "operator"} << QByteArray("123\n") << true << 2
                               << "PIN короче 4 цифр";
    QTest::newRow("empty PIN") << QStringList{"--user", "add", "Иванов", "--role", "operator"} << QByteArray("\n") << true << 2
                               << "пустой PIN";
    // No such account exists either, yet the code is 2 and not 4: the empty PIN is reported ahead
    // of the unknown name.
    QTest::newRow("no input at all") << QStringList{"--user", "pin", "Иванов"} << QByteArray() << true << 2 << "пустой PIN";
    QTest::newRow("letters in the PIN") << QStringList{"--user", "add", "Иванов", "--role", "operator"} << QByteArray("12ab\n")
                                        << true << 2 << "только цифры";
    QTest::newRow("bad name") << QStringList{"--user", "add", "<script>", "--role", "operator"} << QByteArray("1234\n") << true << 2
                              << "в имени допустимы";
    QTest::newRow("unknown command") << QStringList{"--user", "remove", "Иванов"} << QByteArray() << true << 2
                                     << "неизвестная команда «remove»";
    QTest::newRow("no name") << QStringList{"--user", "disable"} << QByteArray() << true << 2 << "нужно одно имя";
    QTest::newRow("shared codes maybe") << QStringList{"--user", "shared-codes", "maybe"} << QByteArray() << true << 2
                                        << "нужно on или off";
    // The arguments and the PIN are good here, so only the connection can be the cause.
    QTest::newRow("database down") << QStringList{"--user", "add", "Иванов", "--role", "operator"} << QByteArray("1234\n") << false
                                   << 3 << "нет связи с локальной БД";
    QTest::newRow("database down, list") << QStringList{"--user", "list"} << QByteArray() << false << 3 << "нет связи с локальной БД";
}

void AccountCommandTest::badInput_refusedWithAReason_nothingWritten()
{
    QFETCH(QStringList, args);
    QFETCH(QByteArray, input);
    QFETCH(bool, goodDatabase);
    QFETCH(int, code);
    QFETCH(QString, says);
    const Run r = run(args, input, goodDatabase);
    QCOMPARE(r.code, code);
    QVERIFY2(r.err.contains(says), qPrintable(r.err));
    QVERIFY(r.out.isEmpty());
    // A refused command may end before the `account` table is made, and counting rows in an absent
    // table would be an error. The question goes to the working database even in the rows where
    // the child was given a dead socket.
    const QVariant accounts = db_->scalar("SELECT COUNT(*) FROM information_schema.TABLES WHERE TABLE_SCHEMA = DATABASE() "
                                          "AND TABLE_NAME = 'account'");
    if (accounts.toInt() > 0)
        QCOMPARE(db_->scalar("SELECT COUNT(*) FROM account").toInt(), 0);
}

// The child gets the slave end of a pseudo-terminal as standard input, while the test types and
// reads at the master end. Standard error remains a pipe, so the prompts are read from there and
// not from the terminal.
void AccountCommandTest::pinOnATerminal_isNotEchoed()
{
    int master = -1, slave = -1;
    QVERIFY(::openpty(&master, &slave, nullptr, nullptr, nullptr) == 0);
    QProcess p;
    // Runs in the child after QProcess has set up its pipes and before the program is executed, so
    // the terminal replaces the input pipe.
    p.setChildProcessModifier([slave] { ::dup2(slave, STDIN_FILENO); });
    p.start(buildPath(QStringLiteral("substation-panel")), {"--config", config(), "--user", "add", "Орлова", "--role", "operator"});
    QVERIFY(p.waitForStarted(10000));
    ::close(slave);
    QString err;
    // Collects standard error until the text turns up, for at most 20 seconds. What was read stays
    // in err, so a prompt split over two reads is still found.
    auto waitFor = [&](const QString& text) {
        return QTest::qWaitFor(
            [&] {
                p.waitForReadyRead(100);
                err += QString::fromUtf8(p.readAllStandardError());
                return err.contains(text);
            },
            20000);
    };
    QVERIFY2(waitFor(QStringLiteral("PIN (цифры): ")), qPrintable(err));
    // Typed only after the prompt: digits sent before the program has turned echo off could be
    // shown back. Five bytes are the four digits and the newline.
    QCOMPARE(::write(master, "2468\n", 5), 5);
    QVERIFY2(waitFor(QStringLiteral("PIN ещё раз: ")), qPrintable(err));
    // On a terminal the PIN is asked for twice, while one line was enough through the pipe.
    QCOMPARE(::write(master, "2468\n", 5), 5);
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 0);
    // what the terminal showed back: the typed digits would be there had echo been on
    ::fcntl(master, F_SETFL, O_NONBLOCK);
    QByteArray shown;
    char buf[256];
    // The descriptor no longer blocks, so the loop ends when nothing is left to read.
    for (ssize_t n; (n = ::read(master, buf, sizeof buf)) > 0;)
        shown.append(buf, n);
    ::close(master);
    QVERIFY2(!shown.contains("2468"), shown.constData());
    // Shows that the digits did reach the program, so their absence from the terminal is not due
    // to lost input.
    QVERIFY(pwhash::verify(db_->scalar("SELECT pin_hash FROM account WHERE name='Орлова'").toString(), QStringLiteral("2468")));
}

QTEST_GUILESS_MAIN(AccountCommandTest)
#include "tst_account_command.moc"
