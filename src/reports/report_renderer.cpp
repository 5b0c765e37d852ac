/*
 * Turns a report document into pages and paints them into a PDF or an image. The constructor lays
 * everything out once: blocks are measured with the report fonts and become items with a rectangle
 * on a page, and a long table becomes several items with a row range each. Painting only reads
 * those items, so the page total is known before the first foot is drawn. Layout and painting use
 * the same measuring helpers and units, and a spacing changed in one has to be changed in the
 * other.
 */
#include "reports/report_renderer.h"

#include <QFontMetricsF>
#include <QPageSize>
#include <QPainter>
#include <QPainterPath>
#include <QPdfWriter>
#include <QSaveFile>

#include <cmath>

namespace {

using reportdoc::Block;

constexpr qreal kPortraitW = 2100;
constexpr qreal kPortraitH = 2970;
constexpr qreal kMarginX = 150;
constexpr qreal kMarginTop = 120;
constexpr qreal kMarginBottom = 130;
constexpr qreal kGap = 30;
constexpr qreal kChartHeight = 640;
// Serves both as the writer's resolution and as the base of the painter's scale in writePdf, so
// that a page fills the sheet.
constexpr int kPdfResolution = 600;

// Sizes in tenths of a millimetre: 32 is about 9 points.
QFont font(int size, bool bold = false, bool italic = false)
{
    QFont f(QStringLiteral("DejaVu Sans"));
    f.setPixelSize(size);
    f.setBold(bold);
    f.setItalic(italic);
    f.setHintingPreference(QFont::PreferNoHinting); // the same metrics on paper and on screen
    return f;
}

// The fonts are built on first use because QFont needs the application object, which does not
// exist yet when globals are initialised. C++ initialises a local static once even when several
// threads arrive together.
const QFont& titleFont()
{
    static const QFont f = font(56, true);
    return f;
}
const QFont& headFont()
{
    static const QFont f = font(32);
    return f;
}
const QFont& headingFont()
{
    static const QFont f = font(38, true);
    return f;
}
const QFont& textFont()
{
    static const QFont f = font(32);
    return f;
}
const QFont& noteFont()
{
    static const QFont f = font(27, false, true);
    return f;
}
const QFont& cellFont()
{
    static const QFont f = font(29);
    return f;
}
const QFont& cellBoldFont()
{
    static const QFont f = font(29, true);
    return f;
}
const QFont& smallFont()
{
    static const QFont f = font(24);
    return f;
}

// Measures the text broken into lines of the given width. The box is 1e6 high so that height is no
// limit, and painting passes the same wrap flag, so the lines break alike.
qreal wrappedHeight(const QFont& f, const QString& text, qreal width)
{
    return QFontMetricsF(f).boundingRect(QRectF(0, 0, width, 1e6), Qt::TextWordWrap, text).height();
}

// One height for body rows, bold or not. The page split divides by it and paintTable steps by it,
// so a row cannot grow with its text.
qreal rowHeight()
{
    return std::ceil(QFontMetricsF(cellFont()).height() * 1.35);
}

// Shares the width out by weight, one weight per header cell; a missing one counts as 10. For
// three columns with weights 20 and 10 the total is 40, and a width of 1800 becomes 900, 450 and
// 450.
QList<qreal> columnWidths(const reportdoc::Table& t, qreal width)
{
    qreal total = 0;
    for (int i = 0; i < t.header.size(); ++i)
        total += t.widths.value(i, 10);
    QList<qreal> out;
    for (int i = 0; i < t.header.size(); ++i)
        out << width * t.widths.value(i, 10) / total;
    return out;
}

// The header wraps, unlike the body rows: it is as high as its tallest cell and at least one row
// high. Both 16s are twice the padding of 8 in paintTable and have to follow it.
qreal headerHeight(const reportdoc::Table& t, qreal width)
{
    const QList<qreal> w = columnWidths(t, width);
    qreal h = rowHeight();
    for (int i = 0; i < t.header.size(); ++i)
        h = qMax(h, wrappedHeight(cellBoldFont(), t.header.at(i), w.at(i) - 16) + 16);
    return std::ceil(h);
}

// A round step for about `count` ticks over `span`.
double niceStep(double span, int count)
{
    if (span <= 0)
        return 1;
    const double raw = span / count;
    // p is the power of ten at or below the raw step. A span of 37 over 5 ticks gives raw 7.4 and
    // p 1, and the first multiple not below 7.4 is 10. A span of 16 gives 3.2 and a step of 5.
    const double p = std::pow(10.0, std::floor(std::log10(raw)));
    for (double m : {1.0, 2.0, 2.5, 5.0, 10.0})
        if (raw <= m * p)
            return m * p;
    return 10 * p;
}

QString tickText(double v, double step)
{
    // A step of 0.2 has a logarithm of about -0.7, which gives one decimal; 0.05 gives two.
    const int decimals = step >= 1 ? 0 : int(std::ceil(-std::log10(step)));
    QString s = QString::number(v, 'f', decimals);
    s.replace(QLatin1Char('.'), QLatin1Char(','));
    return s == QLatin1String("-0") ? QStringLiteral("0") : s;
}

// Indexed by a series' position modulo 8, both in the legend and for its line. That 8 is written
// out there and has to match the length of this list.
const QColor kSeriesColours[] = {QColor(0xc6, 0x28, 0x28), QColor(0x15, 0x65, 0xc0), QColor(0x2e, 0x7d, 0x32),
                                 QColor(0xef, 0x6c, 0x00), QColor(0x6a, 0x1b, 0x9a), QColor(0x00, 0x83, 0x8f),
                                 QColor(0x5d, 0x40, 0x37), QColor(0x45, 0x5a, 0x64)};
const QColor kBarColour(0x4a, 0x7f, 0xb5);

} // namespace

