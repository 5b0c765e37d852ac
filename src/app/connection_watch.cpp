#include "app/form1.h"

#include <QSqlQuery>

#include "alarms/alarm_board.h"
#include "common/flag_hold.h"
#include "db/db_probe.h"
#include "devices/rack_store.h"

namespace {
// How long a tick waits for the probe's answer; a server that answers does so well within it.
constexpr int kProbeWaitMs = 50;

bool ping(DbConnection& c)
{
    if (!c.connected())
        return true;
    QSqlQuery q(c.database());
    if (q.exec(QStringLiteral("SELECT 1")))
        return true;
    DbConnection::report(c.database(), q.lastError());
    return false;
}
} // namespace

void TForm1::localConnectionLost()
{
    if (localOutage_)
        return;
    localOutage_ = true;
    toLog(QStringLiteral("Потеряно соединение с локальной БД"), true, true);
}

void TForm1::releaseLocalTables(bool keepEdits)
{
    // The components let go of their results before the connection goes, as a dataset closes with it.
    for (DbTable* t : {ZTdbtype, ZTperemens, ZTdevice_type, ZTcorzina, ZTformuls, ZTmain, ZTmodem, ZTobject, ZTbkt7_sutki}) {
        if (t->isOpen() && t->model()->isDirty()) {
            // An outage keeps the grid with its unposted edits, to be posted once the server is back.
            if (keepEdits)
                continue;
            toLog(QStringLiteral("Несохранённые правки таблицы «%1» потеряны").arg(t->tableName()), true, true);
        }
        t->close();
    }
    ZQAlarm->close();
}

// A server restart or a hang must not leave the panel without data until someone presses "Подключение":
// the tick notices a lost link, waits for the server to answer a probe off the window's thread, and then
// reconnects here, or runs again a start-up sequence that broke off. "Отключение от БД" holds all of it.
void TForm1::checkLocalConnection()
{
    if (linkBusy_ || operatorDisconnected_)
        return;
    FlagHold busy(linkBusy_);
    const bool startupDue = startupAttempted_ && !StartupComplete;
    if (!localOutage_ && !startupDue) {
        if (!ZConNiz->connected())
            return; // never connected
        // A silent server costs this one bounded wait; then it counts as an outage.
        if (ping(*ZConNiz) && ping(rackStore->connection()))
            return;
        if (!localOutage_)
            return;
    }
    if (localOutage_) {
        releaseLocalTables(true);
        rackStore->close();
        ZConNiz->disconnect();
    }

    localProbe_->start();
    const std::optional<bool> answered = localProbe_->take(kProbeWaitMs);
    if (!answered || !*answered)
        return; // asked again at the next tick

    if (startupDue) {
        try {
            btnGetAllTablesClick();
        } catch (const std::exception&) {
            // the outage was reported once; the next tick tries again
        }
        return;
    }
    try {
        ZConNiz->connect();
        for (DbTable* t : {ZTdbtype, ZTperemens, ZTdevice_type, ZTcorzina, ZTformuls, ZTmain, ZTmodem, ZTobject})
            t->open(); // a table kept for its unposted edits stays as it is
        ZQAlarm->open();
    } catch (const std::exception&) {
        releaseLocalTables(true);
        ZConNiz->disconnect(); // try again at the next tick
        return;
    }
    localOutage_ = false;
    toLog(QStringLiteral("Соединение с локальной БД восстановлено"), false, false);
    if (alarmBoard)
        alarmBoard->connected(); // what waited during the outage is stored now
}
