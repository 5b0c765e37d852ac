/*
 * Ties a fleet to the main window by wrapping window members in callbacks. The fleet runs them
 * when it needs a value, so it sees the window's present state.
 */
#include "fleet/fleet_panel.h"

#include "app/form1.h"
#include "devices/serial_port.h"
#include "fleet/fleet.h"

Fleet* startFleet(TForm1& form)
{
    Fleet::Config config = Fleet::Config::from(form.settings());
    if (!config.any())
        return nullptr;
    Fleet::Sources s;
    s.database = [&form] { return form.ZConNiz->connected() ? form.ZConNiz->database() : QSqlDatabase(); };
    s.evaluate = [&form](const QVariant& value, const QVariant& formula) { return form.evalChannel(value, formula); };
    s.objectName = [&form] { return form.ObjectName; };
    s.linesUp = [&form] {
        quint16 bits = 0;
        const SerialPort* lines[] = {form.SSCorzina, form.SSBKT, form.SSVSE, form.SSWDT};
        // The bit number is the array index, so the order above matters: first and third line open
        // give 1 + 4 = 5. A null port counts as closed.
        for (int i = 0; i < 4; ++i)
            if (lines[i] && lines[i]->Active())
                bits |= quint16(1u << i);
        return bits;
    };
    // Error lines carry the time of day, information lines none, as every other line of the log.
    s.log = [&form](const QString& text, bool isError) { form.toLog(text, isError, isError); };
    s.clock = [&form] { return clockNow(form.panelClock); };
    // The form becomes the QObject parent and deletes the fleet with itself.
    return new Fleet(std::move(config), std::move(s), &form);
}
