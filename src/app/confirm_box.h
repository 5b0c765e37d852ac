#pragma once

#include <QString>

class QMessageBox;
class QWidget;

// The panel's Yes/No question, sized for a finger on the touch screen; "Нет" is the default, so a stray
// Enter never confirms what cannot be undone.
QMessageBox* makeConfirmBox(QWidget* parent, const QString& title, const QString& text);