ReportRenderer::ReportRenderer(reportdoc::Document doc) : doc_(std::move(doc))
{
    layout();
}

QSizeF ReportRenderer::pageSize() const
{
    return doc_.landscape ? QSizeF(kPortraitH, kPortraitW) : QSizeF(kPortraitW, kPortraitH);
}

// Has to equal what paintPage draws: the title and 10, the wrapped lines, then 40, of which 15 lie
// above the rule and 25 below. Otherwise the first block would run into the rule or leave a gap.
qreal ReportRenderer::headHeight() const
{
    const qreal width = pageSize().width() - 2 * kMarginX;
    qreal h = QFontMetricsF(titleFont()).height() + 10;
    for (const QString& line : doc_.headLines)
        h += wrappedHeight(headFont(), line, width);
    return h + 40; // the rule under the head and the space after it
}

// Walks the blocks once, with y as the next free position. The first page is added before any
// block, so an empty document still has a page with head and foot.
void ReportRenderer::layout()
{
    pages_.clear();
    const QSizeF size = pageSize();
    const qreal width = size.width() - 2 * kMarginX;
    const qreal top = kMarginTop + headHeight();
    const qreal bottom = size.height() - kMarginBottom;
    pages_ << Page{};
    qreal y = top;
    auto newPage = [&] {
        pages_ << Page{};
        y = top;
    };
    auto place = [&](int block, qreal h, bool keepWithNext = false) {
        // A heading also asks for room for three table rows after it, so that it is not left alone
        // at the bottom of a page.
        const qreal need = keepWithNext ? h + 3 * rowHeight() : h;
        // On an untouched page y equals top and the block stays, even if it is too tall; a new
        // page would give it no more room.
        if (y + need > bottom && y > top)
            newPage();
        pages_.last().items << Item{block, QRectF(kMarginX, y, width, h), 0, 0};
        y += h + kGap;
    };
    for (int b = 0; b < doc_.blocks.size(); ++b) {
        const Block& block = doc_.blocks.at(b);
        switch (block.type) {
        case Block::Type::Heading:
            y += kGap / 2;
            place(b, wrappedHeight(headingFont(), block.text, width), true);
            break;
        case Block::Type::Text:
            place(b, wrappedHeight(textFont(), block.text, width));
            break;
        case Block::Type::Note:
            place(b, wrappedHeight(noteFont(), block.text, width));
            break;
        case Block::Type::Chart:
            place(b, kChartHeight);
            break;
        case Block::Type::Table: {
            const qreal head = headerHeight(block.table, width);
            const qreal row = rowHeight();
            const int rows = int(block.table.rows.size());
            int from = 0;
            // Runs at least once, so a table without rows still shows its header. With y 2000,
            // bottom 2840, a header of 60 and rows of 50, (840 - 60) / 50 gives 15 rows. Then y
            // becomes 2000 + 810 + 30 = 2840, and the next pass opens a new page for row 15
            // onwards.
            do {
                if (y + head + row > bottom && y > top)
                    newPage();
                // At least one row is taken even where none fits; otherwise from would stand still
                // and the loop would not end.
                const int fit = qMax(1, int((bottom - y - head) / row));
                const int to = qMin(rows, from + fit);
                const qreal h = head + (to - from) * row;
                pages_.last().items << Item{b, QRectF(kMarginX, y, width, h), from, to};
                y += h + kGap;
                from = to;
            } while (from < rows);
            break;
        }
        }
    }
}

