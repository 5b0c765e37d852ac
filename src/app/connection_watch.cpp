#include "app/form1.h"

#include <QSqlQuery>

#include "alarms/alarm_board.h"

// A server restart leaves the client handle open but dead; without this the panel would stay
// without data until an operator pressed "Подключение".
void TForm1::checkLocalConnection()
{
    auto tables = {ZTdbtype, ZTperemens, ZTdevice_type, ZTcorzina, ZTformuls, ZTmain, ZTmodem, ZTobject};
    if (localOutage_) {
        try {
            ZConNiz->connect();
            for (DbTable* t : tables) {
                t->close();
                t->open();
            }
            ZQAlarm->close();
            ZQAlarm->open();
            localOutage_ = false;
            toLog(QStringLiteral("Соединение с локальной БД восстановлено"), false, false);
            if (alarmBoard)
                alarmBoard->connected(); // what waited during the outage is stored now
        } catch (const std::exception&) {
            ZConNiz->disconnect(); // try again at the next tick
        }
        return;
    }
    if (!ZConNiz->connected())
        return; // never connected, or disconnected on purpose
    QSqlQuery ping(ZConNiz->database());
    if (ping.exec(QStringLiteral("SELECT 1")))
        return;
    localOutage_ = true;
    toLog(QStringLiteral("Потеряно соединение с локальной БД"), true, true);
    for (DbTable* t : tables)
        t->close();
    ZQAlarm->close();
    ZConNiz->disconnect();
}
