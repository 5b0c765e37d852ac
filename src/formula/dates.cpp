/*
 * Converts between serial day numbers and calendar fields, and writes those fields out by a
 * pattern. All conversions go through a day count from 1970-01-01, shifted by kUnixDay to or from
 * a serial. split() and encode() check their input and return false for what they can't represent,
 * leaving the error message to the caller.
 */
#include "formula/dates.h"

#include <chrono>
#include <cmath>
#include <ctime>

namespace formula::dates {

namespace {

constexpr long kUnixDay = 25569; // 1970-01-01 as a serial
constexpr double kMinSerial = -693593; // 0001-01-01
constexpr double kMaxSerial = 2958466; // 9999-12-31 + 1, exclusive
constexpr long long kMsPerDay = 86400000;

// Days since 1970-01-01 of a civil date, and back (proleptic Gregorian calendar).
long daysFromCivil(long y, int m, int d)
{
    // Years are counted from March, which puts the leap day last and makes the month lengths
    // regular. For 1970-01-01 y becomes 1969, era 4, yoe 369, doy 306 and doe 135080, so 4 *
    // 146097 + 135080 - 719468 = 0.
    y -= m <= 2;
    const long era = (y >= 0 ? y : y - 399) / 400;
    const long yoe = y - era * 400;
    const long doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
    const long doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + doe - 719468;
}

void civilFromDays(long z, long& y, int& m, int& d)
{
    z += 719468;
    // The shift before dividing makes negative values round down, not toward zero, so doe stays
    // within 0..146096.
    const long era = (z >= 0 ? z : z - 146096) / 146097;
    const long doe = z - era * 146097;
    const long yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const long doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const long mp = (5 * doy + 2) / 153;
    d = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    m = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    y = yoe + era * 400 + (m <= 2);
}

void pad(std::string& out, long v, int width)
{
    std::string s = std::to_string(v);
    // Only widens: a number longer than width is written in full.
    if (static_cast<int>(s.size()) < width)
        s.insert(0, static_cast<std::size_t>(width) - s.size(), '0');
    out += s;
}

} // namespace

double now()
{
    using namespace std::chrono;
    const auto t = system_clock::now();
    const std::time_t secs = system_clock::to_time_t(t);
    std::tm tm{};
    localtime_r(&secs, &tm);
    // Time zones differ by whole seconds, so the milliseconds of the system clock also fit the
    // local time.
    const long ms = static_cast<long>(duration_cast<milliseconds>(t.time_since_epoch()).count() % 1000);
    const long days = daysFromCivil(tm.tm_year + 1900L, tm.tm_mon + 1, tm.tm_mday) + kUnixDay;
    const double frac = ((tm.tm_hour * 60.0 + tm.tm_min) * 60.0 + tm.tm_sec + ms / 1000.0) / 86400.0;
    return static_cast<double>(days) + frac;
}

bool isLeap(long y)
{
    return (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
}

bool split(double serial, Parts& p)
{
    // The negated form refuses NaN as well.
    if (!(serial >= kMinSerial && serial < kMaxSerial))
        return false;
    // floor keeps the time of day positive before the epoch: -0.25 is day -1 at 18:00.
    long day = static_cast<long>(std::floor(serial));
    long long ms = std::llround((serial - static_cast<double>(day)) * static_cast<double>(kMsPerDay));
    // Rounding can reach a full day: 1.9999999999 gives 86400000 ms, which becomes day 2 at 00:00
    // instead of hour 24.
    if (ms >= kMsPerDay) {
        ++day;
        ms -= kMsPerDay;
    }
    civilFromDays(day - kUnixDay, p.year, p.month, p.day);
    p.hour = static_cast<int>(ms / 3600000);
    p.minute = static_cast<int>(ms / 60000 % 60);
    p.second = static_cast<int>(ms / 1000 % 60);
    p.millisecond = static_cast<int>(ms % 1000);
    // Adding 7 lifts the negative remainders of early dates. Serial 2 gives (2 + 7 + 5) % 7 + 1 =
    // 1, a Monday.
    p.dayOfWeek = static_cast<int>(((day % 7) + 7 + 5) % 7 + 1); // serial 0 was a Saturday
    return true;
}

bool encode(double y, double m, double d, double& serial)
{
    if (y != std::trunc(y) || m != std::trunc(m) || d != std::trunc(d))
        return false;
    if (!(y >= 1 && y <= 9999 && m >= 1 && m <= 12 && d >= 1))
        return false;
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    const int mi = static_cast<int>(m);
    // The month must be checked before it is used as an index. February 29 passes in 2000 but not
    // in 1900.
    const int dim = kDays[mi - 1] + (mi == 2 && isLeap(static_cast<long>(y)) ? 1 : 0);
    if (d > dim)
        return false;
    serial = static_cast<double>(daysFromCivil(static_cast<long>(y), mi, static_cast<int>(d)) + kUnixDay);
    return true;
}

std::string format(std::string_view f, const Parts& p)
{
    std::string out;
    std::size_t i = 0;
    while (i < f.size()) {
        auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
        const char lc = lower(f[i]);
        // Equal letters in a row, in either case, form one field, so "dd.mm.yyyy" is five runs.
        // Extra letters add no width: "ddd" writes the day like "dd", and "yyy" gives a two-digit
        // year.
        std::size_t run = 1;
        while (i + run < f.size() && lower(f[i + run]) == lc)
            ++run;
        switch (lc) {
        case 'y':
            if (run >= 4)
                pad(out, p.year, 4);
            else
                pad(out, p.year % 100, 2);
            break;
        case 'm': pad(out, p.month, run >= 2 ? 2 : 1); break;
        case 'd': pad(out, p.day, run >= 2 ? 2 : 1); break;
        case 'h': pad(out, p.hour, run >= 2 ? 2 : 1); break;
        case 'n': pad(out, p.minute, run >= 2 ? 2 : 1); break;
        case 's': pad(out, p.second, run >= 2 ? 2 : 1); break;
        case 'z': pad(out, p.millisecond, 3); break;
        default: out.append(f.substr(i, run)); break;
        }
        i += run;
    }
    return out;
}

} // namespace formula::dates
