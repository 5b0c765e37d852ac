#include <QElapsedTimer>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "exchange/server_link.h"
#include "fleet/mqtt_link.h"

// Host-name look-ups that the resolver never answers. The test runs itself again in a mount namespace
// of its own whose /etc/resolv.conf names a loopback address where a socket takes the questions and
// answers none (the system's resolver would wait 30 s for each).
class HangingResolverTest : public QObject {
    Q_OBJECT
private slots:
    void lookupsEndWithinTheirBound();

private:
    void inside();
};

void HangingResolverTest::lookupsEndWithinTheirBound()
{
    if (qEnvironmentVariableIsSet("PANEL_HANGING_RESOLVER"))
        return inside();
    if (::geteuid() != 0 || QStandardPaths::findExecutable("unshare").isEmpty())
        QSKIP("needs root and unshare for a resolver of the test's own");

    const QByteArray address = "127.0.53." + QByteArray::number(QRandomGenerator::global()->bounded(2, 250));
    const int dns = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(53);
    ::inet_pton(AF_INET, address.constData(), &a.sin_addr);
    QVERIFY(::bind(dns, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0);
    QTemporaryDir dir;
    QFile conf(dir.filePath("resolv.conf"));
    QVERIFY(conf.open(QIODevice::WriteOnly));
    conf.write("nameserver " + address + "\noptions timeout:30 attempts:1\n");
    conf.close();

    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert("PANEL_HANGING_RESOLVER", "1");
    p.setProcessEnvironment(env);
    p.setProcessChannelMode(QProcess::MergedChannels);
    p.start("unshare", {"-m", "sh", "-c", "mount --bind \"$0\" /etc/resolv.conf && exec \"$1\" lookupsEndWithinTheirBound",
                        conf.fileName(), QCoreApplication::applicationFilePath()});
    QVERIFY(p.waitForFinished(120000));
    const QByteArray out = p.readAll();
    QVERIFY2(p.exitStatus() == QProcess::NormalExit && p.exitCode() == 0, out.constData());
    // the questions did reach the silent resolver
    char buf[512];
    QVERIFY(::recv(dns, buf, sizeof buf, 0) > 0);
    ::close(dns);
}

void HangingResolverTest::inside()
{
    ServerParams params;
    params.host = QStringLiteral("central.panel-test");
    params.user = QStringLiteral("panel");
    params.connectTimeoutS = 1; // each step within 3 s
    auto link = std::make_unique<ServerLink>(params);
    QString error;
    bool done = false;
    const auto connectOnce = [&] {
        link->post(
            [&error](ServerLink::Work& w) {
                try {
                    w.session.connect();
                } catch (const ServerError& e) {
                    error = e.text();
                }
            },
            [&done] { done = true; });
    };
    QElapsedTimer t;
    t.start();
    connectOnce();
    QTRY_VERIFY_WITH_TIMEOUT(done, 30000);
    QVERIFY2(t.elapsed() < 10000, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(error, QStringLiteral("Сервер не ответил вовремя"));
    // a link going while its step waits for the resolver goes at once
    connectOnce();
    QTest::qWait(200);
    t.restart();
    link.reset();
    QVERIFY2(t.elapsed() < 5000, qPrintable(QString::number(t.elapsed())));

    MqttLink::Config c;
    c.host = QStringLiteral("broker.panel-test");
    c.statusTopic = "lookup/status";
    c.connectTimeoutS = 1;
    auto mqtt = std::make_unique<MqttLink>(c);
    QSignalSpy lines(mqtt.get(), &MqttLink::logLine);
    t.restart();
    mqtt->start();
    QTRY_VERIFY_WITH_TIMEOUT(!lines.isEmpty(), 30000);
    QVERIFY2(t.elapsed() < 10000, qPrintable(QString::number(t.elapsed())));
    QCOMPARE(lines.first().at(0).toString(),
             QStringLiteral("MQTT: нет связи с брокером broker.panel-test:1883 (адрес брокера не найден вовремя)"));
    // its next try waits for the resolver again: the link still goes at once
    QTRY_VERIFY_WITH_TIMEOUT(mqtt->attempts() >= 2, 30000);
    t.restart();
    mqtt.reset();
    QVERIFY2(t.elapsed() < 5000, qPrintable(QString::number(t.elapsed())));
}

QTEST_MAIN(HangingResolverTest)
#include "tst_hanging_resolver.moc"
