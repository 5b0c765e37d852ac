#pragma once

#include <QSqlDatabase>
#include <QString>

#include <functional>

#include "common/clock.h"
#include "trends/archive_writer.h"

// What the trends capability needs from the window.
struct TrendsContext {
    std::function<QSqlDatabase()> db;              // the local connection (may be closed)
    ArchiveWriter::Evaluate evaluate;              // the panel's evaluation step
    PanelClock clock;                              // the panel's clock
    std::function<void(const QString&)> logError;  // an error line of the event log
    int archiveDays = 400;
    QString exportDir;                             // CSV exports; ends with '/'
};
