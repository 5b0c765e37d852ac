#include <QDir>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QRandomGenerator>
#include <QtTest>

#include "audit/audit_log.h"
#include "exchange/exchange_text.h"
#include "exchange_peers.h"
#include "form_fixture.h"

// A server that refuses, stays silent, drops the line or answers garbage: the window keeps running
// (its event loop is never held past the connect bound and a margin), nothing local changes, the
// log names the failure, and the same operation works once the server behind that address is healthy.

namespace {
// Room for a busy machine; the connect bound of each protocol is short to keep the test quick, but
// long enough over HTTP that a silent server's size request would show past the window's bound if it
// held the window. The server's statements and the file transfers run off the window's thread: only the
// machine's own load shows in the window's stall.
constexpr qint64 kMarginMs = 2000;
constexpr qint64 kOffThreadStallMs = 1000;
constexpr int kDatabaseTimeoutS = 1;
constexpr int kHttpTimeoutS = 3;
constexpr int kFtpTimeoutS = 1;

QByteArray bytes(int n, char seed)
{
    QByteArray b(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        b[i] = char(seed + i % 29);
    return b;
}

// Bytes a zip archive cannot shrink.
QByteArray noise(int n)
{
    QByteArray b(n, Qt::Uninitialized);
    QRandomGenerator gen(7);
    for (int i = 0; i < n; ++i)
        b[i] = char(gen.bounded(256));
    return b;
}


// A click on a transfer button, and the wait for the transfer's outcome.
void click(TForm1& form, const QString& name)
{
    auto* b = form.findChild<QPushButton*>(name);
    QVERIFY2(b, qPrintable(name));
    b->click();
    settleTransfers(form);
}

// Runs `work` under a stall probe, prints the figure and checks it against `boundMs`.
void boundedRun(const char* what, qint64 boundMs, const std::function<void()>& work)
{
    StallProbe probe;
    QElapsedTimer clock;
    clock.start();
    work();
    const qint64 gap = probe.longestGapMs();
    qInfo("stall %s/%s: longest event-loop gap %lld ms, click took %lld ms (bound %lld ms)", what,
          QTest::currentDataTag(), gap, clock.elapsed(), boundMs);
    QVERIFY2(gap < boundMs, qPrintable(QStringLiteral("the window was held %1 ms").arg(gap)));
}

// Every log line matched in order by one expected piece.
void expectLog(const TForm1& form, const QStringList& expected)
{
    const QStringList log = form.logLines();
    QVERIFY2(log.size() == expected.size(), qPrintable(log.join('\n')));
    for (int i = 0; i < log.size(); ++i)
        QVERIFY2(log[i].contains(QStringLiteral("[ERR]: ") + expected[i]), qPrintable(log[i]));
}

const QString kNoConnect = QStringLiteral("Ошибка подключения к БД сервера");
const QString kReadingsFailed = QStringLiteral("Ошибка при попытке отправки показаний на сервер");
const QString kMasterFailed = QStringLiteral("Ошибка создания мастер таблицы");
const QString kUnreachable = QStringLiteral("Сервер недоступен");
const QString kNoAnswer = QStringLiteral("Сервер не ответил вовремя");
const QString kBroken = QStringLiteral("Связь с сервером прервалась");
const QString kGarbage = QStringLiteral("Непонятный ответ сервера");
const QString kOutage = QStringLiteral("Передача показаний: нет связи с сервером, показания копятся в очереди");
} // namespace

class ExchangeFaultsTest : public QObject {
    Q_OBJECT
private slots:
    void serverDatabase_faultBoundedNothingLostThenRecovers_data();
    void serverDatabase_faultBoundedNothingLostThenRecovers();
    void download_faultBoundedOldCopyKeptThenRecovers_data();
    void download_faultBoundedOldCopyKeptThenRecovers();
    void upload_faultBoundedLocalKeptThenRecovers_data();
    void upload_faultBoundedLocalKeptThenRecovers();
};

void ExchangeFaultsTest::serverDatabase_faultBoundedNothingLostThenRecovers_data()
{
    QTest::addColumn<bool>("readings"); // else the master table
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QStringList>("logged");
    const QStringList readingsConnect{kNoConnect, QStringLiteral("Не подключен к БД сервера"), kOutage};
    // The refusing and silent servers of the readings upload are covered beside it.
    QTest::newRow("readings, half a greeting") << true << "drop-mysql" << readingsConnect;
    QTest::newRow("readings, garbage greeting") << true << "garbage" << readingsConnect;
    QTest::newRow("readings, line cut at the insert") << true << "cut:INSERT INTO" << QStringList{kReadingsFailed, kOutage};
    QTest::newRow("readings, silence at the insert") << true << "hang:INSERT INTO" << QStringList{kReadingsFailed, kOutage};
    const QStringList masterConnect{kNoConnect, kNoConnect};
    QTest::newRow("master, refused") << false << "refuse" << masterConnect;
    QTest::newRow("master, silent") << false << "silent" << masterConnect;
    QTest::newRow("master, half a greeting") << false << "drop-mysql" << masterConnect;
    QTest::newRow("master, garbage greeting") << false << "garbage" << masterConnect;
    QTest::newRow("master, line cut at the create") << false << "cut:CREATE TABLE" << QStringList{kMasterFailed, "CREATE TABLE"};
    QTest::newRow("master, silence at the create") << false << "hang:CREATE TABLE" << QStringList{kMasterFailed, "CREATE TABLE"};
}

void ExchangeFaultsTest::serverDatabase_faultBoundedNothingLostThenRecovers()
{
    QFETCH(bool, readings);
    QFETCH(QString, fault);
    QFETCH(QStringList, logged);
    ServerDatabase server;
    FaultyServer faulty(fault, TestDatabase::port());
    FormFixture f;
    server.applyTo(f.settings);
    f.settings.serverDbPort = faulty.port();
    f.settings.connectTimeoutS = kDatabaseTimeoutS;
    TForm1& form = f.make();
    form.ZConNiz->connect();
    form.ObjectName = QStringLiteral("CTP5");
    f.db.exec("INSERT INTO main (number, slot, name, value, top, `left`) VALUES (4, 3, 'T1', 21.5, 10, 20), "
              "(5, 3, 'T2', -3, 30, 40)");
    // As after the first upload: the object's table is there, so an upload inserts.
    if (readings)
        server.db.exec(exchange::createReadingsTable(QStringLiteral("CTP5"), {QStringLiteral("4_3_T1"), QStringLiteral("5_3_T2")}));
    const QString localRows = QStringLiteral("SELECT * FROM main ORDER BY number");
    const auto before = f.db.rows(localRows);
    auto run = [&] {
        readings ? form.btnSayParamsClick() : form.btnCreateMasterClick();
        settleExchange(form);
    };

    boundedRun(readings ? "readings" : "master", kDatabaseTimeoutS * 1000 + kMarginMs, run);
    expectLog(form, logged);
    QVERIFY(!form.logLines().join('\n').contains(TestDatabase::password()));
    QVERIFY(!form.ZConServ->connected());
    QCOMPARE(f.db.rows(localRows), before);
    if (readings)
        QCOMPARE(server.db.scalar("SELECT COUNT(*) FROM CTP5").toInt(), 0);
    else
        QVERIFY(server.db.rows("SHOW TABLES LIKE 'CTP5_m'").isEmpty());

    faulty.heal();
    form.btnClearErrorsClick();
    run();
    // The reading kept through the fault goes with the new one, and the log says the queue is empty.
    const QStringList healed = readings ? QStringList{QStringLiteral("[INF]: Передача показаний: отправлено 2 из очереди")} : QStringList{};
    QVERIFY2(form.logLines() == healed, qPrintable(form.logLines().join('\n')));
    QVERIFY(!form.ZConServ->connected());
    if (readings) {
        QCOMPARE(server.db.scalar("SELECT COUNT(*) FROM CTP5").toInt(), 2);
        QCOMPARE(server.db.scalar("SELECT `4_3_T1` FROM CTP5").toDouble(), 21.5);
    } else {
        QCOMPARE(server.db.scalar("SELECT COUNT(*) FROM `CTP5_m`").toInt(), 2);
        QCOMPARE(server.db.scalar("SELECT COUNT(*) FROM settings WHERE obj = 'CTP5'").toInt(), 1);
    }
    QCOMPARE(f.db.rows(localRows), before);
}

void ExchangeFaultsTest::download_faultBoundedOldCopyKeptThenRecovers_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<QString>("remote");
    QTest::addColumn<QString>("target"); // empty: the command text, shown in Memo5
    QTest::addColumn<QString>("errorLine");
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("cause");
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName() + QStringLiteral("-n");
    struct Button {
        const char* tag;
        const char* name;
        QString remote;
        QString target;
        const char* errorLine;
    };
    const QList<Button> buttons{
        {"database", "btnGetDBFromServer", "/niz/CTP5.zip", "niz.zip", "Ошибка загрузки локальной базы данных"},
        {"picture", "btnGetImageFromServer", "/images/CTP5.jpg", "pic.jpg", "Ошибка загрузки мнемосхемы"},
        {"commands", "btnGetSettingsFromServer", "/config/my.conf", "", "Ошибка загрузки файла конфигурации"},
        {"vnc", "btnGetVNC", "/myprog/vnc-win.exe", "vnc.deb", "Ошибка загрузки VNC"},
        {"program", "btnUpdFromEthernet", "/myprog/pultix-vin", program, "Ошибка скачивания новой версии программы"}};
    const QList<QPair<QString, QString>> faults{
        {"refuse", kUnreachable}, {"silent", kNoAnswer}, {"drop-http", kBroken}, {"garbage", kGarbage}};
    for (const Button& b : buttons)
        for (const auto& [fault, cause] : faults) {
            // The picture's refusing, silent and cut-short servers are covered beside it.
            if (QLatin1String(b.tag) == QLatin1String("picture") && fault != QLatin1String("garbage"))
                continue;
            QTest::addRow("%s, %s", b.tag, qPrintable(fault))
                << QString::fromLatin1(b.name) << b.remote << b.target << QString::fromUtf8(b.errorLine) << fault << cause;
        }
}

