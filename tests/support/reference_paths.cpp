/*
 * Evaluates channel alarms and stores incoming rack values over the panel form's local connection.
 * alarmPass walks the rows of main, has the form compute a value, lets the alarm rules decide
 * which flags change, then posts each change and adds a line to the alarm journal. rackMessage
 * cuts a message into slots and fields and updates the matching rows of main. The form keeps what
 * must outlive one call: the running mark, the formulas already reported as failing and the
 * journal failure mark.
 */
#include "reference_paths.h"

#include <QCoreApplication>
#include <QSqlError>
#include <QSqlQuery>

#include <stdexcept>

#include "alarms/alarm_rules.h"
#include "app/form1.h"
#include "devices/rack_codec.h"

namespace reference {

namespace {

// A blank or whitespace-only name falls back to the channel's position: slot 21, number 5 gives
// "Канал 21/5".
QString channelName(const DbQuery& q)
{
    const QString name = q.asString(QStringLiteral("name")).trimmed();
    if (!name.isEmpty())
        return name;
    return QStringLiteral("Канал %1/%2").arg(q.asString(QStringLiteral("slot")), q.asString(QStringLiteral("number")));
}

// Cuts the milliseconds off the panel clock's time: 12:00:05.730 becomes 12:00:05.000.
QDateTime stampNow(const TForm1& form)
{
    const QDateTime now = clockNow(form.panelClock);
    return now.addMSecs(-now.time().msec());
}

// Empty unless exactly one row of main has this id, so an unknown id and a duplicated one both
// leave the channel without a setpoint. The deviation is the caller's and passes through
// unchanged.
std::optional<alarmrules::Setpoint> setpointOf(const DbConnection& conn, qint64 refId, double deviation)
{
    DbQuery q(conn);
    q.open(QStringLiteral("Select main.ref From main Where main.id='") + QString::number(refId) + QStringLiteral("'") +
           QStringLiteral(" Order BY main.id"));
    if (q.recordCount() != 1)
        return std::nullopt;
    q.first();
    return alarmrules::Setpoint{q.asInt(QStringLiteral("ref")), deviation};
}

// A failed insert does not stop the pass. It is logged once: while alarmJournalFailing is set,
// further failures add no log line.
void journal(TForm1& form, const alarmrules::JournalRecord& record, const QDateTime& when)
{
    QSqlQuery q(form.ZConNiz->database());
    q.prepare(QStringLiteral("INSERT INTO alarm (alarm, `datetime`, `type`, color) VALUES (?, ?, ?, ?)"));
    q.bindValue(0, record.text);
    q.bindValue(1, when);
    q.bindValue(2, record.type);
    q.bindValue(3, record.color);
    if (!q.exec() && !form.alarmJournalFailing) {
        form.toLog(QStringLiteral("Запись журнала аварий: ") + q.lastError().text(), true, true);
        form.alarmJournalFailing = true;
    }
}

// Logs when a formula starts or stops failing, not its state on each pass. failingFormulas maps a
// channel's autoinc to the formula text last reported.
void noteFormula(TForm1& form, const DbQuery& q, bool gaveNumber, const QString& rejection)
{
    // Without a rejection the only work left is noting a recovery, and that takes a computed
    // number. A row that gave neither keeps its entry.
    if (rejection.isEmpty() && (form.failingFormulas.isEmpty() || !gaveNumber))
        return;
    const qint64 key = q.asInt(QStringLiteral("autoinc"));
    const auto known = form.failingFormulas.constFind(key);
    const QString where = QStringLiteral("«%1» (слот %2, номер %3)")
                              .arg(q.asString(QStringLiteral("name")), q.asString(QStringLiteral("slot")),
                                   q.asString(QStringLiteral("number")));
    if (rejection.isEmpty()) {
        if (known == form.failingFormulas.constEnd())
            return;
        form.failingFormulas.remove(key);
        form.toLog(QStringLiteral("Формула канала %1 снова вычисляется").arg(where), false, false);
        return;
    }
    const QString formula = q.asString(QStringLiteral("formula"));
    // The same text has been reported already. An edited formula that still fails differs from the
    // stored text and is logged again.
    if (known != form.failingFormulas.constEnd() && *known == formula)
        return;
    form.failingFormulas.insert(key, formula);
    form.toLog(QStringLiteral("Ошибка формулы канала %1: %2 — %3").arg(where, formula, rejection), true, true);
}

} // namespace

void alarmPass(TForm1& form)
{
    using namespace alarmrules;
    // processEvents() in the loop can run a handler that calls this function again; the mark makes
    // such a nested call return at once.
    if (!form.ZConNiz->connected() || form.alarmPassRunning)
        return;
    form.alarmPassRunning = true;
    // Clears the mark on every way out, exceptions included; a mark left set would turn all later
    // passes away.
    struct Reset {
        bool& mark;
        ~Reset() { mark = false; }
    } reset{form.alarmPassRunning};
    DbQuery q(*form.ZConNiz);
    q.setTarget(QStringLiteral("main"), QStringLiteral("autoinc"));
    q.open(QStringLiteral("Select * From main Where main.vivod=1 Order BY main.slot"));
    for (q.first(); !q.eof(); q.next()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QString rejection;
        const std::optional<double> v =
            form.evalChannelChecked(q.value(QStringLiteral("value")), q.value(QStringLiteral("formula")), &rejection);
        noteFormula(form, q, v.has_value(), rejection);
        // Without a value there is nothing to judge: the row's stored flags stay as they are and
        // nothing is journalled.
        if (!v)
            continue;
        RowState row;
        row.value = *v;
        row.type = q.asInt(QStringLiteral("type"));
        row.min = q.asInt(QStringLiteral("min"));
        row.max = q.asInt(QStringLiteral("max"));
        row.ageSeconds = ageSeconds(clockNow(form.panelClock), q.asDateTime(QStringLiteral("datetime")));
        row.stored.alarmMin = q.asInt(QStringLiteral("alarm_min"));
        row.stored.alarmMax = q.asInt(QStringLiteral("alarm_max"));
        row.stored.alarmDt = q.asInt(QStringLiteral("alarm_dt"));
        row.stored.alarm = q.asInt(QStringLiteral("alarm"));
        row.stored.alarmRef = q.asInt(QStringLiteral("alarm_ref"));
        const qint64 refId = q.asInt(QStringLiteral("ref_id"));
        if (refId > 0)
            row.setpoint = setpointOf(*form.ZConNiz, refId, q.asFloat(QStringLiteral("ref_minmax")));
        // The whole list is worked out from the flags as read, before the first post changes the
        // row.
        const QList<FlagWrite> writes = flagWrites(row);
        const QString channel = channelName(q);
        for (const FlagWrite& w : writes) {
            const QDateTime now = stampNow(form);
            q.edit();
            for (const QString& column : flagColumns(w.condition))
                q.setField(column, w.raise ? 1 : 0);
            // Only a raise moves alarm_time; clearing a flag leaves it alone. The journal record
            // below gets the same moment.
            if (w.raise)
                q.setField(QStringLiteral("alarm_time"), now);
            q.post();
            journal(form, journalRecord(channel, row, w), now);
        }
    }
    q.close();
}

// Opens no transaction of its own, so when a later field makes it throw, the values already
// updated are not undone here.
void rackMessage(TForm1& form, const QString& message)
{
    QSqlDatabase db = form.ZConNiz->database();
    DbQuery layout(*form.ZConNiz);
    // LIMIT 1 keeps one result row per corzina row even when device_type lists a device twice; the
    // lowest autoinc wins. An unlisted device yields NULL in both columns.
    layout.open(QStringLiteral(
        "SELECT corzina.num, corzina.dev,"
        " (SELECT device_type.count FROM device_type WHERE device_type.device = corzina.dev"
        "  ORDER BY device_type.autoinc LIMIT 1) AS col_look,"
        " (SELECT device_type.dlina FROM device_type WHERE device_type.device = corzina.dev"
        "  ORDER BY device_type.autoinc LIMIT 1) AS dlina_look"
        " FROM corzina ORDER BY corzina.num, corzina.autoinc"));
    const QString cleaned = rack::withoutCarriageReturns(message);
    for (layout.first(); !layout.eof(); layout.next()) {
        const QString n = layout.asString(QStringLiteral("num"));
        const qint64 count = layout.asInt(QStringLiteral("col_look"));
        const qint64 dlina = layout.asInt(QStringLiteral("dlina_look"));
        if (layout.asString(QStringLiteral("dev")).isEmpty() || count == 0 || dlina == 0)
            continue;
        const QString payload = rack::slotPayload(cleaned, n);
        if (payload.isEmpty())
            continue;
        const std::optional<QStringList> fields = rack::cutFields(payload, int(dlina), int(count));
        if (!fields)
            continue;
        // Taken once per slot, so all channels updated from one payload carry the same datetime.
        const QDateTime now = QDateTime::currentDateTime();
        const QString stamp = now.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
        DbQuery rows(*form.ZConNiz);
        rows.open(QStringLiteral("SELECT autoinc, value, datetime FROM main WHERE slot=%1 ORDER BY number").arg(n));
        for (int k = 0; k < rows.recordCount(); ++k) {
            // Surplus fields are ignored, missing ones are not: with 3 rows and 2 fields, two rows
            // are updated and k = 2 throws.
            if (k >= fields->size())
                throw std::out_of_range("more channel rows than fields");
            const std::optional<double> value = rack::readField(fields->at(k));
            if (!value)
                throw std::invalid_argument("not a number");
            QSqlQuery u(db);
            u.prepare(QStringLiteral("UPDATE main SET main.value=:val,main.datetime=:dt WHERE main.slot=") + n +
                      QStringLiteral(" and main.number=:nom"));
            u.bindValue(QStringLiteral(":val"), *value);
            u.bindValue(QStringLiteral(":dt"), stamp);
            // Fields match channels by position: the first field goes to number 1, the second to
            // number 2. This relies on a slot's channels being numbered from 1 without gaps.
            u.bindValue(QStringLiteral(":nom"), k + 1);
            if (!u.exec())
                throw std::runtime_error(u.lastError().text().toStdString());
        }
    }
}

} // namespace reference
