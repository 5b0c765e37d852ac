#include "app/form1.h"

// Placeholder until the screens land.
void TForm1::buildScreens() {}
void TForm1::btnShowGeneralClick() {}
void TForm1::btnShowRefClick() {}
void TForm1::btnShowGrafClick() {}
void TForm1::btnShowEditorClick() {}
void TForm1::btnShowAdminClick() {}
void TForm1::btnNum1Click(QAbstractButton*) {}
void TForm1::btnNumDelClick() {}
void TForm1::btnNumCClick() {}
void TForm1::btnNumEnterClick() {}
bool TForm1::passwd_check(const QString&) { return false; }
void TForm1::pnlPassPaint() {}
