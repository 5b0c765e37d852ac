/*
 * Measures whether text can be read on the colours used by the alarm list, banner, status strip,
 * health page, journal and gauges. The first tests pin the contrast arithmetic, blending and text
 * choice to known values. The later ones collect the colour pairs from the models, widgets and
 * rule functions themselves and hold each pair to the same minimum, so changing a colour there is
 * checked here without editing a copy. Failure messages print the ratio or the colours involved.
 */
#include <QColor>
#include <QTest>

#include "alarms/alarm_banner.h"
#include "alarms/alarm_board_text.h"
#include "alarms/alarm_list.h"
#include "alarms/alarm_rules.h"
#include "alarms/mark_place_rules.h"
#include "app/colors.h"
#include "health/health_rules.h"
#include "scheme/color_progress.h"
#include "touch/contrast_rules.h"

using alarmrules::Condition;
using alarmstate::Priority;
using alarmstate::State;

namespace {
// Both lists are written out by hand, so a new priority or condition is not covered until it is
// added here.
constexpr Priority kPriorities[] = {Priority::Critical, Priority::High, Priority::Medium, Priority::Low};
constexpr Condition kConditions[] = {Condition::BelowMin, Condition::AboveMax, Condition::InvalidState,
                                     Condition::Stale, Condition::Discrete, Condition::SetpointDeviation};

// QColor::rgb() sets the top byte to the alpha, 0xFF for an opaque colour; masking it off lets the
// result compare equal to plain 0xRRGGBB numbers.
unsigned rgbOf(const QColor& c)
{
    return c.rgb() & 0xFFFFFF;
}

// Padded to six digits, so 0x80 prints as #000080.
QString hex(unsigned rgb)
{
    return QStringLiteral("#%1").arg(rgb, 6, 16, QLatin1Char('0'));
}
} // namespace

// Text on every coloured background the panel draws reads at 4.5:1 at least (WCAG AA).
class ContrastTest : public QObject {
    Q_OBJECT
private slots:
    void ratio_knownPairs_data()
    {
        QTest::addColumn<unsigned>("a");
        QTest::addColumn<unsigned>("b");
        QTest::addColumn<double>("expected");
        QTest::newRow("black on white") << 0x000000u << 0xFFFFFFu << 21.0;
        QTest::newRow("white on black, either order") << 0xFFFFFFu << 0x000000u << 21.0;
        QTest::newRow("same colour") << 0x3366CCu << 0x3366CCu << 1.0;
        QTest::newRow("#777 on white, just short of AA") << 0x777777u << 0xFFFFFFu << 4.48;
        QTest::newRow("#767676 on white, just AA") << 0x767676u << 0xFFFFFFu << 4.54;
        // Red has a relative luminance of 0.2126, so the ratio is (1 + 0.05) / (0.2126 + 0.05),
        // about 4.0.
        QTest::newRow("pure red on white") << 0xFF0000u << 0xFFFFFFu << 4.0;
        QTest::newRow("white on the old medium yellow") << 0xFFFFFFu << 0xFFD600u << 1.42;
    }
    void ratio_knownPairs()
    {
        QFETCH(unsigned, a);
        QFETCH(unsigned, b);
        QFETCH(double, expected);
        // The expected ratios are rounded to two decimals, hence the tolerance. It has to stay
        // below 0.02, or 4.48 could no longer be told from the 4.5 limit.
        QVERIFY2(qAbs(contrast::ratio(a, b) - expected) < 0.01, qPrintable(QString::number(contrast::ratio(a, b))));
    }

    void over_blendsByOpacity()
    {
        QCOMPARE(contrast::over(0x000080, 0, 0xFFFFFF), 0xFFFFFFu);
        QCOMPARE(contrast::over(0x000080, 255, 0xFFFFFF), 0x000080u);
        // Each channel is 0 × 128/255 + 255 × 127/255 = 127, which is 0x7F.
        QCOMPARE(contrast::over(0x000000, 128, 0xFFFFFF), 0x7F7F7Fu);
        QCOMPARE(contrast::over(0x102030, 300, 0), 0x102030u); // opacity held within 0–255
    }

