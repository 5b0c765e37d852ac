/*
 * Presses the transfer buttons of a TForm1 window and checks what the exchange with local HTTP and
 * FTP peers leaves on disk, in the log, in messages and on the progress bar. Each test, and each
 * data row of it, builds a fresh Transfer, which puts the peers' addresses into the settings
 * before the form is made. Its click() returns after settleTransfers(), so the checks can follow
 * directly. Tests that need other settings usually change them, drop the form and make it again,
 * because the first form was built with the old ones. Downloads take the object's name from the
 * edit field, uploads from ObjectName.
 */
#include <QComboBox>
#include <QCryptographicHash>
#include <QStorageInfo>
#include <QDir>
#include <QElapsedTimer>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTimer>
#include <QtTest>

#include <zip.h>

#include <algorithm>
#include <cstdio>

#include "exchange_peers.h"
#include "form_fixture.h"
#include "exchange/transfer_worker.h"
#include "scheme/color_progress.h"

namespace {
// Fills n bytes with a run of 23 values starting at seed: bytes(25, 'a') is 'a' to 'w', then 'a',
// 'b'. As 23 shares no factor with power-of-two block sizes, a lost or repeated block shifts the
// pattern and the comparison fails.
QByteArray bytes(int n, char seed)
{
    QByteArray b(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i)
        b[i] = char(seed + i % 23);
    return b;
}


// Growth of the resident size over the test's own run, sampled by the event loop.
class MemoryGrowth {
public:
    MemoryGrowth() : start_(resident()), peak_(start_)
    {
        // Ticks arrive only while an event loop runs, which here means during the wait inside
        // click(). The lambda holds this, and the connection ends with timer_, a member of the
        // same object.
        QObject::connect(&timer_, &QTimer::timeout, [this] { peak_ = qMax(peak_, resident()); });
        timer_.start(20);
    }
    // Takes one last reading, so growth after the final tick still counts. The division drops the
    // fraction: 64.9 MiB gives 64, so a check for at most 64 passes for anything below 65 MiB.
    qint64 mib() const { return (qMax(peak_, resident()) - start_) / (1024 * 1024); }

private:
    // The second field of statm is the resident size in pages, counted here as 4096 bytes each:
    // 2560 pages give 10 MiB. If the file can't be opened the result is 0, and the growth then
    // reads as 0 too.
    static qint64 resident()
    {
        QFile f(QStringLiteral("/proc/self/statm"));
        return f.open(QIODevice::ReadOnly) ? f.readAll().split(' ').value(1).toLongLong() * 4096 : 0;
    }
    QTimer timer_;
    // Must stay declared before peak_, which is initialised from it; members are initialised in
    // the order of declaration, not in that of the constructor's list.
    qint64 start_;
    qint64 peak_;
};

// A panel whose exchange server is the scripted HTTP peer and pyftpdlib; its program folder is a temporary one.
struct Transfer {
    // The peers fill in the settings before make() builds the form. ObjectName belongs to the
    // form, so it can be set only afterwards, and a test that rebuilds the form for an upload has
    // to set it again.
    Transfer()
    {
        http.applyTo(f.settings);
        ftp.applyTo(f.settings);
        f.settings.connectTimeoutS = 1;
        f.make();
        form().ObjectName = QStringLiteral("CTP5");
    }
    TForm1& form() { return *f.form; }
    // Joins without adding a separator, so programDirectory() has to end with one. An empty name
    // gives the folder itself, which the free-room test uses.
    QString local(const QString& name) const { return f.settings.programDirectory() + name; }
    void click(const char* button)
    {
        auto* b = form().findChild<QPushButton*>(QLatin1String(button));
        // A failed QVERIFY2 returns from click() only: the test is marked as failed, but the
        // calling test function carries on with its next line.
        QVERIFY2(b, button);
        b->click();
        settleTransfers(form());
    }
    // Files of the program folder, apart from the test database's pin files.
    QStringList programFiles() const
    {
        // Hidden files are listed as well, so a temporary file with a leading dot can't go
        // unnoticed. Subfolders are not listed.
        QStringList names = QDir(f.settings.programDirectory()).entryList(QDir::Files | QDir::Hidden);
        names.removeAll(QStringLiteral("export"));
        names.removeAll(QStringLiteral("unexport"));
        return names;
    }
    // The peers are declared before f, so they are built first and destroyed last: the form goes
    // away while its servers still exist.
    HttpPeer http;
    FtpPeer ftp;
    FormFixture f{false}; // transfers need no local tables
};

// Reads a whole archive into a map from entry name to unpacked content. An archive that can't be
// opened gives an empty map, and entries of the same name fall together into one; the caller's
// check of the entry count catches both.
QMap<QString, QByteArray> zipEntries(const QString& path)
{
    QMap<QString, QByteArray> out;
    int err = 0;
    zip_t* z = zip_open(QFile::encodeName(path).constData(), ZIP_RDONLY, &err);
    if (!z)
        return out;
    for (zip_int64_t i = 0; i < zip_get_num_entries(z, 0); ++i) {
        zip_stat_t st;
        zip_stat_index(z, i, 0, &st);
        // The size in the entry's record is that of the unpacked data, and zip_fread unpacks while
        // reading, so the buffer is filled by one call.
        QByteArray data(qsizetype(st.size), Qt::Uninitialized);
        zip_file_t* f = zip_fopen_index(z, i, 0);
        zip_fread(f, data.data(), st.size);
        zip_fclose(f);
        out.insert(QString::fromUtf8(st.name), data);
    }
    zip_close(z);
    return out;
}
} // namespace

