/*
 * Creates or refreshes the object's master table on the exchange server from the channel rows of
 * the local database. The click handler checks the name, reads the rows through ZQuery13 into a
 * shared Master, and posts a job to ZConServ. The job's first callback talks to the server and
 * passes progress to the window through toWindow(); the second writes the outcome to the log.
 * Failures travel between these steps as fields of Master.
 */
#include "app/form1.h"

#include <memory>

#include "exchange/exchange_text.h"
#include "exchange/object_name_rules.h"
#include "exchange/server_link.h"
#include "scheme/color_progress.h"

namespace {
// Reads the row the query stands on, so the caller must have moved it to a valid one.
exchange::MasterRecord masterRecord(const DbQuery& q)
{
    auto field = [&q](const char* column) { return exchange::masterField(q.asString(QLatin1String(column))); };
    exchange::MasterRecord r;
    r.name = exchange::channelColumnName(q.asString(QStringLiteral("number")), q.asString(QStringLiteral("slot")),
                                         q.asString(QStringLiteral("name")));
    r.top = field("top");
    r.left = field("left");
    r.height = field("height");
    r.width = field("width");
    r.fontsize = field("fontsize");
    r.type = field("type");
    r.color0 = field("color0");
    r.color1 = field("color1");
    r.formula = field("formula");
    return r;
}

// Keeps the order of the texts, because a bound value is matched to its placeholder by position
// alone.
QVariantList asValues(const QStringList& texts)
{
    QVariantList v;
    for (const QString& t : texts)
        v << t;
    return v;
}

// Held by a shared_ptr in both callbacks, so it outlives the click handler that fills it. A failed
// connection has its own flag because it is logged differently and ends the report early.
struct Master {
    QString objectName;
    QString master;
    QList<exchange::MasterRecord> records;
    QString localError;
    bool connectFailed = false;
    QString error;
    QString lastSql; // the statement last given to the server, for the failure line
};
} // namespace

void TForm1::btnCreateMasterClick()
{
    // Checked before anything else, because the name goes on to name a server table; a refusal
    // leaves both databases untouched.
    const QString problem = exchange::objectNameProblem(ObjectName);
    if (!problem.isEmpty()) {
        toLog(exchange::refusedObjectNameLine(ObjectName, problem, QStringLiteral("Мастер таблица не создана.")), true, true);
        return;
    }
    auto m = std::make_shared<Master>();
    m->objectName = ObjectName;
    m->master = exchange::masterTableName(ObjectName);
    QStringList cutLines;
    try {
        ZQuery13->open(QString::fromUtf8(exchange::kMasterLocalSql));
        ZQuery13->last();
        cp1->setMaxValue(ZQuery13->recordCount());
        cp1->setProgress(0);
        for (ZQuery13->first(); !ZQuery13->eof(); ZQuery13->next()) {
            exchange::MasterRecord r = masterRecord(*ZQuery13);
            // Copied before the record is fitted, so the log line shows the channel's full name
            // even when the name itself gets cut.
            const QString whole = r.name;
            for (const QString& field : exchange::fitMasterRecord(r))
                cutLines << QStringLiteral("Мастер таблица, канал «%1»: поле %2 длиннее столбца на сервере, обрезано")
                                .arg(whole, field);
            m->records << r;
            cp1->setProgress(cp1->Progress() + 1);
        }
    } catch (const std::exception& e) {
        // Kept rather than logged here: the job raises it again as a ServerError, so local and
        // server failures share one report.
        m->localError = QString::fromUtf8(e.what());
    }

    ZConServ->post(
        [this, m](ServerLink::Work& w) {
            try {
                w.session.connect();
            } catch (const ServerError&) {
                m->connectFailed = true;
                return;
            }
            ServerSession& s = w.session;
            auto literal = [&s](const QString& t) { return s.literal(t); };
            try {
                // lastSql is set ahead of each call to the server, so after an exception it still
                // holds the statement that failed.
                m->lastSql = exchange::showTablesLike(m->master, literal);
                // True when the table is absent: no row gives an empty string, which differs from
                // a name such as "CTP5_m".
                const bool created = s.firstValue(m->lastSql).value_or(QString()) != m->master;
                // Thrown before the first writing statement, so a partly read channel list never
                // reaches the server.
                if (!m->localError.isEmpty())
                    throw ServerError(ServerError::Statement, m->localError);
                if (created) {
                    m->lastSql = exchange::createMasterTable(m->master);
                    s.exec(m->lastSql);
                    m->lastSql = exchange::selectSettings(m->objectName, literal);
                    // The object's settings row is looked for only along with a new table, and an
                    // existing row is left as it is.
                    if (s.rows(m->lastSql, 1000, ServerSession::kMaxResultBytes).isEmpty()) {
                        const QVariantList v{m->objectName};
                        m->lastSql = s.render(exchange::insertSettingsBound(), v);
                        s.execBound(exchange::insertSettingsBound(), v);
                    }
                }
                const int n = int(m->records.size());
                // The bar has already run once over the local rows; it restarts for the sending.
                // With 40 channels it counts to 40 twice.
                w.toWindow([this, n] {
                    cp1->setMaxValue(n);
                    cp1->setProgress(0);
                });
                const QString insert = exchange::insertMasterBound(m->master);
                const QString update = exchange::updateMasterBound(m->master);
                for (const exchange::MasterRecord& r : std::as_const(m->records)) {
                    qint64 matched = 0;
                    // A new table has no rows to update, so its channels go straight to the
                    // insert. For an existing table holding 2 of 3 channels, this makes 3 updates
                    // and 1 insert. The count must include rows the update found but left
                    // unchanged, or those channels would be inserted again.
                    if (!created) {
                        const QVariantList v = asValues(exchange::updateMasterValues(r));
                        m->lastSql = s.render(update, v);
                        matched = s.execBound(update, v);
                    }
                    // A channel without its row (added since the table was made) gets one, by its key.
                    if (matched == 0) {
                        const QVariantList v = asValues(exchange::insertMasterValues(r));
                        m->lastSql = s.render(insert, v);
                        s.execBound(insert, v);
                    }
                    w.toWindow([this] { cp1->setProgress(cp1->Progress() + 1); });
                }
            } catch (const ServerError& e) {
                // The first failure ends the loop, so the channels after it are not sent.
                m->error = e.text();
            }
        },
        [this, m, cutLines] {
            if (m->connectFailed) {
                toLog(QStringLiteral("Ошибка подключения к БД сервера"), true, true);
                toLog(QStringLiteral("Ошибка подключения к БД сервера"), true, true);
                return;
            }
            // Cut fields are reported even when a statement failed, but not when the server could
            // not be reached.
            for (const QString& line : cutLines)
                toLog(line, true, true);
            if (!m->error.isEmpty()) {
                toLog(QStringLiteral("Ошибка создания мастер таблицы"), true, true);
                toLog(m->lastSql, true, true);
            }
        });
}
