/*
 * Disables the parts of a screen that lie outside a given set and later enables those same parts.
 * apply() collects the kept parts with their ancestors, walk() goes down along that path and
 * closes each branch leading off it, and what was closed is remembered for lift(). A second
 * apply() or a lift() without one does nothing.
 */
#include "access/screen_limit.h"

#include <QTabWidget>
#include <QWidget>

ScreenLimit::ScreenLimit(QWidget* screen, QList<QWidget*> open, QList<QWidget*> closedInside) : screen_(screen)
{
    for (QWidget* w : open)
        open_ << w;
    for (QWidget* w : closedInside)
        closedInside_ << w;
}

void ScreenLimit::close(QWidget* w)
{
    // Only what is open now: a part some other rule closed is not ours to open later.
    if (!w || w->testAttribute(Qt::WA_ForceDisabled))
        return;
    w->setEnabled(false);
    closed_ << w;
}

void ScreenLimit::walk(QWidget* w, const QSet<QWidget*>& path)
{
    // A tab widget's tab bar is a child that is never on the path, so the plain walk below would
    // disable it; closing single tabs keeps the others reachable.
    if (auto* tabs = qobject_cast<QTabWidget*>(w)) {
        QWidget* firstOpen = nullptr;
        for (int i = 0; i < tabs->count(); ++i) {
            QWidget* page = tabs->widget(i);
            if (path.contains(page)) {
                if (!firstOpen)
                    firstOpen = page;
                if (!open_.contains(page))
                    walk(page, path);
            } else if (tabs->isTabEnabled(i)) {
                tabs->setTabEnabled(i, false);
                closedTabs_ << qMakePair(QPointer<QTabWidget>(tabs), QPointer<QWidget>(page));
            }
        }
        if (firstOpen && !path.contains(tabs->currentWidget()))
            tabs->setCurrentWidget(firstOpen);
        return;
    }
    for (QWidget* child : w->findChildren<QWidget*>(Qt::FindDirectChildrenOnly)) {
        // A dialog parented to the screen is a window of its own and stays as it is.
        if (child->isWindow())
            continue;
        if (!path.contains(child))
            close(child);
        else if (!open_.contains(child))
            walk(child, path);
    }
}

void ScreenLimit::apply()
{
    if (applied_ || !screen_)
        return;
    applied_ = true;
    // Every part to keep open and what holds it, up to the screen.
    QSet<QWidget*> path;
    // With the screen holding A, and A holding B (open) and C, the path is {B, A}: A is walked, C
    // is closed and B keeps its whole content.
    for (const QPointer<QWidget>& keep : open_)
        for (QWidget* w = keep; w && w != screen_; w = w->parentWidget())
            path.insert(w);
    walk(screen_, path);
    for (const QPointer<QWidget>& w : closedInside_)
        close(w);
}

void ScreenLimit::lift()
{
    if (!applied_)
        return;
    applied_ = false;
    // Pages are found again by pointer, as an index may have shifted since apply().
    for (const auto& [tabs, page] : std::as_const(closedTabs_)) {
        if (!tabs || !page)
            continue;
        const int i = tabs->indexOf(page);
        if (i >= 0)
            tabs->setTabEnabled(i, true);
    }
    closedTabs_.clear();
    for (const QPointer<QWidget>& w : std::as_const(closed_))
        if (w)
            w->setEnabled(true);
    closed_.clear();
}
