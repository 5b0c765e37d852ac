#include "app/form1.h"

// Placeholder until the rack protocol lands.
void TForm1::buildRackControls() {}
void TForm1::SSCorzinaRxData() {}
void TForm1::Zapis(const QString&) {}
QString TForm1::Poisk(const QString&, const QString&, const QString&) { return {}; }
void TForm1::Adding(const QString&, int, int, int) {}
void TForm1::setUstavki() {}
