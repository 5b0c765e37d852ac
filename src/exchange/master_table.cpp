#include "app/form1.h"

#include "exchange/exchange_text.h"
#include "scheme/color_progress.h"

namespace {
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
} // namespace

void TForm1::btnCreateMasterClick()
{
    try {
        ZConServ->connect();
    } catch (const std::exception&) {
        toLog(QStringLiteral("Ошибка подключения к БД сервера"), true, true);
    }
    if (!ZConServ->connected()) {
        toLog(QStringLiteral("Ошибка подключения к БД сервера"), true, true);
        ZConServ->disconnect();
        return;
    }

    const QString master = exchange::masterTableName(ObjectName);
    auto advance = [this] { cp1->setProgress(cp1->Progress() + 1); };
    try {
        ZQuery12->open(exchange::showTablesLike(master));

        ZQuery13->open(QString::fromUtf8(exchange::kMasterLocalSql));
        ZQuery13->last();
        cp1->setMaxValue(ZQuery13->recordCount());
        cp1->setProgress(0);
        QList<exchange::MasterRecord> records;
        for (ZQuery13->first(); !ZQuery13->eof(); ZQuery13->next()) {
            records << masterRecord(*ZQuery13);
            advance();
        }

        const QString found = ZQuery12->recordCount() == 0
                                  ? QString()
                                  : ZQuery12->asString(exchange::listingField(ZConServ->params().database, master));
        if (found != master) {
            ZQuery12->exec(exchange::createMasterTable(master));
            ZQuery12->close();
            ZQuery12->open(exchange::selectSettings(ObjectName));
            if (ZQuery12->recordCount() == 0)
                ZQuery12->exec(exchange::insertSettings(ObjectName));
            cp1->setMaxValue(records.size());
            cp1->setProgress(0);
            for (const auto& r : records) {
                ZQuery12->exec(exchange::insertMaster(master, r));
                advance();
            }
        } else {
            cp1->setMaxValue(records.size());
            cp1->setProgress(0);
            for (const auto& r : records) {
                ZQuery12->exec(exchange::updateMaster(master, r));
                advance();
            }
        }
    } catch (const std::exception&) {
        toLog(QStringLiteral("Ошибка создания мастер таблицы"), true, true);
        toLog(ZQuery12->sql(), true, true);
    }
    ZConServ->disconnect();
}
