/*
 * Checks how Settings::load turns the bytes of a configuration file into fields, defaults and a
 * list of problem lines. Most tests write a small file into a temporary directory, load it and
 * compare the fields; loadText does this in one call. textKeys pairs the name of a text setting
 * with its member, so that one data-driven test can cover them together. The remaining tests cover
 * the choice of the file's path and the conversion of numbers to and from text.
 */
#include <QFileInfo>
#include <QTemporaryDir>
#include <QtTest>

#include "common/number_text.h"
#include "common/password_hash.h"
#include "app/settings.h"
#include "reports/report_rules.h"

namespace {
// A settings file with these bytes, read as the panel reads it.
Settings loadText(const QByteArray& bytes)
{
    // The directory and the file in it are deleted when this function returns, so the Settings
    // handed back must already hold what the tests compare.
    QTemporaryDir dir;
    const QString path = dir.filePath("panel.conf");
    QFile f(path);
    // QVERIFY can't be used here: on failure it returns without a value, and this function has to
    // return a Settings. qFatal ends the whole test program instead.
    if (!f.open(QIODevice::WriteOnly))
        qFatal("cannot write %s", qPrintable(path));
    f.write(bytes);
    // Closing flushes the buffered bytes to disk. Without it, load, which opens the file by its
    // path, could find it empty.
    f.close();
    return Settings::load(path);
}

// Every text setting: its key and where it lands.
const QList<QPair<const char*, QString Settings::*>>& textKeys()
{
    // Built on the first call and then shared. The data function takes the names from this list
    // and the test looks the member up in it again, so a text setting added to Settings is covered
    // once it has a pair here.
    static const QList<QPair<const char*, QString Settings::*>> keys = {
        {"ServerHost", &Settings::serverHost},       {"ServerDbUser", &Settings::serverDbUser},
        {"ServerDbPassword", &Settings::serverDbPassword}, {"ServerDbName", &Settings::serverDbName},
        {"ServerDbCaFile", &Settings::serverDbCaFile}, {"FtpUser", &Settings::ftpUser},
        {"FtpPassword", &Settings::ftpPassword},     {"LocalDbHost", &Settings::localDbHost},
        {"LocalDbSocket", &Settings::localDbSocket}, {"LocalDbUser", &Settings::localDbUser},
        {"LocalDbPassword", &Settings::localDbPassword}, {"LocalDbName", &Settings::localDbName},
        {"RebootCommand", &Settings::rebootCommand}, {"GpioRoot", &Settings::gpioRoot},
        {"DbDataDir", &Settings::dbDataDir},         {"ProgramDir", &Settings::programDir},
        {"ExportDir", &Settings::exportDir},         {"MqttHost", &Settings::mqttHost},
        {"MqttUser", &Settings::mqttUser},           {"MqttPassword", &Settings::mqttPassword},
        {"MqttCaFile", &Settings::mqttCaFile},       {"MqttTopicPrefix", &Settings::mqttTopicPrefix},
        {"ModbusAllow", &Settings::modbusAllow},
    };
    return keys;
}
} // namespace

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
    void textKeys_readAsWritten_data();
    void textKeys_readAsWritten();
    void unreadableValues_keepDefaults_oneErrorLineEach_data();
    void unreadableValues_keepDefaults_oneErrorLineEach();
    void existingFiles_readAsBefore();
    void linesNotUnderstood_reportedByNumberOnly_andBounded();
    void recoveryHash_keptWhenUsable_droppedWithALineOtherwise();
    void reportKeys_channelListAsWrittenMonthsBounded();
};

void SettingsTest::missingFile_givesDefaults()
{
    // A file that isn't there is no failure for the caller: load still returns a complete
    // Settings.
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
    // The path that was tried is kept even so, but there is no file to take a modification time
    // from; an invalid time tells the two cases apart.
    QVERIFY(!s.sourceModified.isValid());
}