// Qt Test finds the tests through the meta-object, so they have to be private slots. A slot named
// like a test plus _data fills a table, and that test then runs once for each row, picking the
// values up with QFETCH.
class FileTransferTest : public QObject {
    Q_OBJECT
private slots:
    void internetTab_controlsAndDefaults();
    void download_fetchesPathByChoiceAndStoresTarget_data();
    void download_fetchesPathByChoiceAndStoresTarget();
    void getSize_contentLengthPlusHeaderText_barReachesIt();
    void getSize_withoutContentLength_barStaysStill();
    void slowDownload_barMovesAndWindowStaysAlive();
    void dripDownload_windowAnswersThroughout();
    void closingDuringTransfer_endsPromptlyOldFileKept_data();
    void closingDuringTransfer_endsPromptlyOldFileKept();
    void failedDownload_keepsOldFile_data();
    void failedDownload_keepsOldFile();
    void commands_replaceMemo5AndAreNotRun();
    void uploadPicture_replacesServerCopyWhole();
    void uploadDb_archivesFolderFilesUnderRelativeNames();
    void uploadDb_emptyOrUnreadableFolder_refusedServerCopyKept_data();
    void uploadDb_emptyOrUnreadableFolder_refusedServerCopyKept();
    void download_tooLargeShortOrNoRoom_failsOldFileKept_data();
    void download_tooLargeShortOrNoRoom_failsOldFileKept();
    void download_ownerOnlyAndProgramChecksum_data();
    void download_ownerOnlyAndProgramChecksum();
    void upload_unsafeObjectName_refusedWithLine_data();
    void upload_unsafeObjectName_refusedWithLine();
    void upload_failures_data();
    void upload_failures();
    void upload_ftpTls_verifiedServerOnly_data();
    void upload_ftpTls_verifiedServerOnly();
};

void FileTransferTest::internetTab_controlsAndDefaults()
{
    Transfer t;
    TForm1& form = t.form();
    QCOMPARE(form.edtObjectName->text(), QStringLiteral("CTP5"));
    QStringList items;
    for (int i = 0; i < form.cbOS->count(); ++i)
        items << form.cbOS->itemText(i);
    // The order matters, not only the texts: the index of the choice selects the server path. In
    // the download rows 0 leads to vnc-win.exe, 1 to vnc-pi.deb and 3 to vnc-lnx64.deb.
    QCOMPARE(items, (QStringList{"Windows", "Raspberry", "Linux x32", "Linux x64"}));
    QCOMPARE(form.cbOS->currentIndex(), 0);
    QVERIFY(form.Memo5->toPlainText().isEmpty());
    QCOMPARE(form.cp1->Progress(), 0);
    // The casts give the braced list a single element type, without which it could not be deduced.
    // isAncestorOf accepts any depth, so extra layout containers inside the tab do no harm.
    for (QWidget* w : {static_cast<QWidget*>(form.edtObjectName), static_cast<QWidget*>(form.cbOS),
                       static_cast<QWidget*>(form.Memo5), static_cast<QWidget*>(form.cp1)})
        QVERIFY(form.tsInternet->isAncestorOf(w));
    const QList<QPair<const char*, const char*>> buttons{
        {"btnGetDBFromServer", "Скачать базу"},
        {"btnGetImageFromServer", "Скачать схему"},
        {"btnGetSettingsFromServer", "Получить команды"},
        {"btnGetVNC", "VNC"},
        {"btnUpdFromEthernet", "Обновить по интернету"},
        {"btnUploadPic", "Отправить мнемосхему на сервер"},
        {"btnUploadDb", "Отправить БД на сервер"},
        {"btnSayParams", "Передать показания"},
        {"btnCreateMaster", "Мастер таблица"},
        {"btnGetRefOnInternet", "Получить уставки и настройки"}};
    for (const auto& [name, caption] : buttons) {
        auto* b = form.tsInternet->findChild<QPushButton*>(QLatin1String(name));
        QVERIFY2(b, name);
        QCOMPARE(b->text(), QString::fromUtf8(caption));
    }
    QStringList labels;
    for (auto* l : form.tsInternet->findChildren<QLabel*>())
        labels << l->text();
    for (const char* l : {"Имя Объекта", "Команды для настроек:", "Статус"})
        QVERIFY2(labels.contains(QString::fromUtf8(l)), l);

    t.click("btnGetRefOnInternet"); // does nothing
    QVERIFY(form.logLines().isEmpty());
    QVERIFY(t.f.messages.isEmpty());
}

void FileTransferTest::download_fetchesPathByChoiceAndStoresTarget_data()
{
    QTest::addColumn<QString>("button");
    QTest::addColumn<int>("os");
    QTest::addColumn<QString>("objectName");
    QTest::addColumn<QString>("remote");
    QTest::addColumn<QString>("target");
    // The new program is stored beside the running one under its name plus "-n": an executable
    // called app gets app-n. The running file itself is not the target.
    const QString program = QFileInfo(QCoreApplication::applicationFilePath()).fileName() + QStringLiteral("-n");
    QTest::newRow("database") << "btnGetDBFromServer" << 0 << "CTP5" << "/niz/CTP5.zip" << "niz.zip";
    QTest::newRow("another object's picture") << "btnGetImageFromServer" << 0 << "CTP9" << "/images/CTP9.jpg" << "pic.jpg";
    // In a URL '#' starts the fragment and '?' the query, so without encoding the request would
    // stop at "/images/ЦТП 5". The space and the Cyrillic letters need encoding as well.
    QTest::newRow("name needing encoding") << "btnGetImageFromServer" << 0 << "ЦТП 5#?" << "/images/ЦТП 5#?.jpg" << "pic.jpg";
    // The local name is vnc.deb whichever system is chosen, even when the file fetched is the
    // Windows .exe.
    QTest::newRow("vnc windows") << "btnGetVNC" << 0 << "CTP5" << "/myprog/vnc-win.exe" << "vnc.deb";
    QTest::newRow("vnc raspberry") << "btnGetVNC" << 1 << "CTP5" << "/myprog/vnc-pi.deb" << "vnc.deb";
    QTest::newRow("vnc linux x64") << "btnGetVNC" << 3 << "CTP5" << "/myprog/vnc-lnx64.deb" << "vnc.deb";
    QTest::newRow("program raspberry") << "btnUpdFromEthernet" << 1 << "CTP5" << "/myprog/pultix" << program;
    QTest::newRow("program linux x32") << "btnUpdFromEthernet" << 2 << "CTP5" << "/myprog/pultix-lnx" << program;
}