// Works in page units: the caller sets the scale, fills any background and passes a valid page
// index.
void ReportRenderer::paintPage(QPainter& p, int page) const
{
    const QSizeF size = pageSize();
    const qreal width = size.width() - 2 * kMarginX;
    p.setRenderHint(QPainter::Antialiasing, true);
    p.setRenderHint(QPainter::TextAntialiasing, true);
    p.setPen(Qt::black);

    // head, on every page
    qreal y = kMarginTop;
    p.setFont(titleFont());
    const qreal titleH = QFontMetricsF(titleFont()).height();
    p.drawText(QRectF(kMarginX, y, width, titleH), Qt::AlignLeft | Qt::AlignVCenter, doc_.title);
    y += titleH + 10;
    p.setFont(headFont());
    for (const QString& line : doc_.headLines) {
        const qreal h = wrappedHeight(headFont(), line, width);
        p.drawText(QRectF(kMarginX, y, width, h), Qt::TextWordWrap, line);
        y += h;
    }
    y += 15;
    p.setPen(QPen(QColor(0x33, 0x33, 0x33), 4));
    p.drawLine(QPointF(kMarginX, y), QPointF(kMarginX + width, y));

    for (const Item& item : pages_.at(page).items) {
        const Block& block = doc_.blocks.at(item.block);
        p.setPen(Qt::black);
        switch (block.type) {
        case Block::Type::Heading:
            p.setFont(headingFont());
            p.drawText(item.rect, Qt::TextWordWrap, block.text);
            break;
        case Block::Type::Text:
            p.setFont(textFont());
            p.drawText(item.rect, Qt::TextWordWrap, block.text);
            break;
        case Block::Type::Note:
            p.setFont(noteFont());
            p.setPen(QColor(0x44, 0x44, 0x44));
            p.drawText(item.rect, Qt::TextWordWrap, block.text);
            break;
        case Block::Type::Table:
            paintTable(p, item);
            break;
        case Block::Type::Chart:
            paintChart(p, block.chart, item.rect);
            break;
        }
    }

    // foot: what the page belongs to and its number
    const qreal footY = size.height() - kMarginBottom + 50;
    p.setPen(QPen(QColor(0x99, 0x99, 0x99), 2));
    p.drawLine(QPointF(kMarginX, footY - 10), QPointF(kMarginX + width, footY - 10));
    p.setPen(QColor(0x44, 0x44, 0x44));
    p.setFont(smallFont());
    const QRectF foot(kMarginX, footY, width, QFontMetricsF(smallFont()).height());
    p.drawText(foot, Qt::AlignLeft | Qt::AlignVCenter, doc_.title + QStringLiteral(" · ") + doc_.header.objectName);
    p.drawText(foot, Qt::AlignRight | Qt::AlignVCenter,
               QStringLiteral("Страница %1 из %2").arg(page + 1).arg(pageCount()));
}

