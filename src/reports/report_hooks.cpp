#include "reports/report_hooks.h"

#include <QBoxLayout>
#include <QDir>
#include <QPushButton>

#include "app/form1.h"
#include "reports/report_rules.h"
#include "reports/reports.h"

Reports* startReports(TForm1& form)
{
    const Settings& s = form.settings();
    Reports::Host h;
    h.db = form.ZConNiz->params();
    // a year's statement reads millions of archive rows: the connection's default bound, not the window's
    h.db.readTimeoutS = 0;
    h.clock = [&form] { return clockNow(form.panelClock); };
    h.screenParent = form.pnlGeneral;
    h.bar = qobject_cast<QBoxLayout*>(form.Panel1->layout());
    if (h.bar && form.btnShowAdmin)
        h.barIndex = h.bar->indexOf(form.btnShowAdmin) + 1;
    // Error lines carry the time of day, information lines none, as every other line of the log.
    h.log = [&form](const QString& text, bool isError) { form.toLog(text, isError, isError); };
    h.leaveScreens = [&form] { form.btnShowGeneralClick(); };
    h.exportDir = s.exportDirectory();
    h.reportsDir = s.reportsDir.isEmpty() ? s.programDirectory() + QStringLiteral("reports/") : s.reportsDir;
    if (!h.reportsDir.endsWith(QLatin1Char('/')))
        h.reportsDir += QLatin1Char('/');
    h.keepMonths = s.reportsKeepMonths;
    h.channels.heat = s.reportHeatChannel;
    QStringList bad;
    h.channels.temps = reports::parseIds(s.reportTempChannels, &bad);
    if (!bad.isEmpty())
        form.toLog(QStringLiteral("ReportTempChannels: не номера каналов: %1").arg(bad.join(QStringLiteral(", "))), true, true);
    h.ftpHost = s.serverHost;
    h.ftpPort = s.ftpPort;
    h.ftpUser = s.ftpUser;
    h.ftpPassword = s.ftpPassword;
    h.ftpTls = s.ftpTls;
    h.caFile = s.serverDbCaFile;
    h.connectTimeoutS = s.connectTimeoutS;
    return new Reports(std::move(h), &form);
}
