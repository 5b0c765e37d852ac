#include "exchange/outbox.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>

#include <memory>
#include <utility>

#include "db/db.h"
#include "db/panel_schema.h"
#include "exchange/exchange_text.h"
#include "exchange/server_link.h"

namespace {
const char* const kFailedLine = "Ошибка при попытке отправки показаний на сервер";
// Adding the time index to a large table is done once; it may take far longer than one statement.
constexpr int kIndexBoundSteps = 20;

QString idList(const QList<qint64>& ids)
{
    QStringList s;
    for (qint64 id : ids)
        s << QString::number(id);
    return s.join(QLatin1Char(','));
}

// One local statement; throws DbError when the database refuses it or is away.
QSqlQuery run(const DbConnection& local, const QString& sql)
{
    QSqlDatabase db = local.database();
    if (!db.isOpen())
        throw DbError(QStringLiteral("Нет соединения с базой данных"));
    QSqlQuery q(db);
    q.setForwardOnly(true);
    if (!q.exec(sql))
        throw DbError(q.lastError().text());
    return q;
}

QString shownTime(const QDateTime& t)
{
    return t.toString(QStringLiteral("dd.MM.yyyy hh:mm:ss"));
}
} // namespace

struct Outbox::Batch {
    struct Queued {
        qint64 id = 0; // 0: not in the local table
        QDateTime made;
        QString text;
        bool maybeHeld = false;
        bool inFlight = false; // being kept while the batch is on its way
        QString keepError;     // not kept: why
    };
    // What became of one queued reading.
    struct Outcome {
        enum Kind { NotSent, Sent, Refused, Unreadable } kind = NotSent;
        QString cause;
        QString asideText; // Sent in part: the columns that did not go, with their values
        bool byColumns = false; // Refused: none of its columns could be made
    };
    QString objectName;
    QStringList liveColumns;
    QList<Queued> queued;
    // The server table's columns as known before the send; after it, as the server has them (empty: unknown).
    outbox::ServerTable server;
    // Columns the server would not add during this send (lower case -> name and cause); tried again next send.
    QHash<QString, QPair<QString, QString>> refusedColumns;
    bool showErrors = false;
    // outcome
    bool connectFailed = false;
    QString connectError;
    bool created = false;
    QList<Outcome> outcomes; // in step with `queued`
    QString error;
    bool linkLost = false;
    bool localFailed = false; // the backlog could not be read: only the unkept readings went
    bool timeIndexChecked = false; // the table's `datesend` index was seen or its adding tried
    QString timeIndexError;
};

