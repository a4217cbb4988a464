// The proleptic Gregorian calendar rules that date checks share: leap years
// and month lengths.
#pragma once

#include <cstdint>

namespace text_util {

// Whether `year` (astronomical numbering: 0 is 1 BC) is a leap year.
constexpr bool leap_year(int64_t year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

// The number of days of `month` (1 to 12) in `year`.
constexpr unsigned days_in_month(int64_t year, unsigned month) {
    constexpr unsigned kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    return month == 2 && leap_year(year) ? 29 : kDays[month - 1];
}

}  // namespace text_util