// Widths and header height are worked out again from the item's width, the same one layout() used,
// so the rows end at the bottom of the item's rectangle. The header sets the number of columns:
// extra cells are not drawn, and missing ones stay empty.
void ReportRenderer::paintTable(QPainter& p, const Item& item) const
{
    const reportdoc::Table& t = doc_.blocks.at(item.block).table;
    const QList<qreal> widths = columnWidths(t, item.rect.width());
    const qreal head = headerHeight(t, item.rect.width());
    const qreal row = rowHeight();
    const qreal pad = 8;
    qreal y = item.rect.top();

    p.fillRect(QRectF(item.rect.left(), y, item.rect.width(), head), QColor(0xe3, 0xe8, 0xee));
    p.setFont(cellBoldFont());
    p.setPen(Qt::black);
    qreal x = item.rect.left();
    for (int c = 0; c < t.header.size(); ++c) {
        const QRectF cell(x + pad, y + pad, widths.at(c) - 2 * pad, head - 2 * pad);
        p.drawText(cell, Qt::TextWordWrap | Qt::AlignVCenter | (t.alignRight.value(c) ? Qt::AlignRight : Qt::AlignLeft),
                   t.header.at(c));
        x += widths.at(c);
    }
    y += head;
    for (int r = item.firstRow; r < item.lastRow; ++r) {
        // boldRows holds indexes into the whole table, while the stripes are counted from the
        // first row on this page.
        const bool bold = t.boldRows.contains(r);
        if (bold)
            p.fillRect(QRectF(item.rect.left(), y, item.rect.width(), row), QColor(0xee, 0xf1, 0xf4));
        else if ((r - item.firstRow) % 2 == 1)
            p.fillRect(QRectF(item.rect.left(), y, item.rect.width(), row), QColor(0xf8, 0xf9, 0xfa));
        p.setFont(bold ? cellBoldFont() : cellFont());
        const QFontMetricsF fm(p.font());
        x = item.rect.left();
        const QStringList& cells = t.rows.at(r);
        for (int c = 0; c < t.header.size(); ++c) {
            const QRectF cell(x + pad, y, widths.at(c) - 2 * pad, row);
            p.drawText(cell, Qt::AlignVCenter | (t.alignRight.value(c) ? Qt::AlignRight : Qt::AlignLeft),
                       fm.elidedText(cells.value(c), Qt::ElideRight, cell.width()));
            x += widths.at(c);
        }
        y += row;
    }
    // Frame and column lines are drawn last, over the fills. The brush is cleared because
    // paintChart can leave a series colour in it, and drawRect would then paint over the whole
    // table.
    p.setPen(QPen(QColor(0xb0, 0xb8, 0xc0), 2));
    p.setBrush(Qt::NoBrush);
    p.drawRect(QRectF(item.rect.left(), item.rect.top(), item.rect.width(), y - item.rect.top()));
    p.drawLine(QPointF(item.rect.left(), item.rect.top() + head), QPointF(item.rect.right(), item.rect.top() + head));
    x = item.rect.left();
    for (int c = 0; c + 1 < t.header.size(); ++c) {
        x += widths.at(c);
        p.drawLine(QPointF(x, item.rect.top()), QPointF(x, y));
    }
}

