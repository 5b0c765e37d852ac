#include <QDir>
#include <QSignalSpy>
#include <QTimer>
#include <QtTest>

#include <csignal>

#include "fleet/fleet.h"
#include "fleet/mqtt_link.h"
#include "exchange_peers.h"
#include "fleet_peers.h"
#include "form_fixture.h"

namespace {

// The object's topics as the broker shows them: the name's "/", "+" and "#" stay inside one level.
const QString kBase = QStringLiteral("substation/ЦТП%2F5%2B%23/");

// Each row stands for one case: 101 passes its value through, 102 doubles it, 103 has no name, 104
// has neither a value nor a time. The topic is made of slot and number, so the last row, slot 1
// and number 4, appears as channel/1_4.
void fillPlant(TestDatabase& db)
{
    // "/" separates MQTT levels, and "+" and "#" are wildcards that a publisher may not put in a
    // topic. This name therefore needs encoding: ЦТП/5+# has to become ЦТП%2F5%2B%23.
    db.exec(QStringLiteral("INSERT INTO object (name, id) VALUES ('ЦТП/5+#', 5)"));
    db.exec(QStringLiteral(
        "INSERT INTO main (vivod, slot, number, id, name, formula, value, `datetime`, type, `min`, `max`) VALUES "
        "(1, 1, 1, 101, 'Т1 \"подача\"', 'x', 95.3, NOW(), 0, 70, 150),"
        "(1, 1, 2, 102, 'Р1', 'x*2', 3, NOW(), 0, 0, 100),"
        "(1, 1, 3, 103, NULL, 'x', 1, NOW(), 0, 0, 100),"
        "(0, 1, 4, 104, 'Резерв', 'x', NULL, NULL, 8, 0, 100)"));
}

// The broker is held by reference and must outlive the panel, so tests declare it first. The form
// belongs to the fixture, and the pointer here only borrows it.
struct Panel {
    FormFixture f;
    MqttBroker& broker;
    QDateTime clock = QDateTime::currentDateTime();
    TForm1* form = nullptr;

    explicit Panel(MqttBroker& b) : broker(b)
    {
        // The plant and the broker's address go in before start(), so the form finds both when it
        // comes up.
        fillPlant(f.db);
        broker.applyTo(f.settings);
        form = &f.start();
        // With the timer stopped, the form updates only when a test calls tick(), and message
        // counts do not depend on how long a wait takes.
        form->tUpdMnemo->stop();
        // The lambda reads the member through this, so moving clock moves the form's time at once.
        // A Panel must therefore stay where it was built.
        form->panelClock = [this] { return clock; };
    }
    // Calls the timer's handler directly. Messages reach the probe later, through the event loop,
    // which is why checks after a tick poll with QTRY.
    void tick() { form->tUpdMnemoTimer(); }
};

// Counts all messages received on the topic, so a repeat with the same payload is noticed where
// last() would show no difference.
int countOn(const MqttProbe& p, const QString& topic)
{
    return p.on(topic).size();
}

} // namespace

// Each slot starts its own broker, so no retained message from one test reaches the next.
class MqttPublisherTest : public QObject {
    Q_OBJECT
private slots:
    void channels_retainedJson_followValueQualityAndPeriod();
    void journalAndHeatMeterDays_areEvents();
    void brokerRestart_reconnects_deliversQueuedAndRepublishes();
    void cleanClose_saysOffline_killedPanel_willSaysOffline();
    void objectRenamed_oldNameSaysOffline_channelsMove();
    void queueBound_dropsOldest_withOneLine();
    void tlsAndLogin_areChecked();
    void refusedLogin_causeToldOnce_afterAnotherCause();
};

