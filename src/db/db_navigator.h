#pragma once

#include <QPointer>
#include <QWidget>

class QToolButton;
class DbGridView;

// The bar under a grid: first, prior, next, last, insert, delete, edit, post, cancel, refresh.
class DbNavigator : public QWidget {
    Q_OBJECT
public:
    enum Button { First, Prior, Next, Last, Insert, Delete, Edit, Post, Cancel, Refresh, ButtonCount };

    explicit DbNavigator(DbGridView* grid, QWidget* parent = nullptr);
    QToolButton* button(Button b) const { return buttons_[b]; }
    void updateButtons();

private:
    QPointer<DbGridView> grid_;
    QToolButton* buttons_[ButtonCount] = {};
};