    // Black or white always reads on something; a preferred colour stays only where it reads.
    void textOn_everyBackground_reads()
    {
        // Steps of 15 hit both 0 and 255, giving 18 levels per channel and 5832 backgrounds. One
        // of black and white always suffices: at the worst luminance, about 0.18, both still reach
        // roughly 4.58:1.
        for (unsigned r = 0; r < 256; r += 15)
            for (unsigned g = 0; g < 256; g += 15)
                for (unsigned b = 0; b < 256; b += 15) {
                    const unsigned bg = (r << 16) | (g << 8) | b;
                    QVERIFY2(contrast::ratio(bg, contrast::textOn(bg)) >= contrast::kMinText, qPrintable(hex(bg)));
                    // With yellow preferred, the answer may be yellow or a replacement, but
                    // whichever comes back has to read.
                    QVERIFY2(contrast::ratio(bg, contrast::textOn(bg, 0xFFFF00)) >= contrast::kMinText, qPrintable(hex(bg)));
                }
        QCOMPARE(contrast::textOn(0x0060C0, 0xFFFF00), 0xFFFF00u); // yellow stays on the demo's blue bar
        QCOMPARE(contrast::textOn(0xFFD600, 0xFFFFFF), 0x000000u); // white gives way on yellow
    }

    // Every alarm colour as the list and the banner draw it, for every priority, condition and state.
    void alarmColours_listAndBanner_read()
    {
        // Four priorities, six conditions and five states make 120 rows, all loaded into one model
        // so that each cell can be asked for its colours as a view would.
        AlarmListModel model;
        QList<alarmboard::ListRow> rows;
        for (Priority p : kPriorities)
            for (Condition c : kConditions)
                for (State s : {State::Unacked, State::Acked, State::ReturnedUnacked, State::Shelved, State::OutOfService}) {
                    alarmboard::ListRow r;
                    r.priority = p;
                    r.key.cond = c;
                    r.rgb = alarmstate::colorRgb(p, c);
                    r.state = s;
                    r.channel = QStringLiteral("Т1, °C");
                    r.condition = QStringLiteral("выше максимума");
                    rows << r;
                }
        model.setRows(rows);
        const unsigned base = rgbOf(QPalette().color(QPalette::Base));
        const unsigned text = rgbOf(QPalette().color(QPalette::Text));
        for (int row = 0; row < model.rowCount(); ++row)
            for (int col = 0; col < model.columnCount(); ++col) {
                const QModelIndex i = model.index(row, col);
                const QVariant bg = i.data(Qt::BackgroundRole);
                const QVariant fg = i.data(Qt::ForegroundRole);
                // A cell without a colour of its own is drawn with the palette's. Converting the
                // invalid variant directly would give an invalid QColor, which reads as black and
                // would measure the wrong pair.
                const unsigned b = bg.isValid() ? rgbOf(bg.value<QColor>()) : base;
                const unsigned f = fg.isValid() ? rgbOf(fg.value<QColor>()) : text;
                QVERIFY2(contrast::ratio(b, f) >= contrast::kMinText,
                         qPrintable(QStringLiteral("row %1 column %2: %3 on %4").arg(row).arg(col).arg(hex(f), hex(b))));
            }

        AlarmBanner banner;
        for (Priority p : kPriorities)
            for (Condition c : kConditions)
                for (bool flashing : {false, true})
                    for (bool lit : {true, false}) {
                        BannerView v;
                        v.alarm = true;
                        v.text = QStringLiteral("Т1, °C: выше максимума");
                        v.rgb = alarmstate::colorRgb(p, c);
                        // Steady views are also tried in both flash phases, so a phase left over
                        // from an earlier alarm can't make a steady message unreadable.
                        v.flashing = flashing;
                        banner.showView(v);
                        banner.setFlashPhase(lit);
                        const unsigned b = rgbOf(banner.messageBackground());
                        const unsigned f = rgbOf(banner.messageForeground());
                        QVERIFY2(contrast::ratio(b, f) >= contrast::kMinText, qPrintable(hex(f) + " on " + hex(b)));
                    }
        // A default view follows the alarms on the same banner, so the colours it ends up with
        // after them are measured too.
        banner.showView({});
        QVERIFY(contrast::ratio(rgbOf(banner.messageBackground()), rgbOf(banner.messageForeground())) >= contrast::kMinText);
    }

