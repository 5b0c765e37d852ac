#include "app/form1.h"

// Placeholder until the admin grids land.
void TForm1::buildGrids() {}
void TForm1::btnDBDisconnectClick() {}
void TForm1::ZTcorzinaAfterPost() {}
void TForm1::FillDevice(int, int) {}