// Takes one panel through a channel's life: first publication, alarm, a change within the period,
// the repeat after it, staleness, a late subscriber and the loss of the name. The steps build on
// one another; the 161 written halfway is what the late subscriber must see.
void MqttPublisherTest::channels_retainedJson_followValueQualityAndPeriod()
{
    MqttBroker broker;
    MqttProbe probe(broker.port());
    QTRY_VERIFY(probe.subscribed());
    Panel p(broker);
    p.tick();

    QTRY_COMPARE(probe.lastPayload(kBase + "status"), QByteArray("online"));
    QTRY_VERIFY(probe.last(kBase + "channel/1_2"));
    const QJsonObject t1 = probe.last(kBase + "channel/1_1")->json();
    // The quotes inside the name would break the JSON if it were put together without escaping.
    QCOMPARE(t1.value("name").toString(), QStringLiteral("Т1 \"подача\""));
    QCOMPARE(t1.value("value").toDouble(), 95.3);
    QCOMPARE(t1.value("raw").toDouble(), 95.3);
    QCOMPARE(t1.value("quality").toString(), QStringLiteral("good"));
    const QDateTime stamp = QDateTime::fromString(t1.value("time").toString(), Qt::ISODate);
    // The ISO text drops the milliseconds, and the row's NOW() was taken a little before the
    // panel's clock, so the two are compared with a minute to spare.
    QVERIFY(qAbs(stamp.secsTo(p.clock)) < 60);
    // Formula x*2 makes 6 of the stored 3, so value and raw can be told apart here; on channel 1_1
    // they are equal.
    const QJsonObject r1 = probe.last(kBase + "channel/1_2")->json();
    QCOMPARE(r1.value("value").toDouble(), 6.0); // the formula's result
    QCOMPARE(r1.value("raw").toDouble(), 3.0);
    // A channel without a reading is still published, since it has a name. The nulls tell a
    // subscriber that there is no value, which a 0 would not.
    const QJsonObject spare = probe.last(kBase + "channel/1_4")->json();
    QVERIFY(spare.value("value").isNull());
    QVERIFY(spare.value("raw").isNull());
    QCOMPARE(spare.value("quality").toString(), QStringLiteral("stale"));
    // every topic of the panel sits under the one object level
    for (const MqttMessage& m : probe.messages())
        QVERIFY2(m.topic.startsWith(kBase) && m.topic.count('/') <= 4, qPrintable(m.topic));
    QVERIFY(!probe.last(kBase + "channel/1_3")); // no name, not published

    // above its maximum: the value and the alarm quality go out at the next tick
    p.f.db.exec("UPDATE main SET value=160 WHERE id=101");
    p.tick();
    // The row's maximum is 150, so 160 is an alarm. The old message stays the last one until the
    // new one arrives, hence the polling; the value came in the same JSON and can be compared
    // straight away.
    QTRY_COMPARE(probe.last(kBase + "channel/1_1")->json().value("quality").toString(), QStringLiteral("alarm"));
    QCOMPARE(probe.last(kBase + "channel/1_1")->json().value("value").toDouble(), 160.0);

    // unchanged channels wait for the period (10 s)
    const int before = countOn(probe, kBase + "channel/1_2");
    // Half the period passes. Channel 1_1 changes in the same tick, and waiting for its 161 shows
    // that the tick did publish before the count of 1_2 is compared.
    p.clock = p.clock.addSecs(5);
    p.f.db.exec("UPDATE main SET value=161, `datetime`=NOW() WHERE id=101");
    p.tick();
    QTRY_COMPARE(probe.last(kBase + "channel/1_1")->json().value("value").toDouble(), 161.0);
    QCOMPARE(countOn(probe, kBase + "channel/1_2"), before);
    // The clock stood still between the first two ticks, so 5 + 5 makes exactly 10 s since 1_2 was
    // last sent. The period counts as over at equality.
    p.clock = p.clock.addSecs(5);
    p.tick();
    QTRY_COMPARE(countOn(probe, kBase + "channel/1_2"), before + 1);

    // no reading for over 100 s: stale
    p.clock = p.clock.addSecs(200);
    // The rows keep the NOW() they were written with, while the panel's clock is now 5 + 5 + 200 =
    // 210 s ahead of the start.
    p.tick();
    QTRY_COMPARE(probe.last(kBase + "channel/1_2")->json().value("quality").toString(), QStringLiteral("stale"));

    // a subscriber that comes later sees the current state at once, retained
    MqttProbe late(broker.port(), kBase + "channel/#");
    QTRY_VERIFY(late.last(kBase + "channel/1_1"));
    // A broker sets this flag when it hands a stored message to a new subscription, so it shows
    // that the value came from the store and not from a fresh publication.
    QVERIFY(late.last(kBase + "channel/1_1")->retain);
    QCOMPARE(late.last(kBase + "channel/1_1")->json().value("value").toDouble(), 161.0);

    // a channel that loses its name is cleared from the broker
    p.f.db.exec("UPDATE main SET name='' WHERE id=102");
    p.tick();
    // A retained message with an empty payload makes the broker delete the stored one, so later
    // subscribers no longer see the channel. The probe was already subscribed and receives the
    // empty message itself.
    QTRY_VERIFY(probe.last(kBase + "channel/1_2")->payload.isEmpty());
}

