#pragma once

#include <QColor>
#include <QWidget>

// Horizontal bar gauge: fills from the left edge and draws its fill percentage as "NN%".
class ColorProgress : public QWidget {
    Q_OBJECT
public:
    explicit ColorProgress(QWidget* parent = nullptr);

    qint64 MinValue() const { return min_; }
    qint64 MaxValue() const { return max_; }
    qint64 Progress() const { return progress_; }
    QColor BackColor() const { return back_; }
    QColor ForeColor() const { return fore_; }
    QColor TextColor() const { return text_; }

    void setMinValue(qint64 v);
    void setMaxValue(qint64 v);
    // Held within MinValue … MaxValue.
    void setProgress(qint64 v);
    void setBackColor(const QColor& c);
    void setForeColor(const QColor& c);
    void setTextColor(const QColor& c);
    // Progress as a whole-number share of MaxValue, as drawn.
    int percent() const;
    // The text colour where the text lies on the given colour: TextColor when it reads there, else black or white.
    QColor textColorOn(const QColor& background) const;

    QSize sizeHint() const override { return {150, 20}; }

protected:
    void paintEvent(QPaintEvent*) override;

private:
    qint64 min_ = 0;
    qint64 max_ = 100;
    qint64 progress_ = 0;
    QColor back_ = Qt::white;
    QColor fore_ = Qt::black;
    QColor text_ = Qt::black;
};
