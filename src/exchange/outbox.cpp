#include "exchange/outbox.h"

#include <QTimer>

#include <memory>

#include "db/db.h"
#include "db/panel_schema.h"
#include "exchange/exchange_text.h"
#include "exchange/outbox_rules.h"
#include "exchange/server_link.h"

namespace {
const char* const kFailedLine = "Ошибка при попытке отправки показаний на сервер";

} // namespace

struct Outbox::Batch {
    QString objectName;
    QStringList liveColumns;
    QList<outbox::Reading> readings;
    bool showErrors = false;
    // outcome
    bool connectFailed = false;
    bool created = false;
    QList<qint64> confirmed;
    QList<QPair<qint64, QString>> refused;
    QString error;
    bool linkLost = false;
};

namespace {
QString idList(const QList<qint64>& ids)
{
    QStringList s;
    for (qint64 id : ids)
        s << QString::number(id);
    return s.join(QLatin1Char(','));
}

void sendOnLink(Outbox::Batch& b, ServerLink::Work& w)
{
    ServerSession& s = w.session;
    try {
        s.connect();
    } catch (const ServerError&) {
        b.connectFailed = true;
        return;
    }
    try {
        auto literal = [&s](const QString& t) { return s.literal(t); };
        if (s.firstValue(exchange::showTablesLike(b.objectName, literal)).value_or(QString()) != b.objectName) {
            s.exec(exchange::createReadingsTable(b.objectName, b.liveColumns)); // nothing is sent this time
            b.created = true;
            return;
        }
        QStringList serverColumns;
        for (const QStringList& row :
             s.rows(QStringLiteral("SHOW COLUMNS FROM ") + exchange::quoteIdent(b.objectName), 20000, 4 * ServerSession::kMaxResultBytes))
            serverColumns << row.value(0);
        // The table follows the channels; a column of a channel gone stays, with its data.
        for (const QString& column : outbox::missingColumns(serverColumns, b.readings))
            s.exec(outbox::addColumn(b.objectName, column));
        for (const outbox::Reading& r : std::as_const(b.readings)) {
            // A send begun before may have reached the server without its answer reaching us.
            if (r.tries > 0 && s.firstValue(outbox::heldAt(b.objectName, r.made))) {
                b.confirmed << r.id;
                continue;
            }
            QVariantList values{outbox::timeText(r.made)};
            for (const auto& v : r.values)
                values << (v ? QVariant(*v) : QVariant());
            try {
                s.execBound(exchange::insertReadingsBound(b.objectName, r.columns, true), values);
                b.confirmed << r.id;
            } catch (const ServerError& e) {
                if (e.kind() != ServerError::Statement || !outbox::refusesReading(e.code()))
                    throw;
                b.refused.append({r.id, e.text()});
                w.keepOpen = b.showErrors; // as for any refusal the operator wants to see
            }
        }
    } catch (const ServerError& e) {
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

void Outbox::store(const QStringList& columns, const QList<std::optional<double>>& values)
{
    ensureTable();
    const QDateTime now = clockNow(clock_);
    DbQuery q(local_);
    const QString cutoff = dbconv::quoteText(outbox::timeText(now.addDays(-keepDays_)));
    q.open(QStringLiteral("SELECT COUNT(*) AS n FROM outbox WHERE datesend < ") + cutoff);
    const qint64 old = q.asInt(QStringLiteral("n"));
    if (old > 0) {
        q.exec(QStringLiteral("DELETE FROM outbox WHERE datesend < ") + cutoff);
        if (log)
            log(QStringLiteral("Очередь показаний: удалено %1 старейших показаний, старше %2 дн. (OutboxDays)").arg(old).arg(keepDays_),
                true);
    }
    q.exec(QStringLiteral("INSERT INTO outbox (datesend, reading) VALUES (%1, %2)")
               .arg(dbconv::quoteText(outbox::timeText(now)), dbconv::quoteText(outbox::encode(columns, values))));
    refresh();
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
    // A backlog found at the start (a restart, a failed click) is an outage of its own.
    refresh();
    if (firstSend_ && status_.backlog > 1)
        reportDrain_ = true;
    firstSend_ = false;
    sendBatch();
}

void Outbox::sendBatch()
{
    auto b = std::make_shared<Batch>();
    b->objectName = objectName_;
    b->liveColumns = liveColumns_;
    b->showErrors = showErrors_;
    try {
        ensureTable();
        DbQuery q(local_);
        q.open(QStringLiteral("SELECT id, datesend, reading, tries FROM outbox WHERE state = 0 ORDER BY id LIMIT %1").arg(batchSize));
        QList<qint64> unreadable;
        for (q.first(); !q.eof(); q.next()) {
            outbox::Reading r;
            r.id = q.asInt(QStringLiteral("id"));
            r.made = q.asDateTime(QStringLiteral("datesend"));
            r.tries = int(q.asInt(QStringLiteral("tries")));
            if (outbox::decode(q.asString(QStringLiteral("reading")), r.columns, r.values))
                b->readings << r;
            else
                unreadable << r.id;
        }
        if (!unreadable.isEmpty())
            q.exec(QStringLiteral("UPDATE outbox SET state = 1, refused = 'unreadable' WHERE id IN (%1)").arg(idList(unreadable)));
        if (!b->readings.isEmpty()) {
            QList<qint64> ids;
            for (const auto& r : std::as_const(b->readings))
                ids << r.id;
            q.exec(QStringLiteral("UPDATE outbox SET tries = tries + 1 WHERE id IN (%1)").arg(idList(ids)));
        }
    } catch (const std::exception& e) {
        sending_ = false;
        status_.lastError = QString::fromUtf8(e.what());
        if (log)
            log(QString::fromUtf8(kFailedLine), true);
        emit statusChanged();
        return;
    }
    if (b->readings.isEmpty()) {
        sending_ = false;
        refresh();
        return;
    }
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

    try {
        DbQuery q(local_);
        if (!b.confirmed.isEmpty())
            q.exec(QStringLiteral("DELETE FROM outbox WHERE id IN (%1)").arg(idList(b.confirmed)));
        for (const auto& [id, cause] : b.refused)
            q.exec(QStringLiteral("UPDATE outbox SET state = 1, refused = %1 WHERE id = %2")
                       .arg(dbconv::quoteText(cause.left(500)))
                       .arg(id));
    } catch (const std::exception& e) {
        // Kept readings go again; the server's copy is found by its time, so none goes twice.
        logLine(QStringLiteral("Очередь показаний: локальная БД не приняла отметку об отправке: %1").arg(QString::fromUtf8(e.what())), true);
    }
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
    refresh();
    if (goOn && status_.backlog > 0) {
        QTimer::singleShot(0, this, [this] { sendBatch(); });
        return;
    }
    sending_ = false;
    if (goOn && status_.backlog == 0) {
        if (reportDrain_)
            logLine(QStringLiteral("Передача показаний: отправлено %1 из очереди").arg(sentSinceOutage_), false);
        outage_ = false;
        reportDrain_ = false;
    }
    if (!reportDrain_)
        sentSinceOutage_ = 0;
    emit statusChanged();
}

void Outbox::refresh()
{
    try {
        DbQuery q(local_);
        q.open(QStringLiteral("SELECT COALESCE(SUM(state = 0), 0) AS waiting, MIN(CASE WHEN state = 0 THEN datesend END) AS oldest, "
                              "COALESCE(SUM(state = 1), 0) AS aside FROM outbox"));
        status_.backlog = q.asInt(QStringLiteral("waiting"));
        status_.oldest = q.asDateTime(QStringLiteral("oldest"));
        status_.setAside = q.asInt(QStringLiteral("aside"));
    } catch (const std::exception&) {
        // The local database is away: the last known figures stay.
    }
    emit statusChanged();
}
