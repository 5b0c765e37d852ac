/*
 * Gives the window's scheme methods bodies that do nothing, so calling them changes no state, and
 * makes the lookup answer null whatever name it is given.
 */
#include "app/form1.h"

// Placeholder until the scheme lands.
void TForm1::buildEditorPanel() {}
void TForm1::createObj_izBase() {}
void TForm1::createObj_del() {}
void TForm1::createObj_nodel() {}
void TForm1::Obj_del() {}
QObject* TForm1::FindComponentEx(const QString&) { return nullptr; }
void TForm1::BitBtn5Click() {}
void TForm1::tUpdMnemoTimer() {}
void TForm1::saveCordObj() {}
void TForm1::showRefOnMnemo() {}
void TForm1::Button24Click() {}
void TForm1::hideRefOnMnemo() {}
void TForm1::MySpinEditChange(QObject*) {}
void TForm1::MyRadioGroupSelectionChanged(QObject*) {}
