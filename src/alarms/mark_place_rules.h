#pragma once

#include <QList>
#include <QRect>
#include <QSize>

// Where the age of a stale value goes on the scheme. No widgets: rectangles in the scheme's coordinates.
namespace markplace {

// The age tag's colours (0xRRGGBB): dark grey on an opaque light grey box, so it reads on any picture.
constexpr unsigned kAgeTextRgb = 0x4A4A4A;
constexpr unsigned kAgeBackRgb = 0xE6E6E6;

// The first free place beside the element — right, below, above, left, `gap` pixels off it — inside `room`
// and clear of every rectangle in `taken`; when none is free, the element's own right end (the tag then
// covers only the greyed element itself).
QRect ageTag(const QRect& element, const QSize& tag, const QList<QRect>& taken, const QRect& room, int gap);

} // namespace markplace
