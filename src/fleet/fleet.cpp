/*
 * Publishes the channels of table main over Modbus and MQTT. On each tick one query fills
 * samples_, which then feeds the Modbus image and, through tracker_, the MQTT messages; a
 * reconnect publishes from the same snapshot without a new query. Journal records and heat meter
 * days bypass the snapshot and go straight to the link. The MQTT link is made on demand, since its
 * topics depend on the object's name, and it is replaced when that name changes.
 */
#include "fleet/fleet.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QSqlRecord>

#include "alarms/alarm_rules.h"
#include "app/settings.h"
#include "fleet/modbus_server.h"
#include "fleet/mqtt_link.h"

namespace {

// Columns are looked up by name in readSnapshot, so a renamed one must change in both places.
const QString kSnapshotSql = QStringLiteral(
    "SELECT id, slot, number, name, value, formula, `datetime`, alarm_min, alarm_max, alarm_dt, alarm, alarm_ref "
    "FROM main ORDER BY autoinc");

// Bounds the memory logOnce takes: after this many different keys, new ones are dropped without a
// log line.
constexpr int kLoggedKeys = 256;

} // namespace

Fleet::Config Fleet::Config::from(const Settings& s)
{
    Config c;
    // Trimmed because an empty host switches MQTT off; a host of blanks counts as empty.
    c.mqttHost = s.mqttHost.trimmed();
    c.mqttPort = s.mqttPort;
    c.mqttUser = s.mqttUser;
    c.mqttPassword = s.mqttPassword;
    c.mqttTls = s.mqttTls;
    c.mqttCaFile = s.mqttCaFile;
    c.mqttTopicPrefix = s.mqttTopicPrefix;
    c.mqttPeriodS = s.mqttPeriodS;
    c.modbusPort = s.modbusPort;
    c.modbusAllow = s.modbusAllow;
    c.connectTimeoutS = s.connectTimeoutS;
    return c;
}

// Modbus starts listening at once, before the first snapshot. For MQTT only the prefix is checked
// here: with no host or a refused prefix, prefix_ stays empty and ensureLink declines every call.
Fleet::Fleet(Config config, Sources sources, QObject* parent)
    : QObject(parent), config_(std::move(config)), sources_(std::move(sources))
{
    if (!config_.mqttHost.isEmpty()) {
        prefix_ = fleettext::topicPrefix(config_.mqttTopicPrefix);
        if (!prefix_)
            sources_.log(QStringLiteral("MQTT: префикс тем «%1» недопустим (символы + и # в нём запрещены), публикация "
                                        "выключена").arg(config_.mqttTopicPrefix),
                         true);
    }
    if (config_.modbusPort > 0) {
        modbus_ = new ModbusServer(config_.modbusPort, config_.modbusAllow, sources_.log, this);
        modbus_->listen();
    }
}

Fleet::~Fleet() = default;

// The key, not the text, decides what counts as a repeat, so a message whose numbers vary is still
// logged once per key.
void Fleet::logOnce(const QString& key, const QString& text, bool isError)
{
    if (logged_.contains(key) || logged_.size() >= kLoggedKeys)
        return;
    logged_.insert(key);
    sources_.log(text, isError);
}

void Fleet::afterTick()
{
    const bool fresh = readSnapshot();
    // Runs after a failed read too, so the health values keep following the database while the
    // channels keep their last state.
    if (modbus_)
        updateModbus(fresh);
    if (fresh && ensureLink())
        publishChannels();
}

