#pragma once

#include <QDateTime>
#include <QImage>
#include <QList>
#include <QSqlDatabase>
#include <QString>

#include "reports/report_doc_text.h"
#include "reports/report_rules.h"
#include "reports/report_source.h"

// One report made from the local database: its figures, its pages for the screen and its files. Runs on the
// caller's thread (the reports' worker, the command line, the benchmark).
namespace reportmaker {

struct Request {
    int ticket = 0;
    reports::Kind kind = reports::Kind::Heat;
    reports::Period period;
    QDateTime now;          // the panel's clock when asked
    int previewWidth = 0;   // > 0: the pages as images this wide
    QString pdfPath;        // empty: no PDF
    QString csvPath;        // empty: no CSV
};

struct Result {
    int ticket = 0;
    reports::Kind kind = reports::Kind::Heat;
    reports::Period period;
    QString error;          // the report could not be made (bad period, database); nothing was written
    QString writeError;     // made, but a file could not be written (the older files stay)
    bool hasData = false;
    int pageCount = 0;
    QList<QImage> pages;
    QString pdfPath;        // written files
    QString csvPath;
    QString objectName;
};

struct Context {
    ReportChannels channels;
    QString version;
};

// The panel's version as the reports' heads show it.
QString panelVersion();

reportdoc::Document document(ReportSource& source, reports::Kind kind, const reports::Period& period,
                             const QDateTime& now, const Context& context, bool* hasData = nullptr,
                             reportdoc::CsvTable* csv = nullptr);
Result make(const QSqlDatabase& db, const Request& request, const Context& context);

} // namespace reportmaker