void FileTransferTest::download_fetchesPathByChoiceAndStoresTarget()
{
    QFETCH(QString, button);
    QFETCH(int, os);
    QFETCH(QString, objectName);
    QFETCH(QString, remote);
    QFETCH(QString, target);
    Transfer t;
    // Every path the page can ask for holds different bytes, so a wrong path shows.
    const QStringList paths{"/niz/CTP5.zip", "/images/CTP5.jpg", "/images/CTP9.jpg", "/images/ЦТП 5#?.jpg",
                            "/myprog/vnc-win.exe", "/myprog/vnc-pi.deb", "/myprog/vnc-lnx32.deb", "/myprog/vnc-lnx64.deb",
                            "/myprog/pultix-vin", "/myprog/pultix", "/myprog/pultix-lnx", "/myprog/pultix-lnx64"};
    for (int i = 0; i < paths.size(); ++i)
        t.http.put(paths[i], bytes(3000 + i, char('A' + i)) + paths[i].toUtf8());
    t.form().cbOS->setCurrentIndex(os);
    // Only the edit field changes here; ObjectName is still CTP5. The row with CTP9 therefore
    // proves that a download goes by the name typed on the page.
    t.form().edtObjectName->setText(objectName);

    t.click(button.toLatin1().constData());
    QVERIFY2(t.form().logLines().isEmpty(), qPrintable(t.form().logLines().join('\n')));
    QCOMPARE(readFile(t.local(target)), readFile(t.http.root() + remote));
    QCOMPARE(t.programFiles(), QStringList{target}); // no temporary file left behind
    // The bar's maximum and the byte counter both include the header text, so after a full
    // download position, maximum and counter agree.
    QCOMPARE(t.form().cp1->Progress(), t.form().cp1->MaxValue());
    QCOMPARE(t.form().downloadedBytes, t.form().cp1->MaxValue());
    QVERIFY(!(QFileInfo(t.local(target)).permissions() & QFileDevice::ExeUser)); // stored, never made runnable
}

void FileTransferTest::getSize_contentLengthPlusHeaderText_barReachesIt()
{
    Transfer t;
    t.http.put("/images/CTP5.jpg", bytes(1234, 'a'));
    // With the header text held at 180 bytes the sum is known: 1234 of content plus 180 gives
    // 1414, the value expected from GetSize and later from the bar and the counter.
    t.http.rule("/images/CTP5.jpg", {{"headlen", 180}});
    const QString url = QStringLiteral("http://127.0.0.1:%1/images/CTP5.jpg").arg(t.http.port());
    QCOMPARE(t.form().GetSize(url), qint64(1414));

    t.click("btnGetImageFromServer");
    QCOMPARE(t.form().cp1->MaxValue(), qint64(1414));
    QCOMPARE(t.form().downloadedBytes, qint64(1414));
    QCOMPARE(t.form().cp1->Progress(), qint64(1414));
    QCOMPARE(readFile(t.local("pic.jpg")), bytes(1234, 'a'));

    // A file the server does not have gives -1, the same answer as for a reply without a
    // Content-Length.
    QCOMPARE(t.form().GetSize(QStringLiteral("http://127.0.0.1:%1/images/none.jpg").arg(t.http.port())), qint64(-1));
}

void FileTransferTest::getSize_withoutContentLength_barStaysStill()
{
    Transfer t;
    t.http.put("/niz/CTP5.zip", bytes(5000, 'z'));
    // Slowing the reply gives the 10 ms timer below time to sample the bar during the transfer.
    t.http.rule("/niz/CTP5.zip", {{"nolength", true}, {"slow", 0.05}});
    QCOMPARE(t.form().GetSize(QStringLiteral("http://127.0.0.1:%1/niz/CTP5.zip").arg(t.http.port())), qint64(-1));

    // Starts from a position that is not 0, so that the reset at the start of the transfer can be
    // seen in the samples.
    t.form().cp1->setMaxValue(100);
    t.form().cp1->setProgress(50);
    QList<qint64> seen;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] { seen << t.form().cp1->Progress(); });
    watch.start(10);
    t.click("btnGetDBFromServer");
    watch.stop();
    QCOMPARE(t.form().cp1->MaxValue(), qint64(0));
    QCOMPARE(t.form().cp1->Progress(), qint64(0));
    // The old position goes when the transfer begins; the bar then stays still.
    const auto begun = std::find(seen.begin(), seen.end(), qint64(0));
    // At least one sample at 0 must have been taken while click() was still waiting. The two
    // checks after it split the samples there: 50 before, 0 from then on. The first part may be
    // empty, and all_of then holds.
    QVERIFY(begun != seen.end());
    QVERIFY(std::all_of(seen.begin(), begun, [](qint64 p) { return p == 50; }));
    QVERIFY(std::all_of(begun, seen.end(), [](qint64 p) { return p == 0; }));
    QCOMPARE(readFile(t.local("niz.zip")), bytes(5000, 'z')); // fetched all the same
    // The counter takes in the header text too, so it ends above the 5000 bytes of content
    // although the total was never known.
    QVERIFY(t.form().downloadedBytes > 5000);
}

void FileTransferTest::slowDownload_barMovesAndWindowStaysAlive()
{
    Transfer t;
    t.http.put("/images/CTP5.jpg", bytes(8000, 'p'));
    t.http.rule("/images/CTP5.jpg", {{"slow", 0.1}});
    QList<qint64> seen;
    QTimer watch;
    QObject::connect(&watch, &QTimer::timeout, [&] { seen << t.form().cp1->Progress(); });
    watch.start(20);
    t.click("btnGetImageFromServer");
    watch.stop();
    const qint64 max = t.form().cp1->MaxValue();
    // The maximum is the 8000 bytes of content plus the header text, hence larger and not equal.
    QVERIFY(max > 8000);
    QCOMPARE(t.form().cp1->Progress(), max);
    // Only a reading strictly between the ends counts. 0 and the maximum would also be seen if the
    // bar jumped once at the end.
    bool between = false;
    for (qint64 p : seen)
        between = between || (p > 0 && p < max);
    QVERIFY2(between, "the bar moved while the body arrived, and timers ran meanwhile");
}

