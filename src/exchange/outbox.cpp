#include "exchange/outbox.h"

#include <QSqlError>
#include <QSqlQuery>
#include <QTimer>

#include <memory>
#include <utility>

#include "db/db.h"
#include "db/panel_schema.h"
#include "exchange/exchange_text.h"
#include "exchange/outbox_rules.h"
#include "exchange/server_link.h"

namespace {
const char* const kFailedLine = "Ошибка при попытке отправки показаний на сервер";
constexpr qint64 kTrimEveryS = 3600;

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
} // namespace

struct Outbox::Batch {
    struct Queued {
        qint64 id = 0;
        QDateTime made;
        QString text;
        bool maybeHeld = false;
    };
    QString objectName;
    QStringList liveColumns;
    QList<Queued> queued;
    // The server table's columns as known before the send; after it, as the server has them (empty: unknown).
    QStringList serverColumns;
    bool showErrors = false;
    // outcome
    qint64 triedUpTo = 0; // the last reading whose insert went out: it and those before may be on the server
    bool connectFailed = false;
    bool created = false;
    QList<qint64> confirmed;
    QList<QPair<qint64, QString>> refused;
    QList<qint64> unreadable;
    QString error;
    bool linkLost = false;
};

namespace {
void sendOnLink(Outbox::Batch& b, ServerLink::Work& w)
{
    QList<outbox::Reading> readings;
    for (const auto& q : std::as_const(b.queued)) {
        outbox::Reading r;
        r.id = q.id;
        r.made = q.made;
        r.maybeHeld = q.maybeHeld;
        if (outbox::decode(q.text, r.columns, r.values))
            readings << r;
        else
            b.unreadable << q.id;
    }
    QStringList& known = b.serverColumns;
    ServerSession& s = w.session;
    try {
        s.connect();
    } catch (const ServerError&) {
        b.connectFailed = true;
        known.clear();
        return;
    }
    auto readColumns = [&] {
        known.clear();
        for (const QStringList& row :
             s.rows(QStringLiteral("SHOW COLUMNS FROM ") + exchange::quoteIdent(b.objectName), 20000, 4 * ServerSession::kMaxResultBytes))
            known << row.value(0);
    };
    // The table follows the channels; a column of a channel gone stays, with its data.
    auto addMissing = [&](const QList<outbox::Reading>& rs) {
        for (const QString& column : outbox::missingColumns(known, rs)) {
            s.exec(outbox::addColumn(b.objectName, column));
            known << column;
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
        if (known.isEmpty() || !outbox::missingColumns(known, readings).isEmpty())
            readColumns();
        addMissing(readings);
        bool reread = false; // the columns known may be stale once: the owner changed the table
        for (const outbox::Reading& r : std::as_const(readings)) {
            QVariantList values{outbox::timeText(r.made)};
            for (const auto& v : r.values)
                values << (v ? QVariant(*v) : QVariant());
            for (;;) {
                try {
                    // A send begun before may have reached the server without its answer reaching us.
                    if (!r.maybeHeld || !s.firstValue(outbox::heldAt(b.objectName, r))) {
                        b.triedUpTo = r.id;
                        s.execBound(exchange::insertReadingsBound(b.objectName, r.columns, true), values);
                    }
                    b.confirmed << r.id;
                } catch (const ServerError& e) {
                    if (e.kind() == ServerError::Statement && outbox::columnsChanged(e.code()) && !reread) {
                        reread = true;
                        readColumns();
                        addMissing({r});
                        continue;
                    }
                    if (e.kind() != ServerError::Statement || !outbox::refusesReading(e.code()))
                        throw;
                    b.refused.append({r.id, e.text()});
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

Outbox::Outbox(const DbConnection& local, ServerLink& link, PanelClock clock, int keepDays, QObject* parent)
    : QObject(parent), local_(local), link_(link), clock_(std::move(clock)), keepDays_(qMax(1, keepDays))
{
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
                                                 "(SELECT COUNT(*) FROM outbox WHERE state = 1), "
                                                 "(SELECT COALESCE(MAX(id), 0) FROM outbox)"));
        if (!q.next())
            throw DbError(q.lastError().text());
        status_.backlog = q.value(0).toLongLong();
        status_.oldest = q.value(1).toDateTime();
        status_.setAside = q.value(2).toLongLong();
        // What is in the table when the panel starts may have gone out before it stopped.
        if (suspectUpTo_ < 0)
            suspectUpTo_ = q.value(3).toLongLong();
        known_ = true;
    } catch (const std::exception&) {
        // The local database is away: the last known figures stay.
        known_ = false;
    }
    last_ = {};
    emit statusChanged();
    return known_;
}

bool Outbox::trimDue(const QDateTime& now) const
{
    return !lastTrim_.isValid() || lastTrim_ > now || lastTrim_.secsTo(now) >= kTrimEveryS;
}

void Outbox::trim(const QDateTime& now)
{
    if (!trimDue(now))
        return;
    QSqlQuery q = run(local_, QStringLiteral("DELETE FROM outbox WHERE datesend < ") +
                                  dbconv::quoteText(outbox::timeText(now.addDays(-keepDays_))));
    lastTrim_ = now;
    const int dropped = q.numRowsAffected();
    if (dropped <= 0)
        return;
    if (log)
        log(QStringLiteral("Очередь показаний: удалено %1 старейших показаний, старше %2 дн. (OutboxDays)").arg(dropped).arg(keepDays_),
            true);
    load();
}

void Outbox::store(const QStringList& columns, const QList<std::optional<double>>& values)
{
    ensureTable();
    if (!known_)
        load();
    const QDateTime now = clockNow(clock_);
    trim(now);
    const QString text = outbox::encode(columns, values);
    QSqlQuery q = run(local_, QStringLiteral("INSERT INTO outbox (datesend, reading) VALUES (%1, %2)")
                                  .arg(dbconv::quoteText(outbox::timeText(now)), dbconv::quoteText(text)));
    last_ = {q.lastInsertId().toLongLong(), now, text};
    if (known_) {
        if (status_.backlog == 0)
            status_.oldest = now;
        ++status_.backlog;
    }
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
    if (!tableReady_ || !known_ || sending_ || firstSend_ || status_.backlog != 0 || trimDue(now)) {
        try {
            store(columns, values);
        } catch (const std::exception&) {
            // No reading without the local database; the queue reports the failed send.
        }
        send(objectName, columns, showErrors, fromTimer);
        return;
    }
    objectName_ = objectName;
    liveColumns_ = columns;
    showErrors_ = showErrors;
    fromTimer_ = fromTimer;
    sending_ = true;
    const QString text = outbox::encode(columns, values);
    auto b = newBatch();
    b->queued << Batch::Queued{0, now, text, false};
    link_.post([b](ServerLink::Work& w) { sendOnLink(*b, w); }, [this, b] { finish(*b); });
    // The batch's answer is handled on this thread, so it cannot come before the reading is kept.
    inFlightId_ = 0;
    try {
        QSqlQuery q = run(local_, QStringLiteral("INSERT INTO outbox (datesend, reading) VALUES (%1, %2)")
                                      .arg(dbconv::quoteText(outbox::timeText(now)), dbconv::quoteText(text)));
        inFlightId_ = q.lastInsertId().toLongLong();
        last_ = {inFlightId_, now, text};
        status_.backlog = 1;
        status_.oldest = now;
    } catch (const std::exception&) {
        // Not kept: the send under way is its only chance, as for a reading made without the local database.
    }
    emit statusChanged();
}

std::shared_ptr<Outbox::Batch> Outbox::newBatch() const
{
    auto b = std::make_shared<Batch>();
    b->objectName = objectName_;
    b->liveColumns = liveColumns_;
    b->showErrors = showErrors_;
    b->serverColumns = serverColumns_.value(objectName_);
    return b;
}

void Outbox::sendBatch()
{
    auto b = newBatch();
    if (known_ && status_.backlog == 1 && last_.id > 0) {
        // The healthy 5-minute case: the reading just kept is all that waits.
        b->queued << Batch::Queued{last_.id, last_.made, last_.text, false};
    } else {
        try {
            ensureTable();
            QSqlQuery q = run(local_, QStringLiteral("SELECT id, datesend, reading FROM outbox WHERE state = 0 ORDER BY id LIMIT %1")
                                          .arg(qMax(1, batchSize)));
            while (q.next())
                b->queued << Batch::Queued{q.value(0).toLongLong(), q.value(1).toDateTime(), q.value(2).toString(), false};
        } catch (const std::exception& e) {
            sending_ = false;
            known_ = false;
            status_.lastError = QString::fromUtf8(e.what());
            if (log)
                log(QString::fromUtf8(kFailedLine), true);
            emit statusChanged();
            return;
        }
    }
    if (b->queued.isEmpty()) {
        sending_ = false;
        status_.backlog = 0;
        status_.oldest = QDateTime();
        emit statusChanged();
        return;
    }
    status_.oldest = b->queued.first().made;
    for (auto& r : b->queued)
        r.maybeHeld = suspectUpTo_ < 0 || r.id <= suspectUpTo_; // unknown: as after a restart
    link_.post([b](ServerLink::Work& w) { sendOnLink(*b, w); }, [this, b] { finish(*b); });
}

void Outbox::finish(const Batch& b)
{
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

    // Id 0 is the reading kept while its batch was on the way (none, when keeping it failed).
    const qint64 inFlight = std::exchange(inFlightId_, 0);
    auto keptAs = [inFlight](qint64 id) { return id == 0 ? inFlight : id; };
    QList<qint64> confirmed;
    for (qint64 id : b.confirmed)
        if (keptAs(id) > 0)
            confirmed << keptAs(id);
    serverColumns_.insert(b.objectName, b.serverColumns);
    suspectUpTo_ = qMax(suspectUpTo_, keptAs(b.triedUpTo));
    QList<qint64> aside = b.unreadable;
    try {
        if (!confirmed.isEmpty()) {
            // A count that differs means someone else changed the table: it is counted again.
            if (run(local_, QStringLiteral("DELETE FROM outbox WHERE id IN (%1)").arg(idList(confirmed))).numRowsAffected() !=
                confirmed.size())
                known_ = false;
        }
        for (const auto& [id, cause] : b.refused) {
            if (keptAs(id) <= 0)
                continue;
            run(local_, QStringLiteral("UPDATE outbox SET state = 1, refused = %1 WHERE id = %2")
                            .arg(dbconv::quoteText(cause.left(500)))
                            .arg(keptAs(id)));
            aside << keptAs(id);
        }
        if (!b.unreadable.isEmpty())
            run(local_, QStringLiteral("UPDATE outbox SET state = 1, refused = 'unreadable' WHERE id IN (%1)").arg(idList(b.unreadable)));
        if (known_) {
            status_.backlog = qMax<qint64>(0, status_.backlog - confirmed.size() - aside.size());
            status_.setAside += aside.size();
        }
    } catch (const std::exception& e) {
        // Kept readings go again; the server's copy is found first, so none goes twice.
        known_ = false;
        logLine(QStringLiteral("Очередь показаний: локальная БД не приняла отметку об отправке: %1").arg(QString::fromUtf8(e.what())), true);
    }
    if (last_.id > 0 && (confirmed.contains(last_.id) || aside.contains(last_.id)))
        last_ = {};
    if (!b.confirmed.isEmpty()) {
        status_.lastSuccess = clockNow(clock_);
        sentSinceOutage_ += b.confirmed.size();
    }
    for (const auto& [id, cause] : b.refused) {
        Q_UNUSED(id);
        failed(cause);
        if (!showErrors_)
            logLine(QStringLiteral("Показание отложено, сервер его не принял: %1").arg(cause), true);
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
    } else if (!b.created) {
        if (b.refused.isEmpty())
            status_.lastError.clear();
        goOn = true;
    }
    // Counts only when something went astray; the next batch's read names the oldest reading.
    if (!known_ || (!goOn && status_.backlog > 0 && !b.confirmed.isEmpty()))
        load();
    if (status_.backlog == 0)
        status_.oldest = QDateTime();
    if (goOn && known_ && status_.backlog > 0) {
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
