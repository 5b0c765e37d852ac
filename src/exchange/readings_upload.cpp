#include "app/form1.h"

#include <QCheckBox>

#include "exchange/exchange_text.h"
#include "health/health_monitor.h"

namespace {
// Channel columns and raw values of every named channel, in the order the server gives them.
void readChannels(DbQuery& local, QStringList& columns, QList<std::optional<double>>& values)
{
    local.open(QString::fromUtf8(exchange::kReadingsLocalSql));
    for (local.first(); !local.eof(); local.next()) {
        columns << exchange::channelColumnName(local.asString(QStringLiteral("number")), local.asString(QStringLiteral("slot")),
                                               local.asString(QStringLiteral("name")));
        values << (local.isNull(QStringLiteral("value")) ? std::nullopt
                                                          : std::optional<double>(local.asFloat(QStringLiteral("value"))));
    }
}
} // namespace

void TForm1::btnSayParamsClick()
{
    try {
        ZConServ->connect();
    } catch (const std::exception&) {
        toLog(QStringLiteral("Ошибка подключения к БД сервера"), true, true);
    }
    if (!ZConServ->connected()) {
        toLog(QStringLiteral("Не подключен к БД сервера"), true, true);
        ZConServ->disconnect();
        return;
    }

    auto send = [this] {
        QStringList columns;
        QList<std::optional<double>> values;
        readChannels(*ZQuery13, columns, values);

        const QString database = ZConServ->params().database;
        ZQuery12->open(exchange::showTablesLike(ObjectName));
        const QString found = ZQuery12->recordCount() == 0
                                  ? QString()
                                  : ZQuery12->asString(exchange::listingField(database, ObjectName));
        if (found != ObjectName)
            ZQuery12->exec(exchange::createReadingsTable(ObjectName, columns)); // nothing is sent this time
        else
            ZQuery12->exec(exchange::insertReadings(ObjectName, columns, values));
        if (health)
            health->uploadDone(true);
    };

    if (CheckBox10->isChecked()) {
        // The operator wants to see the error: it leaves the upload, and the connection stays open.
        send();
    } else {
        try {
            send();
        } catch (const std::exception&) {
            toLog(QStringLiteral("Ошибка при попытке отправки показаний на сервер"), true, true);
        }
    }
    ZConServ->disconnect();
}

void TForm1::tSayParamsTimer()
{
    btnSayParamsClick();
}
