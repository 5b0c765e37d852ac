#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include "common/number_text.h"
#include "app/settings.h"
#include "reports/report_rules.h"

class SettingsTest : public QObject {
    Q_OBJECT
private slots:
    void missingFile_givesDefaults();
    void keys_readAtTopLevel();
    void badNumbers_keepDefaults();
    void outOfRangeNumbers_keepDefaultsOrAreCapped();
    void path_commandLineThenEnvironment();
    void numberTexts_data();
    void numberTexts();
    void reportKeys_channelListAsWrittenMonthsBounded();
};

void SettingsTest::missingFile_givesDefaults()
{
    const Settings s = Settings::load("/nonexistent/panel.conf");
    QCOMPARE(s.serverDbPort, 5806);
    QCOMPARE(s.ftpPort, 5802);
    QCOMPARE(s.httpPort, 80);
    QCOMPARE(s.localDbPort, 3306);
    QCOMPARE(s.localDbName, QStringLiteral("niz"));
    QCOMPARE(s.serverDbName, QStringLiteral("general"));
    QCOMPARE(s.connectTimeoutS, 5);
    QCOMPARE(s.startupDelayMs, 20000);
    QCOMPARE(s.rebootCommand, QStringLiteral("sudo reboot"));
    QCOMPARE(s.gpioRoot, QStringLiteral("/sys/class/gpio"));
    QCOMPARE(s.dbDataDir, QStringLiteral("/var/lib/mysql/niz"));
    QCOMPARE(s.auditDays, 730);
    QCOMPARE(s.idleLogoutS, 300);
    QCOMPARE(s.sourcePath, QStringLiteral("/nonexistent/panel.conf"));
    QVERIFY(!s.sourceModified.isValid());
}

void SettingsTest::keys_readAtTopLevel()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("panel.conf");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[General]\nServerHost=10.1.2.3\nServerDbPort=3307\nFtpUser=ftp\nFtpPassword=s3cret\n"
            "LocalDbSocket=/run/db.sock\nStartupDelayMs=0\nConnectTimeoutS=7\nProgramDir=/opt/panel\nAuditDays=90\nIdleLogoutS=120\n");
    f.close();
    const Settings s = Settings::load(path);
    QCOMPARE(s.serverHost, QStringLiteral("10.1.2.3"));
    QCOMPARE(s.serverDbPort, 3307);
    QCOMPARE(s.ftpUser, QStringLiteral("ftp"));
    QCOMPARE(s.ftpPassword, QStringLiteral("s3cret"));
    QCOMPARE(s.localDbSocket, QStringLiteral("/run/db.sock"));
    QCOMPARE(s.startupDelayMs, 0);
    QCOMPARE(s.connectTimeoutS, 7);
    QCOMPARE(s.programDirectory(), QStringLiteral("/opt/panel/"));
    QCOMPARE(s.ftpPort, 5802); // missing key keeps its default
    QCOMPARE(s.auditDays, 90);
    QCOMPARE(s.idleLogoutS, 120);
    QCOMPARE(s.sourceModified, QFileInfo(path).lastModified()); // for the audit record of the start
}

void SettingsTest::badNumbers_keepDefaults()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("panel.conf");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[General]\nServerDbPort=abc\nConnectTimeoutS=0\nStartupDelayMs=-5\nAuditDays=-3\nIdleLogoutS=-1\n\x01\x02garbage line\n");
    f.close();
    const Settings s = Settings::load(path);
    QCOMPARE(s.serverDbPort, 5806);
    QCOMPARE(s.connectTimeoutS, 1); // never unbounded
    QCOMPARE(s.startupDelayMs, 0);
    QCOMPARE(s.auditDays, 0);
    QCOMPARE(s.idleLogoutS, 0);
}

void SettingsTest::outOfRangeNumbers_keepDefaultsOrAreCapped()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("panel.conf");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[General]\nServerDbPort=0\nFtpPort=65536\nHttpPort=-80\nLocalDbPort=99999999999\nConnectTimeoutS=2147483647\n"
            "StartupDelayMs=2147483647\nMaxDownloadMiB=0\nMinFreeMiB=-1\n");
    f.close();
    const Settings s = Settings::load(path);
    QCOMPARE(s.serverDbPort, 5806);
    QCOMPARE(s.ftpPort, 5802);
    QCOMPARE(s.httpPort, 80);
    QCOMPARE(s.localDbPort, 3306);
    QCOMPARE(s.connectTimeoutS, 3600); // multiplied by the read and stall bounds: must not overflow
    QCOMPARE(s.startupDelayMs, 600000); // weeks without data would be a fault of its own
    QCOMPARE(s.maxDownloadMiB, 1);
    QCOMPARE(s.minFreeMiB, 0);
}

void SettingsTest::path_commandLineThenEnvironment()
{
    qputenv("PANEL_CONFIG", "/from/env.conf");
    QCOMPARE(Settings::defaultPath("/from/cli.conf"), QStringLiteral("/from/cli.conf"));
    QCOMPARE(Settings::defaultPath(QString()), QStringLiteral("/from/env.conf"));
    qunsetenv("PANEL_CONFIG");
    QCOMPARE(Settings::defaultPath(QString()), QStringLiteral("/etc/substation-panel/panel.conf"));
}

void SettingsTest::numberTexts_data()
{
    QTest::addColumn<double>("value");
    QTest::addColumn<QString>("general");
    QTest::addColumn<QString>("oneDecimal");
    QTest::newRow("21.5") << 21.5 << "21.5" << "21.5";
    QTest::newRow("-3") << -3.0 << "-3" << "-3.0";
    QTest::newRow("2.46") << 2.46 << "2.46" << "2.5";
    QTest::newRow("15 digits") << 0.1 + 0.2 << "0.3" << "0.3";
    QTest::newRow("large") << 1.5e20 << "1.5e+20" << "150000000000000000000.0";
    QTest::newRow("tiny") << 1e-9 << "1e-09" << "0.0";
    QTest::newRow("negative zero") << -0.01 << "-0.01" << "0.0";
}

void SettingsTest::numberTexts()
{
    QFETCH(double, value);
    QFETCH(QString, general);
    QFETCH(QString, oneDecimal);
    QLocale::setDefault(QLocale(QLocale::Russian)); // decimal comma must not leak in
    QCOMPARE(numtext::general(value), general);
    QCOMPARE(numtext::oneDecimal(value), oneDecimal);
    double back = 0;
    QVERIFY(numtext::parse(general, back));
    QVERIFY(!numtext::parse("1,5", back));
    QLocale::setDefault(QLocale::c());
}

void SettingsTest::reportKeys_channelListAsWrittenMonthsBounded()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("panel.conf");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    f.write("[General]\nReportTempChannels=101, 102,7\nReportsKeepMonths=0\nReportHeatChannel=42\nReportsDir=/srv/reports\n");
    f.close();
    const Settings s = Settings::load(path);
    QCOMPARE(reports::parseIds(s.reportTempChannels), (QList<qint64>{101, 102, 7})); // commas split nothing away
    QCOMPARE(s.reportsKeepMonths, 1);
    QCOMPARE(s.reportHeatChannel, 42);
    QCOMPARE(s.reportsDir, QStringLiteral("/srv/reports"));
    const Settings defaults = Settings::load(QStringLiteral("/nonexistent/panel.conf"));
    QCOMPARE(reports::parseIds(defaults.reportTempChannels), (QList<qint64>{101, 102}));
    QCOMPARE(defaults.reportsKeepMonths, 36);
}

QTEST_MAIN(SettingsTest)
#include "tst_settings.moc"
