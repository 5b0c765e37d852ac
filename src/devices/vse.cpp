#include <QCheckBox>
#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include "app/form1.h"
#include "common/flag_hold.h"
#include "devices/serial_port.h"
#include "devices/vse_codec.h"
#include "health/health_monitor.h"

bool TForm1::get_VSE(int group, double& first, qint32& second, double& third)
{
    if (!SSVSE->Active())
        return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents);
    const QByteArray request = vse::request(group & 0xFFFF);
    SSVSE->Purge();
    SSVSE->WriteData(request);
    // The meter answers within the second. Window events run meanwhile (the poll holds the line, so no
    // second conversation starts), and the answer is read whole after the full second.
    {
        QEventLoop wait;
        QTimer::singleShot(1000, Qt::PreciseTimer, &wait, &QEventLoop::quit);
        wait.exec();
    }
    if (!SSVSE->Active())
        return false; // closed meanwhile
    const int waiting = SSVSE->WaitingData();
    const QByteArray reply = waiting > 0 ? SSVSE->RecvBufferLen(waiting, 100) : QByteArray();
    const auto r = vse::decodeReply(reply, group & 0xFFFF);
    if (!r)
        return false;
    first = r->first;
    second = r->second;
    third = r->third;
    return true;
}

void TForm1::btnGetVSEClick()
{
    // A tick or a tap during the waits of a running poll does not start a second one on the same line.
    if (vseBusy)
        return;
    FlagHold hold(vseBusy);
    try {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        bool answered = false;
        for (int i = 0; i < 3; ++i) {
            double first = 0;
            qint32 second = 0;
            double third = 0;
            if (get_VSE(vse::kGroups[i], first, second, third)) {
                answered = true;
                if (health)
                    health->lineGood(HealthMonitor::EnergyMeter);
                add_to_main(8845 + i, first);
                add_to_main(8848 + i, second);
                add_to_main(8851 + i, third);
            }
            QCoreApplication::processEvents(QEventLoop::AllEvents);
        }
        // a port closed on purpose is the timer's to tell; an open one that stays silent is a lost line
        if (!answered && health && SSVSE->Active())
            health->lineLost(HealthMonitor::EnergyMeter, QStringLiteral("нет ответа"));
    } catch (const std::exception&) {
        toLog(QStringLiteral("Ошибка получения данных с ВСЭ"), true, true);
    }
}

void TForm1::tVSETimer()
{
    if (SSVSE->Active()) {
        btnGetVSEClick();
        return;
    }
    if (health)
        health->lineLost(HealthMonitor::EnergyMeter, QStringLiteral("порт закрыт"));
    CheckBox6->setChecked(false);
}
