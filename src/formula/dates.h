#pragma once

#include <string>
#include <string_view>

// Dates are numbers: whole days since 1899-12-30, the time of day as the fraction.
namespace formula::dates {

struct Parts {
    long year = 0;
    int month = 0, day = 0, hour = 0, minute = 0, second = 0, millisecond = 0;
    int dayOfWeek = 0; // 1 Monday .. 7 Sunday
};

double now();
bool isLeap(long year);
// False outside the years 1..9999.
bool split(double serial, Parts& out);
bool encode(double year, double month, double day, double& serial);
// yyyy yy mm m dd d hh h nn n ss s zzz (nn = minutes); other characters stand as they are.
std::string format(std::string_view fmt, const Parts& p);

} // namespace formula::dates
