#pragma once

#include <QButtonGroup>
#include <QColor>
#include <QGroupBox>
#include <QHash>
#include <QProxyStyle>
#include <QSet>
#include <QSpinBox>
#include <QWidget>

#include "scheme/scheme_rules.h"

class QRadioButton;
class TForm1;

// Indicator: a filled circle, fill and outline of one colour.
class SchemeShape : public QWidget {
    Q_OBJECT
public:
    explicit SchemeShape(QWidget* parent = nullptr);
    QColor color() const { return color_; }
    void setColor(const QColor& c);

protected:
    void paintEvent(QPaintEvent*) override;

private:
    QColor color_ = QColor(0, 128, 0);
};

// Setpoint spin box: whole numbers, big buttons for a finger, text not selected when it takes the focus.
class SchemeSpinEdit : public QSpinBox {
    Q_OBJECT
public:
    explicit SchemeSpinEdit(QWidget* parent = nullptr);

protected:
    void focusInEvent(QFocusEvent* e) override;
};

// Setpoint selector: a titled group of radio items; item i stands for setpoint i.
class SchemeRadioGroup : public QGroupBox {
    Q_OBJECT
public:
    explicit SchemeRadioGroup(QWidget* parent = nullptr);
    // Replace the items; none is chosen afterwards.
    void setItems(const QStringList& items);
    QStringList items() const;
    int itemCount() const { return int(buttons_.size()); }
    // -1 when no item is chosen.
    int itemIndex() const;
    // Choose an item (-1 chooses none); a change of the chosen item emits selectionChanged.
    void setItemIndex(int index);
    QRadioButton* itemButton(int index) const { return buttons_.value(index); }

signals:
    void selectionChanged();

private:
    QButtonGroup* group_ = nullptr;
    QList<QRadioButton*> buttons_;
};

// Sizes for a touch screen: spin box buttons side by side, each a fingertip wide; large radio marks.
class TouchStyle : public QProxyStyle {
    Q_OBJECT
public:
    explicit TouchStyle(QStyle* base);
    int pixelMetric(PixelMetric metric, const QStyleOption* option = nullptr, const QWidget* widget = nullptr) const override;
    QRect subControlRect(ComplexControl cc, const QStyleOptionComplex* opt, SubControl sc,
                         const QWidget* widget = nullptr) const override;
    QSize sizeFromContents(ContentsType ct, const QStyleOption* opt, const QSize& contentsSize,
                           const QWidget* widget = nullptr) const override;
    void drawComplexControl(ComplexControl cc, const QStyleOptionComplex* opt, QPainter* p,
                            const QWidget* widget = nullptr) const override;

    static constexpr int kTouch = 44; // smallest height, and width of a spin button, in pixels
};

// The kind of a scheme element, told from its control.
scheme::ElementKind elementKindOf(const QObject* element);

// Grow a control to what its content needs (the toolkit's auto-size), never shrinking it.
void autoSizeElement(QWidget* element);

// The window's scheme elements: their names for the lookup, and their mouse events for the editor.
class SchemeElements : public QObject {
    Q_OBJECT
public:
    explicit SchemeElements(TForm1* form);

    // Register a freshly built element under its object name and route its mouse events.
    void add(QWidget* element);
    // The element of that name (any letter case), or none.
    QWidget* find(const QString& name) const;
    int count() const { return int(byName_.size()); }
    QStyle* touchStyle() const { return touch_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void forget(QObject* element);
    QWidget* elementOf(QObject* watched) const;

    TForm1* form_;
    TouchStyle* touch_;
    QHash<QString, QWidget*> byName_; // lower-case name -> element
    QHash<QObject*, QStringList> elements_; // element -> the names it was registered under
};