void MqttPublisherTest::journalAndHeatMeterDays_areEvents()
{
    MqttBroker broker;
    MqttProbe probe(broker.port());
    QTRY_VERIFY(probe.subscribed());
    Panel p(broker);
    p.f.db.exec("UPDATE main SET value=200 WHERE id=101");
    p.tick(); // the pass raises alarm_max and writes a journal record

    QTRY_VERIFY(probe.last(kBase + "alarm"));
    const MqttMessage a = *probe.last(kBase + "alarm");
    QVERIFY(!a.retain);
    // The message must repeat the journal row. The expected text is read from the table, so the
    // wording may change without touching this test.
    QCOMPARE(a.json().value("type").toInt(), 2);
    QCOMPARE(a.json().value("text").toString(),
             p.f.db.scalar("SELECT alarm FROM alarm WHERE `type`=2").toString());

    // The day is stamped with its last second. It has no milliseconds, so the ISO text reads back
    // to an equal QDateTime.
    const QDateTime day(QDate(2024, 3, 5), QTime(23, 59, 59));
    // The four arguments come out as V1, V2, BHP and BOC in that order. All four differ, so a swap
    // would show.
    QVERIFY(p.form->bkt7_sutki_add_one(day, 12.5, 11.25, 3, 4));
    QTRY_VERIFY(probe.last(kBase + "archive/heatmeter"));
    const QJsonObject d = probe.last(kBase + "archive/heatmeter")->json();
    QCOMPARE(QDateTime::fromString(d.value("day").toString(), Qt::ISODate), day);
    QCOMPARE(d.value("V1").toDouble(), 12.5);
    QCOMPARE(d.value("V2").toDouble(), 11.25);
    QCOMPARE(d.value("BHP").toDouble(), 3.0);
    QCOMPARE(d.value("BOC").toDouble(), 4.0);
}

void MqttPublisherTest::brokerRestart_reconnects_deliversQueuedAndRepublishes()
{
    MqttBroker broker;
    Panel p(broker);
    p.tick();
    QTRY_VERIFY(p.form->fleet->mqtt()->isConnected());

    broker.stop();
    QTRY_VERIFY(logHas(*p.form, QStringLiteral("MQTT: нет связи с брокером 127.0.0.1:%1 (связь прервалась)").arg(broker.port())));
    QVERIFY(!p.form->fleet->mqtt()->isConnected());
    // a change while the broker is away waits in the queue
    p.f.db.exec("UPDATE main SET value=99.5 WHERE id=101");
    p.tick();
    // Exactly one: only channel 101 changed, and the clock has not moved, so no other channel is
    // due.
    QTRY_COMPARE(p.form->fleet->mqtt()->queued(), 1);

    broker.start(); // without persistence: every retained value is gone with the old broker
    // It does not matter whether the probe or the panel reaches the new broker first, because the
    // status and the channels are retained.
    MqttProbe probe(broker.port());
    QTRY_VERIFY(probe.subscribed());
    // QTRY gives up after 5 s by default, which can be too short for the link's next attempt.
    QTRY_VERIFY_WITH_TIMEOUT(p.form->fleet->mqtt()->isConnected(), 20000);
    QTRY_COMPARE(probe.lastPayload(kBase + "status"), QByteArray("online"));
    // Channel 1_2 did not change during the outage and no tick has run since, so only a
    // republication on reconnecting can bring it to the new broker.
    QTRY_VERIFY(probe.last(kBase + "channel/1_2"));
    QCOMPARE(probe.last(kBase + "channel/1_1")->json().value("value").toDouble(), 99.5);
    const QStringList lines = p.form->logLines().filter(QStringLiteral("установлена"));
    // One line for the first connection and one for the reconnection.
    QCOMPARE(lines.size(), 2);
    // one line for the outage, however many attempts it took
    QCOMPARE(p.form->logLines().filter(QStringLiteral("нет связи с брокером")).size(), 1);
}