void SettingsTest::keys_readAtTopLevel()
{
    QTemporaryDir dir;
    const QString path = dir.filePath("panel.conf");
    QFile f(path);
    QVERIFY(f.open(QIODevice::WriteOnly));
    // StartupDelayMs=0 is a legal value and must not be mistaken for a missing key, which would
    // give 20000.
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
    // programDirectory() adds the closing slash that the file's value lacks, so that a file name
    // can be appended directly.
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
    // Two different outcomes are mixed here. Text that is no number keeps the default (abc leaves
    // 5806), while a number below its range is raised to the lowest allowed value: a timeout of 0
    // becomes 1, and a delay of -5 becomes 0. The unreadable last line must not spoil the keys
    // before it.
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
    // Ports are replaced and the other numbers limited. A port outside 1–65535 falls back to its
    // default, as the nearest legal port would be just as wrong; a duration or size moves to the
    // nearest bound. 99999999999 doesn't fit in 32 bits and must not wrap round to some port that
    // looks valid.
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
    // The environment belongs to the whole process. The variable has to be removed before the last
    // comparison, or the built-in path would not be reached, and it would also leak into the tests
    // that run later.
    qputenv("PANEL_CONFIG", "/from/env.conf");
    // The variable is set at this point too, so this shows that the command line wins over it.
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
    // The sum is stored as 0.30000000000000004; rounding to 15 significant digits hides the error
    // of binary fractions.
    QTest::newRow("15 digits") << 0.1 + 0.2 << "0.3" << "0.3";
    // The general form switches to an exponent for large and tiny values, while the one-decimal
    // form writes the digits out.
    QTest::newRow("large") << 1.5e20 << "1.5e+20" << "150000000000000000000.0";
    QTest::newRow("tiny") << 1e-9 << "1e-09" << "0.0";
    // Rounded to one decimal, -0.01 would print as -0.0; the sign of a zero is dropped.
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
    // Success of the parse is checked but not the number: 0.3 reads back as a different double
    // than 0.1 + 0.2, so an exact comparison would fail on that row.
    QVERIFY(numtext::parse(general, back));
    QVERIFY(!numtext::parse("1,5", back));
    // The default locale is shared by the process, so it is put back for the tests that follow.
    QLocale::setDefault(QLocale::c());
}

void SettingsTest::textKeys_readAsWritten_data()
{
    QTest::addColumn<QByteArray>("key");
    QTest::addColumn<QByteArray>("written");
    QTest::addColumn<QString>("read");
    const QList<std::tuple<const char*, QByteArray, QString>> values = {
        {"list with comma", "127.0.0.1/32, 10.9.9.0/24", "127.0.0.1/32, 10.9.9.0/24"},
        {"comma in a password", "pa,nel", "pa,nel"},
        {"hash and semicolon inside", "a#b;c ;d #e", "a#b;c ;d #e"},
        {"starts with semicolon", ";secret", ";secret"},
        {"starts with hash", "#secret", "#secret"},
        {"quotes inside", "say \"hi\" 'there'", "say \"hi\" 'there'"},
        {"blanks inside, around dropped", "  two  words\t ", "two  words"},
        {"quoted: quotes go, escapes, blanks kept", "\" a, \\\"b\\\" \\\\ c \"", " a, \"b\" \\ c "},
        {"backslashes unquoted", "C:\\new\\table", "C:\\new\\table"},
        {"equals sign", "a=b==c", "a=b==c"},
        {"cyrillic", "пароль, ЦТП", "пароль, ЦТП"},
        {"empty", "", ""},
    };
    // 23 keys times 12 values give 276 rows. The row name joins both, so a failure tells which
    // setting and which kind of text broke.
    for (const auto& [key, member] : textKeys())
        for (const auto& [name, written, read] : values)
            QTest::newRow(qPrintable(QStringLiteral("%1 %2").arg(QLatin1String(key), QLatin1String(name)))) << QByteArray(key) << written << read;
}

