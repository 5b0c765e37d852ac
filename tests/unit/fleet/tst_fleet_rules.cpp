/*
 * Tests what the fleet code publishes and when. Channel samples go through ChannelTracker, which
 * compares them with what it last handed out and returns the rows to publish, the keys to clear
 * and new duplicates; fleettext turns the rows into topics and JSON, and OutQueue holds a bounded
 * number of messages. The tracker keeps state between calls and takes the time as an argument, so
 * the steps within a tracker test depend on their order and need no waiting.
 */
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>
#include <QtTest>

#include <cstdlib>
#include <random>

#include "common/json_text.h"
#include "fleet/fleet_rules.h"
#include "fleet/fleet_text.h"

using namespace fleetrules;

namespace {

// Raw starts equal to value and time stays invalid; tests that need them to differ set them
// afterwards.
ChannelSample sample(qint64 slot, qint64 number, const QString& name, std::optional<double> value,
                     Quality q = Quality::Good)
{
    ChannelSample s;
    s.slot = slot;
    s.number = number;
    s.name = name;
    s.value = value;
    s.raw = value;
    s.quality = q;
    return s;
}

// The tracker returns positions in the list it was given, so they must be looked up in that same
// list before it changes. Vanished channels come as keys instead, because their row may no longer
// exist.
QStringList keysOf(const QList<ChannelSample>& samples, const QList<int>& indices)
{
    QStringList out;
    for (int i : indices)
        out << QStringLiteral("%1_%2").arg(samples[i].slot).arg(samples[i].number);
    return out;
}

QStringList keysOf(const QList<ChannelKey>& keys)
{
    QStringList out;
    for (const auto& k : keys)
        out << QStringLiteral("%1_%2").arg(k.slot).arg(k.number);
    return out;
}

} // namespace

class FleetRulesTest : public QObject {
    Q_OBJECT
private slots:
    void topicLevel_encodesEveryLevelBreaker_data();
    void topicLevel_encodesEveryLevelBreaker();
    void topicPrefix_trimsAndRefusesWildcards_data();
    void topicPrefix_trimsAndRefusesWildcards();
    void topics_objectNameIsOneLevel();
    void channelPayload_isValidJsonWithEscapesNullsAndOffset();
    void jsonNumber_shortestRoundTrip_nonFiniteIsNull();
    void quality_staleBeforeAlarm_data();
    void quality_staleBeforeAlarm();
    void tracker_changesAtOnce_restEveryPeriod();
    void tracker_disconnected_queuesChangesOnly_forceRepublishesAll();
    void tracker_vanishedAndDuplicateKeys_areCleared_duplicatesReportedOnce();
    void outQueue_dropsOldest_requeuedGoFirst();
};

void FleetRulesTest::topicLevel_encodesEveryLevelBreaker_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("level");
    QTest::newRow("plain") << "CTP5" << "CTP5";
    QTest::newRow("cyrillic kept") << "ЦТП №5" << "ЦТП №5";
    QTest::newRow("slash") << "a/b" << "a%2Fb";
    QTest::newRow("wildcards") << "+#" << "%2B%23";
    // The percent sign is encoded too, otherwise the names "a/b" and "a%2Fb" would share one
    // topic.
    QTest::newRow("escape itself") << "a%2Fb" << "a%252Fb";
    // MQTT brokers reserve topics that start with a dollar sign for themselves.
    QTest::newRow("system prefix") << "$SYS" << "%24SYS";
    QTest::newRow("control") << QStringLiteral("a\nb") + QChar(0) << "a%0Ab%00";
}

void FleetRulesTest::topicLevel_encodesEveryLevelBreaker()
{
    QFETCH(QString, name);
    QFETCH(QString, level);
    QCOMPARE(fleettext::topicLevel(name), level);
}

void FleetRulesTest::topicPrefix_trimsAndRefusesWildcards_data()
{
    QTest::addColumn<QString>("prefix");
    QTest::addColumn<bool>("valid");
    QTest::addColumn<QString>("result");
    QTest::newRow("default") << "substation" << true << "substation";
    // Outer blanks and all trailing slashes go, inner slashes stay as level breaks.
    QTest::newRow("levels, trailing slash, blanks") << " utility/north// " << true << "utility/north";
    // An empty prefix is valid and differs from a refused one, which has no value at all.
    QTest::newRow("empty") << "" << true << "";
    QTest::newRow("plus") << "a/+/b" << false << "";
    QTest::newRow("hash") << "a/#" << false << "";
}

void FleetRulesTest::topicPrefix_trimsAndRefusesWildcards()
{
    QFETCH(QString, prefix);
    QFETCH(bool, valid);
    QFETCH(QString, result);
    const auto p = fleettext::topicPrefix(prefix);
    QCOMPARE(p.has_value(), valid);
    if (valid)
        QCOMPARE(*p, result);
}