namespace {
QString columnCauses(const outbox::Reading& aside, const QHash<QString, QPair<QString, QString>>& refused)
{
    QStringList causes;
    for (const QString& c : aside.columns)
        causes << c + QStringLiteral(": ") + refused.value(c.toLower()).second;
    return causes.join(QStringLiteral("; "));
}

void sendOnLink(Outbox::Batch& b, ServerLink::Work& w)
{
    using Outcome = Outbox::Batch::Outcome;
    b.outcomes.resize(b.queued.size());
    QList<std::pair<qsizetype, outbox::Reading>> readings;
    for (qsizetype i = 0; i < b.queued.size(); ++i) {
        const auto& q = b.queued[i];
        outbox::Reading r;
        r.id = q.id;
        r.made = q.made;
        r.maybeHeld = q.maybeHeld;
        if (outbox::decode(q.text, r.columns, r.values))
            readings.append({i, r});
        else
            b.outcomes[i].kind = Outcome::Unreadable;
    }
    outbox::ServerTable& known = b.server;
    ServerSession& s = w.session;
    try {
        s.connect();
    } catch (const ServerError& e) {
        b.connectFailed = true;
        b.connectError = e.text();
        known.clear();
        return;
    }
    auto readColumns = [&] {
        known.clear();
        for (const QStringList& row :
             s.rows(QStringLiteral("SHOW COLUMNS FROM ") + exchange::quoteIdent(b.objectName), 20000, 4 * ServerSession::kMaxResultBytes))
            known.add(row.value(0), row.value(1));
    };
    // The table follows the channels; a column of a channel gone stays, with its data. A column the
    // server will not add stays out of this send: its values are set aside, the rest goes.
    auto addMissing = [&](const QList<outbox::Reading>& rs) {
        for (const QString& column : outbox::missingColumns(known.columns, rs)) {
            if (b.refusedColumns.contains(column.toLower()))
                continue;
            try {
                s.exec(outbox::addColumn(b.objectName, column));
                known.add(column, QStringLiteral("double"));
            } catch (const ServerError& e) {
                if (e.kind() != ServerError::Statement)
                    throw;
                if (outbox::columnExists(e.code())) {
                    readColumns();
                    continue;
                }
                if (!outbox::refusesColumn(e.code()))
                    throw;
                b.refusedColumns.insert(column.toLower(), {column, e.text()});
            }
        }
    };
    try {
        auto literal = [&s](const QString& t) { return s.literal(t); };
        if (s.firstValue(exchange::showTablesLike(b.objectName, literal)).value_or(QString()) != b.objectName) {
            s.exec(exchange::createReadingsTable(b.objectName, b.liveColumns)); // nothing is sent this time
            b.created = true;
            known.clear();
            return;
        }
        if (!b.timeIndexChecked) {
            // Readings whose send began are looked for by their time: once per run the table gets its index.
            b.timeIndexChecked = true; // also when adding it breaks off: the queue goes on without it
            try {
                if (!outbox::hasTimeIndex(s.rows(QStringLiteral("SHOW INDEX FROM ") + exchange::quoteIdent(b.objectName), 1000,
                                                 ServerSession::kMaxResultBytes)))
                    s.exec(outbox::addTimeIndex(b.objectName), kIndexBoundSteps);
            } catch (const ServerError& e) {
                if (e.kind() != ServerError::Statement)
                    throw;
                b.timeIndexError = e.text();
            }
        }
        QList<outbox::Reading> all;
        for (const auto& [i, r] : std::as_const(readings))
            all << r;
        if (known.columns.isEmpty() || !outbox::missingColumns(known.columns, all).isEmpty())
            readColumns();
        addMissing(all);
        bool reread = false; // the columns known may be stale once: the owner changed the table
        for (const auto& [i, whole] : std::as_const(readings)) {
            Outcome& o = b.outcomes[i];
            for (;;) {
                outbox::Reading aside;
                const outbox::Reading r = outbox::split(whole, [&](const QString& c) { return known.has(c); }, &aside);
                o.asideText = aside.columns.isEmpty() ? QString() : outbox::encode(aside.columns, aside.values);
                if (r.columns.isEmpty() && !aside.columns.isEmpty()) {
                    // None of its columns can be made: all of it waits aside.
                    o.kind = Outcome::Refused;
                    o.byColumns = true;
                    o.cause = columnCauses(aside, b.refusedColumns);
                    o.asideText.clear();
                    break;
                }
                QVariantList values{outbox::timeText(r.made)};
                for (const auto& v : r.values)
                    values << (v ? QVariant(*v) : QVariant());
                try {
                    // A send begun before may have reached the server without its answer reaching us.
                    if (!r.maybeHeld || !s.firstValue(outbox::heldAt(b.objectName, r, known.types)))
                        s.execBound(exchange::insertReadingsBound(b.objectName, r.columns, true), values);
                    o.kind = Outcome::Sent;
                    if (!aside.columns.isEmpty())
                        o.cause = columnCauses(aside, b.refusedColumns);
                } catch (const ServerError& e) {
                    if (e.kind() == ServerError::Statement && outbox::columnsChanged(e.code()) && !reread) {
                        reread = true;
                        readColumns();
                        addMissing({whole});
                        continue;
                    }
                    if (e.kind() != ServerError::Statement || !outbox::refusesReading(e.code()))
                        throw;
                    o.kind = Outcome::Refused;
                    o.cause = e.text();
                    o.asideText.clear(); // the whole reading waits aside
                    w.keepOpen = b.showErrors; // as for any refusal the operator wants to see
                }
                break;
            }
        }
    } catch (const ServerError& e) {
        known.clear();
        b.error = e.text();
        b.linkLost = e.kind() != ServerError::Statement;
        // The operator wants to see the error: the connection stays open until the next upload.
        w.keepOpen = b.showErrors && !b.linkLost;
    }
}

} // namespace

Outbox::Outbox(const DbConnection& local, ServerLink& link, PanelClock clock, SteadyClock steady, int keepDays, QObject* parent)
    : QObject(parent), local_(local), link_(link), clock_(std::move(clock)), steady_(std::move(steady)), keepDays_(qMax(1, keepDays)),
      trim_(new OutboxTrim(local.name(), this))
{
    connect(trim_, &OutboxTrim::finished, this, &Outbox::trimmed);
}

