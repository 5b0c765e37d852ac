#pragma once

#include <QString>

// Number texts that must not depend on the system locale.
namespace numtext {
// General format: at most 15 significant digits, trailing zeros dropped, "." as separator,
// exponent only for very small or very large magnitudes.
QString general(double v);
// Fixed "0.0" pattern: one digit after the point, halves away from zero.
QString oneDecimal(double v);
// A whole text read as a number with "." as separator; false when it is not one.
bool parse(const QString& text, double& out);
} // namespace numtext
