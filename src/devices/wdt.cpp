#include <QCheckBox>
#include <QPlainTextEdit>

#include "app/form1.h"
#include "devices/serial_port.h"
#include "health/health_monitor.h"

namespace {
const QByteArray kWdtStart("~013102FF\r");
const QByteArray kWdtFeed("~**\r");
} // namespace

void TForm1::btnStartWDTClick()
{
    try {
        SSWDT->WriteData(kWdtStart);
    } catch (const std::exception&) {
        toLog(QStringLiteral("Ошибка порта WDT"), true, true);
    }
}

void TForm1::tWDTTimer()
{
    if (!SSWDT->Active()) {
        if (health)
            health->lineLost(HealthMonitor::Watchdog, QStringLiteral("порт закрыт"));
        CheckBox7->setChecked(false);
        return;
    }
    try {
        SSWDT->WriteData(kWdtFeed);
    } catch (const std::exception&) {
        // the next tick feeds again
    }
}

void TForm1::SSWDTRxData()
{
    try {
        const QByteArray answer = SSWDT->ReadData();
        if (answer.isEmpty())
            return;
        if (health)
            health->lineGood(HealthMonitor::Watchdog);
        // The module ends its answer with a carriage return; the view would show it as a blank line.
        QString line = QString::fromLatin1(answer);
        while (line.endsWith(QLatin1Char('\r')) || line.endsWith(QLatin1Char('\n')))
            line.chop(1);
        Memo1->appendPlainText(line);
    } catch (const std::exception&) {
        // a port closed under the event: nothing to show
    }
}
