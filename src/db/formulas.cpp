#include "app/form1.h"

// Placeholder until the formula language lands.
void TForm1::btnFormulsClick() {}
std::optional<double> TForm1::evalChannel(const QVariant&, const QVariant&, QString*) { return std::nullopt; }
std::optional<double> TForm1::evalChannelOrThrow(const QVariant&, const QVariant&) { return std::nullopt; }
void TForm1::add_to_main(int, double) {}