void Outbox::ensureTable()
{
    if (tableReady_)
        return;
    QString error;
    // A database loaded by hand or restored from an old copy may lack the queue's table.
    if (!panelschema::ensure(local_.database(), &error))
        throw DbError(error);
    tableReady_ = true;
}

bool Outbox::load()
{
    try {
        ensureTable();
        // Each figure from an index, so a long queue costs no scan of the readings.
        QSqlQuery q = run(local_, QStringLiteral("SELECT (SELECT COUNT(*) FROM outbox WHERE state = 0), "
                                                 "(SELECT datesend FROM outbox WHERE state = 0 ORDER BY id LIMIT 1), "
                                                 "(SELECT COUNT(*) FROM outbox WHERE state = 1)"));
        if (!q.next())
            throw DbError(q.lastError().text());
        status_.backlog = q.value(0).toLongLong();
        status_.oldest = q.value(1).toDateTime();
        status_.setAside = q.value(2).toLongLong();
        known_ = true;
    } catch (const std::exception&) {
        // The local database is away: the last known figures stay.
        known_ = false;
    }
    last_ = {};
    emit statusChanged();
    return known_;
}

qint64 Outbox::keep(const QDateTime& now, const QString& text, bool begun)
{
    if (!queueAnchorS_) {
        // The first reading of this run continues the queue's clock from the newest one kept.
        std::optional<qint64> lastS;
        QDateTime lastMade;
        QSqlQuery q = run(local_, QStringLiteral("SELECT queue_s, datesend FROM outbox ORDER BY id DESC LIMIT 1"));
        if (q.next() && !q.value(0).isNull()) {
            lastS = q.value(0).toLongLong();
            lastMade = q.value(1).toDateTime();
        }
        queueAnchorS_ = outbox::queueClock(lastS, std::nullopt, lastMade, now);
        queueAnchorMs_ = steadyNow(steady_);
    }
    const qint64 queueS = outbox::queueClock(queueAnchorS_, (steadyNow(steady_) - queueAnchorMs_) / 1000, {}, now);
    QSqlQuery q = run(local_, QStringLiteral("INSERT INTO outbox (datesend, reading, begun, queue_s) VALUES (%1, %2, %3, %4)")
                                  .arg(dbconv::quoteText(outbox::timeText(now)), dbconv::quoteText(text))
                                  .arg(begun ? 1 : 0)
                                  .arg(queueS));
    return q.lastInsertId().toLongLong();
}

void Outbox::maybeTrim()
{
    if (trim_->running())
        return;
    const qint64 bound = outbox::maxReadings(keepDays_);
    const bool over = known_ && status_.backlog + status_.setAside > bound;
    if (!over && lastTrimMs_ && steadyNow(steady_) - *lastTrimMs_ < trimEveryMs)
        return;
    if (trim_->start(bound, qint64(keepDays_) * 86400))
        lastTrimMs_ = steadyNow(steady_);
}

void Outbox::trimmed(const OutboxTrim::Report& r)
{
    if (r.dropped > 0) {
        if (log)
            log(QStringLiteral("Очередь показаний: удалено %1 старейших показаний (с %2 по %3): хранится не более %4 показаний "
                               "и не старше %5 дн. от новейшего (OutboxDays)")
                    .arg(r.dropped)
                    .arg(shownTime(r.from), shownTime(r.to))
                    .arg(outbox::maxReadings(keepDays_))
                    .arg(keepDays_),
                true);
        load();
    }
    if (!r.error.isEmpty()) {
        if (!trimFailing_ && log)
            log(QStringLiteral("Очередь показаний: удаление старейших показаний не удалось: %1").arg(r.error), true);
        trimFailing_ = true;
        lastTrimMs_.reset(); // tried again with the next reading
    } else {
        trimFailing_ = false;
    }
}

void Outbox::store(const QStringList& columns, const QList<std::optional<double>>& values)
{
    ensureTable();
    if (!known_)
        load();
    const QDateTime now = clockNow(clock_);
    const QString text = outbox::encode(columns, values);
    last_ = {keep(now, text, false), now, text};
    if (known_) {
        if (status_.backlog == 0)
            status_.oldest = now;
        ++status_.backlog;
    }
    maybeTrim();
    emit statusChanged();
}

