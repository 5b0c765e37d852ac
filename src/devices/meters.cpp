/*
 * Gives the meter methods of TForm1 empty bodies: the void ones do nothing, and each bool one
 * returns false without touching its reference parameters.
 */
#include "app/form1.h"

// Placeholder until the meters land.
void TForm1::buildMeterControls() {}
void TForm1::Send_BKT7(SerialPort*, const QString&) {}
bool TForm1::Read_BKT7_new(SerialPort*, int) { return false; }
bool TForm1::Read_BKT7_current(SerialPort*, double&, double&, double&) { return false; }
bool TForm1::Read_BKT7_current_all(SerialPort*, double (&)[5]) { return false; }
bool TForm1::Read_BKT7_dt_current(SerialPort*, QDateTime&) { return false; }
bool TForm1::Read_BKT7_dt_start(SerialPort*, QDateTime&) { return false; }
void TForm1::bkt7_currentTimer() {}
// createPorts connects this to OnRxData of SSBKT, and SSWDTRxData to that of SSWDT, so both must
// exist; a receive event ends here with no bytes read.
void TForm1::SSBKTRxData() {}
void TForm1::btnBktSutkiValidClick() {}
bool TForm1::popalli_bkt7_dt_sutki(const QDateTime&, const QDateTime&) { return false; }
bool TForm1::Read_BKT7_sutki(SerialPort*, const QDateTime&, double&, double&, double&, double&) { return false; }
bool TForm1::bkt7_sutki_add_one(const QDateTime&, double, double, double, double) { return false; }
bool TForm1::get_VSE(int, double&, qint32&, double&) { return false; }
void TForm1::btnGetVSEClick() {}
void TForm1::tVSETimer() {}
void TForm1::btnStartWDTClick() {}
void TForm1::tWDTTimer() {}
void TForm1::SSWDTRxData() {}
