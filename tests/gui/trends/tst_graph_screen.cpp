#include <QDir>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QtTest>

#include "fieldsim/plant.h"
#include "form_fixture.h"
#include "trends/archive_store.h"
#include "trends/graph_screen.h"
#include "trends/trend_chart.h"
#include "trends/trends.h"

using fieldsim::DemoPlant;

namespace {

const QDateTime kStart(QDate(2025, 1, 20), QTime(14, 7, 20));
// The channels the operator picks, in the order tapped.
const QList<int> kPicked{101, 102, 103, 104, 107, 201, 7691};

// The demo plant's archive of the picked channels for the days before `now`, as run.sh loads it.
void loadHistory(TestDatabase& db, const QDateTime& now, int days)
{
    DemoPlant plant;
    const qint64 to = DemoPlant::wall(now);
    QStringList values;
    const auto flush = [&] {
        if (!values.isEmpty())
            db.exec(QStringLiteral("INSERT INTO localarchive (id, dt, value) VALUES ") + values.join(QLatin1Char(',')));
        values.clear();
    };
    for (const QByteArray& line : plant.history(to - qint64(days) * 86400, to).split('\n')) {
        const QList<QByteArray> f = line.split('\t');
        if (f.size() != 3 || !kPicked.contains(f[0].toInt()))
            continue;
        values << QStringLiteral("(%1,'%2',%3)").arg(QString::fromLatin1(f[0]), QString::fromLatin1(f[1]),
                                                     QString::fromLatin1(f[2]));
        if (values.size() >= 5000)
            flush();
    }
    flush();
}

// The devices have just written the plant's values of this moment into the channel rows.
void liveValues(TestDatabase& db, const QDateTime& now)
{
    DemoPlant plant;
    const qint64 t = DemoPlant::wall(now);
    for (int id : kPicked) {
        double raw = id == 7691 ? plant.heatMeterCurrent(t)[0] : *plant.rackValue(id / 100, id % 100 - 1, t);
        db.exec(QStringLiteral("UPDATE main SET value = %1, `datetime` = '%2' WHERE id = %3")
                    .arg(raw, 0, 'f', 3)
                    .arg(now.toString(QStringLiteral("yyyy-MM-dd hh:mm:ss")))
                    .arg(id));
    }
}

void tap(QListWidget* list, int id)
{
    for (int i = 0; i < list->count(); ++i) {
        QListWidgetItem* item = list->item(i);
        if (item->data(Qt::UserRole).toLongLong() != id)
            continue;
        list->scrollToItem(item);
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(item).center());
        return;
    }
    QFAIL(qPrintable(QStringLiteral("channel %1 is not in the list").arg(id)));
}

QPushButton* button(QWidget* screen, const char* name)
{
    auto* b = screen->findChild<QPushButton*>(QLatin1String(name));
    if (!b)
        qFatal("no button %s", name);
    return b;
}

} // namespace

class GraphScreenTest : public QObject {
    Q_OBJECT
private slots:
    void graphs_f3WithCode_pickRangePanZoomLive();
};

