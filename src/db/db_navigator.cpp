#include "db/db_navigator.h"

#include <QHBoxLayout>
#include <QToolButton>

#include "db/db_grid_view.h"
#include "db/panel_table_model.h"

DbNavigator::DbNavigator(DbGridView* grid, QWidget* parent) : QWidget(parent), grid_(grid)
{
    struct Def {
        const char* glyph;
        const char* tip;
        const char* name;
        void (*run)(DbGridView*);
    };
    static const Def defs[ButtonCount] = {
        {"⏮", "Первая запись", "First", [](DbGridView* g) { g->goFirst(); }},
        {"◀", "Предыдущая запись", "Prior", [](DbGridView* g) { g->goPrior(); }},
        {"▶", "Следующая запись", "Next", [](DbGridView* g) { g->goNext(); }},
        {"⏭", "Последняя запись", "Last", [](DbGridView* g) { g->goLast(); }},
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
        b->setText(QString::fromUtf8(defs[i].glyph));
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
