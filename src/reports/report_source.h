#pragma once

#include <QDate>
#include <QList>
#include <QSqlDatabase>
#include <QString>

#include "reports/alarm_report_rules.h"
#include "reports/heat_report_rules.h"
#include "reports/report_rules.h"

// Which archived channels the heat statement shows: the heat total (Gcal) and the temperatures, by main.id.
struct ReportChannels {
    qint64 heat = 7695;
    QList<qint64> temps{101, 102};
};

// Reads what a report is made of from the local database: the heat meter's daily archive, the day sums of
// the minute archive, the alarm journal and the alarm states. Runs on the caller's thread with the given
// connection and throws DbError on a failed statement.
class ReportSource {
public:
    explicit ReportSource(QSqlDatabase db);

    struct Object {
        QString name;
        QDate meterStart;
    };
    Object object();

    heatreport::Input heatInput(const reports::Period& p, const ReportChannels& channels, const QDateTime& now);
    alarmreport::Input alarmInput(const reports::Period& p, const QDateTime& now);

    // The same archive figures the naive way, one statement per day and channel (the benchmark's reference).
    QList<heatreport::ArchiveDay> archiveDaysNaive(const reports::Period& p, const QList<qint64>& ids);

private:
    QList<heatreport::Channel> labels(const QList<qint64>& ids);
    QList<heatreport::MeterRecord> meter(const reports::Period& p);
    QList<heatreport::ArchiveDay> archiveDays(const reports::Period& p, const QList<qint64>& ids);

    QSqlDatabase db_;
};
