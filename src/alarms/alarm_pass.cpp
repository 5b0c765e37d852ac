#include "app/form1.h"

#include <QCoreApplication>
#include <QSqlError>
#include <QSqlQuery>

#include "alarms/alarm_board.h"
#include "alarms/alarm_rules.h"
#include "fleet/fleet.h"

namespace {

// Resets the running mark however the pass ends.
class PassMark {
public:
    explicit PassMark(bool& mark) : mark_(mark) { mark_ = true; }
    ~PassMark() { mark_ = false; }
    PassMark(const PassMark&) = delete;
    PassMark& operator=(const PassMark&) = delete;

private:
    bool& mark_;
};

QString channelName(const DbQuery& q)
{
    const QString name = q.asString(QStringLiteral("name")).trimmed();
    if (!name.isEmpty())
        return name;
    return QStringLiteral("Канал %1/%2").arg(q.asString(QStringLiteral("slot")), q.asString(QStringLiteral("number")));
}

QDateTime panelNow(const TForm1& form)
{
    return clockNow(form.panelClock);
}

// The stamp of a rise: DATETIME keeps whole seconds, so the journal and the row get the same one.
QDateTime stampNow(const TForm1& form)
{
    const QDateTime now = panelNow(form);
    return now.addMSecs(-now.time().msec());
}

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

// Writes the journal records of one pass on one prepared statement.
class JournalWriter {
public:
    explicit JournalWriter(TForm1& form) : form_(form) {}
    int written() const { return written_; }