void FileTransferTest::dripDownload_windowAnswersThroughout()
{
    Transfer t;
    const QByteArray picture = bytes(8, 'd');
    t.http.put("/images/CTP5.jpg", picture);
    t.http.rule("/images/CTP5.jpg", {{"drip", 0.4}});
    // Created before the click so that it watches the whole transfer. A window blocked until the
    // last byte would show a gap of about 3 seconds, well over the limit of 1000 ms below.
    StallProbe probe;
    QElapsedTimer clock;
    clock.start();
    t.click("btnGetImageFromServer");
    qInfo("one byte every 0.4 s: longest event-loop gap %lld ms over %lld ms", probe.longestGapMs(), clock.elapsed());
    // Eight bytes at 0.4 s have seven pauses between them, 7 x 0.4 = 2.8 s. A shorter time would
    // mean the reply came in one piece and the gap measurement proved nothing.
    QVERIFY(clock.elapsed() >= 2800); // the bytes did come one at a time
    // The transfer is off the window's thread: only the machine's own load shows here.
    QVERIFY(probe.longestGapMs() < 1000);
    QVERIFY2(t.form().logLines().isEmpty(), qPrintable(t.form().logLines().join('\n')));
    QCOMPARE(readFile(t.local("pic.jpg")), picture);
    QCOMPARE(t.form().cp1->Progress(), t.form().cp1->MaxValue());
}

void FileTransferTest::closingDuringTransfer_endsPromptlyOldFileKept_data()
{
    QTest::addColumn<QJsonObject>("rule");
    // The two rows catch the transfer at different stages: here the request for the size is still
    // waiting, in the next row the content is already arriving.
    QTest::newRow("server silent") << QJsonObject{{"stall", true}};
    QTest::newRow("body dripping") << QJsonObject{{"drip", 0.2}};
}

void FileTransferTest::closingDuringTransfer_endsPromptlyOldFileKept()
{
    QFETCH(QJsonObject, rule);
    Transfer t;
    t.f.settings.connectTimeoutS = 5; // a bound the closing must not wait for
    // The form made by Transfer's constructor was built with the shorter timeout, so it is
    // replaced after the setting changes.
    t.f.form.reset();
    t.f.make();
    t.http.put("/images/CTP5.jpg", bytes(4000, 'n'));
    t.http.rule("/images/CTP5.jpg", rule);
    writeFile(t.local("pic.jpg"), "the old picture");
    // The position 7 is a marker: the bar falls to 0 when the transfer begins, which is how the
    // silent-server case below knows that it has started.
    t.form().cp1->setMaxValue(100);
    t.form().cp1->setProgress(7);
    // Pressed directly and not through click(), which would wait for the transfer to settle; the
    // form has to be closed in the middle of it.
    t.form().findChild<QPushButton*>(QStringLiteral("btnGetImageFromServer"))->click();
    if (rule.contains("drip"))
        QTRY_VERIFY_WITH_TIMEOUT(t.form().cp1->MaxValue() > 0 && t.form().downloadedBytes > 0, 10000); // the GET is under way
    else
        QTRY_COMPARE_WITH_TIMEOUT(t.form().cp1->Progress(), qint64(0), 10000); // begun: the size request waits for the server
    // Closing an idle form would prove nothing, so the transfer must still be running. The
    // dripping row can't finish by itself in time: 4000 bytes at 0.2 s each take 800 seconds.
    QVERIFY(!t.form().transfers->idle());
    QElapsedTimer clock;
    clock.start();
    // Destroys the form with the transfer under way, so the clock measures the destruction itself.
    // From here on form() must not be used; local() and programFiles() need only the settings.
    t.f.form.reset();
    qInfo("closed after %lld ms", clock.elapsed());
    // The limit of 3 s lies below the 5 s timeout set above, so a close that sat out the timeout
    // would fail here.
    QVERIFY2(clock.elapsed() < 3000, "closing waits for no transfer's bound");
    QCOMPARE(readFile(t.local("pic.jpg")), QByteArray("the old picture"));
    QCOMPARE(t.programFiles(), QStringList{"pic.jpg"});
}

void FileTransferTest::failedDownload_keepsOldFile_data()
{
    QTest::addColumn<QJsonObject>("rule");
    QTest::addColumn<bool>("serverUp");
    QTest::addColumn<QString>("cause");
    QTest::newRow("not on the server") << QJsonObject{{"status", 404}} << true << "Сервер ответил 404";
    QTest::newRow("server error") << QJsonObject{{"status", 500}} << true << "Сервер ответил 500";
    QTest::newRow("body cut short") << QJsonObject{{"short", true}} << true << "Связь с сервером прервалась";
    QTest::newRow("nobody listens") << QJsonObject{} << false << "Сервер недоступен";
    QTest::newRow("server stalls") << QJsonObject{{"stall", true}} << true << "Сервер не ответил вовремя";
}

