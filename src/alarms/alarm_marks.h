#pragma once

#include <QHash>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QWidget>

#include <functional>

// How one scheme element is marked: a priority-coloured frame for an alarm, and a grey veil with
// the value's age when the value is stale.
struct ElementMark {
    bool framed = false;
    unsigned rgb = 0;      // frame colour, 0xRRGGBB
    bool flashing = false; // frame blinks while unacknowledged
    bool stale = false;
    QString age;           // "3 мин"
    bool operator==(const ElementMark& o) const
    {
        return framed == o.framed && rgb == o.rgb && flashing == o.flashing && stale == o.stale && age == o.age;
    }
};

// A glass pane over the scheme that draws the marks around and over the elements: the elements keep
// their own look and colours, and taps go through to them.
class AlarmMarks : public QWidget {
    Q_OBJECT
public:
    // `element` finds the live element (value label, indicator, gauge) of a channel, or none.
    AlarmMarks(QWidget* scheme, std::function<QWidget*(qint64 autoinc)> element);

    void setMarks(QHash<qint64, ElementMark> marks);
    const QHash<qint64, ElementMark>& marks() const { return marks_; }
    void setFlashPhase(bool lit);
    bool flashPhase() const { return lit_; }
    bool anyFlashing() const;
    // Where a channel's frame is drawn now (empty when not drawn): for tests and the editor.
    QRect frameRect(qint64 autoinc) const;
    // Where a stale channel's age is drawn (empty when none).
    QRect ageRect(qint64 autoinc) const;

    static constexpr int kFrame = 3; // frame width, drawn outside the element

protected:
    void paintEvent(QPaintEvent*) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    QWidget* shownElement(qint64 autoinc) const;
    QRect areaOf(qint64 autoinc, QWidget* element) const;
    void follow(qint64 autoinc, QWidget* element);
    // Places the age tags anew (marks or the scheme's layout changed).
    void placeAges() const;
    QFont ageFont() const;

    QWidget* scheme_;
    std::function<QWidget*(qint64)> element_;
    QHash<qint64, ElementMark> marks_;
    QHash<QObject*, qint64> followed_; // element -> its channel
    QSet<qint64> followedIds_;
    mutable QHash<qint64, QRect> ages_; // placed when first needed after a change
    mutable bool agesPlaced_ = false;
    bool lit_ = true;
};
