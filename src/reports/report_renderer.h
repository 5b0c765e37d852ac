#pragma once

#include <QImage>
#include <QList>
#include <QRectF>
#include <QString>

#include "reports/report_doc_text.h"

class QIODevice;
class QPainter;

// Lays a report out on A4 pages (the head on every page, tables split with their header repeated, page
// numbers) and paints it: into a PDF with vector text, or into images for the screen's preview. Usable on
// any thread. Coordinates are tenths of a millimetre.
class ReportRenderer {
public:
    explicit ReportRenderer(reportdoc::Document doc);

    int pageCount() const { return int(pages_.size()); }
    bool landscape() const { return doc_.landscape; }
    // Page width and height in tenths of a millimetre.
    QSizeF pageSize() const;

    // The page at a width of `widthPx` pixels (white background).
    QImage pageImage(int page, int widthPx) const;
    // The whole report as an A4 PDF; false with the reason when the device refused the bytes.
    bool writePdf(QIODevice* out, QString* error) const;
    // Into a file, whole or not at all (an interrupted write leaves the older file).
    bool savePdf(const QString& path, QString* error) const;

    // What a page shows, laid out (for tests and the preview's hit areas).
    struct Item {
        int block = 0;
        QRectF rect;
        int firstRow = 0; // tables: rows [firstRow, lastRow) under the repeated header
        int lastRow = 0;
    };
    struct Page {
        QList<Item> items;
    };
    const QList<Page>& pages() const { return pages_; }

private:
    void layout();
    void paintPage(QPainter& p, int page) const;
    void paintTable(QPainter& p, const Item& item) const;
    void paintChart(QPainter& p, const reportdoc::Chart& chart, const QRectF& r) const;
    qreal headHeight() const;

    reportdoc::Document doc_;
    QList<Page> pages_;
};