    // The flags are what the pass is for: a journal that cannot be written must not stop them.
    void write(const alarmrules::JournalRecord& record, const QDateTime& when)
    {
        QString error;
        // A second try on a fresh statement: the connection may have been renewed between rows.
        for (int attempt = 0; attempt < 2; ++attempt) {
            if (!q_) {
                q_.emplace(form_.ZConNiz->database());
                if (!q_->prepare(QStringLiteral("INSERT INTO alarm (alarm, `datetime`, `type`, color) VALUES (?, ?, ?, ?)"))) {
                    error = q_->lastError().text();
                    q_.reset();
                    continue;
                }
            }
            q_->bindValue(0, record.text);
            q_->bindValue(1, when);
            q_->bindValue(2, record.type);
            q_->bindValue(3, record.color);
            if (q_->exec()) {
                form_.alarmJournalFailing = false;
                ++written_;
                if (form_.fleet)
                    form_.fleet->journalRecord(record.text, when, record.type, record.color);
                return;
            }
            error = q_->lastError().text();
            DbConnection::report(form_.ZConNiz->database(), q_->lastError());
            q_.reset();
            if (!form_.ZConNiz->connected())
                return; // the outage has its own line
        }
        // One line per outage, not one per change.
        if (!form_.alarmJournalFailing)
            form_.toLog(QStringLiteral("Запись журнала аварий: ") + error, true, true);
        form_.alarmJournalFailing = true;
    }

private:
    TForm1& form_;
    std::optional<QSqlQuery> q_;
    int written_ = 0;
};

// What a pass hands to the alarm board: the rows it evaluated, handed over however the pass ends.
class BoardFeed {
public:
    BoardFeed(AlarmBoard* board, const JournalWriter& journal) : board_(board), journal_(journal) {}
    ~BoardFeed()
    {
        if (!board_)
            return;
        try {
            board_->applyPass(readings_);
            if (journal_.written() > 0)
                board_->journalWritten();
        } catch (const std::exception&) {
            // the flags are written; the states catch up at the next pass
        }
    }
    BoardFeed(const BoardFeed&) = delete;
    BoardFeed& operator=(const BoardFeed&) = delete;
    bool active() const { return board_ != nullptr; }
    void add(alarmboard::Reading r) { readings_.append(std::move(r)); }

private:
    AlarmBoard* board_;
    const JournalWriter& journal_;
    QList<alarmboard::Reading> readings_;
};

// One line when a channel's formula starts being rejected (or is changed and still rejected), one when it works again.
void noteFormula(TForm1& form, const DbQuery& q, bool gaveNumber, const QString& rejection)
{
    if (rejection.isEmpty() && (form.failingFormulas.isEmpty() || !gaveNumber))
        return;
    const qint64 key = q.asInt(QStringLiteral("autoinc"));
    const auto known = form.failingFormulas.constFind(key);
    auto where = [&q] {
        return QStringLiteral("«%1» (слот %2, номер %3)")
            .arg(q.asString(QStringLiteral("name")), q.asString(QStringLiteral("slot")), q.asString(QStringLiteral("number")));
    };
    if (rejection.isEmpty()) {
        if (known == form.failingFormulas.constEnd())
            return;
        form.failingFormulas.remove(key);
        form.toLog(QStringLiteral("Формула канала %1 снова вычисляется").arg(where()), false, false);
        return;
    }
    const QString formula = q.asString(QStringLiteral("formula"));
    if (known != form.failingFormulas.constEnd() && *known == formula)
        return;
    form.failingFormulas.insert(key, formula);
    form.toLog(QStringLiteral("Ошибка формулы канала %1: %2 — %3").arg(where(), formula, rejection), true, true);
}

void runPass(TForm1& form)
{
    using namespace alarmrules;
    JournalWriter journal(form);
    BoardFeed board(form.alarmBoard, journal);
    DbQuery q(*form.ZConNiz);
    q.setTarget(QStringLiteral("main"), QStringLiteral("autoinc"));
    q.open(QStringLiteral("Select * From main Where main.vivod=1 Order BY main.slot"));
    for (q.first(); !q.eof(); q.next()) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        QString rejection;
        const std::optional<double> v =
            form.evalChannelChecked(q.value(QStringLiteral("value")), q.value(QStringLiteral("formula")), &rejection);
        // A rejected formula leaves this row's flags as they are; every other row is still watched.
        noteFormula(form, q, v.has_value(), rejection);
        if (!v)
            continue;

        RowState row;
        row.value = *v;
        row.type = q.asInt(QStringLiteral("type"));
        row.min = q.asInt(QStringLiteral("min"));
        row.max = q.asInt(QStringLiteral("max"));
        const QDateTime stamp = q.asDateTime(QStringLiteral("datetime"));
        row.ageSeconds = ageSeconds(panelNow(form), stamp);
        row.stored.alarmMin = q.asInt(QStringLiteral("alarm_min"));
        row.stored.alarmMax = q.asInt(QStringLiteral("alarm_max"));
        row.stored.alarmDt = q.asInt(QStringLiteral("alarm_dt"));
        row.stored.alarm = q.asInt(QStringLiteral("alarm"));
        row.stored.alarmRef = q.asInt(QStringLiteral("alarm_ref"));
        const qint64 refId = q.asInt(QStringLiteral("ref_id"));
        if (refId > 0)
            row.setpoint = setpointOf(*form.ZConNiz, refId, q.asFloat(QStringLiteral("ref_minmax")));

        QList<FlagWrite> writes = flagWrites(row);
        std::optional<alarmboard::Reading> reading;
        if (board.active()) {
            const qint64 autoinc = q.asInt(QStringLiteral("autoinc"));
            writes = form.alarmBoard->filterWrites(autoinc, row, writes);
            alarmboard::Reading r;
            r.autoinc = autoinc;
            r.name = q.asString(QStringLiteral("name"));
            r.slot = q.asInt(QStringLiteral("slot"));
            r.number = q.asInt(QStringLiteral("number"));
            r.type = row.type;
            r.value = row.value;
            r.min = row.min;
            r.max = row.max;
            r.setpoint = row.setpoint;
            r.hasRef = refId > 0;
            r.stamp = stamp;
            r.flags = alarmboard::afterWrites(row.stored, writes);
            reading = std::move(r);
        }
        if (writes.isEmpty()) {
            if (reading)
                board.add(std::move(*reading));
            continue;
        }
        const QString channel = channelName(q);
        for (const FlagWrite& w : writes) {
            const QDateTime now = stampNow(form);
            q.edit();
            for (const QString& column : flagColumns(w.condition))
                q.setField(column, w.raise ? 1 : 0);
            if (w.raise)
                q.setField(QStringLiteral("alarm_time"), now);
            q.post();
            journal.write(journalRecord(channel, row, w), now);
        }
        // only a row whose writes all went through moves the alarm states
        if (reading)
            board.add(std::move(*reading));
    }
    q.close();
}

} // namespace

void TForm1::Button18Click()
{
    if (!ZConNiz->connected())
        return;
    // A pass asked for between the rows of a running pass is skipped; the next tick runs a whole one.
    if (alarmPassRunning)
        return;
    PassMark mark(alarmPassRunning);
    try {
        runPass(*this);
    } catch (const std::exception&) {
        // A database error ends the pass; flags written so far stay, the next pass starts afresh.
    }
}
