/*
 * Converts between doubles and text: parseNumber checks the grammar itself before it leaves the
 * conversion to the standard library, and formatNumber supplies the text of a number value.
 */
#include "formula/value.h"

#include <charconv>
#include <cmath>

namespace formula {

std::string Value::toText() const
{
    return text_ ? *text_ : formatNumber(num_);
}

static bool isDigit(char c) { return c >= '0' && c <= '9'; }

std::optional<double> parseNumber(std::string_view s)
{
    // The scan comes first because from_chars alone would also accept forms such as "5." and
    // "inf".
    std::size_t i = 0;
    if (i < s.size() && (s[i] == '+' || s[i] == '-'))
        ++i;
    const std::size_t start = i;
    while (i < s.size() && isDigit(s[i]))
        ++i;
    if (i == start)
        return std::nullopt;
    if (i < s.size() && s[i] == '.') {
        const std::size_t frac = ++i;
        while (i < s.size() && isDigit(s[i]))
            ++i;
        if (i == frac)
            return std::nullopt;
    }
    if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
        ++i;
        if (i < s.size() && (s[i] == '+' || s[i] == '-'))
            ++i;
        const std::size_t exp = i;
        while (i < s.size() && isDigit(s[i]))
            ++i;
        if (i == exp)
            return std::nullopt;
    }
    if (i != s.size())
        return std::nullopt;
    // from_chars takes no leading '+'.
    const char* first = s.data() + (s[0] == '+' ? 1 : 0);
    double v = 0;
    auto [ptr, ec] = std::from_chars(first, s.data() + s.size(), v);
    // The grammar sets no limit on size: "1e999" gets this far and is refused as out of range.
    if (ec != std::errc() || ptr != s.data() + s.size() || !std::isfinite(v))
        return std::nullopt;
    return v;
}

std::string formatNumber(double v)
{
    // Catches -0 too, which to_chars would write with its sign.
    if (v == 0)
        return "0";
    // The shortest form of a double takes at most 24 characters, so the buffer has room to spare.
    char buf[64];
    auto [ptr, ec] = std::to_chars(buf, buf + sizeof buf, v);
    if (ec != std::errc())
        return "0";
    return std::string(buf, ptr);
}

} // namespace formula
