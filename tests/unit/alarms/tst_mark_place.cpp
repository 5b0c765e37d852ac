/*
 * Checks where markplace::ageTag puts a 40 × 16 tag around an element in a 640 × 480 room, keeping
 * a gap of 5. ageTag_data lists layouts with the spot expected for them, and ageTag runs once per
 * row. Together the rows fix the order of choice: right, below, above, left, and at last inside
 * the element itself.
 */
#include <QTest>

#include "alarms/mark_place_rules.h"

// The age of a stale value goes where it covers nothing else on the scheme.
class MarkPlaceTest : public QObject {
    Q_OBJECT
private slots:
    void ageTag_data()
    {
        QTest::addColumn<QRect>("element");
        QTest::addColumn<QList<QRect>>("taken");
        QTest::addColumn<QRect>("expected");
        const QRect label(100, 100, 80, 20); // the tag is 40 × 16, 5 pixels off
        // x is 100 + 80 + 5 = 185, and y centres 16 in a height of 20: 100 + 2 = 102.
        QTest::newRow("free: right of it, centred") << label << QList<QRect>{} << QRect(185, 102, 40, 16);
        QTest::newRow("the next label on its right: below") << label << QList<QRect>{QRect(190, 100, 60, 20)}
                                                               << QRect(100, 125, 40, 16);
        // Below, the tag would span y 125 to 141 and hit the label at 122, so it goes above: 100 -
        // 5 - 16 = 79.
        QTest::newRow("right and below taken: above") << label << QList<QRect>{QRect(190, 100, 60, 20), QRect(100, 122, 80, 20)}
                                                      << QRect(100, 79, 40, 16);
        QTest::newRow("only the left is free") << label
                                               << QList<QRect>{QRect(190, 90, 60, 40), QRect(90, 122, 100, 20), QRect(90, 60, 100, 36)}
                                               << QRect(55, 102, 40, 16);
        // On the right it would start at 645, past the room's 640.
        QTest::newRow("at the room's right edge: below") << QRect(560, 100, 80, 20) << QList<QRect>{} << QRect(560, 125, 40, 16);
        QTest::newRow("at the room's bottom-right corner: above") << QRect(560, 460, 80, 20) << QList<QRect>{}
                                                                  << QRect(560, 439, 40, 16);
        QTest::newRow("hemmed in: inside its own right end")
            << label << QList<QRect>{QRect(0, 0, 640, 98), QRect(0, 122, 640, 358), QRect(0, 0, 98, 480), QRect(182, 0, 458, 480)}
            << QRect(140, 102, 40, 16);
    }
    void ageTag()
    {
        QFETCH(QRect, element);
        QFETCH(QList<QRect>, taken);
        QFETCH(QRect, expected);
        const QRect room(0, 0, 640, 480);
        const QRect at = markplace::ageTag(element, QSize(40, 16), taken, room, 5);
        QCOMPARE(at, expected);
        QVERIFY(room.contains(at));
        // A tag inside its own element is the last resort, so overlap is checked just for tags
        // outside it.
        if (!element.contains(at))
            for (const QRect& t : taken)
                QVERIFY(!t.intersects(at));
    }
};

QTEST_MAIN(MarkPlaceTest)
#include "tst_mark_place.moc"
