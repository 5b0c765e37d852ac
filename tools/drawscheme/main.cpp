// Draws the demo plant picture: a district-heating substation with its heat exchangers, pumps, valves
// and pipes, sized for a 1280 x 771 scheme panel. Usage: drawscheme OUTPUT.jpg
#include <QGuiApplication>
#include <QImage>
#include <QPainter>
#include <QPainterPath>

#include <cstdio>
#include <initializer_list>

namespace {

const QColor kBackground(0xe4, 0xe9, 0xee);
const QColor kInk(0x25, 0x2c, 0x33);
const QColor kPrimarySupply(0xc8, 0x2a, 0x2a);
const QColor kPrimaryReturn(0x2a, 0x55, 0xb8);
const QColor kHeatSupply(0xe0, 0x5a, 0x1e);
const QColor kHeatReturn(0x3b, 0x8c, 0xd6);
const QColor kHotWater(0xe0, 0x8c, 0x00);
const QColor kCirculation(0xb8, 0x9a, 0x10);
const QColor kColdWater(0x1f, 0x9a, 0x5e);
// Width in pixels of the coloured core; pipe() adds 3 for the dark edge, 1.5 on either side.
const int kPipe = 7;

// Drawing kit over one QPainter. Later calls paint over earlier ones, so the order in main is part
// of the picture: background, pipes, then the fittings that sit on them. Coordinates are image
// pixels with y growing downwards. The methods set the pen, brush and font they need and mostly
// leave them changed, so a new method must set its own.
class Scheme {
public:
    // The painter keeps pointing at the image, so the image must outlive this object; main
    // declares it first for that reason.
    explicit Scheme(QImage& img) : p_(&img)
    {
        p_.setRenderHint(QPainter::Antialiasing);
        p_.setRenderHint(QPainter::TextAntialiasing);
    }

    void background()
    {
        // Opaque fill over the whole canvas, so it has to come before everything else. The size is
        // written out here and must change together with the image size in main.
        p_.fillRect(QRect(0, 0, 1280, 771), kBackground);
        p_.setPen(QPen(QColor(0xd6, 0xdc, 0xe2), 1));
        for (int x = 0; x < 1280; x += 40)
            p_.drawLine(x, 0, x, 771);
        for (int y = 0; y < 771; y += 40)
            p_.drawLine(0, y, 1280, y);
    }