// Covers the two ways a panel ends. An orderly close publishes offline itself; a killed process
// cannot, so the broker has to send the will it was given at connection.
void MqttPublisherTest::cleanClose_saysOffline_killedPanel_willSaysOffline()
{
    MqttBroker broker;
    MqttProbe probe(broker.port());
    QTRY_VERIFY(probe.subscribed());
    {
        Panel p(broker);
        p.tick();
        QTRY_COMPARE(probe.lastPayload(kBase + "status"), QByteArray("online"));
        // Destroys the form but keeps the fixture, whose database the child program uses below.
        // p.form must not be used after this line.
        p.f.form.reset();
        QTRY_COMPARE(probe.lastPayload(kBase + "status"), QByteArray("offline"));
        {
            MqttProbe later(broker.port(), kBase + "status"); // retained: a newcomer learns it at once
            QTRY_VERIFY(later.last(kBase + "status"));
            QVERIFY(later.last(kBase + "status")->retain);
            QCOMPARE(later.lastPayload(kBase + "status"), QByteArray("offline"));
        }

        // the same plant in a program that is killed: the broker speaks its will
        QTemporaryDir dir;
        const Settings s = p.f.settings;
        QFile conf(dir.filePath("panel.conf"));
        QVERIFY(conf.open(QIODevice::WriteOnly));
        // The child gets the fixture's database and the broker through its own config file. The
        // start-up delays are zero to save time, and the reboot command is the program true, which
        // does nothing and succeeds.
        conf.write(QStringLiteral("[General]\nLocalDbSocket=%1\nLocalDbUser=%2\nLocalDbPassword=%3\nLocalDbName=%4\n"
                                  "StartupDelayMs=0\nStartupSettleMs=0\nGpioRoot=%5\nRebootCommand=true\n"
                                  "MqttHost=127.0.0.1\nMqttPort=%6\n")
                       .arg(s.localDbSocket, s.localDbUser, s.localDbPassword, s.localDbName, s.gpioRoot)
                       .arg(broker.port())
                       .toUtf8());
        // Closing writes out the buffered text, which the child needs to find when it starts.
        conf.close();
        QProcess panel;
        panel.setWorkingDirectory(dir.path());
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert("QT_QPA_PLATFORM", "offscreen");
        panel.setProcessEnvironment(env);
        panel.start(buildPath(QStringLiteral("substation-panel")),
                    {"--config", dir.filePath("panel.conf"), "--windowed"});
        QVERIFY(panel.waitForStarted());
        // The child's status must be a new message as well as "online", so nothing received before
        // this point can pass for it.
        const int before = probe.on(kBase + "status").size();
        QTRY_VERIFY_WITH_TIMEOUT(probe.on(kBase + "status").size() > before &&
                                     probe.lastPayload(kBase + "status") == "online",
                                 30000);
        // pid 0 would signal the whole process group, the test run with it
        QVERIFY(panel.processId() > 0);
        ::kill(pid_t(panel.processId()), SIGKILL);
        QVERIFY(panel.waitForFinished());
        // SIGKILL cannot be caught, so this offline can come only from the broker.
        QTRY_COMPARE(probe.lastPayload(kBase + "status"), QByteArray("offline"));
    }
}

// After a rename the old topics have no publisher. Without an offline there, the retained "online"
// would go on describing a panel that has moved.
void MqttPublisherTest::objectRenamed_oldNameSaysOffline_channelsMove()
{
    MqttBroker broker;
    MqttProbe probe(broker.port());
    QTRY_VERIFY(probe.subscribed());
    Panel p(broker);
    p.tick();
    QTRY_COMPARE(probe.lastPayload(kBase + "status"), QByteArray("online"));

    p.f.db.exec("UPDATE object SET name='CTP6'");
    p.form->ZTobject->refresh(); // as the grid "Объект" holds it after an edit
    p.form->btnGetAllTablesClick(); // "Подключение" reads the name again
    p.tick();
    QTRY_COMPARE(probe.lastPayload(kBase + "status"), QByteArray("offline"));
    QTRY_COMPARE(probe.lastPayload("substation/CTP6/status"), QByteArray("online"));
    QTRY_VERIFY(probe.last("substation/CTP6/channel/1_1"));
}

