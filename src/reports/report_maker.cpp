/*
 * Takes one request through to a finished result: the period is checked, the figures are read and
 * computed, the pages are laid out, and then the preview images, PDF and CSV are produced as
 * asked. make() drives the run and leaves the database part to document(), which builds the page
 * layout and the CSV table from the same computed figures, so the two agree. A failure before
 * rendering ends the run through `error`, while a file that can't be written only adds to
 * `writeError`.
 */
#include "reports/report_maker.h"

#include <QFileInfo>

#include "common/csv_writer.h"
#include "db/db.h"
#include "reports/report_renderer.h"
#include "reports/report_text.h"

#ifndef PANEL_VERSION
#define PANEL_VERSION "dev"
#endif

namespace reportmaker {

QString panelVersion()
{
    return QStringLiteral(PANEL_VERSION);
}

// Either output pointer may be null, and the CSV table is built only when asked for. Nothing is
// caught here, so exceptions from the source reach the caller.
reportdoc::Document document(ReportSource& source, reports::Kind kind, const reports::Period& period,
                             const QDateTime& now, const Context& context, bool* hasData, reportdoc::CsvTable* csv)
{
    const ReportSource::Object object = source.object();
    reports::Header h;
    h.kind = kind;
    h.period = period;
    h.objectName = object.name;
    h.meterName = reporttext::meterName(object.meterStart);
    h.version = context.version;
    h.madeAt = now;
    if (kind == reports::Kind::Heat) {
        const heatreport::Statement s = heatreport::compute(source.heatInput(period, context.channels, now));
        if (hasData)
            *hasData = s.hasData();
        if (csv)
            *csv = reportdoc::heatCsv(s);
        return reportdoc::heatDocument(h, s);
    }
    const alarmreport::Figures f = alarmreport::compute(source.alarmInput(period, now));
    if (hasData)
        *hasData = f.hasData();
    if (csv)
        *csv = reportdoc::alarmsCsv(f);
    return reportdoc::alarmsDocument(h, f);
}

Result make(const QSqlDatabase& db, const Request& request, const Context& context)
{
    Result r;
    r.ticket = request.ticket;
    r.kind = request.kind;
    r.period = request.period;
    // An empty string means the period is valid. Ticket, kind and period are already copied, so a
    // refused request can still be matched to its asker.
    r.error = reports::checkPeriod(request.period);
    if (!r.error.isEmpty())
        return r;
    reportdoc::Document doc;
    reportdoc::CsvTable csv;
    try {
        // Thrown inside the try so that a closed connection ends in `error` by the same path as a
        // failed read.
        if (!db.isOpen())
            throw DbError(QStringLiteral("нет соединения с локальной БД"));
        ReportSource source(db);
        doc = document(source, request.kind, request.period, request.now, context, &r.hasData, &csv);
    } catch (const std::exception& e) {
        r.error = QStringLiteral("Отчёт не составлен: ") + QString::fromUtf8(e.what());
        return r;
    }
    r.objectName = doc.header.objectName;
    const ReportRenderer renderer(doc);
    r.pageCount = renderer.pageCount();
    // With a width of 0 the loop never starts, yet pageCount is still filled in.
    for (int i = 0; request.previewWidth > 0 && i < renderer.pageCount(); ++i)
        r.pages << renderer.pageImage(i, request.previewWidth);
    QStringList failures;
    if (!request.pdfPath.isEmpty()) {
        QString why;
        if (renderer.savePdf(request.pdfPath, &why))
            r.pdfPath = request.pdfPath;
        else
            failures << QFileInfo(request.pdfPath).fileName() + QStringLiteral(": ") + why;
    }
    // Tried even when the PDF failed; each path is set in the result only after its own write
    // succeeded.
    if (!request.csvPath.isEmpty()) {
        QString why;
        if (csv::writeFile(request.csvPath, csv.header, csv.rows, &why))
            r.csvPath = request.csvPath;
        else
            failures << QFileInfo(request.csvPath).fileName() + QStringLiteral(": ") + why;
    }
    r.writeError = failures.join(QStringLiteral("; "));
    return r;
}

} // namespace reportmaker
