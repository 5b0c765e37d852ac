#include "touch/touch_sizes.h"

#include <QHeaderView>
#include <QTableView>
#include <QWidget>

namespace touch {

void enlarge(QWidget* root)
{
    if (!root)
        return;
    root->setStyleSheet(root->styleSheet() + QStringLiteral(R"(
QPushButton, QToolButton, QComboBox, QLineEdit, QSpinBox, QDateEdit, QCheckBox { min-height: %1px; }
QToolButton { min-width: %1px; }
QCheckBox::indicator { width: %2px; height: %2px; }
QTabBar::tab { min-height: %1px; padding-left: 14px; padding-right: 14px; }
)").arg(kTarget).arg(kCheck));
    for (QTableView* grid : root->findChildren<QTableView*>()) {
        grid->verticalHeader()->setMinimumSectionSize(kTarget);
        grid->verticalHeader()->setDefaultSectionSize(kTarget);
    }
}

} // namespace touch
