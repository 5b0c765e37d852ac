#pragma once

// Contrast of text against its background by the WCAG relative-luminance formula, on 0xRRGGBB colours.
// No widgets: the screens ask here which text colour a background needs.
namespace contrast {

constexpr double kMinText = 4.5; // normal-size text (WCAG AA)
constexpr unsigned kBlack = 0x000000;
constexpr unsigned kWhite = 0xFFFFFF;

// 0 (black) … 1 (white).
double luminance(unsigned rgb);
// 1 … 21, the same whichever colour is given first.
double ratio(unsigned a, unsigned b);
// The colour seen where `top` is painted with the given opacity (0–255) over `below`.
unsigned over(unsigned top, int alpha, unsigned below);
// The preferred text colour where it reads on `background`, else black or white, whichever reads better.
unsigned textOn(unsigned background, unsigned preferred);
unsigned textOn(unsigned background);

} // namespace contrast
