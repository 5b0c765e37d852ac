#pragma once

#include <QString>
#include <QStringList>

// What a channel row's `type` puts on the scheme, and how live values turn into what an element shows.
namespace scheme {

enum class ElementKind { None, Label, Shape, Gauge, SpinEdit, RadioGroup };

// The element kind built for a row of the given `main.type`.
ElementKind kindForType(qint64 type);
// Items of a setpoint selector of the given type ("Выкл", "1" …); empty for other types.
QStringList selectorItems(qint64 type);
// Gauge position: nearest whole number (halves to the even neighbour), held within 0 … 100.
int gaugeProgress(double value);
// True for the names the scheme gives its elements: "l" or "c" followed by decimal digits, any case.
bool isElementName(const QString& name);
// The row number behind an element name (l15 -> 15); false when the rest is not a whole number.
bool autoincOfName(const QString& name, qint64& autoinc);

} // namespace scheme