void FleetRulesTest::topics_objectNameIsOneLevel()
{
    const fleettext::Topics t(QStringLiteral("substation"), QStringLiteral("ЦТП/5+#"));
    QCOMPARE(QString::fromUtf8(t.status()), QStringLiteral("substation/ЦТП%2F5%2B%23/status"));
    QCOMPARE(QString::fromUtf8(t.alarm()), QStringLiteral("substation/ЦТП%2F5%2B%23/alarm"));
    QCOMPARE(QString::fromUtf8(t.heatMeterArchive()), QStringLiteral("substation/ЦТП%2F5%2B%23/archive/heatmeter"));
    QCOMPARE(t.channel(3, 7), QByteArray("substation/ЦТП%2F5%2B%23/channel/3_7"));
    // Without a prefix the topic must not begin with a slash, as that would add an empty first
    // level.
    QCOMPARE(fleettext::Topics(QString(), QStringLiteral("CTP5")).status(), QByteArray("CTP5/status"));
}

void FleetRulesTest::channelPayload_isValidJsonWithEscapesNullsAndOffset()
{
    ChannelSample s = sample(1, 2, QStringLiteral("Т1 \"подача\"\\\n\t\x01"), 95.3, Quality::Alarm);
    s.raw = 0.1;
    s.time = QDateTime(QDate(2024, 3, 5), QTime(12, 0, 7), QTimeZone(3 * 3600));
    const QByteArray text = fleettext::channelPayload(s);
    QCOMPARE(text, QByteArray("{\"name\":\"Т1 \\\"подача\\\"\\\\\\n\\t\\u0001\",\"value\":95.3,\"raw\":0.1,"
                              "\"time\":\"2024-03-05T12:00:07+03:00\",\"quality\":\"alarm\"}"));
    QJsonParseError err;
    const QJsonObject o = QJsonDocument::fromJson(text, &err).object();
    QCOMPARE(err.error, QJsonParseError::NoError);
    // Parsing the text again must give back the original name, which proves that the escapes are
    // right and not merely as expected.
    QCOMPARE(o.value("name").toString(), s.name);

    // no number, no reading, a zone west of Greenwich with half an hour
    s.value.reset();
    // JSON has no NaN, so it is written as null, just like a missing value.
    s.raw = std::nan("");
    // 3 * 3600 + 1800 is 12600 s west, so -03:30; the minutes must carry the sign of the hours and
    // not be lost.
    s.time = QDateTime(QDate(2024, 12, 31), QTime(23, 59, 59), QTimeZone(-(3 * 3600 + 1800)));
    const QJsonObject o2 = QJsonDocument::fromJson(fleettext::channelPayload(s)).object();
    QVERIFY(o2.value("value").isNull());
    QVERIFY(o2.value("raw").isNull());
    QCOMPARE(o2.value("time").toString(), QStringLiteral("2024-12-31T23:59:59-03:30"));
    s.time = QDateTime();
    QVERIFY(QJsonDocument::fromJson(fleettext::channelPayload(s)).object().value("time").isNull());

    // one instant in UTC and in the panel's zone, in turns: each keeps its own offset
    const QByteArray zone = qgetenv("TZ");
    qputenv("TZ", "Asia/Yekaterinburg");
    const QDateTime utc(QDate(2024, 6, 1), QTime(6, 0), Qt::UTC);
    const QDateTime local = utc.toLocalTime();
    // The second turn would fail if an offset worked out for one time were reused for the other:
    // +00:00 and +05:00 must alternate.
    for (int turn = 0; turn < 2; ++turn) {
        QCOMPARE(jsontext::isoTime(utc), QByteArray("\"2024-06-01T06:00:00+00:00\""));
        QCOMPARE(jsontext::isoTime(local), QByteArray("\"2024-06-01T11:00:00+05:00\""));
    }
    // A variable that was not set is removed again, since an empty TZ is not the same as none.
    if (zone.isNull())
        qunsetenv("TZ");
    else
        qputenv("TZ", zone);

    const QJsonObject a = QJsonDocument::fromJson(fleettext::alarmPayload(QStringLiteral("Т1: выше максимума"), s.time, 2, 255)).object();
    // toInt() gives 0 for a JSON string, so this also checks that type and colour are written as
    // numbers.
    QCOMPARE(a.value("type").toInt(), 2);
    QCOMPARE(a.value("color").toInt(), 255);
    QCOMPARE(a.value("text").toString(), QStringLiteral("Т1: выше максимума"));
}

