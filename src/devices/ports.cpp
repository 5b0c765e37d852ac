#include "app/form1.h"

#include "devices/serial_port.h"

// Placeholder until the port configuration lands.
void TForm1::createPorts()
{
    SSCorzina = new SerialPort(this);
    SSBKT = new SerialPort(this);
    SSWDT = new SerialPort(this);
    SSVSE = new SerialPort(this);
}
void TForm1::buildPortControls() {}
bool TForm1::Open_port(SerialPort*, const QString&) { return false; }
void TForm1::btnActiveCorzinaClick() {}
void TForm1::btnActiveBKTClick() {}
void TForm1::btnActiveWDTClick() {}
void TForm1::btnActiveVSEClick() {}
void TForm1::btnDisActiveCorzinaClick() {}
void TForm1::btnSerialSendClick() {}
void TForm1::lbComandHistoryDblClick() {}
