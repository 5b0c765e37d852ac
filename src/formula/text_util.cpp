/*
 * Walks UTF-8 text by character for lengths, offsets, case mapping and patterns. decode is the
 * shared step: it moves the caller's index on by at least one byte, so the loops built on it end
 * even on broken input. Case mapping decodes, maps and encodes again through append, while find
 * and upperAscii work on raw bytes.
 */
#include "formula/text_util.h"

#include <vector>

namespace formula::text {

static bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

std::size_t charCount(std::string_view s)
{
    std::size_t n = 0, i = 0;
    while (i < s.size()) {
        decode(s, i);
        ++n;
    }
    return n;
}

std::size_t byteOffset(std::string_view s, std::size_t n)
{
    std::size_t i = 0;
    while (n > 0 && i < s.size()) {
        decode(s, i);
        --n;
    }
    return i;
}

// The lead byte tells how many continuation bytes must follow; i must be below s.size(). For D1 91
// extra is 1 and cp starts as 0x11, then becomes 0x440 | 0x11 = 0x451 (ё).
char32_t decode(std::string_view s, std::size_t& i)
{
    const unsigned char c = static_cast<unsigned char>(s[i]);
    int extra = 0;
    char32_t cp = c;
    // C0, C1 and F5 and above cannot start a valid sequence, so they leave extra at 0 and come
    // back as they are.
    if (c >= 0xF0 && c < 0xF5) {
        extra = 3;
        cp = c & 0x07;
    } else if (c >= 0xE0 && c < 0xF0) {
        extra = 2;
        cp = c & 0x0F;
    } else if (c >= 0xC2 && c < 0xE0) {
        extra = 1;
        cp = c & 0x1F;
    }
    // A sequence cut off by the end of the text consumes one byte only; this test also keeps s[i +
    // k] below in range.
    if (extra == 0 || i + extra >= s.size()) {
        ++i;
        return c;
    }
    for (int k = 1; k <= extra; ++k) {
        if (!isContinuation(static_cast<unsigned char>(s[i + k]))) {
            ++i;
            return c;
        }
        cp = (cp << 6) | (static_cast<unsigned char>(s[i + k]) & 0x3F);
    }
    i += extra + 1;
    return cp;
}

void append(std::string& out, char32_t c)
{
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

bool validCodePoint(double c)
{
    // The order matters: NaN fails the first comparison, and the range is checked before the cast
    // to long, which would be undefined for a huge value. Zero, fractions and the surrogates
    // D800..DFFF are refused.
    return c >= 1 && c <= 0x10FFFF && c == static_cast<double>(static_cast<long>(c)) && !(c >= 0xD800 && c <= 0xDFFF);
}

char32_t upper(char32_t c)
{
    if (c >= 'a' && c <= 'z')
        return c - 32;
    if (c >= 0x430 && c <= 0x44F) // а..я
        return c - 32;
    if (c == 0x451) // ё
        return 0x401;
    return c;
}

char32_t lower(char32_t c)
{
    if (c >= 'A' && c <= 'Z')
        return c + 32;
    if (c >= 0x410 && c <= 0x42F)
        return c + 32;
    if (c == 0x401)
        return 0x451;
    return c;
}

static std::string mapCase(std::string_view s, char32_t (*f)(char32_t))
{
    std::string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const std::size_t from = i;
        const char32_t c = decode(s, i);
        const char32_t m = f(c);
        if (m == c)
            out.append(s.substr(from, i - from)); // keeps malformed bytes as they were
        else
            append(out, m);
    }
    return out;
}

std::string toUpper(std::string_view s) { return mapCase(s, upper); }
std::string toLower(std::string_view s) { return mapCase(s, lower); }

std::string upperAscii(std::string_view s)
{
    std::string out(s);
    for (char& c : out)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 32);
    return out;
}

bool like(std::string_view s, std::string_view p, std::uint64_t& steps)
{
    // Decode once so '_' matches one character and backtracking stays simple.
    std::vector<char32_t> t, q;
    for (std::size_t i = 0; i < s.size();)
        t.push_back(upper(decode(s, i)));
    for (std::size_t i = 0; i < p.size();)
        q.push_back(upper(decode(p, i)));
    // Greedy match with one backtrack point at the last '%': O(|t|*|q|) at worst, counted in steps.
    std::size_t ti = 0, qi = 0, star = std::string::npos, mark = 0;
    while (ti < t.size()) {
        ++steps;
        if (qi < q.size() && q[qi] == U'%') {
            star = qi++;
            mark = ti;
        } else if (qi < q.size() && (q[qi] == U'_' || q[qi] == t[ti])) {
            ++qi;
            ++ti;
        } else if (star != std::string::npos) {
            // Lets the last '%' take one more character and retries after it. For "abcb" against
            // "%b" the first b matches, c fails, and the retry from index 2 reaches the final b.
            qi = star + 1;
            ti = ++mark;
        } else {
            return false;
        }
    }
    while (qi < q.size() && q[qi] == U'%')
        ++qi;
    return qi == q.size();
}

std::size_t find(std::string_view hay, std::string_view needle)
{
    if (needle.empty())
        return 0;
    if (needle.size() > hay.size())
        return std::string_view::npos;
    // Knuth-Morris-Pratt: a search of a long text never goes quadratic.
    std::vector<std::size_t> fail(needle.size(), 0);
    // fail[i] is the length of the longest proper prefix of needle that also ends at i; "aab"
    // gives 0, 1, 0.
    for (std::size_t i = 1, k = 0; i < needle.size(); ++i) {
        while (k > 0 && needle[i] != needle[k])
            k = fail[k - 1];
        if (needle[i] == needle[k])
            ++k;
        fail[i] = k;
    }
    for (std::size_t i = 0, k = 0; i < hay.size(); ++i) {
        while (k > 0 && hay[i] != needle[k])
            k = fail[k - 1];
        if (hay[i] == needle[k])
            ++k;
        // Searching "aab" in "aaab", the third a drops k from 2 to 1 and raises it to 2 again,
        // then b completes the match at i = 3, giving 3 + 1 - 3 = 1.
        if (k == needle.size())
            return i + 1 - k;
    }
    return std::string_view::npos;
}

} // namespace formula::text