// Returns true only when samples_ was replaced; on false the previous snapshot stays for
// onLinkState to use.
bool Fleet::readSnapshot()
{
    QSqlDatabase db = sources_.database();
    if (!db.isValid() || !db.isOpen())
        return false;
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(kSnapshotSql)) {
        // One line per outage; the database watch of the window reports the outage itself.
        if (!snapshotFailing_)
            sources_.log(QStringLiteral("MQTT/Modbus: каналы не прочитаны: ") + q.lastError().text(), true);
        snapshotFailing_ = true;
        return false;
    }
    // Re-arms the log line for the next outage.
    snapshotFailing_ = false;
    const QSqlRecord rec = q.record();
    const int cId = rec.indexOf(QStringLiteral("id"));
    const int cSlot = rec.indexOf(QStringLiteral("slot"));
    const int cNumber = rec.indexOf(QStringLiteral("number"));
    const int cName = rec.indexOf(QStringLiteral("name"));
    const int cValue = rec.indexOf(QStringLiteral("value"));
    const int cFormula = rec.indexOf(QStringLiteral("formula"));
    const int cTime = rec.indexOf(QStringLiteral("datetime"));
    // Same order as flagOf in the row loop, which pairs the two arrays by index.
    const int cFlags[5] = {rec.indexOf(QStringLiteral("alarm_min")), rec.indexOf(QStringLiteral("alarm_max")),
                           rec.indexOf(QStringLiteral("alarm_dt")), rec.indexOf(QStringLiteral("alarm")),
                           rec.indexOf(QStringLiteral("alarm_ref"))};
    // Taken once, so all rows are aged against the same moment.
    const QDateTime now = clockNow(sources_.clock);

    QList<fleetrules::ChannelSample> samples;
    samples.reserve(samples_.size());
    while (q.next()) {
        fleetrules::ChannelSample s;
        s.id = q.value(cId).toLongLong();
        s.slot = q.value(cSlot).toLongLong();
        s.number = q.value(cNumber).toLongLong();
        s.name = q.value(cName).toString();
        const QVariant raw = q.value(cValue);
        // NULL or text that is no number leaves s.raw empty, which qualityOf learns through
        // has_value; a real 0 stays distinct from a missing value.
        if (!raw.isNull()) {
            bool ok = false;
            const double r = raw.toDouble(&ok);
            if (ok)
                s.raw = r;
        }
        s.value = sources_.evaluate(raw, q.value(cFormula));
        s.time = q.value(cTime).toDateTime();
        fleetrules::Flags f;
        qint64* flagOf[5] = {&f.min, &f.max, &f.dt, &f.alarm, &f.ref};
        for (int i = 0; i < 5; ++i)
            *flagOf[i] = q.value(cFlags[i]).toLongLong();
        s.inAlarm = f.any();
        s.quality = fleetrules::qualityOf(s.raw.has_value(), alarmrules::ageSeconds(now, s.time), f);
        samples.append(std::move(s));
    }
    samples_ = std::move(samples);
    haveSamples_ = true;
    return true;
}

void Fleet::updateModbus(bool fresh)
{
    modbus::Image& image = modbus_->image();
    if (fresh) {
        // Counted in a pass of its own, because the first of two rows sharing an id must already
        // be refused. With id 7 on two rows, the first finds n = 2, sets an empty value and turns
        // the count to -1; the second finds -1 and is skipped.
        QHash<qint64, int> uses;
        for (const auto& s : samples_)
            if (s.id >= 1 && s.id <= modbus::kMaxChannelId)
                ++uses[s.id];
        // Drops channels whose rows have left the table since the last snapshot.
        image.clearChannels();
        for (const auto& s : samples_) {
            if (s.id < 1 || s.id > modbus::kMaxChannelId)
                continue;
            int& n = uses[s.id];
            if (n < 0)
                continue; // a shared id, already set
            if (n > 1) {
                // Like add_to_main, an id that two rows share names neither of them.
                logOnce(QStringLiteral("id %1").arg(s.id),
                        QStringLiteral("Modbus: id %1 есть у %2 строк таблицы main, в регистрах NaN").arg(s.id).arg(n));
                image.setChannel(s.id, std::nullopt, false);
                n = -1;
            } else {
                image.setChannel(s.id, s.value, s.inAlarm);
                if (s.id > modbus::kMaxRegisterChannelId)
                    logOnce(QStringLiteral("high %1").arg(s.id),
                            QStringLiteral("Modbus: id %1 больше %2, значение канала не в регистрах (только бит аварии)")
                                .arg(s.id).arg(modbus::kMaxRegisterChannelId),
                            false);
            }
        }
        modbus_->mapRefreshed();
    }
    QSqlDatabase db = sources_.database();
    // Outside the fresh branch on purpose: a lost database has to show here just when no snapshot
    // can be read.
    image.setHealth(modbus::DatabaseUp, db.isValid() && db.isOpen() ? 1 : 0);
    image.setHealth(modbus::LinesUp, sources_.linesUp ? sources_.linesUp() : 0);
    image.setHealth(modbus::BrokerUp, link_ && link_->isConnected() ? 1 : 0);
}

