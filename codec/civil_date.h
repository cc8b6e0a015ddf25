// Civil dates (proleptic Gregorian calendar) to and from Julian day
// numbers, the day count of the platform's TIMEDATE (Innards[1]).
//
// Julian day 0 is 24 November 4714 BC (proleptic Gregorian, year -4713 in
// astronomical numbering, which has a year 0); 1 January 1970 is day
// 2440588. A TIMEDATE holds days 0 to 0xFFFFFFFF (past the year 11 million).
//
// The algorithm is H. Hinnant's days_from_civil / civil_from_days in 64-bit
// signed arithmetic with floor division: exact for every day a TIMEDATE
// can hold and far beyond (any year whose day count fits 62 bits), negative
// years included. (The Fliegel-Van Flandern and Richards formulas in
// truncating C division, used here before, go wrong before year -4800 and
// before Julian day 0.)
//
// Pure functions; no time zones (callers work in UTC).
#pragma once

#include <cstdint>

namespace codec {

constexpr std::int64_t kUnixEpochJulianDay = 2440588;  // 1970-01-01

struct CivilDate {
    std::int64_t year = 1970;  // astronomical: 0 is 1 BC
    int month = 1;             // 1-12
    int day = 1;               // 1-31
};

bool IsLeapYear(std::int64_t year);
// Days in `month` (1-12) of `year`; 0 for a month out of range.
int DaysInMonth(std::int64_t year, int month);

// The Julian day number of a date. `month` and `day` may lie outside their
// ranges and carry: month 13 is January of the next year, month 0 December
// of the year before, day 0 the last day of the month before, day 32 of
// January the 1st of February.
std::int64_t JulianDayFromCivil(std::int64_t year, std::int64_t month, std::int64_t day);

// The date of a Julian day number.
CivilDate CivilFromJulianDay(std::int64_t julian_day);

// 1 = Sunday ... 7 = Saturday.
int WeekdayFromJulianDay(std::int64_t julian_day);

// Floor division (rounds towards minus infinity); `b` must be positive.
constexpr std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    return a >= 0 ? a / b : -((-a + b - 1) / b);
}

}  // namespace codec
