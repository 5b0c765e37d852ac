#pragma once

class QComboBox;
class QTableView;
class QWidget;

// Sizes for a finger on the technicians' screens, where no fixed geometry is asked for.
namespace touch {

constexpr int kTarget = 44; // buttons, tabs, fields, grid rows, navigator buttons
constexpr int kCheck = 32;  // the box of a check box
constexpr int kBarHeight = 48;         // the button bar along the bottom, with the alarm banner in it
constexpr int kScreenButtonWidth = 104; // a screen button on the bar: room for six and the banner
constexpr int kBarTextPixels = 14;     // the smallest text on the bar

// Every control under root gets at least the target height; check boxes get a box of kCheck pixels;
// grids get rows of the target height.
void enlarge(QWidget* root);
// Made after the screen was enlarged: rows (and the corner button) of the target height; drop-down items too.
void enlarge(QTableView* grid);
void enlarge(QComboBox* combo);

} // namespace touch