// True means that a link for the current object name exists, not that it is connected. The name is
// read on every call, so a rename takes effect at the next tick or event.
bool Fleet::ensureLink()
{
    if (!prefix_)
        return false;
    const QString name = sources_.objectName ? sources_.objectName().trimmed() : QString();
    if (name.isEmpty()) {
        logOnce(QStringLiteral("no name"), QStringLiteral("MQTT: у объекта нет имени (таблица object), публикация отложена"));
        return false;
    }
    if (link_ && linkObject_ == name)
        return true;
    if (link_) {
        // The old name's link says goodbye on its own thread and goes when done.
        MqttLink* old = link_.release();
        // A late state change of the old link must not reach onLinkState, which would take it for
        // the new one's. Its log lines stay connected, so its farewell can still be logged.
        disconnect(old, &MqttLink::connectedChanged, this, nullptr);
        // link_ has given up ownership; as a child the old link is deleted with this object if it
        // has not finished by then.
        old->setParent(this);
        // Connected before finish() so that the signal cannot be missed.
        connect(old, &MqttLink::finished, old, &QObject::deleteLater);
        old->finish();
        // What was tracked belongs to the old name's topics; the new topics start from nothing
        // published.
        tracker_ = {};
    }
    topics_ = fleettext::Topics(*prefix_, name);
    linkObject_ = name;
    MqttLink::Config c;
    c.host = config_.mqttHost;
    c.port = config_.mqttPort;
    c.user = config_.mqttUser;
    c.password = config_.mqttPassword;
    c.tls = config_.mqttTls;
    c.caFile = config_.mqttCaFile;
    c.statusTopic = topics_.status();
    c.connectTimeoutS = config_.connectTimeoutS;
    c.retryMinMs = config_.retryMinMs;
    link_ = std::make_unique<MqttLink>(c);
    // Both signals are connected before start(), so the first log line or connection is not lost.
    connect(link_.get(), &MqttLink::logLine, this, [this](const QString& text, bool isError) { sources_.log(text, isError); });
    connect(link_.get(), &MqttLink::connectedChanged, this, &Fleet::onLinkState);
    link_->start();
    return true;
}

void Fleet::onLinkState(bool connected)
{
    // Losing the connection needs no action here; publishing resumes from the next connect.
    if (!connected || !link_)
        return;
    // A broker that restarted may have lost the retained values: all of them again, from the last snapshot.
    tracker_.forceRefresh();
    // A link may connect before any snapshot was read; publishing then waits for the tick.
    if (haveSamples_)
        publishChannels();
}

// Needs link_ set, which callers check first. The tracker picks what to send from the samples, the
// period and the connection state; r.publish holds indexes into samples_, so the list must not
// change before the loop below ends.
void Fleet::publishChannels()
{
    const bool connected = link_->isConnected();
    const auto r = tracker_.update(samples_, clockNow(sources_.clock), config_.mqttPeriodS, connected);
    for (const auto& k : r.newDuplicates)
        sources_.log(QStringLiteral("MQTT: слот %1 номер %2 есть у нескольких строк таблицы main, канал не публикуется")
                         .arg(k.slot).arg(k.number),
                     true);
    if (r.publish.isEmpty() && r.vanished.isEmpty())
        return;
    QList<fleetrules::Message> out;
    out.reserve(r.publish.size() + r.vanished.size());
    // An empty retained message removes the value of a channel that is gone.
    for (const auto& k : r.vanished)
        out.append({topics_.channel(k.slot, k.number), QByteArray(), true});
    for (const int i : r.publish) {
        const auto& s = samples_[i];
        out.append({topics_.channel(s.slot, s.number), fleettext::channelPayload(s), true});
    }
    link_->publish(std::move(out));
}

// Sent as not retained, unlike channel values: a later subscriber should not receive an old event
// as if it were current. Without a link, the record is not sent or kept here.
void Fleet::journalRecord(const QString& text, const QDateTime& when, int type, qint64 color)
{
    if (ensureLink())
        link_->publish({{topics_.alarm(), fleettext::alarmPayload(text, when, type, color), false}});
}

void Fleet::heatMeterDay(const QDateTime& day, double V1, double V2, double BHP, double BOC)
{
    // Not retained either, and dropped here when there is no link.
    if (ensureLink())
        link_->publish({{topics_.heatMeterArchive(), fleettext::heatMeterDayPayload(day, V1, V2, BHP, BOC), false}});
}
