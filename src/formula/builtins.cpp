/*
 * Implements the functions a formula can call and the table that describes them. findBuiltin()
 * turns an upper-case name into a table entry, whose filled-in function pointer does the work.
 * Most of the functions get the call itself rather than ready values and evaluate its arguments on
 * their own, so an argument they don't read is not evaluated. Bad input ends in fail() or
 * k.domain(), and the code after such a check relies on them not returning. The context carries
 * the state shared between calls, such as the random generator and the known names.
 */
#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <random>

#include "formula/dates.h"
#include "formula/nodes.h"
#include "formula/text_util.h"

namespace formula::detail {

namespace {

// ---- numbers

double fSin(double v) { return std::sin(v); }
// Plain wrappers are needed because std::cos and its kind are overloaded, while the table stores
// one double(double) pointer per entry.
double fCos(double v) { return std::cos(v); }
double fTan(double v) { return std::tan(v); }
double fAtan(double v) { return std::atan(v); }
double fAsin(double v) { return std::asin(v); }
double fAcos(double v) { return std::acos(v); }
double fAsinh(double v) { return std::asinh(v); }
double fAcosh(double v) { return std::acosh(v); }
double fAtanh(double v) { return std::atanh(v); }
double fCosh(double v) { return std::cosh(v); }
double fSinh(double v) { return std::sinh(v); }
double fTanh(double v) { return std::tanh(v); }
double fExp(double v) { return std::exp(v); }
double fSqrt(double v) { return std::sqrt(v); }
// Zero and negative numbers give NaN, so the logarithm of 0 is not minus infinity. LOG and LN both
// land here.
double fLn(double v) { return v > 0 ? std::log(v) : NAN; }
double fLg(double v) { return v > 0 ? std::log10(v) : NAN; }
// Cuts toward zero, so INT(-2.5) and TRUNC(-2.5) are both -2, not -3.
double fTrunc(double v) { return std::trunc(v); }
// Keeps the sign of the argument: -2.5 - (-2) = -0.5, so TRUNC and FRAC add up to the number
// again.
double fFrac(double v) { return v - std::trunc(v); }
double fAbs(double v) { return std::fabs(v); }
double fSign(double v) { return v > 0 ? 1.0 : (v < 0 ? -1.0 : 0.0); }

// The step is 1 when the second argument is absent: INC(5) = 6, INC(5, 3) = 8, DEC(5, 3) = 5 + -1
// * 3 = 2.
double incDec(Ctx& c, const Call& k, double sign)
{
    const double v = k.num(c, 0);
    return v + sign * (k.size() > 1 ? k.num(c, 1) : 1.0);
}
double fnInc(Ctx& c, const Call& k) { return incDec(c, k, 1); }
double fnDec(Ctx& c, const Call& k) { return incDec(c, k, -1); }

// Half away from zero, on the shortest decimal form of the number, so ROUND(1.005, 2) = 1.01.
double roundTo(double v, int digits)
{
    // Zero digits need no decimal text, since std::round already goes half away from zero.
    if (digits == 0 || std::fabs(v) >= 4503599627370496.0) // 2^52: no fraction left to round
        return digits == 0 ? std::round(v) : v;
    // Tiny numbers are the longest here: near 1e-308 the fixed form takes about 326 characters.
    // Large ones were turned away above.
    char buf[400];
    // The text is made from the absolute value and the sign goes back on at the end, so -1.005
    // rounds to -1.01, a mirror of the positive case.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, std::fabs(v), std::chars_format::fixed);
    if (ec != std::errc())
        return v;
    std::string s(buf, end);
    const std::size_t dot = s.find('.');
    // With no more decimals than asked for there is nothing to round. Past this check the first
    // dropped digit exists, so the index below stays inside the text.
    if (dot == std::string::npos || s.size() - dot - 1 <= static_cast<std::size_t>(digits))
        return v;
    // The first dropped digit alone decides. For 1.005 and 2 digits the point is at 1, s[4] is
    // '5', and "1.00" is kept and raised to "1.01".
    const bool up = s[dot + 1 + digits] >= '5';
    s.resize(dot + 1 + digits);
    if (up) {
        // Carries leftwards through nines and over the point. 9.996 to 2 digits keeps "9.99",
        // turns it into "0.00" and then gets a new leading 1: "10.00".
        std::size_t i = s.size();
        for (;;) {
            if (i == 0) {
                s.insert(s.begin(), '1');
                break;
            }
            --i;
            if (s[i] == '.')
                continue;
            if (s[i] == '9') {
                s[i] = '0';
                continue;
            }
            ++s[i];
            break;
        }
    }
    // Reading the text back gives the double nearest to the rounded decimal, which scaling by a
    // power of ten would not guarantee.
    double r = 0;
    std::from_chars(s.data(), s.data() + s.size(), r);
    return v < 0 ? -r : r;
}

double fnRound(Ctx& c, const Call& k)
{
    const double v = k.num(c, 0);
    const double d = k.size() > 1 ? k.num(c, 1) : 0;
    // Written as a negated range so that NaN is refused too. A fractional count such as 1.5 is an
    // error and is not cut to 1.
    if (!(d >= 0 && d <= 15) || d != std::trunc(d))
        k.domain();
    return roundTo(v, static_cast<int>(d));
}

double fnRnd(Ctx& c, const Call& k)
{
    // The draw comes before the argument is evaluated, so in RND(RND()) the outer call takes the
    // first number. Swapping them would change the sequence a given seed produces. RND(6) gives
    // floor(u * 6), a whole number from 0 to 5.
    const double u = std::uniform_real_distribution<double>(0.0, 1.0)(*c.rng);
    return k.size() > 0 ? std::floor(u * k.num(c, 0)) : u;
}

double fnRandomize(Ctx& c, const Call& k)
{
    // A given seed makes the RND calls that follow repeatable; without one the seed comes from
    // random_device. The returned 0 only gives the call a value.
    if (k.size() > 0)
        c.rng->seed(static_cast<std::uint64_t>(toInt64(k.num(c, 0), k.pos)));
    else
        c.rng->seed(std::random_device{}());
    return 0;
}

// Arguments of the statistics functions, evaluated once each.
struct Numbers {
    double small[16];
    std::vector<double> big;
    // Points into this same object or at big's storage, so a copied Numbers would still read the
    // source's memory. Build it in place, as the callers do.
    double* p = small;
    std::size_t n = 0;
    Numbers(Ctx& c, const Call& k) : n(k.size())
    {
        // Up to 16 arguments stay on the stack; only longer lists allocate.
        if (n > 16) {
            big.resize(n);
            p = big.data();
        }
        for (std::size_t i = 0; i < n; ++i)
            p[i] = k.num(c, i);
    }
    double sum() const
    {
        double s = 0;
        for (std::size_t i = 0; i < n; ++i)
            s += p[i];
        return s;
    }
    // Around 0 this is the plain sum of squares; around the mean it is the numerator of the
    // variance.
    double squares(double around) const
    {
        double s = 0;
        for (std::size_t i = 0; i < n; ++i)
            s += (p[i] - around) * (p[i] - around);
        return s;
    }
};

// Argument 0 is read without a check, which rests on the minimum of one argument in the table.
// Values are compared as they come, so none are stored.
double fnMax(Ctx& c, const Call& k)
{
    double m = k.num(c, 0);
    for (std::size_t i = 1; i < k.size(); ++i)
        m = std::max(m, k.num(c, i));
    return m;
}
double fnMin(Ctx& c, const Call& k)
{
    double m = k.num(c, 0);
    for (std::size_t i = 1; i < k.size(); ++i)
        m = std::min(m, k.num(c, i));
    return m;
}
double fnSum(Ctx& c, const Call& k) { return Numbers(c, k).sum(); }
// The table's minimum of one argument also keeps this division away from n = 0.
double fnAvg(Ctx& c, const Call& k)
{
    const Numbers a(c, k);
    return a.sum() / static_cast<double>(a.n);
}
double fnSumSq(Ctx& c, const Call& k) { return Numbers(c, k).squares(0); }
// Every argument is evaluated although only their number matters, so a fault in one of them still
// surfaces. COUNT() is 0.
double fnCount(Ctx& c, const Call& k) { return static_cast<double>(Numbers(c, k).n); }
// The mean needs all the values before the squares can be summed, hence the stored arguments:
// evaluating them twice could give different numbers, for example with RND. For 2 and 4 the mean
// is 3 and the squares add up to 2, so the sample form gives 2 / 1 = 2 and the population form 2 /
// 2 = 1.
double variance(Ctx& c, const Call& k, bool sample)
{
    const Numbers a(c, k);
    // A sample of one would divide by n - 1 = 0.
    if (sample && a.n < 2)
        fail(k.pos, std::string("Функции ") + k.fn->name + " нужно не меньше двух чисел");
    const double mean = a.sum() / static_cast<double>(a.n);
    return a.squares(mean) / static_cast<double>(sample ? a.n - 1 : a.n);
}
double fnVariance(Ctx& c, const Call& k) { return variance(c, k, true); }
double fnVarianceP(Ctx& c, const Call& k) { return variance(c, k, false); }
double fnStdDev(Ctx& c, const Call& k) { return std::sqrt(variance(c, k, true)); }
double fnStdDevP(Ctx& c, const Call& k) { return std::sqrt(variance(c, k, false)); }

// ---- texts

// A count or position argument, clamped to what a text can hold.
std::size_t countArg(Ctx& c, const Call& k, std::size_t i)
{
    const double v = std::trunc(k.num(c, i));
    // Catches NaN as well as zero and negative numbers, none of which may reach the unsigned cast.
    // A fraction is cut first, so 2.9 counts as 2.
    if (!(v > 0))
        return 0;
    return v > 1e9 ? static_cast<std::size_t>(1e9) : static_cast<std::size_t>(v);
}

Value fnConcat(Ctx& c, const Call& k)
{
    std::string s;
    for (std::size_t i = 0; i < k.size(); ++i) {
        s += k.text(c, i);
        // Checked after each piece, so the text overshoots the limit by one argument at most
        // before the call fails.
        if (s.size() > Limits::maxTextLength)
            fail(k.pos, "Слишком длинный текст");
    }
    return c.makeText(std::move(s), k.pos);
}

Value fnChr(Ctx& c, const Call& k)
{
    const double v = k.num(c, 0);
    // The check must come before the cast, which is only meaningful for a number that is a code
    // point.
    if (!text::validCodePoint(v))
        k.domain();
    std::string s;
    text::append(s, static_cast<char32_t>(v));
    return c.makeText(std::move(s), k.pos);
}

double fnCode(Ctx& c, const Call& k)
{
    const std::string s = k.text(c, 0);
    // An empty text has no first character to decode. In a longer text the characters after the
    // first are ignored.
    if (s.empty())
        k.domain();
    std::size_t i = 0;
    return static_cast<double>(text::decode(s, i));
}

double fnLength(Ctx& c, const Call& k) { return static_cast<double>(text::charCount(k.text(c, 0))); }

bool isSpace(char ch) { return ch == ' ' || ch == '\t' || ch == '\r' || ch == '\n'; }

Value trim(Ctx& c, const Call& k, bool left, bool right)
{
    const std::string s = k.text(c, 0);
    std::size_t a = 0, b = s.size();
    // Works on bytes and stops where the two ends meet: in a text of blanks only, the left loop
    // runs a up to b, the right loop does nothing, and the result is empty.
    while (left && a < b && isSpace(s[a]))
        ++a;
    while (right && b > a && isSpace(s[b - 1]))
        --b;
    return c.makeText(s.substr(a, b - a), k.pos);
}
Value fnTrim(Ctx& c, const Call& k) { return trim(c, k, true, true); }
Value fnTrimLeft(Ctx& c, const Call& k) { return trim(c, k, true, false); }
Value fnTrimRight(Ctx& c, const Call& k) { return trim(c, k, false, true); }
Value fnUpper(Ctx& c, const Call& k) { return c.makeText(text::toUpper(k.text(c, 0)), k.pos); }
Value fnLower(Ctx& c, const Call& k) { return c.makeText(text::toLower(k.text(c, 0)), k.pos); }

// Characters [from, from + count) of s, 0-based, clamped to the text.
std::string slice(const std::string& s, std::size_t from, std::size_t count)
{
    // Character positions become byte offsets in two steps: first the start within s, then the
    // length within what is left. Slicing by raw bytes could cut a character in half.
    const std::size_t a = text::byteOffset(s, from);
    const std::string_view rest = std::string_view(s).substr(a);
    return std::string(rest.substr(0, text::byteOffset(rest, count)));
}

Value fnMidStr(Ctx& c, const Call& k)
{
    const std::string s = k.text(c, 0);
    const std::size_t start = countArg(c, k, 1);
    const std::size_t count = countArg(c, k, 2);
    // Positions count from 1, so MIDSTR("abcdef", 2, 3) slices from 1 and gives "bcd". Zero and
    // negative starts mean the first character and do not shorten the count.
    return c.makeText(slice(s, start == 0 ? 0 : start - 1, count), k.pos);
}

Value fnLeftStr(Ctx& c, const Call& k)
{
    const std::string s = k.text(c, 0);
    return c.makeText(slice(s, 0, countArg(c, k, 1)), k.pos);
}

Value fnRightStr(Ctx& c, const Call& k)
{
    const std::string s = k.text(c, 0);
    const std::size_t n = countArg(c, k, 1);
    const std::size_t len = text::charCount(s);
    // Asking for the whole text or more returns it as it is; this also keeps len - n from wrapping
    // below zero.
    return c.makeText(n >= len ? s : slice(s, len - n, n), k.pos);
}

double fnPos(Ctx& c, const Call& k)
{
    const std::string sub = k.text(c, 0);
    const std::string s = k.text(c, 1);
    // Charged before the search by the size of both texts, one unit per 64 bytes, because the work
    // grows with them.
    c.charge((s.size() + sub.size()) / 64, k.pos);
    const std::size_t at = text::find(s, sub);
    // An empty needle counts as not found, whatever find() answers for it.
    if (sub.empty() || at == std::string::npos)
        return 0;
    // find() gives a byte offset, so the characters in front of the match are counted and 1 is
    // added: a match at the very start gives 1, which leaves 0 free for "not found".
    return static_cast<double>(text::charCount(std::string_view(s).substr(0, at)) + 1);
}

Value fnStringOfChar(Ctx& c, const Call& k)
{
    const Value v = k.val(c, 0);
    std::string one;
    // A number is taken as a code point and a text gives its first character, so STRINGOFCHAR(65,
    // 3) and STRINGOFCHAR("ABC", 3) are both "AAA".
    if (v.isNumber()) {
        if (!text::validCodePoint(v.number()))
            k.domain();
        text::append(one, static_cast<char32_t>(v.number()));
    } else {
        one = slice(v.text(), 0, 1);
    }
    const std::size_t n = countArg(c, k, 1);
    // Leaving early for an empty character also protects the division below from a zero size.
    if (one.empty() || n == 0)
        return c.makeText({}, k.pos);
    // Compares by division before anything is reserved, so an oversized request fails without
    // allocating and the product is never formed when it is too big.
    if (n > Limits::maxTextLength / one.size())
        fail(k.pos, "Слишком длинный текст");
    std::string s;
    s.reserve(n * one.size());
    for (std::size_t i = 0; i < n; ++i)
        s += one;
    return c.makeText(std::move(s), k.pos);
}

double fnIsNumber(Ctx& c, const Call& k)
{
    const Value v = k.val(c, 0);
    // A text counts when parseNumber() can read it, so both a number and its written form give 1.
    return v.isNumber() || parseNumber(v.text()) ? 1.0 : 0.0;
}

Value fnHex(Ctx& c, const Call& k)
{
    const std::int64_t v = toInt64(k.num(c, 0), k.pos);
    const double d = k.size() > 1 ? k.num(c, 1) : 0;
    if (!(d >= 0 && d <= 16))
        k.domain();
    char buf[32];
    // The digits are those of the absolute value and the minus goes in front, not two's
    // complement. HEX(-255, 4) makes "FF", pads it to "00FF" and returns "-00FF", so the sign is
    // not part of the width.
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, static_cast<std::uint64_t>(v < 0 ? -v : v), 16);
    std::string digits(buf, end);
    std::transform(digits.begin(), digits.end(), digits.begin(), [](char ch) { return ch >= 'a' ? static_cast<char>(ch - 32) : ch; });
    if (digits.size() < static_cast<std::size_t>(d))
        digits.insert(0, static_cast<std::size_t>(d) - digits.size(), '0');
    return c.makeText((v < 0 ? "-" : "") + digits, k.pos);
}

Value fnInput(Ctx& c, const Call& k)
{
    // The panel asks nobody: the default answer is the answer.
    if (k.size() > 1)
        return k.val(c, 1);
    // The prompt is still evaluated so that a fault in it is reported; its value is dropped. When
    // a default is given, the prompt is not evaluated at all.
    k.val(c, 0);
    return Value(std::string());
}

Value fnMsg(Ctx& c, const Call& k) { return k.val(c, 0); }

double fnExists(Ctx& c, const Call& k)
{
    // The name is brought to upper case because the evaluator keeps its list names that way and
    // the comparison is exact. The variable list is searched first, then the names the program
    // declares.
    const std::string name = text::upperAscii(k.text(c, 0));
    if (c.listNames && std::find(c.listNames->begin(), c.listNames->end(), name) != c.listNames->end())
        return 1;
    const auto& d = c.program->declared;
    return std::find(d.begin(), d.end(), name) != d.end() ? 1.0 : 0.0;
}

// One printf conversion with a width and precision we have checked, so the buffer always suffices.
std::string formatOne(Ctx& c, const Call& k, std::string_view spec, char conv, int width, int prec,
                      bool left, const Value& v)
{
    // Texts are cut and padded by hand because printf counts bytes, while width and precision here
    // count characters. The cut comes before the padding, so "%5.2s" of "abc" is three spaces and
    // "ab".
    if (conv == 's') {
        std::string s = v.toText();
        if (prec >= 0)
            s = slice(s, 0, static_cast<std::size_t>(prec));
        const std::size_t len = text::charCount(s);
        if (len < static_cast<std::size_t>(width)) {
            const std::string pad(static_cast<std::size_t>(width) - len, ' ');
            s = left ? s + pad : pad + s;
        }
        return s;
    }
    const double x = toNumber(v, k.pos);
    char buf[512];
    std::string f(spec);
    if (conv == 'd' || conv == 'i') {
        // The values are passed as long long, so the length modifier has to be put before the
        // conversion letter: "%5d" becomes "%5lld". Without it the argument would not match the
        // format.
        f.insert(f.size() - 1, "ll");
        std::snprintf(buf, sizeof buf, f.c_str(), static_cast<long long>(toInt64(std::trunc(x), k.pos)));
    } else if (conv == 'x' || conv == 'X') {
        f.insert(f.size() - 1, "ll");
        std::snprintf(buf, sizeof buf, f.c_str(), static_cast<unsigned long long>(toInt64(std::trunc(x), k.pos)));
    } else {
        // The longest output is "%.30f" of the largest double: a sign, 309 digits, the point and
        // 30 decimals, 341 characters in all.
        std::snprintf(buf, sizeof buf, f.c_str(), x);
    }
    (void)c;
    return buf;
}

Value fnFormat(Ctx& c, const Call& k)
{
    const std::string fmt = k.text(c, 0);
    std::string out;
    std::size_t arg = 1;
    auto bad = [&] { fail(k.pos, "Неверный формат " + quoted(fmt)); };
    for (std::size_t i = 0; i < fmt.size(); ++i) {
        if (fmt[i] != '%') {
            out += fmt[i];
            continue;
        }
        // start stays on the percent sign so that the whole conversion can be cut out later. In
        // "%-6.2f" the scan finds left, width 6 and precision 2, and 1.5 comes out as "1.50" with
        // two spaces after it.
        const std::size_t start = i++;
        if (i < fmt.size() && fmt[i] == '%') {
            out += '%';
            continue;
        }
        bool left = false;
        while (i < fmt.size() && std::string_view("-+ 0#").find(fmt[i]) != std::string_view::npos)
            left |= fmt[i++] == '-';
        int width = 0, prec = -1;
        // The loop stops once width passes 64, so a long row of digits can't overflow the int; the
        // check below then refuses it. The precision loop works the same way with 30.
        while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9' && width <= 64)
            width = width * 10 + (fmt[i++] - '0');
        if (i < fmt.size() && fmt[i] == '.') {
            // A point with no digits after it means precision 0, as in printf, while -1 stands for
            // no precision given.
            prec = 0;
            ++i;
            while (i < fmt.size() && fmt[i] >= '0' && fmt[i] <= '9' && prec <= 30)
                prec = prec * 10 + (fmt[i++] - '0');
        }
        // The end test comes first, so a lone percent sign at the end of the format is refused
        // before fmt[i] is read. Only these letters reach snprintf, since formatOne() has a
        // matching argument type for each.
        if (i >= fmt.size() || width > 64 || prec > 30 || std::string_view("dixXfFeEgGs").find(fmt[i]) == std::string_view::npos)
            bad();
        if (arg >= k.size())
            fail(k.pos, "Не хватает значений для формата " + quoted(fmt));
        // Each conversion takes the next argument; "%%" takes none. Arguments left over at the end
        // are neither evaluated nor reported.
        const Value v = k.val(c, arg++);
        out += formatOne(c, k, std::string_view(fmt).substr(start, i - start + 1), fmt[i], width, prec, left, v);
        if (out.size() > Limits::maxTextLength)
            fail(k.pos, "Слишком длинный текст");
    }
    return c.makeText(std::move(out), k.pos);
}

Value fnFormatF(Ctx& c, const Call& k)
{
    const double v = k.num(c, 0);
    const double d = k.size() > 1 ? k.num(c, 1) : 2;
    if (!(d >= 0 && d <= 20))
        k.domain();
    char buf[400];
    // printf rounds the exact binary value, unlike ROUND: 1.005 is stored slightly below itself,
    // so FORMATF(1.005, 2) is "1.00" while ROUND gives 1.01. The buffer holds 309 digits, a sign,
    // the point and 20 decimals.
    std::snprintf(buf, sizeof buf, "%.*f", static_cast<int>(d), v);
    return c.makeText(buf, k.pos);
}

// ---- dates

double fnNow(Ctx&, const Call&) { return dates::now(); }
// Dropping the fraction removes the time of day and leaves midnight of the current local day.
double fnDate(Ctx&, const Call&) { return std::floor(dates::now()); }

// The single way from a serial argument to its fields for YEAR to DAYOFWEEK, so they all refuse
// the same out-of-range dates with the same message.
dates::Parts partsArg(Ctx& c, const Call& k)
{
    dates::Parts p;
    if (!dates::split(k.num(c, 0), p))
        fail(k.pos, "Недопустимая дата");
    return p;
}
double fnYear(Ctx& c, const Call& k) { return partsArg(c, k).year; }
double fnMonth(Ctx& c, const Call& k) { return partsArg(c, k).month; }
double fnDay(Ctx& c, const Call& k) { return partsArg(c, k).day; }
double fnHour(Ctx& c, const Call& k) { return partsArg(c, k).hour; }
double fnMinute(Ctx& c, const Call& k) { return partsArg(c, k).minute; }
double fnSecond(Ctx& c, const Call& k) { return partsArg(c, k).second; }
double fnMillisecond(Ctx& c, const Call& k) { return partsArg(c, k).millisecond; }
double fnDayOfWeek(Ctx& c, const Call& k) { return partsArg(c, k).dayOfWeek; }

double fnIsLeapYear(Ctx& c, const Call& k)
{
    const double y = k.num(c, 0);
    // NaN differs from its own truncation and so is refused here too. The bound keeps the cast to
    // long in range even where long has 32 bits.
    if (y != std::trunc(y) || std::fabs(y) > 1e9)
        k.domain();
    return dates::isLeap(static_cast<long>(y)) ? 1.0 : 0.0;
}

double fnEncodeDate(Ctx& c, const Call& k)
{
    double serial = 0;
    if (!dates::encode(k.num(c, 0), k.num(c, 1), k.num(c, 2), serial))
        fail(k.pos, "Недопустимая дата");
    return serial;
}

Value fnFormatDate(Ctx& c, const Call& k)
{
    const std::string fmt = k.text(c, 0);
    dates::Parts p;
    if (!dates::split(k.num(c, 1), p))
        fail(k.pos, "Недопустимая дата");
    std::string out = dates::format(fmt, p);
    // Checking afterwards is enough because format() can't inflate much: its worst case is a lone
    // z, one character that becomes three.
    if (out.size() > Limits::maxTextLength)
        fail(k.pos, "Слишком длинный текст");
    return c.makeText(std::move(out), k.pos);
}

constexpr Type N = Type::Number;
constexpr Type T = Type::Text;
constexpr Type A = Type::Any;

// Columns: name, fewest and most arguments (-1 for no upper bound), result type, whether the call
// is pure, then the numeric, the general and the plain double(double) implementation. The
// functions read their required arguments unchecked, so the minimum must match the code. A call
// that depends on the clock, the random generator or the known names must be marked false, or
// folding would freeze its first answer.
const Builtin kBuiltins[] = {
    {"INC", 1, 2, N, true, fnInc, nullptr},
    {"DEC", 1, 2, N, true, fnDec, nullptr},
    {"SIN", 1, 1, N, true, nullptr, nullptr, fSin},
    {"COS", 1, 1, N, true, nullptr, nullptr, fCos},
    {"TAN", 1, 1, N, true, nullptr, nullptr, fTan},
    {"LOG", 1, 1, N, true, nullptr, nullptr, fLn},
    {"LN", 1, 1, N, true, nullptr, nullptr, fLn},
    {"LG", 1, 1, N, true, nullptr, nullptr, fLg},
    {"EXP", 1, 1, N, true, nullptr, nullptr, fExp},
    {"SQRT", 1, 1, N, true, nullptr, nullptr, fSqrt},
    {"INT", 1, 1, N, true, nullptr, nullptr, fTrunc},
    {"TRUNC", 1, 1, N, true, nullptr, nullptr, fTrunc},
    {"FRAC", 1, 1, N, true, nullptr, nullptr, fFrac},
    {"ABS", 1, 1, N, true, nullptr, nullptr, fAbs},
    {"ATAN", 1, 1, N, true, nullptr, nullptr, fAtan},
    {"ASIN", 1, 1, N, true, nullptr, nullptr, fAsin},
    {"ACOS", 1, 1, N, true, nullptr, nullptr, fAcos},
    {"ASINH", 1, 1, N, true, nullptr, nullptr, fAsinh},
    {"ACOSH", 1, 1, N, true, nullptr, nullptr, fAcosh},
    {"ATANH", 1, 1, N, true, nullptr, nullptr, fAtanh},
    {"COSH", 1, 1, N, true, nullptr, nullptr, fCosh},
    {"SINH", 1, 1, N, true, nullptr, nullptr, fSinh},
    {"TANH", 1, 1, N, true, nullptr, nullptr, fTanh},
    {"SIGN", 1, 1, N, true, nullptr, nullptr, fSign},
    {"ROUND", 1, 2, N, true, fnRound, nullptr},
    {"RND", 0, 1, N, false, fnRnd, nullptr},
    {"RANDOMIZE", 0, 1, N, false, fnRandomize, nullptr},
    {"MAX", 1, -1, N, true, fnMax, nullptr},
    {"MIN", 1, -1, N, true, fnMin, nullptr},
    {"AVG", 1, -1, N, true, fnAvg, nullptr},
    {"SUM", 1, -1, N, true, fnSum, nullptr},
    {"SUMOFSQUARES", 1, -1, N, true, fnSumSq, nullptr},
    {"COUNT", 0, -1, N, true, fnCount, nullptr},
    {"STDDEV", 1, -1, N, true, fnStdDev, nullptr},
    {"STDDEVP", 1, -1, N, true, fnStdDevP, nullptr},
    {"VARIANCE", 1, -1, N, true, fnVariance, nullptr},
    {"VARIANCEP", 1, -1, N, true, fnVarianceP, nullptr},
    {"CONCAT", 0, -1, T, true, nullptr, fnConcat},
    {"CHR", 1, 1, T, true, nullptr, fnChr},
    {"CODE", 1, 1, N, true, fnCode, nullptr},
    {"LENGTH", 1, 1, N, true, fnLength, nullptr},
    {"TRIM", 1, 1, T, true, nullptr, fnTrim},
    {"TRIMLEFT", 1, 1, T, true, nullptr, fnTrimLeft},
    {"TRIMRIGHT", 1, 1, T, true, nullptr, fnTrimRight},
    {"UPPERCASE", 1, 1, T, true, nullptr, fnUpper},
    {"LOWERCASE", 1, 1, T, true, nullptr, fnLower},
    {"MIDSTR", 3, 3, T, true, nullptr, fnMidStr},
    {"LEFTSTR", 2, 2, T, true, nullptr, fnLeftStr},
    {"RIGHTSTR", 2, 2, T, true, nullptr, fnRightStr},
    {"POS", 2, 2, N, true, fnPos, nullptr},
    {"STRINGOFCHAR", 2, 2, T, true, nullptr, fnStringOfChar},
    {"ISNUMBER", 1, 1, N, true, fnIsNumber, nullptr},
    {"HEX", 1, 2, T, true, nullptr, fnHex},
    {"FORMAT", 1, -1, T, true, nullptr, fnFormat},
    {"FORMATF", 1, 2, T, true, nullptr, fnFormatF},
    {"INPUT", 1, 2, A, true, nullptr, fnInput},
    {"MSG", 1, 1, A, true, nullptr, fnMsg},
    {"EXISTS", 1, 1, N, false, fnExists, nullptr},
    {"DATE", 0, 0, N, false, fnDate, nullptr},
    {"NOW", 0, 0, N, false, fnNow, nullptr},
    {"DAYOFWEEK", 1, 1, N, true, fnDayOfWeek, nullptr},
    {"YEAR", 1, 1, N, true, fnYear, nullptr},
    {"MONTH", 1, 1, N, true, fnMonth, nullptr},
    {"DAY", 1, 1, N, true, fnDay, nullptr},
    {"HOUR", 1, 1, N, true, fnHour, nullptr},
    {"MINUTE", 1, 1, N, true, fnMinute, nullptr},
    {"SECOND", 1, 1, N, true, fnSecond, nullptr},
    {"MILLISECOND", 1, 1, N, true, fnMillisecond, nullptr},
    {"ISLEAPYEAR", 1, 1, N, true, fnIsLeapYear, nullptr},
    {"ENCODEDATE", 3, 3, N, true, fnEncodeDate, nullptr},
    {"FORMATDATE", 2, 2, T, true, nullptr, fnFormatDate},
    // IFF is built by the parser (its branches are lazy); listed so that its name is known.
    {"IFF", 3, 3, A, true, nullptr, nullptr},
};

} // namespace

// Compares exactly, so the caller must pass the name in upper case. The pointer leads into a
// static table and stays valid; an unknown name gives null.
const Builtin* findBuiltin(const std::string& upperName)
{
    for (const Builtin& b : kBuiltins)
        if (upperName == b.name)
            return &b;
    return nullptr;
}

} // namespace formula::detail
