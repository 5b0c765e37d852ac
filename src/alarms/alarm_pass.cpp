#include "app/form1.h"

#include <QCoreApplication>
#include <QElapsedTimer>

#include "alarms/alarm_batch.h"
#include "alarms/alarm_board.h"
#include "alarms/alarm_rules.h"
#include "common/flag_hold.h"
#include "db/row_reader.h"
#include "fleet/fleet.h"

namespace {

// The pass's rows with the columns it uses, and each row's setpoint lookup (how many rows carry its `ref_id`,
// and their `ref`) joined in, so a pass is one read whatever the number of channels.
const QString kPassSql = QStringLiteral(
    "SELECT m.autoinc, m.value, m.formula, m.name, m.slot, m.number, m.type, m.min, m.max, m.datetime,"
    " m.alarm_min, m.alarm_max, m.alarm_dt, m.alarm, m.alarm_ref, m.ref_id, m.ref_minmax, m.id,"
    " r.n AS ref_rows, r.ref AS ref_value"
    " FROM main m LEFT JOIN (SELECT id, COUNT(*) AS n, MIN(ref) AS ref FROM main GROUP BY id) r"
    " ON m.ref_id > 0 AND r.id = m.ref_id"
    " WHERE m.vivod=1 ORDER BY m.slot, m.autoinc");

// Positions of the pass's columns, found once per pass.
struct Columns {
    explicit Columns(const RowReader& q)
    {
        for (int i = 0; i < kCount; ++i)
            at[i] = q.columnIndex(QLatin1String(kNames[i]));
    }
    enum Name { Autoinc, Value, Formula, ChannelName, Slot, Number, Type, Min, Max, Datetime, AlarmMin, AlarmMax, AlarmDt,
                Alarm, AlarmRef, RefId, RefMinmax, Id, RefRows, RefValue, kCount };
    static constexpr const char* kNames[kCount] = {
        "autoinc", "value", "formula", "name", "slot", "number", "type", "min", "max", "datetime", "alarm_min",
        "alarm_max", "alarm_dt", "alarm", "alarm_ref", "ref_id", "ref_minmax", "id", "ref_rows", "ref_value"};
    int at[kCount];
};

// The current row, read by position.
class Row {
public:
    Row(const RowReader& q, const Columns& c) : q_(q), c_(c) {}
    QVariant raw(Columns::Name n) const { return q_.value(c_.at[n]); }
    qint64 integer(Columns::Name n) const { return dbconv::toInt(raw(n), QLatin1String(Columns::kNames[n])); }
    double real(Columns::Name n) const { return dbconv::toFloat(raw(n), QLatin1String(Columns::kNames[n])); }
    QString text(Columns::Name n) const { return dbconv::toText(raw(n)); }
    QDateTime time(Columns::Name n) const { return dbconv::toDateTime(raw(n), QLatin1String(Columns::kNames[n])); }

private:
    const RowReader& q_;
    const Columns& c_;
};

QString channelName(const Row& r)
{
    const QString name = r.text(Columns::ChannelName).trimmed();
    if (!name.isEmpty())
        return name;
    return QStringLiteral("Канал %1/%2").arg(r.text(Columns::Slot), r.text(Columns::Number));
}

// The stamp of a rise: DATETIME keeps whole seconds, so the journal and the row get the same one.
QDateTime stampNow(const TForm1& form)
{
    const QDateTime now = clockNow(form.panelClock);
    return now.addMSecs(-now.time().msec());
}

// One line when a channel's formula starts being rejected (or is changed and still rejected), one when it works again.
void noteFormula(TForm1& form, const Row& r, bool gaveNumber, const QString& rejection)
{
    if (rejection.isEmpty() && (form.failingFormulas.isEmpty() || !gaveNumber))
        return;
    const qint64 key = r.integer(Columns::Autoinc);
    const auto known = form.failingFormulas.constFind(key);
    auto where = [&r] {
        return QStringLiteral("«%1» (слот %2, номер %3)")
            .arg(r.text(Columns::ChannelName), r.text(Columns::Slot), r.text(Columns::Number));
    };
    if (rejection.isEmpty()) {
        if (known == form.failingFormulas.constEnd())
            return;
        form.failingFormulas.remove(key);
        form.toLog(QStringLiteral("Формула канала %1 снова вычисляется").arg(where()), false, false);
        return;
    }
    const QString formula = r.text(Columns::Formula);
    if (known != form.failingFormulas.constEnd() && *known == formula)
        return;
    form.failingFormulas.insert(key, formula);
    form.toLog(QStringLiteral("Ошибка формулы канала %1: %2 — %3").arg(where(), formula, rejection), true, true);
}

// Stores the pass's writes (throws DbError when the flags cannot be stored); the journal's own failure is
// logged once per outage and holds back nothing. True when journal records were written.
bool store(TForm1& form, const AlarmBatch& batch)
{
    if (batch.isEmpty())
        return false;
    const AlarmBatch::Outcome out = batch.store(form.ZConNiz->database());
    if (!out.journalWritten) {
        if (!form.alarmJournalFailing)
            form.toLog(QStringLiteral("Запись журнала аварий: ") + out.journalError, true, true);
        form.alarmJournalFailing = true;
        return false;
    }
    if (batch.journal().isEmpty())
        return false;
    form.alarmJournalFailing = false;
    if (form.fleet)
        for (const AlarmBatch::Journal& j : batch.journal())
            form.fleet->journalRecord(j.record.text, j.when, j.record.type, j.record.color);
    return true;
}

// What a pass hands to the alarm board: the rows it evaluated, a row with writes only once they are stored.
class BoardFeed {
public:
    explicit BoardFeed(AlarmBoard* board) : board_(board) {}
    bool active() const { return board_ != nullptr; }
    void add(alarmboard::Reading r, bool written) { readings_.append({std::move(r), written}); }
    // After the pass, however it ended.
    void handOver(bool writesStored, bool journalWritten)
    {
        if (!board_)
            return;
        QList<alarmboard::Reading> readings;
        readings.reserve(readings_.size());
        for (auto& [r, written] : readings_)
            if (!written || writesStored)
                readings.append(std::move(r));
        try {
            board_->applyPass(readings);
            if (journalWritten)
                board_->journalWritten();
        } catch (const std::exception&) {
            // the flags are written; the states catch up at the next pass
        }
    }

private:
    AlarmBoard* board_;
    QList<std::pair<alarmboard::Reading, bool>> readings_;
};

void evaluateRow(TForm1& form, const Row& r, AlarmBatch& batch, BoardFeed& board)
{
    using namespace alarmrules;
    QString rejection;
    const std::optional<double> v = form.evalChannelChecked(r.raw(Columns::Value), r.raw(Columns::Formula), &rejection);
    // A rejected formula leaves this row's flags as they are; every other row is still watched.
    noteFormula(form, r, v.has_value(), rejection);
    if (!v)
        return;

    RowState row;
    row.value = *v;
    row.type = r.integer(Columns::Type);
    row.min = r.integer(Columns::Min);
    row.max = r.integer(Columns::Max);
    const QDateTime stamp = r.time(Columns::Datetime);
    row.ageSeconds = ageSeconds(clockNow(form.panelClock), stamp);
    row.stored.alarmMin = r.integer(Columns::AlarmMin);
    row.stored.alarmMax = r.integer(Columns::AlarmMax);
    row.stored.alarmDt = r.integer(Columns::AlarmDt);
    row.stored.alarm = r.integer(Columns::Alarm);
    row.stored.alarmRef = r.integer(Columns::AlarmRef);
    // No setpoint row, or more than one: no check.
    const bool hasRef = r.integer(Columns::RefId) > 0;
    if (hasRef && r.integer(Columns::RefRows) == 1)
        row.setpoint = Setpoint{r.integer(Columns::RefValue), r.real(Columns::RefMinmax)};

    QList<FlagWrite> writes = flagWrites(row);
    if (board.active()) {
        const qint64 autoinc = r.integer(Columns::Autoinc);
        writes = form.alarmBoard->filterWrites(autoinc, row, writes);
        alarmboard::Reading reading;
        reading.autoinc = autoinc;
        reading.id = r.integer(Columns::Id);
        reading.name = r.text(Columns::ChannelName);
        reading.slot = r.integer(Columns::Slot);
        reading.number = r.integer(Columns::Number);
        reading.type = row.type;
        reading.value = row.value;
        reading.min = row.min;
        reading.max = row.max;
        reading.setpoint = row.setpoint;
        reading.hasRef = hasRef;
        reading.stamp = stamp;
        reading.flags = alarmboard::afterWrites(row.stored, writes);
        board.add(std::move(reading), !writes.isEmpty());
    }
    if (writes.isEmpty())
        return;
    const QString channel = channelName(r);
    const QDateTime now = stampNow(form);
    batch.addRow(r.integer(Columns::Autoinc), writes, now);
    for (const FlagWrite& w : writes)
        batch.addJournal(journalRecord(channel, row, w), now);
}

constexpr qint64 kEventsEveryNs = 4'000'000;

void runPass(TForm1& form)
{
    RowReader q(form.ZConNiz->database(), kPassSql);
    const Columns columns(q);
    const Row row(q, columns);
    AlarmBatch batch;
    BoardFeed board(form.alarmBoard);
    try {
        // Window events run between rows: before the first and then every few milliseconds, not 5000 idle
        // polls of the event loop in a pass over 5000 rows.
        QElapsedTimer sinceEvents;
        for (q.first(); !q.eof(); q.next()) {
            if (!sinceEvents.isValid() || sinceEvents.nsecsElapsed() >= kEventsEveryNs) {
                QCoreApplication::processEvents(QEventLoop::AllEvents);
                sinceEvents.start();
            }
            evaluateRow(form, row, batch, board);
        }
    } catch (...) {
        // The rows judged before the error keep their writes.
        bool journal = false;
        bool stored = false;
        try {
            journal = store(form, batch);
            stored = true;
        } catch (const std::exception&) {
        }
        board.handOver(stored, journal);
        throw;
    }
    bool journal = false;
    try {
        journal = store(form, batch);
    } catch (...) {
        board.handOver(false, false);
        throw;
    }
    board.handOver(true, journal);
}

} // namespace

void TForm1::Button18Click()
{
    if (!ZConNiz->connected())
        return;
    // A pass asked for between the rows of a running pass is skipped; the next tick runs a whole one.
    if (alarmPassRunning)
        return;
    FlagHold running(alarmPassRunning);
    try {
        runPass(*this);
    } catch (const std::exception&) {
        // A database error ends the pass; the next pass starts afresh from the stored flags.
    }
}