void ReportRenderer::paintChart(QPainter& p, const reportdoc::Chart& chart, const QRectF& r) const
{
    p.setPen(Qt::black);
    p.setFont(headingFont());
    const qreal titleH = QFontMetricsF(headingFont()).height();
    p.drawText(QRectF(r.left(), r.top(), r.width(), titleH), Qt::AlignLeft | Qt::AlignVCenter, chart.title);

    bool anyRight = false;
    double leftMax = chart.limit.value_or(0), rightMin = 0, rightMax = 0;
    bool rightSeen = false;
    for (const reportdoc::Series& s : chart.series)
        for (const std::optional<double>& v : s.values) {
            if (!v)
                continue;
            if (s.rightAxis) {
                anyRight = true;
                // The first value sets both ends; starting from 0 would stretch a scale for 42 to
                // 58 down to zero.
                rightMin = rightSeen ? qMin(rightMin, *v) : *v;
                rightMax = rightSeen ? qMax(rightMax, *v) : *v;
                rightSeen = true;
            } else {
                leftMax = qMax(leftMax, *v);
            }
        }
    const double leftStep = niceStep(leftMax > 0 ? leftMax : 1, 5);
    const double leftTop = std::ceil((leftMax > 0 ? leftMax : 1) / leftStep) * leftStep;
    // Values from 42 to 58 get a step of 5 and a scale from 40 to 60. The two minimums are for a
    // flat series: at 50 throughout, the step is 0.2 and the scale 50 to 50.2, so yRight does not
    // divide by zero.
    const double rightStep = niceStep(qMax(1.0, rightMax - rightMin), 5);
    const double rightBottom = std::floor(rightMin / rightStep) * rightStep;
    const double rightTop = qMax(rightBottom + rightStep, std::ceil(rightMax / rightStep) * rightStep);

    // legend under the title
    p.setFont(smallFont());
    const QFontMetricsF small(smallFont());
    qreal lx = r.left();
    const qreal ly = r.top() + titleH + 8;
    for (int i = 0; i < chart.series.size(); ++i) {
        const reportdoc::Series& s = chart.series.at(i);
        const QColor c = s.bars ? kBarColour : kSeriesColours[i % 8];
        if (s.bars)
            p.fillRect(QRectF(lx, ly + 8, 40, small.height() - 16), c);
        else
            p.fillRect(QRectF(lx, ly + small.height() / 2 - 3, 40, 6), c);
        p.setPen(Qt::black);
        const QString name = s.name + (s.bars ? QString() : QStringLiteral(" (правая шкала)"));
        p.drawText(QPointF(lx + 50, ly + small.ascent()), name);
        lx += 50 + small.horizontalAdvance(name) + 40;
    }
    if (chart.limit) {
        p.setPen(QPen(QColor(0xc6, 0x28, 0x28), 4, Qt::DashLine));
        p.drawLine(QPointF(lx, ly + small.height() / 2), QPointF(lx + 40, ly + small.height() / 2));
        p.setPen(Qt::black);
        p.drawText(QPointF(lx + 50, ly + small.ascent()), chart.limitName);
    }

    // the units over the scales, under the legend
    const qreal unitsY = ly + small.height() + 6;
    const QRectF plot(r.left() + 110, unitsY + small.height() + 30, r.width() - 110 - (anyRight ? 110 : 20),
                      r.bottom() - (unitsY + small.height() + 30) - small.height() - 20);
    const int n = int(chart.labels.size());
    // Without labels there is no slot width to work out; title and legend are already drawn.
    if (n == 0 || plot.width() <= 0 || plot.height() <= 0)
        return;
    auto yLeft = [&](double v) { return plot.bottom() - v / leftTop * plot.height(); };
    auto yRight = [&](double v) { return plot.bottom() - (v - rightBottom) / (rightTop - rightBottom) * plot.height(); };
    const qreal slot = plot.width() / n;

    // grid and the left scale
    p.setFont(smallFont());
    // The extra half step keeps the top tick when adding up steps such as 0.2 ends slightly above
    // leftTop.
    for (double v = 0; v <= leftTop + leftStep / 2; v += leftStep) {
        const qreal y = yLeft(v);
        p.setPen(QPen(QColor(0xdd, 0xdd, 0xdd), 2));
        p.drawLine(QPointF(plot.left(), y), QPointF(plot.right(), y));
        p.setPen(Qt::black);
        p.drawText(QRectF(r.left(), y - small.height() / 2, 100, small.height()), Qt::AlignRight | Qt::AlignVCenter,
                   tickText(v, leftStep));
    }
    p.drawText(QRectF(r.left(), unitsY, 300, small.height()), Qt::AlignLeft, chart.leftUnit);
    if (anyRight) {
        for (double v = rightBottom; v <= rightTop + rightStep / 2; v += rightStep)
            p.drawText(QRectF(plot.right() + 10, yRight(v) - small.height() / 2, 100, small.height()),
                       Qt::AlignLeft | Qt::AlignVCenter, tickText(v, rightStep));
        p.drawText(QRectF(plot.right() - 100, unitsY, 200, small.height()), Qt::AlignRight, chart.rightUnit);
    }

    // bars, then lines over them
    for (const reportdoc::Series& s : chart.series) {
        if (!s.bars)
            continue;
        for (int i = 0; i < n && i < s.values.size(); ++i) {
            const std::optional<double>& v = s.values.at(i);
            if (!v || *v <= 0)
                continue;
            const qreal top = yLeft(*v);
            // 18 % of the slot stays free on either side, so the bar is centred at half a slot,
            // where line points also lie.
            p.fillRect(QRectF(plot.left() + i * slot + slot * 0.18, top, slot * 0.64, plot.bottom() - top), kBarColour);
        }
    }
    for (int si = 0; si < chart.series.size(); ++si) {
        const reportdoc::Series& s = chart.series.at(si);
        if (s.bars)
            continue;
        const QColor c = kSeriesColours[si % 8];
        p.setPen(QPen(c, 5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
        // After a missing value the next point begins with moveTo, so no line bridges the gap.
        QPainterPath path;
        bool open = false;
        for (int i = 0; i < n && i < s.values.size(); ++i) {
            const std::optional<double>& v = s.values.at(i);
            if (!v) {
                open = false; // a gap stays a gap
                continue;
            }
            const QPointF pt(plot.left() + (i + 0.5) * slot, s.rightAxis ? yRight(*v) : yLeft(*v));
            if (open)
                path.lineTo(pt);
            else
                path.moveTo(pt);
            open = true;
        }
        p.setBrush(Qt::NoBrush);
        p.drawPath(path);
        p.setBrush(c);
        p.setPen(Qt::NoPen);
        // The dots also show a value with gaps on both sides, for which the path has only a moveTo
        // and draws nothing. The condition tests for presence, so a value of 0 gets its dot.
        for (int i = 0; i < n && i < s.values.size(); ++i)
            if (const std::optional<double>& v = s.values.at(i))
                p.drawEllipse(QPointF(plot.left() + (i + 0.5) * slot, s.rightAxis ? yRight(*v) : yLeft(*v)), 7, 7);
    }
    if (chart.limit && *chart.limit <= leftTop) {
        p.setPen(QPen(QColor(0xc6, 0x28, 0x28), 4, Qt::DashLine));
        p.drawLine(QPointF(plot.left(), yLeft(*chart.limit)), QPointF(plot.right(), yLeft(*chart.limit)));
    }

    // axes and the day labels, as many as fit
    p.setPen(QPen(QColor(0x55, 0x55, 0x55), 3));
    p.drawLine(plot.bottomLeft(), plot.bottomRight());
    p.drawLine(plot.bottomLeft(), plot.topLeft());
    p.setPen(Qt::black);
    // The first label's width stands for all. With 31 labels over 1580 a slot is about 51, and a
    // label width of 140 gives 140 / 51, rounded up to 3: every third label is drawn.
    const qreal labelW = small.horizontalAdvance(chart.labels.value(0)) + 20;
    const int every = qMax(1, int(std::ceil(labelW / slot)));
    for (int i = 0; i < n; i += every)
        p.drawText(QRectF(plot.left() + (i + 0.5) * slot - labelW / 2, plot.bottom() + 8, labelW, small.height()),
                   Qt::AlignHCenter | Qt::AlignTop, chart.labels.at(i));
}

// An upright page at 1000 pixels is scaled by 1000 / 2100, and its height of 1414.3 is rounded up
// to 1415. A page number out of range gives a blank white image of the same size.
QImage ReportRenderer::pageImage(int page, int widthPx) const
{
    const QSizeF size = pageSize();
    const qreal scale = qreal(widthPx) / size.width();
    QImage image(widthPx, int(std::ceil(size.height() * scale)), QImage::Format_RGB32);
    image.fill(Qt::white);
    if (page < 0 || page >= pageCount())
        return image;
    QPainter p(&image);
    p.scale(scale, scale);
    paintPage(p, page);
    return image;
}

bool ReportRenderer::writePdf(QIODevice* out, QString* error) const
{
    QPdfWriter writer(out);
    writer.setPageSize(QPageSize(QPageSize::A4));
    writer.setPageOrientation(doc_.landscape ? QPageLayout::Landscape : QPageLayout::Portrait);
    // The layout has margins of its own, so the writer's are zero and the painter's origin is the
    // corner of the paper.
    writer.setPageMargins(QMarginsF(0, 0, 0, 0), QPageLayout::Millimeter);
    writer.setResolution(kPdfResolution);
    writer.setTitle(doc_.title + QStringLiteral(", ") + doc_.headLines.value(0));
    writer.setCreator(QStringLiteral("substation-panel ") + doc_.header.version);
    QPainter p;
    if (!p.begin(&writer)) {
        if (error)
            *error = QStringLiteral("не удалось начать PDF");
        return false;
    }
    // An inch is 254 tenths of a millimetre, so one page unit is about 2.36 dots.
    const qreal scale = kPdfResolution / 254.0;
    for (int i = 0; i < pageCount(); ++i) {
        if (i > 0)
            writer.newPage();
        // Scales multiply: without save and restore the second page would be drawn with the scale
        // applied twice.
        p.save();
        p.scale(scale, scale);
        paintPage(p, i);
        p.restore();
    }
    p.end();
    return true;
}

// QSaveFile collects the bytes in a temporary file that replaces path on commit(). commit() also
// fails when an earlier write did, so its result decides whether the report counts as saved.
bool ReportRenderer::savePdf(const QString& path, QString* error) const
{
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly)) {
        if (error)
            *error = file.errorString();
        return false;
    }
    if (!writePdf(&file, error)) {
        file.cancelWriting();
        return false;
    }
    if (!file.commit()) {
        if (error)
            *error = file.errorString();
        return false;
    }
    return true;
}