void FileTransferTest::failedDownload_keepsOldFile()
{
    QFETCH(QJsonObject, rule);
    QFETCH(bool, serverUp);
    QFETCH(QString, cause);
    Transfer t;
    t.http.put("/images/CTP5.jpg", bytes(4000, 'n'));
    t.http.rule("/images/CTP5.jpg", rule);
    if (!serverUp) {
        // The object is destroyed at the end of this block, while its port number stays in the
        // settings. That makes an address at which nobody listens any more.
        SilentPort gone;
        t.f.settings.httpPort = gone.port();
    }
    if (!serverUp) {
        // The port was changed after the form was made, so a new form is needed, and with it
        // ObjectName again.
        t.f.form.reset();
        t.f.make();
        t.form().ObjectName = QStringLiteral("CTP5");
    }
    writeFile(t.local("pic.jpg"), "the old picture");
    int ticks = 0;
    QTimer alive;
    QObject::connect(&alive, &QTimer::timeout, [&] { ++ticks; });
    alive.start(100);
    QElapsedTimer clock;
    clock.start();
    StallProbe probe;
    t.click("btnGetImageFromServer");
    alive.stop();
    QVERIFY2(clock.elapsed() < 30000, "a transfer is bounded");
    // The transfer is off the window's thread: only the machine's own load shows here.
    qInfo("longest event-loop gap %lld ms", probe.longestGapMs());
    QVERIFY(probe.longestGapMs() < 1000);
    QCOMPARE(readFile(t.local("pic.jpg")), QByteArray("the old picture"));
    // The old picture is the only file left, so the part that did arrive was cleaned up, hidden
    // names included.
    QCOMPARE(t.programFiles(), QStringList{"pic.jpg"});
    const QStringList log = t.form().logLines();
    QCOMPARE(log.size(), 2); // which operation failed, then why
    QVERIFY(log[0].endsWith(QStringLiteral("[ERR]: Ошибка загрузки мнемосхемы")));
    QVERIFY2(log[1].contains(QStringLiteral("[ERR]: ") + cause), qPrintable(log[1]));
    // Four ticks of 100 ms need the event loop to run for some 0.4 s. Only the stalled server is
    // sure to take that long; the other failures may be over sooner.
    if (rule.contains("stall"))
        QVERIFY2(ticks > 3, "the window stays alive while the server is silent");
}

void FileTransferTest::commands_replaceMemo5AndAreNotRun()
{
    Transfer t;
    const QString marker = t.local("ran");
    // The first line would create the marker file if the text were ever executed, so its absence
    // shows that it was not. The line ends are CRLF, and the last one must not add an empty line
    // to the memo.
    t.http.put("/config/my.conf", QStringLiteral("touch %1\r\nsudo reboot\r\nпараметр=1\r\n").arg(marker).toUtf8());
    t.form().Memo5->setPlainText(QStringLiteral("old line 1\nold line 2\nold line 3"));
    t.click("btnGetSettingsFromServer");
    QCOMPARE(t.form().Memo5->toPlainText(), QStringLiteral("touch %1\nsudo reboot\nпараметр=1").arg(marker));
    QVERIFY(!QFile::exists(marker));
    QVERIFY(t.programFiles().isEmpty()); // shown, not written
    QVERIFY(t.form().logLines().isEmpty());

    t.http.rule("/config/my.conf", {{"status", 404}});
    // A failed fetch logs its error and leaves the text of the earlier one in place.
    t.click("btnGetSettingsFromServer");
    QVERIFY(t.form().Memo5->toPlainText().startsWith(QStringLiteral("touch ")));
    QVERIFY(logHas(t.form(), QStringLiteral("[ERR]: Ошибка загрузки файла конфигурации")));
}

void FileTransferTest::uploadPicture_replacesServerCopyWhole()
{
    Transfer t;
    // The order is the point: 10 bytes after 5000 would leave 4990 old ones behind if the server's
    // copy were overwritten without being cut. The seeds come out as '2', '3' and '0', so the
    // contents differ as well as the lengths.
    for (int size : {5000, 10, 70000}) {
        const QByteArray picture = bytes(size, char('0' + size % 7));
        writeFile(t.local("pic.jpg"), picture);
        t.click("btnUploadPic");
        QCOMPARE(t.ftp.file("/images/CTP5.jpg"), picture);
    }
    QVERIFY(t.form().logLines().isEmpty());
    QVERIFY(t.f.messages.isEmpty());
}

void FileTransferTest::uploadDb_archivesFolderFilesUnderRelativeNames()
{
    Transfer t;
    QTemporaryDir data;
    const QString dir = data.path() + QStringLiteral("/niz");
    QDir().mkpath(dir + QStringLiteral("/sub"));
    writeFile(dir + QStringLiteral("/main.frm"), bytes(300, 'm'));
    writeFile(dir + QStringLiteral("/main.ibd"), bytes(70000, 'i'));
    writeFile(dir + QStringLiteral("/db.opt"), "default-character-set=utf8mb4\n");
    // Files in subfolders stay out of the archive; the count of entries further down would be 6
    // with this one.
    writeFile(dir + QStringLiteral("/sub/skip.frm"), "not listed");
    t.f.settings.dbDataDir = dir;
    t.f.form.reset();
    t.f.make();
    t.form().ObjectName = QStringLiteral("CTP5");
    writeFile(t.local("niz.zip"), bytes(200000, 'o')); // an older, larger archive is replaced

    // A name that is not valid UTF-8 is archived under its own bytes.
    const QByteArray oddName = QFile::encodeName(dir) + "/odd\xff\xfe.frm";
    {
        // The file is created through the C library because the name holds bytes that are not
        // valid UTF-8, and a trip through QString would not keep them.
        FILE* raw = std::fopen(oddName.constData(), "wb");
        QVERIFY(raw);
        std::fputs("odd", raw);
        std::fclose(raw);
    }
    // The row gives the dump a value to look for, so the check covers the table's data and not
    // just its definition.
    t.f.db.exec("CREATE TABLE dumped (v INT)");
    t.f.db.exec("INSERT INTO dumped VALUES (7731)");
    t.f.settings.localDbPassword = TestDatabase::password(); // through an option file, not the command line

    t.click("btnUploadDb");
    QVERIFY2(t.form().logLines().isEmpty(), qPrintable(t.form().logLines().join('\n')));
    QVERIFY(t.f.messages.isEmpty());
    QCOMPARE(t.ftp.file("/niz/CTP5.zip"), readFile(t.local("niz.zip")));
    // In Qt's permission bits the mask 0x0077 covers the group and all others. Mode 0644 is
    // 0x6644, which leaves 0x44 and fails; mode 0600 is 0x6600, which leaves 0.
    QCOMPARE(QFile::permissions(t.local("niz.zip")) & 0x0077, QFileDevice::Permissions()); // holds the access codes
    const auto entries = zipEntries(t.ftp.root() + QStringLiteral("/niz/CTP5.zip"));
    // Archive names carry the full path without its leading slash: for a folder /tmp/x/niz the
    // entries start with tmp/x/niz/.
    const QString prefix = dir.mid(1) + QLatin1Char('/');
    // Three regular database files, the one with the odd name, and the dump niz.sql.
    QCOMPARE(entries.size(), 5);
    QVERIFY(entries.contains(prefix + "db.opt") && entries.contains(prefix + "main.frm") && entries.contains(prefix + "main.ibd"));
    QCOMPARE(entries.value(prefix + "main.ibd"), bytes(70000, 'i'));
    QCOMPARE(entries.value(prefix + "db.opt"), QByteArray("default-character-set=utf8mb4\n"));
    // Looks the odd file up by its content, since a name that is not valid UTF-8 has no dependable
    // form as a QString key. Iterating over a QMap yields the values.
    QVERIFY(std::any_of(entries.begin(), entries.end(), [](const QByteArray& b) { return b == "odd"; }));
    QVERIFY(entries.value("niz.sql").contains("INSERT INTO `dumped` VALUES"));
    QVERIFY(entries.value("niz.sql").contains("(7731)"));
    QCOMPARE(t.programFiles(), (QStringList{"niz.zip"})); // the dump and its option file are gone
}