void ExchangeFaultsTest::download_faultBoundedOldCopyKeptThenRecovers()
{
    QFETCH(QString, button);
    QFETCH(QString, remote);
    QFETCH(QString, target);
    QFETCH(QString, errorLine);
    QFETCH(QString, fault);
    QFETCH(QString, cause);
    HttpPeer http;
    const QByteArray fresh = bytes(20000, 'A'); // plain text too, for the command memo
    http.put(remote, fresh);
    FaultyServer faulty(fault, http.port());
    FormFixture f(false);
    f.settings.serverHost = QStringLiteral("127.0.0.1");
    f.settings.httpPort = faulty.port();
    f.settings.connectTimeoutS = kHttpTimeoutS;
    TForm1& form = f.make();
    const QString local = f.settings.programDirectory() + target;
    const QByteArray old("the old copy");
    if (target.isEmpty())
        form.Memo5->setPlainText(QString::fromLatin1(old));
    else
        writeFile(local, old);
    const QStringList filesBefore = QDir(f.settings.programDirectory()).entryList(QDir::Files | QDir::Hidden);

    boundedRun("download", kOffThreadStallMs, [&] { click(form, button); });
    expectLog(form, {errorLine, cause});
    if (target.isEmpty())
        QCOMPARE(form.Memo5->toPlainText(), QString::fromLatin1(old));
    else
        QCOMPARE(readFile(local), old);
    QCOMPARE(QDir(f.settings.programDirectory()).entryList(QDir::Files | QDir::Hidden), filesBefore); // no partial file

    faulty.heal();
    form.btnClearErrorsClick();
    click(form, button);
    QVERIFY2(form.logLines().isEmpty(), qPrintable(form.logLines().join('\n')));
    if (target.isEmpty())
        QCOMPARE(form.Memo5->toPlainText().toLatin1(), fresh);
    else
        QCOMPARE(readFile(local), fresh);
}