    // A pipe along the points; hops mark where a horizontal run jumps over a vertical pipe.
    void pipe(std::initializer_list<QPoint> points, const QColor& c, std::initializer_list<QPoint> hops = {})
    {
        QPainterPath path;
        bool first = true;
        QPoint prev;
        for (const QPoint& pt : points) {
            if (first) {
                path.moveTo(pt);
                first = false;
            } else if (prev.y() == pt.y()) {
                // horizontal run: insert hop arcs at the crossings on it
                const int dir = pt.x() > prev.x() ? 1 : -1;
                // Hops are taken in list order, so several hops on one run must be listed in the
                // direction of the run or the line would double back. Runs that are not horizontal
                // ignore them.
                for (const QPoint& h : hops) {
                    // Skips hops on another height and hops at or beyond either end of this run.
                    // Multiplying by dir makes one test serve both directions: from 1090 to 360
                    // with a hop at 500 the products are 590 and 140, both positive, so the arc is
                    // drawn.
                    if (h.y() != pt.y() || (h.x() - prev.x()) * dir <= 0 || (pt.x() - h.x()) * dir <= 0)
                        continue;
                    // For a hop at x = 500 going right, the line stops at 488 and the curve lands
                    // at 512; going left the two swap. The control points lie 16 pixels up, which
                    // lifts the curve 12 pixels at its top in either direction.
                    path.lineTo(h.x() - 12 * dir, h.y());
                    path.cubicTo(h.x() - 12 * dir, h.y() - 16, h.x() + 12 * dir, h.y() - 16, h.x() + 12 * dir, h.y());
                }
                path.lineTo(pt);
            } else {
                path.lineTo(pt);
            }
            prev = pt;
        }
        p_.setBrush(Qt::NoBrush);
        // The path is stroked twice, first 10 pixels wide in a darker shade and then 7 wide in the
        // pipe's colour, which leaves a thin edge on both sides. Flat caps end the pipe exactly at
        // its last point, so it meets equipment without sticking into it, and miter joins keep the
        // bends square.
        p_.setPen(QPen(c.darker(150), kPipe + 3, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        p_.drawPath(path);
        p_.setPen(QPen(c, kPipe, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
        p_.drawPath(path);
    }

    // Flow arrow on a pipe, pointing along (dx, dy).
    void arrow(QPoint at, int dx, int dy, const QColor& c)
    {
        QPolygonF tri;
        const QPointF a(at);
        const QPointF d(dx, dy);
        const QPointF n(-dy, dx);
        // n is (dx, dy) turned by a quarter, giving the half width of the base. For (40, 120)
        // pointing right the tip is (49, 120) and the base corners are (33, 128) and (33, 112).
        // The direction must be of length one, as a longer one enlarges the arrow.
        tri << a + d * 9 << a - d * 7 + n * 8 << a - d * 7 - n * 8;
        p_.setPen(QPen(c.darker(170), 1.5));
        p_.setBrush(Qt::white);
        p_.drawPolygon(tri);
    }

    void text(int x, int y, const QString& s, int size = 10, bool bold = false, const QColor& c = kInk)
    {
        QFont f(QStringLiteral("DejaVu Sans"), size);
        f.setBold(bold);
        p_.setFont(f);
        p_.setPen(c);
        // y is the baseline, not the top of the letters, and the text is neither wrapped nor
        // clipped.
        p_.drawText(x, y, s);
    }

    // Gate or control valve across a pipe; a control valve carries a motor actuator beside the pipe.
    void valve(QPoint c, bool vertical, bool control, const QString& name)
    {
        // The turn applies to the valve body alone. Restoring before the actuator and the name are
        // drawn keeps the letters upright, and also brings back the old pen, so the pen is set
        // again below.
        p_.save();
        p_.translate(c);
        if (vertical)
            p_.rotate(90);
        QPolygonF left, right;
        // Two triangles touching at the centre, 32 pixels long along the pipe and 22 across it.
        left << QPointF(-16, -11) << QPointF(0, 0) << QPointF(-16, 11);
        right << QPointF(16, -11) << QPointF(0, 0) << QPointF(16, 11);
        p_.setPen(QPen(kInk, 2));
        p_.setBrush(control ? QColor(0xf4, 0xf4, 0xf4) : QColor(0x9a, 0xa4, 0xae));
        p_.drawPolygon(left);
        p_.drawPolygon(right);
        p_.restore();
        if (control) {
            // The actuator goes to the right of a vertical pipe and above a horizontal one. For
            // the valve at (500, 160) on a vertical pipe the stem ends at (520, 160) and the box
            // covers x from 520 to 540.
            const QPoint stem = vertical ? QPoint(20, 0) : QPoint(0, -20);
            const QRect box = vertical ? QRect(c.x() + 20, c.y() - 10, 20, 20) : QRect(c.x() - 10, c.y() - 40, 20, 20);
            p_.setPen(QPen(kInk, 2));
            p_.drawLine(c, c + stem);
            p_.setBrush(QColor(0xd8, 0xdc, 0xe0));
            p_.drawRect(box);
            QFont f(QStringLiteral("DejaVu Sans"), 8);
            f.setBold(true);
            p_.setFont(f);
            p_.drawText(box, Qt::AlignCenter, QStringLiteral("M"));
        }
        // The name takes the side away from the actuator: left of a vertical pipe, below a
        // horizontal one. An empty name leaves the valve unlabelled.
        if (!name.isEmpty())
            text(c.x() + (vertical ? -54 : -14), c.y() + (vertical ? 5 : 30), name, 10, true);
    }

    // Centrifugal pump: a circle with the delivery triangle pointing along the flow.
    void pump(QPoint c, bool towardsLeft, const QString& name)
    {
        p_.setPen(QPen(kInk, 2.2));
        p_.setBrush(Qt::white);
        p_.drawEllipse(QPointF(c), 21, 21);
        QPolygonF tri;
        // Mirrors the triangle about the centre. For a pump at (800, 400) pumping left the tip is
        // at x = 781 and the base at x = 810, with all corners inside the circle of radius 21.
        const int s = towardsLeft ? -1 : 1;
        tri << QPointF(c.x() + 19 * s, c.y()) << QPointF(c.x() - 10 * s, c.y() - 16) << QPointF(c.x() - 10 * s, c.y() + 16);
        p_.setBrush(QColor(0xb8, 0xc2, 0xcc));
        p_.drawPolygon(tri);
        text(c.x() - 12, c.y() + 40, name, 10, true);
    }

    // Plate heat exchanger: a frame with the plate pack and the four nozzles.
    void heatExchanger(const QRect& r, const QString& name, QPoint caption)
    {
        p_.setPen(QPen(kInk, 2.5));
        p_.setBrush(QColor(0xf2, 0xf2, 0xf2));
        p_.drawRect(r);
        p_.setPen(QPen(QColor(0x6b, 0x76, 0x80), 1.5));
        // One zigzag line every 10 pixels, ending short of the right edge. QRect::right() is left
        // + width - 1, so a frame 90 wide starting at 470 gets lines at 480 to 550, eight in all.
        for (int x = r.left() + 10; x < r.right() - 5; x += 10) {
            QPainterPath zig;
            zig.moveTo(x, r.top() + 8);
            bool swing = false;
            // Each step goes 12 pixels down and swings 3 pixels to the other side of x.
            for (int y = r.top() + 8; y <= r.bottom() - 8; y += 12) {
                zig.lineTo(x + (swing ? 3 : -3), y);
                swing = !swing;
            }
            p_.drawPath(zig);
        }
        p_.setPen(QPen(kInk, 2.5));
        p_.setBrush(Qt::NoBrush);
        p_.drawRect(QRect(r.left() - 6, r.top() - 6, r.width() + 12, 6));
        // bottom() is the last row inside the rectangle, so the + 1 puts this bar directly under
        // the frame, matching the one above.
        p_.drawRect(QRect(r.left() - 6, r.bottom() + 1, r.width() + 12, 6));
        text(caption.x(), caption.y(), name, 11, true);
    }

    // Temperature or pressure probe on a pipe.
    void probe(QPoint onPipe, const QString& tag)
    {
        const QPoint head(onPipe.x(), onPipe.y() - 26);
        p_.setPen(QPen(kInk, 1.6));
        // The stem ends 10 pixels below the centre of the head, just inside its radius of 11, and
        // the white circle painted next covers the end.
        p_.drawLine(onPipe, head + QPoint(0, 10));
        p_.setBrush(Qt::white);
        p_.drawEllipse(QPointF(head), 11, 11);
        QFont f(QStringLiteral("DejaVu Sans"), 7);
        f.setBold(true);
        p_.setFont(f);
        // The tag is centred in the square around the head; at this size there is room for about
        // two letters.
        p_.drawText(QRectF(head.x() - 11, head.y() - 11, 22, 22), Qt::AlignCenter, tag);
    }

    void panel(const QRect& r, const QString& title)
    {
        p_.setPen(QPen(QColor(0x7d, 0x88, 0x93), 1.5));
        // Slightly see-through, so the grid still shows faintly under the panel.
        p_.setBrush(QColor(0xf7, 0xf9, 0xfb, 230));
        p_.drawRoundedRect(r, 6, 6);
        text(r.left() + 10, r.top() + 17, title, 10, true, QColor(0x3d, 0x48, 0x53));
    }

    // A heated building with radiators, or the hot-water users with a tap.
    void building(const QRect& r, const QString& title, bool tap)
    {
        p_.setPen(QPen(kInk, 2));
        p_.setBrush(QColor(0xfa, 0xf6, 0xee));
        QPolygon roof;
        roof << QPoint(r.left() - 8, r.top() + 30) << QPoint(r.center().x(), r.top()) << QPoint(r.right() + 8, r.top() + 30);
        // The walls start 30 pixels below the top of r, leaving that strip to the roof, whose
        // eaves reach 8 pixels past each side.
        p_.drawRect(QRect(r.left(), r.top() + 30, r.width(), r.height() - 30));
        p_.setBrush(QColor(0xa3, 0x4b, 0x38));
        p_.drawPolygon(roof);
        p_.setBrush(QColor(0xcf, 0xe4, 0xf5));
        // Fixed window grid: three columns 44 apart and two rows 46 apart. It needs r to be at
        // least 130 wide, and the windows end 124 pixels below the top; the tap or radiator is
        // placed from the bottom edge, so a low building would make them overlap.
        for (int row = 0; row < 2; ++row)
            for (int col = 0; col < 3; ++col)
                p_.drawRect(QRect(r.left() + 14 + col * 44, r.top() + 48 + row * 46, 28, 30));
        if (tap) {
            p_.setPen(QPen(kInk, 3));
            p_.drawLine(r.left() + 30, r.bottom() - 30, r.left() + 60, r.bottom() - 30);
            p_.drawLine(r.left() + 60, r.bottom() - 30, r.left() + 60, r.bottom() - 18);
            // The dotted stroke is the water running from the spout drawn just before.
            p_.setPen(QPen(QColor(0x3b, 0x8c, 0xd6), 2, Qt::DotLine));
            p_.drawLine(r.left() + 60, r.bottom() - 14, r.left() + 60, r.bottom() - 4);
        } else {
            p_.setPen(QPen(kInk, 2));
            // Six radiator columns 8 pixels apart, from left + 30 to left + 70; the two lines
            // after the loop join them at top and bottom and overhang by 4 pixels.
            for (int i = 0; i < 6; ++i)
                p_.drawLine(r.left() + 30 + i * 8, r.bottom() - 36, r.left() + 30 + i * 8, r.bottom() - 14);
            p_.drawLine(r.left() + 26, r.bottom() - 36, r.left() + 74, r.bottom() - 36);
            p_.drawLine(r.left() + 26, r.bottom() - 14, r.left() + 74, r.bottom() - 14);
        }
        text(r.left() - 6, r.bottom() + 18, title, 10, true);
    }

private:
    QPainter p_;
};

} // namespace

int main(int argc, char** argv)
{
    // Must happen before QGuiApplication is built, which is when the platform plugin is chosen.
    // With offscreen the tool runs without a display, and a platform set by the user is left as it
    // is.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    // Drawing text needs an application object for the font system, even though no event loop is
    // started.
    QGuiApplication app(argc, argv);
    const QString out = argc > 1 ? QString::fromLocal8Bit(argv[1]) : QStringLiteral("pic.jpg");

    // The pixels are uninitialised until background() fills them.
    QImage img(1280, 771, QImage::Format_RGB32);
    Scheme s(img);
    s.background();
    s.text(20, 34, QStringLiteral("ЦТП-5 · тепловой пункт"), 16, true);

    // primary side: district network supply T1 at the top, return T2 at the bottom
    s.pipe({{20, 120}, {500, 120}, {500, 200}}, kPrimarySupply);
    // The branch starts on the centre line of the supply pipe, so the two visibly join. It ends at
    // y = 460, the top of the hot-water exchanger placed further down; moving an exchanger means
    // moving the pipe ends that touch it.
    s.pipe({{300, 120}, {300, 460}}, kPrimarySupply);
    s.pipe({{500, 420}, {500, 710}, {20, 710}}, kPrimaryReturn);
    s.pipe({{300, 640}, {300, 710}}, kPrimaryReturn);
    s.text(24, 146, QStringLiteral("Т1 из тепловой сети"), 10, true, kPrimarySupply.darker(130));
    s.text(24, 738, QStringLiteral("Т2 в тепловую сеть"), 10, true, kPrimaryReturn.darker(130));
    s.arrow({40, 120}, 1, 0, kPrimarySupply);
    s.arrow({40, 710}, -1, 0, kPrimaryReturn);
    s.valve({80, 120}, false, false, QString());
    s.valve({80, 710}, false, false, QString());
    s.probe({140, 120}, QStringLiteral("TE"));
    s.probe({230, 120}, QStringLiteral("PE"));
    s.probe({140, 710}, QStringLiteral("TE"));
    s.probe({230, 710}, QStringLiteral("PE"));
    s.valve({500, 160}, true, true, QStringLiteral("КР1"));
    s.valve({300, 360}, true, true, QStringLiteral("КР2"));

    // heating circuit: T11 to the building, T21 back through the pumps
    s.pipe({{560, 220}, {1090, 220}}, kHeatSupply);
    s.pipe({{1090, 400}, {560, 400}}, kHeatReturn);
    // Bypass for the second pump: it leaves the return at x = 880, runs at y = 330 and rejoins at
    // x = 720, so the two pumps sit side by side in parallel.
    s.pipe({{880, 400}, {880, 330}, {720, 330}, {720, 400}}, kHeatReturn);
    s.arrow({1070, 220}, 1, 0, kHeatSupply);
    s.arrow({1070, 400}, -1, 0, kHeatReturn);
    s.pump({800, 400}, true, QStringLiteral("Н1"));
    s.pump({800, 330}, true, QStringLiteral("Н2"));
    s.probe({940, 220}, QStringLiteral("TE"));
    s.probe({1030, 220}, QStringLiteral("PE"));
    s.probe({940, 400}, QStringLiteral("TE"));
    s.probe({1030, 400}, QStringLiteral("PE"));
    s.text(580, 240, QStringLiteral("Т11 в систему отопления"), 9, true, kHeatSupply.darker(130));
    s.text(580, 392, QStringLiteral("Т21 из системы"), 9, true, kHeatReturn.darker(130));

    // hot water: T3 to the users, T4 circulation back, cold water B1 into the circulation
    s.pipe({{360, 480}, {1090, 480}}, kHotWater, {{500, 480}});
    // This run and the one before it cross the primary return at x = 500, which goes down from 420
    // to 710. It was painted earlier, so the hop passes over it.
    s.pipe({{1090, 620}, {360, 620}}, kCirculation, {{500, 620}});
    s.pipe({{1090, 690}, {600, 690}, {600, 620}}, kColdWater);
    s.arrow({1070, 480}, 1, 0, kHotWater);
    s.arrow({1070, 620}, -1, 0, kCirculation);
    s.arrow({1070, 690}, -1, 0, kColdWater);
    s.pump({860, 620}, true, QStringLiteral("Н3"));
    s.probe({940, 480}, QStringLiteral("TE"));
    s.probe({1030, 480}, QStringLiteral("PE"));
    s.probe({960, 620}, QStringLiteral("TE"));
    s.probe({760, 690}, QStringLiteral("PE"));
    s.text(530, 500, QStringLiteral("Т3 горячая вода"), 9, true, kHotWater.darker(130));
    s.text(370, 640, QStringLiteral("Т4 циркуляция"), 9, true, kCirculation.darker(130));
    s.text(900, 684, QStringLiteral("В1 холодная вода"), 9, true, kColdWater.darker(130));

    // The exchangers come after the pipes so that their frames cover the pipe ends.
    s.heatExchanger(QRect(470, 200, 90, 220), QStringLiteral("ТО отопления"), {340, 290});
    s.heatExchanger(QRect(270, 460, 90, 180), QStringLiteral("ТО ГВС"), {190, 560});

    s.building(QRect(1110, 190, 150, 230), QStringLiteral("Система отопления"), false);
    s.building(QRect(1110, 450, 150, 210), QStringLiteral("Потребители ГВС"), true);

    s.panel(QRect(620, 14, 340, 116), QStringLiteral("Узел учёта тепла"));
    s.panel(QRect(975, 14, 180, 116), QStringLiteral("Сигнализация"));
    s.text(1013, 60, QStringLiteral("Авария насосов"), 9);
    s.text(1013, 96, QStringLiteral("Затопление"), 9);
    s.panel(QRect(650, 497, 190, 116), QStringLiteral("Электроснабжение"));

    if (!img.save(out, nullptr, 92)) { // the format follows the file suffix
        // An unknown suffix or an unwritable path both end here, and the exit status 1 lets a
        // calling script notice.
        std::fprintf(stderr, "drawscheme: cannot write %s\n", qPrintable(out));
        return 1;
    }
    return 0;
}