void SettingsTest::textKeys_readAsWritten()
{
    QFETCH(QByteArray, key);
    QFETCH(QByteArray, written);
    QFETCH(QString, read);
    // The lines end in CR LF, so the test also shows that the carriage return doesn't become part
    // of the value.
    const Settings s = loadText("[General]\r\n" + key + "=" + written + "\r\n");
    QString Settings::* member = nullptr;
    for (const auto& [k, m] : textKeys())
        if (key == k)
            member = m;
    // Reading through a null member pointer is undefined behaviour, so a key without a pair in
    // textKeys has to stop the test here.
    QVERIFY(member);
    QCOMPARE(s.*member, read);
    QCOMPARE(s.problems, QStringList());
}

void SettingsTest::unreadableValues_keepDefaults_oneErrorLineEach_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<QString>("problem");
    QTest::newRow("unclosed quote") << QByteArray("LocalDbPassword=\"pa,nel") << "Настройка LocalDbPassword (строка 2) не прочитана: кавычка не закрыта; оставлено значение по умолчанию";
    QTest::newRow("text after the quote") << QByteArray("FtpPassword=\"s3\"cret") << "Настройка FtpPassword (строка 2) не прочитана: текст после закрывающей кавычки; оставлено значение по умолчанию";
    // The bytes 0xFF and 0xFE can't occur in UTF-8.
    QTest::newRow("not UTF-8") << QByteArray("MqttPassword=p\xff\xfe") << "Настройка MqttPassword (строка 2) не прочитана: текст не в UTF-8; оставлено значение по умолчанию";
    // Number settings quote the refused text and the value that stays. Text settings name just the
    // key, the line and the reason.
    QTest::newRow("number with a comma") << QByteArray("ConnectTimeoutS=5, 6") << "Настройка ConnectTimeoutS: «5, 6» не целое число; оставлено 5";
    QTest::newRow("port out of range") << QByteArray("ServerDbPort=70000") << "Настройка ServerDbPort: «70000» не номер порта (1–65535); оставлено 5806";
}

void SettingsTest::unreadableValues_keepDefaults_oneErrorLineEach()
{
    QFETCH(QByteArray, line);
    QFETCH(QString, problem);
    const Settings s = loadText("[General]\n" + line + "\nLocalDbName=niz_7\n");
    QCOMPARE(s.problems, QStringList{problem}); // never the text of the value: it may be a password
    // A default-constructed Settings supplies the expected values, so this test needs no change
    // when a default does. The five fields are compared in each row, which also shows that a bad
    // line leaves the other four alone.
    const Settings defaults;
    QCOMPARE(s.localDbPassword, defaults.localDbPassword);
    QCOMPARE(s.ftpPassword, defaults.ftpPassword);
    QCOMPARE(s.mqttPassword, defaults.mqttPassword);
    QCOMPARE(s.connectTimeoutS, defaults.connectTimeoutS);
    QCOMPARE(s.serverDbPort, defaults.serverDbPort);
    QCOMPARE(s.localDbName, QStringLiteral("niz_7")); // the rest of the file is read
}

void SettingsTest::existingFiles_readAsBefore()
{
    // keys before any section, [General] in any case, blanks around "=", comment lines, a byte-order mark;
    // keys of other sections were never the panel's
    const Settings s = loadText("\xEF\xBB\xBF; panel settings\n# owner only\nServerHost = 10.1.2.3\n[general]\n"
                                "  FtpUser=ftp  \nServerDbPort=3307\nLocalDbPassword=\"quoted, with \\\"escapes\\\"\"\n"
                                "HornSound=false\n[Other]\nFtpPort=21\nFtpPassword=elsewhere\n[General]\nMqttTls=1\n");
    QCOMPARE(s.serverHost, QStringLiteral("10.1.2.3"));
    QCOMPARE(s.ftpUser, QStringLiteral("ftp"));
    QCOMPARE(s.serverDbPort, 3307);
    QCOMPARE(s.localDbPassword, QStringLiteral("quoted, with \"escapes\""));
    QCOMPARE(s.hornSound, false);
    QCOMPARE(s.ftpPort, 5802);
    QCOMPARE(s.ftpPassword, QString());
    QVERIFY(s.mqttTls);
    QCOMPARE(s.problems, QStringList());
    // Switches are accepted as 1 and 0 as well as in words, here also without any section heading.
    QCOMPARE(loadText("HornSound=1\n").hornSound, true);
    QCOMPARE(loadText("HornSound=0\n").hornSound, false);
}

