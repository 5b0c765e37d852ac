#pragma once

#include <QDate>
#include <QString>

#include "reports/heat_report_rules.h"
#include "reports/report_rules.h"

// The words and numbers of the reports: figures as the meter shows them, periods, durations, file names and
// the server path. No database, no widgets.
namespace reporttext {

using reports::Kind;
using reports::Period;

// "1234,56" with the figure's digits (decimal comma, no grouping); a gap is "—".
QString figure(const heatreport::Figure& f);
// The same without the dash: empty for a gap (CSV).
QString figureCsv(const heatreport::Figure& f);
// A number with a decimal comma and exactly `decimals` digits after it.
QString decimal(double v, int decimals);
// "12,3 %" of a share between 0 and 1.
QString percent(double share);
// "01.03.2024 — 31.03.2024", or the one day.
QString periodText(const Period& p);
QString dateText(const QDate& d);
QString dateTimeText(const QDateTime& t);
// "45 с", "3 мин 20 с", "2 ч 05 мин", "3 сут 4 ч".
QString duration(qint64 seconds);

// The sign beside a figure that is missing or doubtful, and what it means (for the footnote).
QString markSign(heatreport::Mark m);
QString markText(heatreport::Mark m);

// "heat_2024-03-01_2024-03-31": the name of a report's files without the extension.
QString fileBase(Kind k, const Period& p);
// "/reports/<object>/<file>" on the central server; empty when the object's name is not a plain file name.
QString remotePath(const QString& objectName, const QString& fileName);
// The meter's name in the heat statement's head.
QString meterName(const QDate& archiveStart);

} // namespace reporttext