void MqttPublisherTest::queueBound_dropsOldest_withOneLine()
{
    MqttBroker broker;
    // The broker is started once to settle its port and then stopped. The link is given that port,
    // and start() below must listen on it again.
    broker.stop();
    MqttLink::Config c;
    c.host = QStringLiteral("127.0.0.1");
    c.port = broker.port();
    c.statusTopic = "bound/status";
    c.queueBound = 5;
    c.retryMinMs = 100;
    c.retryMaxMs = 200;
    MqttLink link(c);
    // The spy is attached before start(), so the first line cannot be missed.
    QSignalSpy lines(&link, &MqttLink::logLine);
    link.start();
    QTRY_VERIFY(!lines.isEmpty()); // the first attempt failed
    // Eight messages meet a bound of 5: numbers 6, 7 and 8 push out 1, 2 and 3, which leaves 4 to
    // 8.
    for (int i = 1; i <= 8; ++i)
        link.publish({{QByteArray("bound/t/") + QByteArray::number(i), QByteArray::number(i), true}});
    QCOMPARE(link.queued(), 5);
    QStringList texts;
    for (const auto& l : lines)
        texts << l.at(0).toString();
    // Three messages were dropped, yet the filtered list must hold this one line.
    QCOMPARE(texts.filter(QStringLiteral("очередь полна")),
             QStringList{QStringLiteral("MQTT: очередь полна (5 сообщений), самые старые отбрасываются")});

    broker.start();
    QTRY_VERIFY(link.isConnected());
    QTRY_COMPARE(link.queued(), 0);
    // The probe subscribes after the queue has drained, so it receives the stored retained
    // messages, one for each topic.
    MqttProbe probe(broker.port(), QStringLiteral("bound/#"));
    QTRY_COMPARE(probe.lastPayload("bound/status"), QByteArray("online"));
    for (int i = 4; i <= 8; ++i)
        QTRY_COMPARE(probe.on(QStringLiteral("bound/t/%1").arg(i)).size(), 1);
    // Checked after 4 to 8 have come in, so an empty list does not merely mean that the probe has
    // received nothing yet.
    for (int i = 1; i <= 3; ++i)
        QVERIFY(probe.on(QStringLiteral("bound/t/%1").arg(i)).isEmpty());
}

namespace {

// A certificate authority and a broker certificate for 127.0.0.1, made with the openssl tool.
void makeCertificates(const QString& dir, const QString& name)
{
    // The file names in the arguments are relative and resolve in dir, the working directory of
    // each openssl call.
    auto run = [&](const QStringList& args) {
        QProcess p;
        p.setWorkingDirectory(dir);
        p.start(QStringLiteral("openssl"), args);
        QVERIFY(p.waitForFinished(60000));
        QVERIFY2(p.exitCode() == 0, p.readAllStandardError().constData());
    };
    // -x509 makes the authority's certificate self-signed, and -nodes leaves the key without a
    // passphrase, which nobody could type here.
    run({"req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2", "-subj", "/CN=" + name + " CA", "-keyout",
         name + "-ca.key", "-out", name + "-ca.crt"});
    run({"req", "-newkey", "rsa:2048", "-nodes", "-subj", "/CN=127.0.0.1", "-keyout", name + ".key", "-out", name + ".csr"});
    // The link connects by address, so the address has to be in subjectAltName. Signing a request
    // takes this extension from a file, passed below with -extfile.
    writeFile(dir + "/san.ext", "subjectAltName=IP:127.0.0.1,DNS:127.0.0.1,DNS:localhost\n");
    run({"x509", "-req", "-in", name + ".csr", "-CA", name + "-ca.crt", "-CAkey", name + "-ca.key", "-CAcreateserial",
         "-days", "2", "-extfile", "san.ext", "-out", name + ".crt"});
}

} // namespace

