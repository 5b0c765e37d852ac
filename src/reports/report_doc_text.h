#pragma once

#include <QList>
#include <QString>
#include <QStringList>

#include <optional>

#include "reports/alarm_report_rules.h"
#include "reports/heat_report_rules.h"
#include "reports/report_rules.h"

// A report as the page and the spreadsheet show it: headings, tables, a chart and notes, before any page
// is drawn; and the same figures as one CSV table. No database, no widgets.
namespace reportdoc {

struct Table {
    QStringList header;
    QList<int> widths;          // relative column widths
    QList<bool> alignRight;     // numbers stand right
    QList<QStringList> rows;
    QList<int> boldRows;
};

struct Series {
    QString name;
    QList<std::optional<double>> values; // one per label; none: a gap
    bool bars = false;
    bool rightAxis = false;
};

struct Chart {
    QString title;
    QStringList labels;
    QList<Series> series;
    QString leftUnit;
    QString rightUnit;
    std::optional<double> limit; // a dashed line on the left axis
    QString limitName;
};

struct Block {
    enum class Type { Heading, Text, Note, Table, Chart };
    Type type = Type::Text;
    QString text;
    Table table;
    Chart chart;
};

struct Document {
    reports::Header header;
    QString title;
    QStringList headLines; // repeated at the head of every page
    QList<Block> blocks;
    bool landscape = false;
};

Document heatDocument(const reports::Header& h, const heatreport::Statement& s);
Document alarmsDocument(const reports::Header& h, const alarmreport::Figures& f);

// One header line and the rows, ready for the CSV writer.
struct CsvTable {
    QStringList header;
    QList<QStringList> rows;
};
CsvTable heatCsv(const heatreport::Statement& s);
CsvTable alarmsCsv(const alarmreport::Figures& f);

} // namespace reportdoc
