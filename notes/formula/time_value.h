// Calendar arithmetic for formula times: civil dates (proleptic Gregorian,
// UTC) to and from the Julian day numbers of the platform's TIMEDATE.
//
// The stand-in keeps every time in UTC and has no "date only" or "time
// only" times; see BUGS in notes/formula/formula.h.
#pragma once

#include <cstdint>
#include <string>

#include "notes/formula/value.h"
#include "platform/types.h"

namespace notes::formula {

constexpr Ticks kTicksPerSecond = 100;
constexpr Ticks kTicksPerDay = 24 * 60 * 60 * kTicksPerSecond;

struct CivilTime {
    int year = 1970, month = 1, day = 1;
    int hour = 0, minute = 0, second = 0, hundredth = 0;
};

// Julian day number of a civil date; month and day may be out of range
// (month 13 is January of the next year, day 0 the last of the month
// before) so that @Adjust can carry.
std::int64_t JulianDay(std::int64_t year, std::int64_t month, std::int64_t day);

Ticks FromCivil(const CivilTime& civil);
CivilTime ToCivil(Ticks ticks);

// 1 = Sunday ... 7 = Saturday.
int Weekday(Ticks ticks);

TIMEDATE ToTimedate(Ticks ticks);
Ticks FromTimedate(const TIMEDATE& td);

// The current time from the system clock.
Ticks NowTicks();

// "YYYY-MM-DD HH:MM:SS" (UTC), the stand-in's text form of a time.
std::string FormatTime(Ticks ticks);

// Reads "YYYY-MM-DD", "YYYY-MM-DD HH:MM[:SS]", "MM/DD/YYYY" (with an
// optional time) or "HH:MM[:SS]" (today's date not implied: day 0). Returns
// false when the text is none of these or out of range.
bool ParseTime(const std::string& text, Ticks& out);

// Years accepted anywhere: keeps Julian day numbers inside a DWORD and
// the arithmetic far from overflow.
constexpr int kMinYear = 1;
constexpr int kMaxYear = 9999;

}  // namespace notes::formula
