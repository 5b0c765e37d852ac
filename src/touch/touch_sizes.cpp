/*
 * Raises controls, grid rows and drop-down items to finger size. The QWidget overload styles a
 * whole tree and hands the grids and combo boxes found in it to the other two.
 */
#include "touch/touch_sizes.h"

#include <QComboBox>
#include <QHeaderView>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QWidget>

namespace touch {

namespace {
// The items of a drop-down list, each a finger high.
class TallItems : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    QSize sizeHint(const QStyleOptionViewItem& option, const QModelIndex& index) const override
    {
        QSize s = QStyledItemDelegate::sizeHint(option, index);
        // Only raises the height, so items that are already taller keep theirs.
        s.setHeight(qMax(s.height(), kTarget));
        return s;
    }
};
} // namespace

void enlarge(QWidget* root)
{
    if (!root)
        return;
    // Appending keeps the rules root already has; each further call appends the block again.
    root->setStyleSheet(root->styleSheet() + QStringLiteral(R"(
QPushButton, QToolButton, QComboBox, QLineEdit, QSpinBox, QDateEdit, QCheckBox { min-height: %1px; }
QToolButton { min-width: %1px; }
QCheckBox::indicator { width: %2px; height: %2px; }
QTabBar::tab { min-height: %1px; padding-left: 14px; padding-right: 14px; }
QDateEdit { padding-left: 4px; min-width: 120px; } /* the date beside a finger-wide calendar button */
QDateEdit::drop-down { subcontrol-origin: padding; subcontrol-position: top right; width: %1px; }
)").arg(kTarget).arg(kCheck));
    // findChildren sees only descendants that exist now and never root itself, so a grid or combo
    // box created later needs its own call.
    for (QTableView* grid : root->findChildren<QTableView*>())
        enlarge(grid);
    for (QComboBox* combo : root->findChildren<QComboBox*>())
        enlarge(combo);
}

void enlarge(QTableView* grid)
{
    grid->verticalHeader()->setMinimumSectionSize(kTarget);
    grid->verticalHeader()->setDefaultSectionSize(kTarget);
    // the corner button between the headers selects everything: a target too
    grid->verticalHeader()->setMinimumWidth(kTarget);
    grid->horizontalHeader()->setMinimumHeight(kTarget);
}

void enlarge(QComboBox* combo)
{
    // TallItems has no Q_OBJECT, hence dynamic_cast. The test keeps a repeated call from
    // installing a second delegate.
    if (!dynamic_cast<TallItems*>(combo->itemDelegate()))
        combo->setItemDelegate(new TallItems(combo));
}

} // namespace touch
