#pragma once

#include <QColor>
#include <QElapsedTimer>
#include <QList>
#include <QPointF>
#include <QWidget>

#include <optional>

#include "trends/decimation.h"
#include "trends/trend_view.h"

// The trend plot: channels of one unit share a pane with its own value axis, each column shows the min–max
// of its points, gaps stay gaps, limits are thin dashed lines, a tap sets the cursor that reads out every
// channel. Drag pans, pinch (or the wheel) zooms; the owner decides what data to load.
class TrendChart : public QWidget {
    Q_OBJECT
public:
    struct Channel {
        qint64 id = 0;
        QString name; // without the unit
        QString unit;
        QColor colour;
        std::optional<double> low;  // limits drawn as dashed lines
        std::optional<double> high;
        std::optional<double> current;
        const trend::Samples* samples = nullptr; // owned by the caller, kept alive while shown
    };

    explicit TrendChart(QWidget* parent = nullptr);

    void setChannels(const QList<Channel>& channels);
    const QList<Channel>& channels() const { return channels_; }
    void setView(const trend::Span& view);
    trend::Span view() const { return view_; }
    // Pans and zooms stop at `latest` (now) and at `maxLength` seconds.
    void setBounds(qint64 latest, qint64 maxLength);
    void setCursorTime(std::optional<qint64> t);
    std::optional<qint64> cursorTime() const { return cursor_; }
    // What the cursor reads for a channel: the value, or the lowest and highest of its column.
    std::optional<trend::Readout> readoutAt(int channel, qint64 t) const;
    // Text of the empty chart.
    void setPlaceholder(const QString& text);

    // The drawing area (without axis labels), in widget pixels.
    QRect plotRect() const;
    int plotWidth() const { return plotRect().width(); }
    // Time at a widget x inside the plot.
    qint64 timeAtX(int x) const;

signals:
    // The view moved under the operator's finger; `settled` once the finger is lifted.
    void viewChanged(const trend::Span& view, bool settled);
    void cursorChanged(std::optional<qint64> t);

protected:
    void paintEvent(QPaintEvent* e) override;
    bool event(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;

private:
    void pressAt(QPointF p);
    void moveTo(QPointF p);
    void releaseAt(QPointF p);
    void pinch(QPointF a, QPointF b);
    void moveView(const trend::Span& v, bool settled);
    QString valueText(double v, int decimals) const;

    QList<Channel> channels_;
    trend::Span view_{0, 3600};
    qint64 latest_ = 0;
    qint64 maxLength_ = 400 * 86400;
    std::optional<qint64> cursor_;
    QString placeholder_;

    // gesture state
    bool pressed_ = false;
    bool dragged_ = false;
    QPointF pressPos_;
    trend::Span pressView_;
    bool pinching_ = false;
    double pinchStartDistance_ = 0;
    qint64 pinchAnchor_ = 0;
    trend::Span pinchView_;
};
