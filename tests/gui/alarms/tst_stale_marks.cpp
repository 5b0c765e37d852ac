/*
 * Gives the demo plant old data, runs one scheme pass, then turns the visible elements and their
 * age labels into rectangles and compares them pair by pair. Clashes are gathered as text and
 * judged only after the screenshot is saved, so a failing layout names every clash and still
 * leaves a picture.
 */
#include <QDir>
#include <QLabel>

#include "alarm_fixture.h"
#include "alarms/alarm_marks.h"
#include "health/health_monitor.h"

// Stale values on the demo plant's scheme: each greyed with its age, and no age covers another element.
class StaleMarksTest : public QObject {
    Q_OBJECT
private slots:
    void demoScheme_everyValueStale_noDrawnBoxesOverlap();
};

void StaleMarksTest::demoScheme_everyValueStale_noDrawnBoxesOverlap()
{
    AlarmFixture a;
    a.f.db.exec("DELETE FROM object");
    QVERIFY(a.f.loadDemoPlant());
    // ten minutes without data: every value stale, and its stale alarm framed too
    a.f.db.exec("UPDATE main SET `datetime`=" + AlarmFixture::sqlTime(a.now.addSecs(-600)));
    TForm1& form = a.f.startInFolder([&]() -> TForm1& {
        TForm1& w = a.start();
        w.resize(1280, 800);
        w.show();
        return w;
    });
    QVERIFY(QTest::qWaitForWindowExposed(&form));
    // Called directly, so the marks read below come from this pass without waiting for the timer.
    form.tUpdMnemoTimer();
    QCoreApplication::processEvents();

    AlarmMarks* marks = a.board().marks();
    QWidget* scheme = form.pnlGeneral;
    const QRect strip = form.health->strip()->geometry();
    struct Box {
        QString what;
        QRect rect;
        QWidget* owner;
    };
    QList<Box> boxes;
    int stale = 0;
    // Direct children only: their geometry is in the scheme's own coordinates, so the rectangles
    // can be compared as they are.
    for (QObject* o : scheme->children()) {
        auto* w = qobject_cast<QWidget*>(o);
        // A child as large as the scheme would clash with everything; the strip is checked on its
        // own below.
        if (!w || !w->isVisible() || w->size() == scheme->size() || w == form.health->strip())
            continue;
        // The number follows a one-character prefix, so "x101" gives 101; a name without a number
        // gives 0.
        const qint64 id = w->objectName().mid(1).toLongLong();
        const ElementMark m = marks->marks().value(id);
        const int frame = m.framed ? AlarmMarks::kFrame : 0;
        const QString name = w->objectName() + QLatin1Char(' ') + (qobject_cast<QLabel*>(w) ? qobject_cast<QLabel*>(w)->text() : QString());
        // A frame widens the box by kFrame on each side, so touching frames count as a clash too.
        boxes << Box{name, w->geometry().adjusted(-frame, -frame, frame, frame), w};
        if (m.stale) {
            ++stale;
            const QRect age = marks->ageRect(id);
            QVERIFY2(!age.isEmpty(), qPrintable(name));
            boxes << Box{QStringLiteral("age of ") + name, age, w};
        }
    }
    // Without this floor, a scheme with no stale marks would pass with nothing compared.
    QVERIFY2(stale >= 30, qPrintable(QString::number(stale)));

    QStringList overlaps;
    for (int i = 0; i < boxes.size(); ++i) {
        const Box& b = boxes[i];
        if (!scheme->rect().contains(b.rect) || b.rect.intersects(strip))
            overlaps << b.what + QStringLiteral(": off the scheme or over the status strip");
        // Starting at i + 1 tests each pair once and no box against itself.
        for (int j = i + 1; j < boxes.size(); ++j) {
            const Box& c = boxes[j];
            // an age drawn inside its own greyed element covers nothing else
            if (b.owner == c.owner && (b.rect.contains(c.rect) || c.rect.contains(b.rect)))
                continue;
            if (b.rect.intersects(c.rect))
                overlaps << b.what + QStringLiteral(" / ") + c.what;
        }
    }
    const QString dir = QCoreApplication::applicationDirPath() + QStringLiteral("/screenshots");
    QDir().mkpath(dir);
    QVERIFY(form.grab().save(dir + QStringLiteral("/stale_marks.png")));
    QVERIFY2(overlaps.isEmpty(), qPrintable(overlaps.join(QLatin1Char('\n'))));
}

QTEST_MAIN(StaleMarksTest)
#include "tst_stale_marks.moc"