// Three attempts on one broker. The second differs from the first only in the password and the
// third only in the authority, so each expected cause has one possible source.
void MqttPublisherTest::tlsAndLogin_areChecked()
{
    QTemporaryDir certs;
    makeCertificates(certs.path(), "broker");
    makeCertificates(certs.path(), "stranger");
    const QString passwords = certs.filePath("passwords");
    QProcess pw;
    // -c creates the file and -b takes the password from the command line, so the tool does not
    // prompt for it.
    pw.start(QStringLiteral("mosquitto_passwd"), {"-c", "-b", passwords, "panel", "s3cret"});
    QVERIFY(pw.waitForFinished(30000) && pw.exitCode() == 0);
    // Started as root, the broker reads its files as its own user after dropping rights.
    QFile::setPermissions(certs.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    // Runs once the certificates, keys and password file all exist, and before the broker starts.
    // entryList() gives bare names, hence filePath().
    for (const QString& f : QDir(certs.path()).entryList(QDir::Files))
        QFile::setPermissions(certs.filePath(f), QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    MqttBroker broker(0, QStringLiteral("allow_anonymous false\npassword_file %1\ncafile %2\ncertfile %3\nkeyfile %4")
                             .arg(passwords, certs.filePath("broker-ca.crt"), certs.filePath("broker.crt"),
                                  certs.filePath("broker.key")));

    // The link's first log line: connected, or why not.
    auto attempt = [&](const QString& password, const QString& ca) {
        MqttLink::Config c;
        c.host = QStringLiteral("127.0.0.1");
        c.port = broker.port();
        c.user = QStringLiteral("panel");
        c.password = password;
        c.tls = true;
        c.caFile = ca;
        c.statusTopic = "tls/status";
        // Each attempt has its own link, destroyed on return, so the retries of one cannot add
        // lines to the next.
        auto link = std::make_unique<MqttLink>(c);
        auto lines = std::make_unique<QSignalSpy>(link.get(), &MqttLink::logLine);
        link->start();
        (void)QTest::qWaitFor([&] { return !lines->isEmpty(); }, 10000);
        // The wait's result is dropped because the list is looked at here. Silence for 10 s gives
        // an empty string, which matches none of the expected texts.
        return lines->isEmpty() ? QString() : lines->first().at(0).toString();
    };
    QCOMPARE(attempt("s3cret", certs.filePath("broker-ca.crt")),
             QStringLiteral("MQTT: связь с брокером 127.0.0.1:%1 установлена").arg(broker.port()));
    // mosquitto answers a wrong password with "not authorised" (code 5), not code 4
    QCOMPARE(attempt("wrong", certs.filePath("broker-ca.crt")),
             QStringLiteral("MQTT: нет связи с брокером 127.0.0.1:%1 (нет прав на подключение)").arg(broker.port()));
    // a broker whose certificate no trusted authority signed is not talked to
    QCOMPARE(attempt("s3cret", certs.filePath("stranger-ca.crt")),
             QStringLiteral("MQTT: нет связи с брокером 127.0.0.1:%1 (ошибка TLS (сертификат или настройки))").arg(broker.port()));
}

// A cause is logged when it changes, not at each attempt: two causes and many refused attempts
// must leave exactly two lines.
void MqttPublisherTest::refusedLogin_causeToldOnce_afterAnotherCause()
{
    QTemporaryDir dir;
    const QString passwords = dir.filePath("passwords");
    QProcess pw;
    pw.start(QStringLiteral("mosquitto_passwd"), {"-c", "-b", passwords, "panel", "s3cret"});
    QVERIFY(pw.waitForFinished(30000) && pw.exitCode() == 0);
    QFile::setPermissions(dir.path(), QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner | QFile::ReadOther | QFile::ExeOther);
    QFile::setPermissions(passwords, QFile::ReadOwner | QFile::WriteOwner | QFile::ReadOther);
    MqttBroker broker(0, QStringLiteral("allow_anonymous false\npassword_file %1").arg(passwords));
    broker.stop(); // the panel first finds nobody there

    MqttLink::Config c;
    c.host = QStringLiteral("127.0.0.1");
    c.port = broker.port();
    c.user = QStringLiteral("panel");
    c.password = QStringLiteral("wrong");
    c.statusTopic = "refused/status";
    c.retryMinMs = 50;
    c.retryMaxMs = 200;
    MqttLink link(c);
    QSignalSpy lines(&link, &MqttLink::logLine);
    link.start();
    QTRY_COMPARE(lines.size(), 1);
    broker.start();
    // An attempt already under way may still fail in the old manner, so five more are awaited;
    // several of them then get as far as the login.
    const int before = link.attempts();
    QTRY_VERIFY_WITH_TIMEOUT(link.attempts() >= before + 5, 20000); // refused again and again
    // Lets pending events run, so a line that arrives late is still counted.
    QCoreApplication::processEvents();
    QStringList texts;
    for (const QList<QVariant>& l : std::as_const(lines))
        texts << l.at(0).toString();
    const QString prefix = QStringLiteral("MQTT: нет связи с брокером 127.0.0.1:%1 ").arg(broker.port());
    // The whole list is compared, which checks the order of the causes and that neither is
    // repeated.
    QCOMPARE(texts, (QStringList{prefix + "(соединение отвергнуто)", prefix + "(нет прав на подключение)"}));
}

QTEST_MAIN(MqttPublisherTest)
#include "tst_mqtt_publisher.moc"