void GraphScreenTest::graphs_f3WithCode_pickRangePanZoomLive()
{
    FormFixture f;
    f.db.loadFile(sourcePath(QStringLiteral("sql/demo.sql")));
    QDateTime clock = kStart;
    TForm1& form = f.make();
    form.panelClock = [&clock] { return clock; };
    form.FormCreate();
    form.trends->writer().stop();
    form.tUpdMnemo->stop();
    loadHistory(f.db, clock, 7);
    liveValues(f.db, clock);
    // the panel's own minute and the summaries it makes of the week
    form.trends->writer().tick();
    while (form.trends->writer().maintenanceStep()) {
    }
    form.resize(1280, 800);
    form.show();
    QVERIFY(QTest::qWaitForWindowExposed(&form));

    // F3 and the operator code open the graphs screen (as its button on the bar does)
    QVERIFY(form.btnShowGraf->isVisible());
    form.FormKeyDown(114);
    QVERIFY(form.pnlPass->isVisible());
    for (const char* key : {"btnNum1", "btnNum1", "btnNum1", "btnNum1"})
        QTest::mouseClick(form.pnlPass->findChild<QPushButton*>(QLatin1String(key)), Qt::LeftButton);
    QTest::mouseClick(form.pnlPass->findChild<QPushButton*>(QStringLiteral("btnNumEnter")), Qt::LeftButton);
    QVERIFY(form.pnlGraf->isVisible());
    GraphScreen* screen = form.trends->screen();
    QVERIFY(screen->isVisible());
    QCOMPARE(screen->channelList()->count(), DemoPlant::archivedIds().size());
    QVERIFY(screen->chosen().isEmpty());

    // channels are picked with a finger on their line; units come from the names
    for (int id : kPicked)
        tap(screen->channelList(), id);
    QCOMPARE(screen->chosen(), QList<qint64>(kPicked.cbegin(), kPicked.cend()));
    TrendChart* chart = screen->chart();
    QCOMPARE(chart->channels().size(), kPicked.size());
    QCOMPARE(chart->channels()[0].name, QStringLiteral("Т1"));
    QCOMPARE(chart->channels()[0].unit, QStringLiteral("°C"));
    QVERIFY(chart->channels()[0].low && *chart->channels()[0].low == 70); // limits of an analog channel
    QVERIFY(chart->channels()[0].current);
    // an eighth is fine, a ninth is refused with a word why
    tap(screen->channelList(), 202);
    tap(screen->channelList(), 203);
    QCOMPARE(screen->chosen().size(), GraphScreen::kMaxChannels);
    QVERIFY(screen->statusText().contains(QStringLiteral("Не более 8")));
    tap(screen->channelList(), 202); // and dropped again
    QCOMPARE(screen->chosen().size(), kPicked.size());

    // a week: summaries of five minutes, a point for about every column, history from the archive
    QTest::mouseClick(button(screen, "btnTrendPreset3"), Qt::LeftButton);
    QCOMPARE(screen->view().length(), 7 * 86400);
    QVERIFY(screen->live());
    QCOMPARE(screen->loadedLevel(), 1);
    const trend::Samples& t1 = *chart->channels()[0].samples;
    QVERIFY(t1.size() > 1500 && t1.size() < 2100);
    const int loads = screen->loads();

    // dragging right shows earlier hours and leaves the live edge, without reading the archive again
    const QPoint from = chart->plotRect().center();
    QTest::mousePress(chart, Qt::LeftButton, {}, from);
    for (int dx = 20; dx <= 300; dx += 20)
        QTest::mouseMove(chart, from + QPoint(dx, 0));
    QTest::mouseRelease(chart, Qt::LeftButton, {}, from + QPoint(300, 0));
    QVERIFY(!screen->live());
    const qint64 shift = DemoPlant::wall(clock) - screen->view().to;
    QVERIFY2(qAbs(shift - 300 * 7 * 86400 / chart->plotWidth()) < 7 * 86400 / 100, qPrintable(QString::number(shift)));
    QCOMPARE(screen->loads(), loads);

    // two fingers apart zoom in around their middle
    QPointingDevice* touch = QTest::createTouchDevice();
    const QPoint c = chart->plotRect().center();
    QTest::touchEvent(chart, touch).press(0, c - QPoint(50, 0)).press(1, c + QPoint(50, 0));
    QTest::touchEvent(chart, touch).move(0, c - QPoint(100, 0)).move(1, c + QPoint(100, 0));
    QTest::touchEvent(chart, touch).release(0, c - QPoint(100, 0)).release(1, c + QPoint(100, 0));
    QVERIFY2(qAbs(screen->view().length() - 7 * 86400 / 2) < 3600, qPrintable(QString::number(screen->view().length())));
    // and the button zooms back out
    QTest::mouseClick(button(screen, "btnTrendZoomOut"), Qt::LeftButton);
    QVERIFY(qAbs(screen->view().length() - 7 * 86400) < 7200);

    // a tap puts the cursor there; it reads every channel at that time (the week's history began left of it)
    QTest::mouseClick(chart, Qt::LeftButton, {}, chart->plotRect().center() + QPoint(150, 0));
    QVERIFY(chart->cursorTime());
    for (int i = 0; i < chart->channels().size(); ++i)
        QVERIFY(chart->readoutAt(i, *chart->cursorTime()));

    // back to now; the next minute appears without reading the archive again
    QTest::mouseClick(button(screen, "btnTrendNow"), Qt::LeftButton);
    QVERIFY(screen->live());
    QTest::mouseClick(button(screen, "btnTrendPreset2"), Qt::LeftButton);
    QCOMPARE(screen->loadedLevel(), 0);
    const int liveLoads = screen->loads();
    const qint64 lastBefore = chart->channels()[0].samples->last().first;
    clock = clock.addSecs(60);
    liveValues(f.db, clock);
    form.trends->writer().tick();
    QCOMPARE(screen->loads(), liveLoads);
    const trend::Samples& live = *chart->channels()[0].samples;
    QCOMPARE(live.last().first, DemoPlant::wall(clock) / 60 * 60);
    QCOMPARE(live[live.size() - 2].first, lastBefore);
    QCOMPARE(screen->view().to, DemoPlant::wall(clock));

    // dragged a whole day back, only the newly shown stretch is read; what was loaded stays
    const int dayLoads = screen->loads();
    const int extensions = screen->extensions();
    const trend::Span dayLoaded = screen->loaded();
    QTest::mousePress(chart, Qt::LeftButton, {}, chart->plotRect().topLeft() + QPoint(0, 40));
    for (int dx = 20; dx <= chart->plotWidth(); dx += 20)
        QTest::mouseMove(chart, chart->plotRect().topLeft() + QPoint(dx, 40));
    QTest::mouseRelease(chart, Qt::LeftButton, {}, chart->plotRect().topLeft() + QPoint(chart->plotWidth(), 40));
    QCOMPARE(screen->loads(), dayLoads);
    QCOMPARE(screen->extensions(), extensions + 1);
    QVERIFY(screen->loaded().from < dayLoaded.from && screen->loaded().contains(screen->view()));
    const trend::Samples& back = *chart->channels()[0].samples;
    QVERIFY(back.first().first <= screen->view().from);
    bool seam = false;
    for (qsizetype i = 1; i < back.size(); ++i) {
        QVERIFY2(back[i].first > back[i - 1].last, "samples in order, none twice");
        if (back[i].first == dayLoaded.from) { // the seam: the minute before it was read too
            QCOMPARE(back[i - 1].first, dayLoaded.from - 60);
            seam = true;
        }
    }
    QVERIFY(seam);
    QTest::mouseClick(button(screen, "btnTrendNow"), Qt::LeftButton);

    // the picture for the README: a week of the demo with the cursor on a cold night
    QTest::mouseClick(button(screen, "btnTrendPreset3"), Qt::LeftButton);
    QTest::mouseClick(chart, Qt::LeftButton, {}, chart->plotRect().center() + QPoint(-150, 0));
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    const QString path = dir + QStringLiteral("/demo_graphs.png");
    QVERIFY(form.grab().toImage().save(path));
    qInfo("saved %s", qPrintable(path));

    // the choice is remembered: a panel started afresh shows the same channels
    const QList<qint64> chosen = screen->chosen();
    FormFixture again;
    again.settings = f.settings;
    TForm1& second = again.make();
    second.FormCreate();
    second.trends->writer().stop();
    second.trends->screen()->refresh();
    QCOMPARE(second.trends->screen()->chosen(), chosen);
    QVERIFY(f.messages.isEmpty());
}

QTEST_MAIN(GraphScreenTest)
#include "tst_graph_screen.moc"