    void stateColours_read_data()
    {
        QTest::addColumn<unsigned>("text");
        QTest::addColumn<unsigned>("background");
        QTest::newRow("status strip") << health::kStripTextRgb << health::kStripBackRgb;
        QTest::newRow("age of a stale value") << markplace::kAgeTextRgb << markplace::kAgeBackRgb;
        // the health page: each light's colour, lightened, behind the text chosen for it
        for (health::Light l : {health::Light::Grey, health::Light::Green, health::Light::Amber, health::Light::Red}) {
            // lighter(160) raises the HSV value by a factor of 1.6, so the text has to be chosen
            // for the lightened colour; a choice made for the light's own colour might not read on
            // it.
            const unsigned back = rgbOf(QColor(QRgb(health::lightRgb(l))).lighter(160));
            QTest::addRow("health page, light %d", int(l)) << contrast::textOn(back) << back;
        }
        // the journal: black text on each record's colour tinted over the grid's white
        QList<qint64> journal;
        // Six conditions, raised and not, give 12 colours, and the operator actions below add six
        // more.
        for (Condition c : kConditions)
            for (bool raise : {true, false})
                journal << alarmrules::journalColor({c, raise});
        for (int t = 201; t <= 206; ++t)
            journal << alarmtext::actionRecord(alarmtext::ActionType(t), QStringLiteral("Т1"), Condition::AboveMax,
                                               alarmtext::Level::Operator)
                           .color;
        // At opacity 50 of 255 the tint is about a fifth. Even a black record leaves 255 × 205/255
        // = 205 in each channel, so the background stays light behind the black text.
        for (qint64 c : journal)
            QTest::addRow("journal %s", qPrintable(hex(rgbOf(colorFromInt(c)))))
                << 0x000000u << contrast::over(rgbOf(colorFromInt(c)), 50, 0xFFFFFF);
    }
    void stateColours_read()
    {
        QFETCH(unsigned, text);
        QFETCH(unsigned, background);
        QVERIFY2(contrast::ratio(text, background) >= contrast::kMinText, qPrintable(QString::number(contrast::ratio(text, background))));
    }

    // A gauge's percentage lies on its bar and on its background: each part takes a colour that reads there.
    void gaugeText_onEitherColour_reads_data()
    {
        QTest::addColumn<unsigned>("textColour");
        QTest::addColumn<unsigned>("bar");
        QTest::addColumn<unsigned>("back");
        QTest::newRow("demo: yellow on blue and dark grey") << 0xFFFF00u << 0x0060C0u << 0x505050u;
        // Yellow reads on this green at about 4.8:1 but reaches only about 3.7:1 on red, so the
        // two parts need different colours. On red, black gives 5.25 while white stops at 4.0.
        QTest::newRow("yellow on the default green and red") << 0xFFFF00u << 0x008000u << 0xFF0000u;
        QTest::newRow("black on navy and white") << 0x000000u << 0x000080u << 0xFFFFFFu;
        QTest::newRow("yellow on yellow and white") << 0xFFFF00u << 0xFFD600u << 0xFFFFFFu;
    }
    void gaugeText_onEitherColour_reads()
    {
        QFETCH(unsigned, textColour);
        QFETCH(unsigned, bar);
        QFETCH(unsigned, back);
        ColorProgress g;
        g.setTextColor(QColor(QRgb(textColour)));
        for (unsigned under : {bar, back})
            QVERIFY2(contrast::ratio(rgbOf(g.textColorOn(QColor(QRgb(under)))), under) >= contrast::kMinText, qPrintable(hex(under)));
        // Without this check a gauge that always replaced the configured colour with black or
        // white would pass the loop above.
        if (contrast::ratio(textColour, bar) >= contrast::kMinText)
            QCOMPARE(rgbOf(g.textColorOn(QColor(QRgb(bar)))), textColour); // the row's own colour where it reads
    }
};

QTEST_MAIN(ContrastTest)
#include "tst_contrast.moc"