void SettingsTest::linesNotUnderstood_reportedByNumberOnly_andBounded()
{
    // The first bad line is a password whose equals sign was forgotten. This is why a line that
    // isn't understood is reported by its number and reason, without its text.
    const Settings one = loadText("[General]\nLocalDbPassword hunter2\n=x\n[Broken\nFtpUser=ftp\n");
    QCOMPARE(one.problems, (QStringList{"Файл настроек, строка 2: нет знака «=», строка пропущена",
                                        "Файл настроек, строка 3: нет имени перед «=», строка пропущена",
                                        "Файл настроек, строка 4: раздел без «]», строка пропущена"}));
    QCOMPARE(one.ftpUser, QString()); // under a broken section heading: not the panel's
    QByteArray garbage;
    for (int i = 0; i < 1000; ++i)
        garbage += "\x01\x02 garbage\n";
    const Settings many = loadText(garbage);
    // The first 10 bad lines get an entry each and the rest share one: 1000 - 10 = 990, so 11
    // entries. A file of pure garbage can't flood the list.
    QCOMPARE(many.problems.size(), 11);
    QCOMPARE(many.problems.last(), QStringLiteral("Файл настроек: ещё 990 строк не понято"));
}

void SettingsTest::recoveryHash_keptWhenUsable_droppedWithALineOtherwise()
{
    const QString hash = pwhash::hash("654321");
    QVERIFY(hash.contains(QLatin1Char(','))); // read whole, not as a list
    // The hash is written without quotes although it contains $, = and commas, and must come back
    // unchanged or it would no longer verify.
    QCOMPARE(loadText("AdminRecoveryHash=" + hash.toLatin1() + "\n").adminRecoveryHash, hash);
    const Settings bad = loadText("AdminRecoveryHash=654321\n");
    QCOMPARE(bad.adminRecoveryHash, QString());
    QCOMPARE(bad.problems.size(), 1);
    // The refused text may well be the code itself, typed in clear, so the message must say what
    // is wrong without repeating it.
    QVERIFY(bad.problems.first().startsWith(QStringLiteral("Настройка AdminRecoveryHash: не хэш")));
    QVERIFY(!bad.problems.first().contains(QStringLiteral("654321")));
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
    // The setting stays one string until parseIds splits it; blanks after a comma are ignored and
    // the order is kept.
    QCOMPARE(reports::parseIds(s.reportTempChannels), (QList<qint64>{101, 102, 7})); // commas split nothing away
    // 0 is raised to 1, so it can't be used to mean "keep nothing" or "keep for ever".
    QCOMPARE(s.reportsKeepMonths, 1);
    QCOMPARE(s.reportHeatChannel, 42);
    QCOMPARE(s.reportsDir, QStringLiteral("/srv/reports"));
    const Settings defaults = Settings::load(QStringLiteral("/nonexistent/panel.conf"));
    QCOMPARE(reports::parseIds(defaults.reportTempChannels), (QList<qint64>{101, 102}));
    QCOMPARE(defaults.reportsKeepMonths, 36);
}

// The class with Q_OBJECT is declared in a .cpp file, so the moc output has to be included at the
// end, after the declaration.
QTEST_MAIN(SettingsTest)
#include "tst_settings.moc"
