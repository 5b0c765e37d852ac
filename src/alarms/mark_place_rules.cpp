/*
 * Tries six positions around an element in a fixed order and returns the first that fits the room
 * and overlaps nothing taken, else a place on the element.
 */
#include "alarms/mark_place_rules.h"

namespace markplace {

QRect ageTag(const QRect& element, const QSize& tag, const QList<QRect>& taken, const QRect& room, int gap)
{
    const int midY = element.top() + (element.height() - tag.height()) / 2;
    // right() is left + width - 1, hence the + 1: an element at x 100, 50 wide, gap 4, puts the
    // first tag at 154.
    const QRect candidates[] = {
        QRect(QPoint(element.right() + 1 + gap, midY), tag),
        QRect(QPoint(element.left(), element.bottom() + 1 + gap), tag),
        QRect(QPoint(element.left(), element.top() - gap - tag.height()), tag),
        QRect(QPoint(element.left() - gap - tag.width(), midY), tag),
        // under or over the element's right end, for an element at the room's left edge
        QRect(QPoint(element.right() + 1 - tag.width(), element.bottom() + 1 + gap), tag),
        QRect(QPoint(element.right() + 1 - tag.width(), element.top() - gap - tag.height()), tag),
    };
    for (const QRect& c : candidates) {
        if (!room.contains(c))
            continue;
        bool free = true;
        for (const QRect& t : taken)
            if (t.intersects(c)) {
                free = false;
                break;
            }
        if (free)
            return c;
    }
    QRect inside(QPoint(element.right() + 1 - tag.width(), midY), tag);
    // A tag larger than the element is cut to it, so the result can be smaller than `tag`.
    return inside.intersected(element);
}

} // namespace markplace