void FileTransferTest::uploadDb_emptyOrUnreadableFolder_refusedServerCopyKept_data()
{
    QTest::addColumn<QString>("folder");
    QTest::addColumn<QString>("why");
    // For this row the test creates nothing at all at the folder's path, not even an empty
    // directory.
    QTest::newRow("missing") << "missing" << "недоступна";
    QTest::newRow("not a folder") << "file" << "недоступна";
    QTest::newRow("empty") << "empty" << "пуста";
}

void FileTransferTest::uploadDb_emptyOrUnreadableFolder_refusedServerCopyKept()
{
    QFETCH(QString, folder);
    QFETCH(QString, why);
    Transfer t;
    QTemporaryDir data;
    const QString dir = data.path() + QStringLiteral("/niz");
    // A folder that holds only a subfolder counts as empty, because just the files directly inside
    // it are archived.
    if (folder == "empty")
        QDir().mkpath(dir + QStringLiteral("/only-a-subfolder"));
    else if (folder == "file")
        writeFile(dir, "not a folder");
    t.f.settings.dbDataDir = dir;
    t.f.form.reset();
    t.f.make();
    t.form().ObjectName = QStringLiteral("CTP5");
    // Placed straight into the peer's directory, so there is a good copy that a refused upload
    // could have damaged.
    writeFile(t.ftp.root() + QStringLiteral("/niz/CTP5.zip"), "the good copy");
    t.click("btnUploadDb");
    QVERIFY(t.f.messages.isEmpty());
    const QStringList log = t.form().logLines();
    QCOMPARE(log.size(), 2);
    QVERIFY(log[0].endsWith(QStringLiteral("[ERR]: Ошибка отправки БД на сервер")));
    QVERIFY2(log[1].contains(why), qPrintable(log[1]));
    QCOMPARE(t.ftp.file("/niz/CTP5.zip"), QByteArray("the good copy"));
    QVERIFY(!QFileInfo::exists(t.local("niz.zip")));
}

void FileTransferTest::download_tooLargeShortOrNoRoom_failsOldFileKept_data()
{
    QTest::addColumn<QJsonObject>("rule");
    QTest::addColumn<int>("maxMiB");
    QTest::addColumn<bool>("noRoom");
    QTest::addColumn<QString>("why");
    QTest::newRow("endless body") << QJsonObject{{"endless", true}} << 2 << false << "MaxDownloadMiB";
    // The file has 1200 KiB and the cap is 1 MiB, that is 1024 KiB, so the announced length alone
    // is already too large.
    QTest::newRow("announced past the cap") << QJsonObject{} << 1 << false << "MaxDownloadMiB";
    QTest::newRow("cut short without a length") << QJsonObject{{"getcut", 27}} << 256 << false << "Получено 27 байт";
    // The cap of 256 MiB is far above the file's size here, so the lack of room is the only reason
    // left to fail.
    QTest::newRow("no room left") << QJsonObject{} << 256 << true << "MinFreeMiB";
    QTest::newRow("no room, no length") << QJsonObject{{"nolength", true}} << 256 << true << "MinFreeMiB";
}

void FileTransferTest::download_tooLargeShortOrNoRoom_failsOldFileKept()
{
    QFETCH(QJsonObject, rule);
    QFETCH(int, maxMiB);
    QFETCH(bool, noRoom);
    QFETCH(QString, why);
    Transfer t;
    t.http.put("/niz/CTP5.zip", bytes(1200 * 1024, 'z'));
    t.http.rule("/niz/CTP5.zip", rule);
    t.f.settings.maxDownloadMiB = maxMiB;
    // Asks for 4096 MiB more than is free now: with 10000 MiB free the reserve becomes 14096,
    // which can't be met unless over 4 GiB are freed during the test.
    if (noRoom) // a reserve larger than the free room of the program folder's file system, whatever others free meanwhile
        t.f.settings.minFreeMiB = int(QStorageInfo(t.local(QString())).bytesAvailable() / (1024 * 1024)) + 4096;
    t.f.form.reset();
    t.f.make();
    writeFile(t.local("niz.zip"), "the old copy");
    const QStringList before = t.programFiles();
    // Started after the form and the test file exist, so their memory belongs to the starting
    // value and only the transfer counts as growth.
    MemoryGrowth growth;
    t.click("btnGetDBFromServer");
    const QStringList log = t.form().logLines();
    QCOMPARE(log.size(), 2);
    QVERIFY(log[0].endsWith(QStringLiteral("[ERR]: Ошибка загрузки локальной базы данных")));
    QVERIFY2(log[1].contains(why), qPrintable(log[1]));
    QCOMPARE(readFile(t.local("niz.zip")), QByteArray("the old copy"));
    QCOMPARE(t.programFiles(), before);
    qInfo("%s: memory growth %lld MiB", QTest::currentDataTag(), growth.mib());
    QVERIFY(growth.mib() <= 64);
}

