#include "app/form1.h"

#include <QCheckBox>

#include "exchange/exchange_text.h"
#include "exchange/object_name_rules.h"
#include "exchange/outbox.h"

namespace {
// Channel columns and raw values of every named channel, in the order the server gives them.
void readChannels(DbQuery& local, QStringList& columns, QList<std::optional<double>>& values)
{
    local.open(QString::fromUtf8(exchange::kReadingsLocalSql));
    for (local.first(); !local.eof(); local.next()) {
        columns << exchange::fitColumnName(exchange::channelColumnName(
            local.asString(QStringLiteral("number")), local.asString(QStringLiteral("slot")), local.asString(QStringLiteral("name"))));
        values << (local.isNull(QStringLiteral("value")) ? std::nullopt
                                                          : std::optional<double>(local.asFloat(QStringLiteral("value"))));
    }
}

// One upload: the reading is kept in the outbox first, then whatever waits goes to the server, off
// the window's thread.
void upload(TForm1& f, bool fromTimer)
{
    QStringList columns;
    QList<std::optional<double>> values;
    const QString problem = exchange::objectNameProblem(f.ObjectName);
    if (!problem.isEmpty()) {
        // The name would write into another table of the server: the reading waits in the queue for a proper name.
        try {
            readChannels(*f.ZQuery13, columns, values);
            f.outbox->store(columns, values);
        } catch (const std::exception&) {
        }
        f.toLog(exchange::refusedObjectNameLine(f.ObjectName, problem, QStringLiteral("Показания не отправлены.")), true, true);
        return;
    }
    try {
        readChannels(*f.ZQuery13, columns, values);
    } catch (const std::exception&) {
        // No reading without the local database; the queue reports the failed send.
        f.outbox->send(f.ObjectName, columns, f.CheckBox10->isChecked(), fromTimer);
        return;
    }
    f.outbox->keepAndSend(columns, values, f.ObjectName, f.CheckBox10->isChecked(), fromTimer);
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