void FleetRulesTest::jsonNumber_shortestRoundTrip_nonFiniteIsNull()
{
    QCOMPARE(jsontext::number(95.3), QByteArray("95.3"));
    QCOMPARE(jsontext::number(-0.0), QByteArray("0"));
    QCOMPARE(jsontext::number(std::numeric_limits<double>::infinity()), QByteArray("null"));
    QCOMPARE(jsontext::number(std::nan("")), QByteArray("null"));
    QCOMPARE(jsontext::number(std::nullopt), QByteArray("null"));
    // The fixed seed makes a failure repeatable.
    std::mt19937_64 rng(7);
    std::uniform_real_distribution<double> mantissa(-1, 1);
    std::uniform_int_distribution<int> exponent(-300, 300);
    for (int i = 0; i < 2000; ++i) {
        // Scaling by powers of two from -300 to 300 covers very small and very large values, both
        // plain and exponent notation.
        const double v = std::ldexp(mantissa(rng), exponent(rng));
        const QByteArray t = jsontext::number(v);
        QCOMPARE(std::strtod(t.constData(), nullptr), v);
        QJsonParseError err;
        // The brackets are there because QJsonDocument expects an array or an object at the top
        // level.
        QJsonDocument::fromJson("[" + t + "]", &err);
        QCOMPARE(err.error, QJsonParseError::NoError);
    }
}

void FleetRulesTest::quality_staleBeforeAlarm_data()
{
    QTest::addColumn<bool>("hasRaw");
    QTest::addColumn<int>("age"); // -1: no time
    QTest::addColumn<QString>("flags"); // min max dt alarm ref
    QTest::addColumn<QString>("quality");
    QTest::newRow("fresh, no flag") << true << 100 << "00000" << "good";
    // The limit is inclusive: 100 s is still good, 101 s is stale.
    QTest::newRow("101 s") << true << 101 << "00000" << "stale";
    QTest::newRow("no time") << true << -1 << "00000" << "stale";
    // An age of 0 does not help when there is no reading.
    QTest::newRow("no reading") << false << 0 << "00000" << "stale";
    // An old reading says nothing about the present, so stale wins over a flag that is still set.
    QTest::newRow("stale and in alarm") << true << 500 << "10000" << "stale";
    QTest::newRow("above max") << true << 0 << "01000" << "alarm";
    QTest::newRow("discrete") << true << 0 << "00010" << "alarm";
    QTest::newRow("setpoint") << true << 0 << "00001" << "alarm";
    // Only the value 1 counts as a set flag; 2 is ignored.
    QTest::newRow("other stored number is no flag") << true << 0 << "20000" << "good";
}

void FleetRulesTest::quality_staleBeforeAlarm()
{
    QFETCH(bool, hasRaw);
    QFETCH(int, age);
    QFETCH(QString, flags);
    QFETCH(QString, quality);
    // The digits fill the flags in the order min, max, dt, alarm, ref.
    Flags f{flags.mid(0, 1).toInt(), flags.mid(1, 1).toInt(), flags.mid(2, 1).toInt(), flags.mid(3, 1).toInt(),
            flags.mid(4, 1).toInt()};
    const auto q = qualityOf(hasRaw, age < 0 ? std::nullopt : std::optional<qint64>(age), f);
    QCOMPARE(QString::fromLatin1(qualityText(q)), quality);
}

void FleetRulesTest::tracker_changesAtOnce_restEveryPeriod()
{
    ChannelTracker t;
    const QDateTime t0(QDate(2024, 3, 5), QTime(12, 0));
    QList<ChannelSample> s = {sample(1, 1, "Т1", 10), sample(1, 2, "", 20), sample(1, 3, "Т3", 30)};
    QCOMPARE(keysOf(s, t.update(s, t0, 10, true).publish), (QStringList{"1_1", "1_3"})); // no name: never
    // Five seconds is less than the period of 10, and nothing changed.
    QVERIFY(t.update(s, t0.addSecs(5), 10, true).publish.isEmpty());

    s[0].value = 11;
    QCOMPARE(keysOf(s, t.update(s, t0.addSecs(6), 10, true).publish), QStringList{"1_1"});
    s[2].quality = Quality::Stale;
    QCOMPARE(keysOf(s, t.update(s, t0.addSecs(7), 10, true).publish), QStringList{"1_3"});
    s[2].time = t0; // a new time alone waits for the period
    // The name is part of the payload, so 1_1 goes out at once, while 1_3 with only its new time
    // stays back.
    s[0].name = "Т1 подача"; // a new name does not
    QCOMPARE(keysOf(s, t.update(s, t0.addSecs(8), 10, true).publish), QStringList{"1_1"});
    // 1_3 last went out at +7 s: due at +17 s; 1_1 at +8 s: due at +18 s
    QCOMPARE(keysOf(s, t.update(s, t0.addSecs(17), 10, true).publish), QStringList{"1_3"});
    QCOMPARE(keysOf(s, t.update(s, t0.addSecs(18), 10, true).publish), QStringList{"1_1"});
    // a clock set back makes both due rather than neither
    QCOMPARE(keysOf(s, t.update(s, t0, 10, true).publish), (QStringList{"1_1", "1_3"}));
    // NaN stays NaN: no change
    s[0].value = std::nan("");
    // This call makes NaN the last known value. NaN is unequal to itself, so a plain comparison
    // would report a change on every later call.
    t.update(s, t0.addSecs(1), 10, true);
    QVERIFY(t.update(s, t0.addSecs(2), 10, true).publish.isEmpty());
}

