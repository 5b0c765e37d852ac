#pragma once

#include <QList>
#include <QPair>
#include <QPointer>
#include <QSet>

class QTabWidget;
class QWidget;

// Closes a screen down to a few of its parts and opens it again exactly as it was: what it closed
// it opens, what was closed before stays closed.
class ScreenLimit {
public:
    // open: the parts that stay usable (with everything inside them); closedInside: parts within
    // those that are closed all the same.
    ScreenLimit(QWidget* screen, QList<QWidget*> open, QList<QWidget*> closedInside);

    void apply();
    void lift();
    bool applied() const { return applied_; }

private:
    void walk(QWidget* w, const QSet<QWidget*>& path);
    void close(QWidget* w);

    QPointer<QWidget> screen_;
    QList<QPointer<QWidget>> open_;
    QList<QPointer<QWidget>> closedInside_;
    QList<QPointer<QWidget>> closed_;
    QList<QPair<QPointer<QTabWidget>, QPointer<QWidget>>> closedTabs_;
    bool applied_ = false;
};
