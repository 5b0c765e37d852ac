#pragma once

class QWidget;

// Sizes for a finger on the technicians' screens, where no fixed geometry is asked for.
namespace touch {

constexpr int kTarget = 44; // buttons, tabs, fields, grid rows, navigator buttons
constexpr int kCheck = 32;  // the box of a check box

// Every control under root gets at least the target height; check boxes get a box of kCheck pixels;
// grids get rows of the target height.
void enlarge(QWidget* root);

} // namespace touch