void FleetRulesTest::tracker_disconnected_queuesChangesOnly_forceRepublishesAll()
{
    ChannelTracker t;
    const QDateTime t0(QDate(2024, 3, 5), QTime(12, 0));
    QList<ChannelSample> s = {sample(1, 1, "a", 1), sample(1, 2, "b", 2)};
    QCOMPARE(t.update(s, t0, 10, false).publish.size(), 2); // first sight is a change
    QVERIFY(t.update(s, t0.addSecs(60), 10, false).publish.isEmpty()); // the period needs a broker
    // A change in raw alone is enough, even though value stays 2.
    s[1].raw = 2.5;
    QCOMPARE(keysOf(s, t.update(s, t0.addSecs(61), 10, false).publish), QStringList{"1_2"});
    // back online, the refresh was asked for: everything goes once
    t.forceRefresh();
    // 1_2 went out one second ago and is not due, so getting both rows shows the forced refresh at
    // work. The next call returns nothing: the request is used up once served.
    QCOMPARE(t.update(s, t0.addSecs(62), 10, true).publish.size(), 2);
    QVERIFY(t.update(s, t0.addSecs(63), 10, true).publish.isEmpty());
    // a refresh asked for while away waits for the broker
    t.forceRefresh();
    QVERIFY(t.update(s, t0.addSecs(64), 10, false).publish.isEmpty());
    // Both rows last went out at +62 s, so at +65 s only the remembered request can bring them
    // back.
    QCOMPARE(t.update(s, t0.addSecs(65), 10, true).publish.size(), 2);
}

void FleetRulesTest::tracker_vanishedAndDuplicateKeys_areCleared_duplicatesReportedOnce()
{
    ChannelTracker t;
    const QDateTime t0(QDate(2024, 3, 5), QTime(12, 0));
    QList<ChannelSample> s = {sample(1, 1, "a", 1), sample(1, 2, "b", 2), sample(1, 3, "c", 3)};
    t.update(s, t0, 10, true);
    s.removeAt(2);                   // row gone
    s[1].name.clear();               // name emptied
    s.append(sample(1, 1, "a2", 5)); // a second row for 1_1
    auto r = t.update(s, t0.addSecs(1), 10, true);
    QVERIFY(r.publish.isEmpty());
    // Three different causes: 1_1 now has two rows, 1_2 lost its name and 1_3 lost its row.
    // Neither row of a duplicated key is published, as they would overwrite each other on one
    // topic.
    QCOMPARE(keysOf(r.vanished), (QStringList{"1_1", "1_2", "1_3"}));
    QCOMPARE(keysOf(r.newDuplicates), QStringList{"1_1"});
    // By now the period has passed, yet the duplicate is neither published nor reported again.
    r = t.update(s, t0.addSecs(20), 10, true);
    QVERIFY(r.vanished.isEmpty() && r.newDuplicates.isEmpty() && r.publish.isEmpty());
    QCOMPARE(t.tracked(), 0);
}

void FleetRulesTest::outQueue_dropsOldest_requeuedGoFirst()
{
    OutQueue q(3);
    int dropped = 0;
    // push() returns how many messages it had to drop: 4 pushes out 1 and 5 pushes out 2, leaving
    // 3, 4, 5.
    for (int i = 1; i <= 5; ++i)
        dropped += q.push({QByteArray::number(i), {}, false});
    QCOMPARE(dropped, 2);
    QCOMPARE(q.pop()->topic, QByteArray("3"));
    // two handed-out messages come back in front, in their order; the bound then drops the oldest
    QCOMPARE(q.pushFront({{"a", {}, false}, {"b", {}, false}}), 1);
    QStringList order;
    while (auto m = q.pop())
        order << QString::fromLatin1(m->topic);
    QCOMPARE(order, (QStringList{"b", "4", "5"}));
}

QTEST_APPLESS_MAIN(FleetRulesTest)
#include "tst_fleet_rules.moc"