void ExchangeFaultsTest::upload_faultBoundedLocalKeptThenRecovers_data()
{
    QTest::addColumn<bool>("picture"); // else the database archive
    QTest::addColumn<QString>("fault");
    QTest::addColumn<QString>("cause");
    // The picture's silent server and refused login are covered beside it. Lines that are no FTP
    // reply are skipped while the client waits for one, so garbage ends as a silent server does.
    QTest::newRow("picture, refuse") << true << "refuse" << kUnreachable;
    QTest::newRow("picture, drop-ftp") << true << "drop-ftp" << kBroken;
    QTest::newRow("picture, garbage") << true << "garbage" << kNoAnswer;
    QTest::newRow("picture, hang-ftp") << true << "hang-ftp" << kNoAnswer;
    QTest::newRow("database, refuse") << false << "refuse" << kUnreachable;
    QTest::newRow("database, silent") << false << "silent" << kNoAnswer;
    QTest::newRow("database, drop-ftp") << false << "drop-ftp" << kBroken;
    QTest::newRow("database, garbage") << false << "garbage" << kNoAnswer;
    QTest::newRow("database, hang-ftp") << false << "hang-ftp" << kNoAnswer;
}

void ExchangeFaultsTest::upload_faultBoundedLocalKeptThenRecovers()
{
    QFETCH(bool, picture);
    QFETCH(QString, fault);
    QFETCH(QString, cause);
    FtpPeer ftp;
    FaultyServer faulty(fault, ftp.port());
    QTemporaryDir data;
    FormFixture f(false);
    ftp.applyTo(f.settings);
    f.settings.ftpPort = faulty.port();
    f.settings.connectTimeoutS = kFtpTimeoutS;
    f.settings.dbDataDir = data.path();
    TForm1& form = f.make();
    form.ObjectName = QStringLiteral("CTP5");
    // Large enough that the line is cut while the bytes still flow.
    const QByteArray pic = bytes(3 * 1024 * 1024, 'p');
    writeFile(f.settings.programDirectory() + QStringLiteral("pic.jpg"), pic);
    writeFile(data.path() + QStringLiteral("/main.ibd"), noise(3 * 1024 * 1024));
    writeFile(data.path() + QStringLiteral("/main.frm"), "frm");
    auto dataFiles = [&] {
        QMap<QString, QByteArray> out;
        for (const QString& name : QDir(data.path()).entryList(QDir::Files))
            out.insert(name, readFile(data.path() + QLatin1Char('/') + name));
        return out;
    };
    const auto dataBefore = dataFiles();
    // The audit trail's thread creates the panel's own tables in this empty database; a dump whose snapshot
    // began before they stood would refuse them.
    QVERIFY(form.audit->flush(10000));
    const QString button = picture ? QStringLiteral("btnUploadPic") : QStringLiteral("btnUploadDb");
    const QString remote = picture ? QStringLiteral("/images/CTP5.jpg") : QStringLiteral("/niz/CTP5.zip");
    const QString source = f.settings.programDirectory() + (picture ? QStringLiteral("pic.jpg") : QStringLiteral("niz.zip"));

    boundedRun("upload", kOffThreadStallMs, [&] { click(form, button); });
    QVERIFY(f.messages.isEmpty());
    expectLog(form, {picture ? QStringLiteral("Ошибка отправки мнемосхемы на сервер") : QStringLiteral("Ошибка отправки БД на сервер"),
                     cause});
    QVERIFY(!form.logLines().join('\n').contains(FtpPeer::password()));
    QCOMPARE(readFile(f.settings.programDirectory() + QStringLiteral("pic.jpg")), pic);
    QCOMPARE(dataFiles(), dataBefore);
    QVERIFY(!ftp.exists(remote));

    faulty.heal();
    form.btnClearErrorsClick();
    click(form, button);
    QVERIFY2(form.logLines().isEmpty(), qPrintable(form.logLines().join('\n')));
    QVERIFY(f.messages.isEmpty());
    QCOMPARE(ftp.file(remote), readFile(source));
    QCOMPARE(dataFiles(), dataBefore);
}

QTEST_MAIN(ExchangeFaultsTest)
#include "tst_exchange_faults.moc"
