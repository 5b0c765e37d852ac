/*
 * Lays out a row of buttons that drive one grid, and greys them out to match that grid's state.
 * The constructor builds the buttons from a table whose rows follow the Button enum, and a click
 * runs the matching grid operation. Whenever the grid emits stateChanged, updateButtons() reads
 * the open state, row and pending edits afresh, so the bar keeps no copy of them. The grid is held
 * by a QPointer and tested before use, so the bar may outlive it.
 */
#include "db/db_navigator.h"

#include <QHBoxLayout>
#include <QIcon>
#include <QPainter>
#include <QPixmap>
#include <QToolButton>

#include "db/db_grid_view.h"
#include "db/panel_table_model.h"

namespace {
// A triangle pointing left or right, with a bar at its tip for "first" and "last"; drawn, so no font lacks it.
QIcon moveIcon(bool left, bool bar)
{
    QIcon icon;
    for (const auto& [mode, colour] : {std::pair{QIcon::Normal, QColor(40, 40, 40)}, std::pair{QIcon::Disabled, QColor(170, 170, 170)}}) {
        QPixmap px(20, 20);
        px.fill(Qt::transparent);
        QPainter p(&px);
        p.setRenderHint(QPainter::Antialiasing);
        p.setPen(Qt::NoPen);
        p.setBrush(colour);
        // Both are x positions in the 20-pixel square. For "first" the tip is at 6 and the bar
        // covers 3 to 6, so they touch; "last" mirrors this with the tip at 14 and the bar from 14
        // to 17.
        const double tip = left ? (bar ? 6 : 4) : (bar ? 14 : 16);
        const double base = left ? (bar ? 16 : 15) : (bar ? 4 : 5);
        p.drawPolygon(QPolygonF{QPointF(tip, 10), QPointF(base, 3), QPointF(base, 17)});
        if (bar)
            p.drawRect(QRectF(left ? 3 : 14, 3, 3, 14));
        p.end();
        icon.addPixmap(px, mode);
    }
    return icon;
}
} // namespace

DbNavigator::DbNavigator(DbGridView* grid, QWidget* parent) : QWidget(parent), grid_(grid)
{
    struct Def {
        const char* glyph;
        const char* tip;
        const char* name;
        void (*run)(DbGridView*);
    };
    // Indexed by Button, so a row moved here without moving its enumerator gives a button the
    // wrong action. The lambdas capture nothing, which lets them be stored as plain function
    // pointers.
    static const Def defs[ButtonCount] = {
        {"", "Первая запись", "First", [](DbGridView* g) { g->goFirst(); }},
        {"", "Предыдущая запись", "Prior", [](DbGridView* g) { g->goPrior(); }},
        {"", "Следующая запись", "Next", [](DbGridView* g) { g->goNext(); }},
        {"", "Последняя запись", "Last", [](DbGridView* g) { g->goLast(); }},
        {"+", "Добавить запись", "Insert", [](DbGridView* g) { g->insertRecord(); }},
        {"−", "Удалить запись", "Delete", [](DbGridView* g) { g->deleteRecord(); }},
        {"✎", "Изменить", "Edit", [](DbGridView* g) { g->editRecord(); }},
        {"✔", "Сохранить", "Post", [](DbGridView* g) { g->post(); }},
        {"✖", "Отменить изменения", "Cancel", [](DbGridView* g) { g->cancel(); }},
        {"↻", "Обновить", "Refresh", [](DbGridView* g) { g->refreshRecords(); }},
    };
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(0, 2, 0, 2);
    row->setSpacing(2);
    QFont f = font();
    f.setPixelSize(18);
    f.setBold(true);
    for (int i = 0; i < ButtonCount; ++i) {
        auto* b = new QToolButton(this);
        b->setObjectName(QLatin1String(defs[i].name));
        // Relies on First, Prior, Next and Last being 0 to 3; buttons from 4 on show their glyph
        // as text.
        if (i <= Last) {
            b->setIcon(moveIcon(i == First || i == Prior, i == First || i == Last));
            b->setIconSize(QSize(20, 20));
        } else {
            b->setText(QString::fromUtf8(defs[i].glyph));
        }
        b->setToolTip(QString::fromUtf8(defs[i].tip));
        b->setFont(f);
        b->setFixedSize(44, 34);
        b->setAutoRaise(false);
        // The grid keeps the focus, so pressing a button is not leaving the grid.
        b->setFocusPolicy(Qt::NoFocus);
        const auto run = defs[i].run;
        connect(b, &QToolButton::clicked, this, [this, run] {
            if (grid_)
                run(grid_);
        });
        buttons_[i] = b;
        row->addWidget(b);
    }
    row->addStretch();
    if (grid_)
        connect(grid_, &DbGridView::stateChanged, this, &DbNavigator::updateButtons);
    updateButtons();
}

void DbNavigator::updateButtons()
{
    const bool open = grid_ && grid_->isOpen();
    const PanelTableModel* m = grid_ ? grid_->tableModel() : nullptr;
    const int rows = open ? m->rowCount() : 0;
    // Without a current cell the row is -1, which leaves all four move buttons enabled when there
    // are rows. With three rows, row 0 turns off First and Prior, and row 2 turns off Next and
    // Last.
    const int row = open && grid_->currentIndex().isValid() ? grid_->currentIndex().row() : -1;
    const bool dirty = open && m->isDirty();
    buttons_[First]->setEnabled(rows > 0 && row != 0);
    buttons_[Prior]->setEnabled(rows > 0 && row != 0);
    buttons_[Next]->setEnabled(rows > 0 && row != rows - 1);
    buttons_[Last]->setEnabled(rows > 0 && row != rows - 1);
    buttons_[Insert]->setEnabled(open);
    buttons_[Delete]->setEnabled(rows > 0);
    buttons_[Edit]->setEnabled(rows > 0);
    buttons_[Post]->setEnabled(dirty);
    buttons_[Cancel]->setEnabled(dirty);
    buttons_[Refresh]->setEnabled(open);
}