void Outbox::send(const QString& objectName, const QStringList& liveColumns, bool showErrors, bool fromTimer)
{
    objectName_ = objectName;
    liveColumns_ = liveColumns;
    showErrors_ = showErrors;
    fromTimer_ = fromTimer;
    if (sending_)
        return; // the drain under way takes what was just stored
    sending_ = true;
    refusedColumns_.clear(); // a column refused before is tried again once per send
    if (firstSend_ || !known_)
        load();
    // A backlog found at the start (a restart, a failed click) is an outage of its own.
    if (firstSend_ && status_.backlog > 1)
        reportDrain_ = true;
    firstSend_ = false;
    sendBatch();
}

void Outbox::keepAndSend(const QStringList& columns, const QList<std::optional<double>>& values, const QString& objectName,
                         bool showErrors, bool fromTimer)
{
    const QDateTime now = clockNow(clock_);
    // A backlog goes first and in order, and a first send counts the table: only the healthy case overlaps.
    if (!tableReady_ || !known_ || sending_ || firstSend_ || status_.backlog != 0 || !unkept_.isEmpty()) {
        try {
            store(columns, values);
        } catch (const std::exception& e) {
            // Not kept: it goes at the end of this send, its only chance.
            unkept_.append({now, outbox::encode(columns, values), QString::fromUtf8(e.what())});
        }
        send(objectName, columns, showErrors, fromTimer);
        return;
    }
    objectName_ = objectName;
    liveColumns_ = columns;
    showErrors_ = showErrors;
    fromTimer_ = fromTimer;
    sending_ = true;
    refusedColumns_.clear();
    const QString text = outbox::encode(columns, values);
    auto b = newBatch();
    Batch::Queued q;
    q.made = now;
    q.text = text;
    q.inFlight = true;
    b->queued << q;
    post(b);
    // The batch's answer is handled on this thread, so it cannot come before the reading is kept.
    inFlightId_ = 0;
    inFlightError_.clear();
    try {
        inFlightId_ = keep(now, text, true);
        last_ = {inFlightId_, now, text};
        status_.backlog = 1;
        status_.oldest = now;
        maybeTrim();
    } catch (const std::exception& e) {
        // Not kept: the send under way is its only chance.
        inFlightError_ = QString::fromUtf8(e.what());
    }
    emit statusChanged();
}

std::shared_ptr<Outbox::Batch> Outbox::newBatch() const
{
    auto b = std::make_shared<Batch>();
    b->objectName = objectName_;
    b->liveColumns = liveColumns_;
    b->showErrors = showErrors_;
    b->server = serverColumns_.value(objectName_);
    b->refusedColumns = refusedColumns_;
    b->timeIndexChecked = timeIndexChecked_.contains(objectName_);
    return b;
}

void Outbox::post(const std::shared_ptr<Batch>& b)
{
    link_.post([b](ServerLink::Work& w) { sendOnLink(*b, w); }, [this, b] { finish(*b); });
}

void Outbox::sendBatch()
{
    auto b = newBatch();
    try {
        ensureTable();
        QList<qint64> fresh; // no send of them began yet
        if (known_ && status_.backlog == 1 && last_.id > 0) {
            // The healthy 5-minute case: the reading just kept is all that waits.
            b->queued << Batch::Queued{last_.id, last_.made, last_.text, false, false, {}};
            fresh << last_.id;
        } else if (known_ && status_.backlog == 0 && !unkept_.isEmpty()) {
            // nothing kept waits: only what could not be kept goes
        } else {
            QSqlQuery q = run(local_, QStringLiteral("SELECT id, datesend, reading, begun FROM outbox WHERE state = 0 ORDER BY id LIMIT %1")
                                          .arg(qMax(1, batchSize)));
            while (q.next()) {
                const bool begun = q.value(3).toInt() != 0;
                b->queued << Batch::Queued{q.value(0).toLongLong(), q.value(1).toDateTime(), q.value(2).toString(), begun, false, {}};
                if (!begun)
                    fresh << q.value(0).toLongLong();
            }
        }
        // Marked before it goes: after a restart only these are looked for on the server.
        if (!fresh.isEmpty())
            run(local_, QStringLiteral("UPDATE outbox SET begun = 1 WHERE id IN (%1)").arg(idList(fresh)));
    } catch (const std::exception& e) {
        known_ = false;
        status_.lastError = QString::fromUtf8(e.what());
        b->queued.clear();
        b->localFailed = true;
        if (unkept_.isEmpty()) {
            sending_ = false;
            if (log)
                log(QString::fromUtf8(kFailedLine), true);
            emit statusChanged();
            return;
        }
    }
    // What the local database did not keep goes after the backlog.
    if (b->queued.size() < qMax(1, batchSize)) {
        for (const Unkept& u : std::as_const(unkept_)) {
            Batch::Queued q;
            q.made = u.made;
            q.text = u.text;
            q.keepError = u.cause;
            b->queued << q;
        }
        unkept_.clear();
    }
    if (b->queued.isEmpty()) {
        sending_ = false;
        status_.backlog = 0;
        status_.oldest = QDateTime();
        emit statusChanged();
        return;
    }
    if (b->queued.first().id > 0)
        status_.oldest = b->queued.first().made;
    post(b);
}

