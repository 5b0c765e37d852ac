/*
 * Computes contrast between packed RGB colours and picks a readable text colour; ratio builds on
 * luminance, and both textOn overloads build on ratio.
 */
#include "touch/contrast_rules.h"

#include <algorithm>
#include <cmath>

namespace contrast {

namespace {
double linear(unsigned channel)
{
    // The mask lets luminance pass shifted colours without cutting off the higher bytes.
    const double c = double(channel & 0xFF) / 255.0;
    return c <= 0.04045 ? c / 12.92 : std::pow((c + 0.055) / 1.055, 2.4);
}
} // namespace

double luminance(unsigned rgb)
{
    return 0.2126 * linear(rgb >> 16) + 0.7152 * linear(rgb >> 8) + 0.0722 * linear(rgb);
}

double ratio(unsigned a, unsigned b)
{
    const double la = luminance(a);
    const double lb = luminance(b);
    return (std::max(la, lb) + 0.05) / (std::min(la, lb) + 0.05);
}

unsigned over(unsigned top, int alpha, unsigned below)
{
    const int a = alpha < 0 ? 0 : alpha > 255 ? 255 : alpha;
    unsigned out = 0;
    for (int shift : {16, 8, 0}) {
        const int t = int((top >> shift) & 0xFF);
        const int b = int((below >> shift) & 0xFF);
        // Adding 127 rounds to nearest: 200 at alpha 128 over 100 gives 38427 / 255 = 150.
        out |= unsigned((t * a + b * (255 - a) + 127) / 255) << shift;
    }
    return out;
}

unsigned textOn(unsigned background, unsigned preferred)
{
    if (ratio(background, preferred) >= kMinText)
        return preferred & 0xFFFFFF;
    return textOn(background);
}

unsigned textOn(unsigned background)
{
    // The two ratios multiply to 21, so the larger is at least about 4.58, above kMinText. A tie
    // goes to black.
    return ratio(background, kBlack) >= ratio(background, kWhite) ? kBlack : kWhite;
}

} // namespace contrast