void FileTransferTest::download_ownerOnlyAndProgramChecksum_data()
{
    QTest::addColumn<QString>("checksum"); // "none", "good", "bad"
    // In this row no .sha256 file is put on the server, and the program is expected to be stored
    // without a log line.
    QTest::newRow("no checksum offered") << "none";
    QTest::newRow("checksum matches") << "good";
    QTest::newRow("checksum differs") << "bad";
}

void FileTransferTest::download_ownerOnlyAndProgramChecksum()
{
    QFETCH(QString, checksum);
    Transfer t;
    const QByteArray build = bytes(30000, 'b');
    // This is the path for the first entry of the system list, which is selected when the form
    // opens.
    t.http.put("/myprog/pultix-vin", build);
    if (checksum != "none") {
        // The wrong sum has the right form, 64 hexadecimal digits, so it is the comparison that
        // has to reject it and not the reading of the line.
        const QByteArray sum = checksum == "good" ? QCryptographicHash::hash(build, QCryptographicHash::Sha256).toHex()
                                                  : QByteArray(64, 'a');
        t.http.put("/myprog/pultix-vin.sha256", sum + "  pultix-vin\n");
    }
    const QString target = t.local(QFileInfo(QCoreApplication::applicationFilePath()).fileName() + "-n");
    writeFile(target, "the old build");
    t.click("btnUpdFromEthernet");
    const QStringList log = t.form().logLines();
    if (checksum == "bad") {
        QCOMPARE(log.size(), 2);
        QVERIFY(log[1].contains(QStringLiteral("SHA-256 не совпала")));
        QCOMPARE(readFile(target), QByteArray("the old build"));
        return;
    }
    // A matching sum is reported with one information line. With no sum offered the log stays
    // empty, yet the new build is stored in both cases.
    QCOMPARE(log.size(), checksum == "good" ? 1 : 0);
    if (checksum == "good")
        QVERIFY(log[0].contains(QStringLiteral("[INF]: Контрольная сумма SHA-256 новой версии программы совпала")));
    QCOMPARE(readFile(target), build);
    // The old build was written by the test itself, so this shows that the file put in its place
    // is closed to the group and others.
    QCOMPARE(QFile::permissions(target) & 0x0077, QFileDevice::Permissions());
}

void FileTransferTest::upload_unsafeObjectName_refusedWithLine_data()
{
    QTest::addColumn<QString>("objectName");
    QTest::newRow("climbs out") << "../../CTP5";
    QTest::newRow("sub folder") << "a/b";
    // FTP commands end at CRLF, so sent as it stands this name would make the server read the rest
    // as a command of its own and delete the picture the test checks for.
    QTest::newRow("command in name") << "x\r\nDELE images/CTP5.jpg";
    QTest::newRow("empty") << "";
    QTest::newRow("shared table") << "settings";
    QTest::newRow("master table's suffix") << "CTP5_m";
}

void FileTransferTest::upload_unsafeObjectName_refusedWithLine()
{
    QFETCH(QString, objectName);
    Transfer t;
    // No rebuild is needed here: ObjectName is a member of the form, and the upload takes its
    // value when the button is pressed.
    t.form().ObjectName = objectName;
    writeFile(t.ftp.root() + QStringLiteral("/images/CTP5.jpg"), "kept");
    writeFile(t.local("pic.jpg"), "picture");
    t.click("btnUploadPic");
    t.click("btnUploadDb");
    const QStringList log = t.form().logLines();
    QCOMPARE(log.size(), 2); // one line per upload, nothing built or sent
    // A name with a line break must not split the entry, hence the check that the line holds no
    // '\n'. Unlike other failed uploads, a refused name gives one line and not two.
    for (const QString& line : log)
        QVERIFY2(line.contains(QStringLiteral("[ERR]: Имя объекта «")) && line.contains(QStringLiteral("не годится для обмена с сервером")) &&
                     line.endsWith(QStringLiteral("Файл не отправлен.")) && !line.contains(QLatin1Char('\n')),
                 qPrintable(line));
    QCOMPARE(t.ftp.file("/images/CTP5.jpg"), QByteArray("kept"));
    // Listing the folders as well as reading the kept file shows that nothing was stored under
    // another name. The root is included because a name with ".." could end up there.
    QCOMPARE(QDir(t.ftp.root() + "/images").entryList(QDir::Files), QStringList{"CTP5.jpg"});
    QCOMPARE(QDir(t.ftp.root() + "/niz").entryList(QDir::Files), QStringList{});
    QCOMPARE(QDir(t.ftp.root()).entryList(QDir::Files), QStringList{});
    // The missing niz.zip shows that the refusal comes before the archive is built, not just
    // before it is sent.
    QCOMPARE(t.programFiles(), QStringList{"pic.jpg"});
}

void FileTransferTest::upload_failures_data()
{
    QTest::addColumn<QString>("how");
    QTest::addColumn<bool>("shown");
    QTest::addColumn<QStringList>("logged");
    const QString failed = QStringLiteral("[ERR]: Ошибка отправки мнемосхемы на сервер");
    QTest::newRow("login refused") << "password" << false
                                   << QStringList{failed, "[ERR]: Сервер не принял имя пользователя или пароль"};
    QTest::newRow("server never answers") << "silent" << false << QStringList{failed, "[ERR]: Сервер не ответил вовремя"};
    // A missing picture is the one case reported by a message to the user, and it writes nothing
    // to the log.
    QTest::newRow("picture missing") << "nofile" << true << QStringList{};
    QTest::newRow("database folder missing") << "nofolder" << false
                                             << QStringList{"[ERR]: Ошибка отправки БД на сервер", "[ERR]: Папка базы данных"};
}

