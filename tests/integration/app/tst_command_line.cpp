/*
 * Runs the built panel program as a child process against a test database and judges it purely
 * from outside. The database settings go into a generated panel.conf, which the child reads
 * through --config, and the checks then use its exit code, its standard output and the screenshot
 * it leaves on disk.
 */
#include <QImage>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include "test_db.h"

// The program itself, as an operator or a service manager starts it.
class CommandLineTest : public QObject {
    Q_OBJECT
private slots:
    void screenshotAndEchoLog_offscreen();
};

void CommandLineTest::screenshotAndEchoLog_offscreen()
{
    TestDatabase db;
    db.exec("INSERT INTO object (name, id) VALUES ('CTP5', 5)");
    QTemporaryDir dir;
    const Settings s = db.settings();
    QFile conf(dir.filePath("panel.conf"));
    QVERIFY(conf.open(QIODevice::WriteOnly));
    conf.write(QStringLiteral("[General]\nLocalDbSocket=%1\nLocalDbUser=%2\nLocalDbPassword=%3\nLocalDbName=%4\n"
                              "StartupDelayMs=0\nStartupSettleMs=0\nGpioRoot=%5\nRebootCommand=true\n")
                   .arg(s.localDbSocket, s.localDbUser, s.localDbPassword, s.localDbName, dir.path())
                   .toUtf8());
    // Closing flushes the buffered text to disk; the child must find the whole file when it
    // starts.
    conf.close();
    const QString shot = dir.filePath("shot.png");
    QProcess p;
    p.setWorkingDirectory(dir.path()); // no pic.jpg here: the built-in picture stays
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("QT_QPA_PLATFORM", "offscreen");
    p.setProcessEnvironment(env);
    p.start(buildPath(QStringLiteral("substation-panel")),
            {"--config", conf.fileName(), "--echo-log", "--screenshot", shot, "--quit-after", "1"});
    QVERIFY(p.waitForFinished(60000));
    QCOMPARE(p.exitCode(), 0);
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    // This error is expected here and proves that the echoed log reaches standard output. Without
    // it the next check, which wants a text to be absent, would also pass on empty output.
    QVERIFY2(out.contains("[ERR]: Загрузка картинки"), qPrintable(out));
    QVERIFY2(!out.contains("Подключение к локальной БД"), qPrintable(out));
    // QImage is null both when the file is absent and when it can't be decoded, so one check
    // covers both.
    const QImage img(shot);
    QVERIFY(!img.isNull());
    QVERIFY(img.width() > 100 && img.height() > 100);
}

QTEST_MAIN(CommandLineTest)
#include "tst_command_line.moc"
