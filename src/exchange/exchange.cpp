/*
 * Gives the form's exchange handlers empty bodies, so calling them changes nothing.
 */
#include "app/form1.h"

// Placeholder until the server exchange lands.
void TForm1::buildInternetTab() {}
void TForm1::btnSayParamsClick() {}
void TForm1::tSayParamsTimer() {}
void TForm1::btnCreateMasterClick() {}
// Minus one for whatever name is given, the same value exchange::expectedSize returns when it
// cannot tell a size.
qint64 TForm1::GetSize(const QString&) { return -1; }
void TForm1::SynaProgress(qint64) {}
void TForm1::UploadFile(const QString&, int) {}
void TForm1::btnGetDBFromServerClick() {}
void TForm1::btnGetImageFromServerClick() {}
void TForm1::btnGetSettingsFromServerClick() {}
void TForm1::btnGetVNCClick() {}
void TForm1::btnUpdFromEthernetClick() {}
void TForm1::btnUploadPicClick() {}
void TForm1::btnUploadDbClick() {}
void TForm1::btnGetRefOnInternetClick() {}