void FileTransferTest::upload_failures()
{
    QFETCH(QString, how);
    QFETCH(bool, shown);
    QFETCH(QStringList, logged);
    Transfer t;
    // Lives until the end of the test, unlike the one in failedDownload_keepsOldFile(): the port
    // stays occupied, and whoever connects gets no answer.
    SilentPort silent;
    if (how == "password")
        t.f.settings.ftpPassword = QStringLiteral("wrong-ftp-secret");
    if (how == "silent")
        t.f.settings.ftpPort = silent.port();
    if (how == "nofolder")
        t.f.settings.dbDataDir = t.local("no-such-folder");
    t.f.form.reset();
    t.f.make();
    t.form().ObjectName = QStringLiteral("CTP5");
    if (how != "nofile")
        writeFile(t.local("pic.jpg"), "picture");

    QElapsedTimer clock;
    clock.start();
    StallProbe probe;
    t.click(how == "nofolder" ? "btnUploadDb" : "btnUploadPic");
    QVERIFY2(clock.elapsed() < 30000, "an upload is bounded");
    qInfo("longest event-loop gap %lld ms", probe.longestGapMs());
    QVERIFY(probe.longestGapMs() < 3000);
    QCOMPARE(t.f.messages.size(), shown ? 1 : 0);
    const QStringList log = t.form().logLines();
    // Has to come before the loop: a mismatch returns here, which keeps logged[i] within its
    // range.
    QCOMPARE(log.size(), logged.size());
    for (int i = 0; i < log.size(); ++i)
        QVERIFY2(log[i].contains(logged[i]), qPrintable(log[i]));
    // the password the panel sent, whichever it was
    const QString sent = t.f.settings.ftpPassword;
    // An empty text is contained in any string, so with an empty password the checks below would
    // fail whatever the log said.
    QVERIFY(!sent.isEmpty());
    QVERIFY(!log.join('\n').contains(sent));
    QVERIFY(!t.ftp.exists("/images/CTP5.jpg"));
    QVERIFY(!t.ftp.exists("/niz/CTP5.zip"));
    for (const QString& m : t.f.messages)
        QVERIFY(!m.contains(sent));
}

void FileTransferTest::upload_ftpTls_verifiedServerOnly_data()
{
    QTest::addColumn<QString>("certificate"); // what the peer shows; empty: a peer without TLS
    QTest::addColumn<QString>("ca");
    QTest::addColumn<QString>("error"); // empty: stored
    QTest::newRow("its CA") << "server" << "ca.pem" << "";
    // The certificate comes from the accepted CA but is made out to another host; the next row is
    // the reverse, the right host with a CA file that did not issue it. Both must end in the same
    // error.
    QTest::newRow("host name differs") << "elsewhere" << "ca.pem" << "Сертификат сервера не прошёл проверку";
    QTest::newRow("another CA") << "server" << "other-ca.pem" << "Сертификат сервера не прошёл проверку";
    // An empty certificate name starts a peer without TLS. The upload has to fail then and must
    // not go on over a plain connection.
    QTest::newRow("server without TLS") << "" << "ca.pem" << "Сервер не предлагает защищённое соединение";
}

void FileTransferTest::upload_ftpTls_verifiedServerOnly()
{
    QFETCH(QString, certificate);
    QFETCH(QString, ca);
    QFETCH(QString, error);
    // Static, so the certificates are made once and shared by all rows of the table.
    static const TestCertificates certs;
    FtpPeer ftps(certificate.isEmpty() ? QString() : certs.path(certificate + ".pem"),
                 certificate.isEmpty() ? QString() : certs.path(certificate + ".key"));
    Transfer t;
    // Replaces the address of Transfer's own FTP peer, which stays unused in this test. As ftps is
    // declared before t, it also outlives the form.
    ftps.applyTo(t.f.settings);
    t.f.settings.ftpTls = true;
    t.f.settings.serverDbCaFile = certs.path(ca);
    t.f.form.reset();
    t.f.make();
    t.form().ObjectName = QStringLiteral("CTP5");
    const QByteArray picture = bytes(150000, 'p'); // more than one block of the protected data connection
    writeFile(t.local("pic.jpg"), picture);
    t.click("btnUploadPic");
    const QStringList log = t.form().logLines();
    if (error.isEmpty()) {
        QVERIFY2(log.isEmpty(), qPrintable(log.join('\n')));
        // the peer may answer "226" a moment before its copy of the protected stream is on disk
        QTRY_VERIFY2_WITH_TIMEOUT(ftps.file("/images/CTP5.jpg") == picture,
                                  qPrintable(QStringLiteral("the peer has %1 of %2 bytes, equal so far: %3")
                                                 .arg(ftps.file("/images/CTP5.jpg").size())
                                                 .arg(picture.size())
                                                 .arg(picture.startsWith(ftps.file("/images/CTP5.jpg")))),
                                  10000);
    } else {
        QCOMPARE(log.size(), 2);
        QVERIFY(log[0].endsWith(QStringLiteral("[ERR]: Ошибка отправки мнемосхемы на сервер")));
        QVERIFY2(log[1].contains(error), qPrintable(log[1]));
        // The connection is refused before any of the picture is stored, so not even an empty file
        // may appear on the peer.
        QVERIFY(!ftps.exists("/images/CTP5.jpg"));
    }
}

// Supplies main(), which creates the application object before the tests run. The .moc file has to
// be included below because the class with Q_OBJECT is defined in a source file and not in a
// header.
QTEST_MAIN(FileTransferTest)
#include "tst_file_transfer.moc"
