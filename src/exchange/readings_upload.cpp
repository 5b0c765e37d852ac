#include "app/form1.h"

#include <QCheckBox>

#include <memory>

#include "exchange/exchange_text.h"
#include "exchange/server_link.h"

namespace {
// Channel columns and raw values of every named channel, in the order the server gives them.
void readChannels(DbQuery& local, QStringList& columns, QVariantList& values)
{
    local.open(QString::fromUtf8(exchange::kReadingsLocalSql));
    for (local.first(); !local.eof(); local.next()) {
        columns << exchange::fitColumnName(exchange::channelColumnName(
            local.asString(QStringLiteral("number")), local.asString(QStringLiteral("slot")), local.asString(QStringLiteral("name"))));
        values << (local.isNull(QStringLiteral("value")) ? QVariant() : QVariant(local.asFloat(QStringLiteral("value"))));
    }
}

struct Upload {
    QString objectName;
    QStringList columns;
    QVariantList values;
    QString localError; // the local read failed: reported as a failed send once connected
    bool showErrors = false;
    // outcome
    bool connectFailed = false;
    QString error;
};

// One upload: the local read on the window's thread, the server's part on the link's thread.
void upload(TForm1& f, bool fromTimer)
{
    auto u = std::make_shared<Upload>();
    u->objectName = f.ObjectName;
    u->showErrors = f.CheckBox10->isChecked();
    try {
        readChannels(*f.ZQuery13, u->columns, u->values);
    } catch (const std::exception& e) {
        u->localError = QString::fromUtf8(e.what());
    }
    f.ZConServ->post(
        [u](ServerLink::Work& w) {
            try {
                w.session.connect();
            } catch (const ServerError&) {
                u->connectFailed = true;
                return;
            }
            try {
                if (!u->localError.isEmpty())
                    throw ServerError(ServerError::Statement, u->localError);
                auto literal = [&w](const QString& t) { return w.session.literal(t); };
                const auto found = w.session.firstValue(exchange::showTablesLike(u->objectName, literal));
                if (found.value_or(QString()) != u->objectName)
                    w.session.exec(exchange::createReadingsTable(u->objectName, u->columns)); // nothing is sent this time
                else
                    w.session.execBound(exchange::insertReadingsBound(u->objectName, u->columns), u->values);
            } catch (const ServerError& e) {
                u->error = e.text();
                // The operator wants to see the error: the connection stays open until the next upload.
                w.keepOpen = u->showErrors;
            }
        },
        [&f, u, fromTimer] {
            if (u->connectFailed) {
                f.toLog(QStringLiteral("Ошибка подключения к БД сервера"), true, true);
                f.toLog(QStringLiteral("Не подключен к БД сервера"), true, true);
            } else if (!u->error.isEmpty()) {
                if (!u->showErrors)
                    f.toLog(QStringLiteral("Ошибка при попытке отправки показаний на сервер"), true, true);
                else if (fromTimer)
                    f.toLog(u->error, true, true); // as a tick reports what escaped it
                else
                    f.showError(u->error);
            }
        });
}
} // namespace

void TForm1::btnSayParamsClick()
{
    upload(*this, false);
}

void TForm1::tSayParamsTimer()
{
    upload(*this, true);
}