void Outbox::reportLost(const QDateTime& made, const QString& localCause, const QString& serverCause)
{
    ++status_.lost;
    if (log)
        log(QStringLiteral("Показание %1 потеряно: локальная БД его не сохранила (%2), на сервер оно не передано (%3)")
                .arg(shownTime(made), localCause, serverCause),
            true);
}

void Outbox::finish(const Batch& b)
{
    using Outcome = Batch::Outcome;
    auto logLine = [this](const QString& text, bool isError) {
        if (log)
            log(text, isError);
    };
    auto failed = [&](const QString& error) {
        status_.lastError = error;
        if (!showErrors_)
            logLine(QString::fromUtf8(kFailedLine), true);
        else if (fromTimer_ || !showError)
            logLine(error, true); // as a tick reports what escaped it
        else
            showError(error);
    };
    auto outage = [&] {
        reportDrain_ = true;
        if (outage_)
            return;
        outage_ = true;
        logLine(QStringLiteral("Передача показаний: нет связи с сервером, показания копятся в очереди"), true);
    };

    serverColumns_.insert(b.objectName, b.server);
    if (b.created) {
        timeIndexChecked_.remove(b.objectName); // made afresh: its index is added by the next send
    } else if (b.timeIndexChecked && !timeIndexChecked_.contains(b.objectName)) {
        timeIndexChecked_.insert(b.objectName);
        if (!b.timeIndexError.isEmpty())
            logLine(QStringLiteral("Передача показаний: индекс по datesend в таблице «%1» на сервере не добавлен (%2); показания, "
                                   "отправка которых прервалась, ищутся на сервере без него")
                        .arg(b.objectName, b.timeIndexError),
                    true);
    }
    // A column the server would not add: one line per channel while it stays refused.
    for (auto it = b.refusedColumns.constBegin(); it != b.refusedColumns.constEnd(); ++it) {
        refusedColumns_.insert(it.key(), it.value());
        const QString key = b.objectName.toLower() + QLatin1Char('/') + it.key();
        if (reportedColumns_.contains(key))
            continue;
        reportedColumns_.insert(key);
        status_.lastError = it.value().second;
        logLine(QStringLiteral("Передача показаний: сервер не добавил столбец «%1» в таблицу «%2» (%3); значения канала откладываются, "
                               "остальные показания передаются")
                    .arg(exchange::visibleName(it.value().first), b.objectName, it.value().second),
                true);
    }
    for (const QString& c : b.server.columns)
        reportedColumns_.remove(b.objectName.toLower() + QLatin1Char('/') + c.toLower());

    QString serverCause = b.connectFailed ? b.connectError : b.error;
    if (serverCause.isEmpty())
        serverCause = b.created ? QStringLiteral("таблица объекта на сервере только что создана") : QStringLiteral("передача прервана");
    QList<qint64> confirmed;
    QList<std::pair<qint64, const Outcome*>> aside;
    qint64 sent = 0;
    for (qsizetype i = 0; i < b.queued.size(); ++i) {
        const Batch::Queued& q = b.queued[i];
        static const Outcome none;
        const Outcome& o = i < b.outcomes.size() ? b.outcomes[i] : none;
        const qint64 id = q.inFlight ? inFlightId_ : q.id;
        const QString keepError = q.inFlight ? inFlightError_ : q.keepError;
        if (o.kind == Outcome::Sent)
            ++sent;
        if (id > 0) {
            if (o.kind == Outcome::Sent && o.asideText.isEmpty())
                confirmed << id;
            else if (o.kind != Outcome::NotSent)
                aside.append({id, &o});
        } else if (o.kind == Outcome::NotSent) {
            reportLost(q.made, keepError, serverCause);
        } else if (o.kind != Outcome::Sent) {
            reportLost(q.made, keepError, o.kind == Outcome::Unreadable ? QStringLiteral("unreadable") : o.cause);
        } else if (!o.asideText.isEmpty()) {
            logLine(QStringLiteral("Показание %1 передано без столбцов, которых нет на сервере; их значения потеряны: локальная БД его "
                                   "не сохранила (%2)")
                        .arg(shownTime(q.made), keepError),
                    true);
        }
    }
    inFlightId_ = 0;
    inFlightError_.clear();
    try {
        if (!confirmed.isEmpty()) {
            // A count that differs means someone else changed the table: it is counted again.
            if (run(local_, QStringLiteral("DELETE FROM outbox WHERE id IN (%1)").arg(idList(confirmed))).numRowsAffected() !=
                confirmed.size())
                known_ = false;
        }
        if (!aside.isEmpty()) {
            // What did not go stays in the table with its cause: all of a reading, or the columns left out.
            QString causes, texts;
            QList<qint64> ids;
            for (const auto& [id, o] : aside) {
                const QString cause = o->kind == Outcome::Unreadable ? QStringLiteral("unreadable") : o->cause.left(500);
                causes += QStringLiteral(" WHEN %1 THEN %2").arg(id).arg(dbconv::quoteText(cause));
                if (o->kind == Outcome::Sent)
                    texts += QStringLiteral(" WHEN %1 THEN %2").arg(id).arg(dbconv::quoteText(o->asideText));
                ids << id;
            }
            run(local_, QStringLiteral("UPDATE outbox SET state = 1, refused = CASE id%1 END%2 WHERE id IN (%3)")
                            .arg(causes, texts.isEmpty() ? QString() : QStringLiteral(", reading = CASE id%1 ELSE reading END").arg(texts),
                                 idList(ids)));
        }
        if (known_) {
            status_.backlog = qMax<qint64>(0, status_.backlog - confirmed.size() - aside.size());
            status_.setAside += aside.size();
        }
    } catch (const std::exception& e) {
        // Kept readings go again; the server's copy is found first, so none goes twice.
        known_ = false;
        logLine(QStringLiteral("Очередь показаний: локальная БД не приняла отметку об отправке: %1").arg(QString::fromUtf8(e.what())), true);
    }
    auto settled = [&](qint64 id) {
        if (confirmed.contains(id))
            return true;
        for (const auto& a : aside)
            if (a.first == id)
                return true;
        return false;
    };
    if (last_.id > 0 && settled(last_.id))
        last_ = {};
    if (sent > 0) {
        status_.lastSuccess = clockNow(clock_);
        sentSinceOutage_ += sent;
    }
    for (const Outcome& o : b.outcomes) {
        if (o.kind != Outcome::Refused || o.byColumns)
            continue; // a column left out has had its line
        failed(o.cause);
        if (!showErrors_)
            logLine(QStringLiteral("Показание отложено, сервер его не принял: %1").arg(o.cause), true);
    }

    bool goOn = false;
    if (b.connectFailed) {
        status_.lastError = QStringLiteral("Не подключен к БД сервера");
        logLine(QStringLiteral("Ошибка подключения к БД сервера"), true);
        logLine(QStringLiteral("Не подключен к БД сервера"), true);
        outage();
    } else if (!b.error.isEmpty()) {
        failed(b.error);
        if (b.linkLost)
            outage();
    } else if (!b.created && !b.localFailed) {
        bool refused = false;
        for (const Outcome& o : b.outcomes)
            refused = refused || o.kind == Outcome::Refused;
        if (!refused && b.refusedColumns.isEmpty())
            status_.lastError.clear();
        goOn = true;
    }
    if (!goOn) {
        // The send stops here: what could not be kept has had its chance.
        for (const Unkept& u : std::as_const(unkept_))
            reportLost(u.made, u.cause, serverCause);
        unkept_.clear();
    }
    // Counts only when something went astray; the next batch's read names the oldest reading.
    if (!known_ || (!goOn && status_.backlog > 0 && sent > 0))
        load();
    if (status_.backlog == 0)
        status_.oldest = QDateTime();
    if (goOn && known_ && (status_.backlog > 0 || !unkept_.isEmpty())) {
        emit statusChanged();
        QTimer::singleShot(0, this, [this] { sendBatch(); });
        return;
    }
    sending_ = false;
    if (goOn && known_ && status_.backlog == 0) {
        if (reportDrain_)
            logLine(QStringLiteral("Передача показаний: отправлено %1 из очереди").arg(sentSinceOutage_), false);
        outage_ = false;
        reportDrain_ = false;
    }
    if (!reportDrain_)
        sentSinceOutage_ = 0;
    emit statusChanged();
}
