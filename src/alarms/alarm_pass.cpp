#include "app/form1.h"

// Placeholder until the alarms land.
void TForm1::buildJournal() {}
void TForm1::Button18Click() {}
void TForm1::tAlarmTimer() {}
