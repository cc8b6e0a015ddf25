// Time and date: the platform's TIMEDATE (platform/types.h) and local
// calendar fields.
//
// A TIMEDATE counts hundredths of a second since midnight UTC in
// Innards[0] and the Julian day number in Innards[1]; both zero is "no
// time". Local fields follow the process's time zone (TZ).
#pragma once

#include "platform/types.h"

namespace notes {

// Local calendar fields of a time.
struct TIME {
    int year = 0;          // four digits
    int month = 0;         // 1..12
    int day = 0;           // 1..31
    int weekday = 0;       // 1 = Sunday .. 7 = Saturday
    int hour = 0;          // 0..23
    int minute = 0;        // 0..59
    int second = 0;        // 0..59
    int hundredth = 0;     // 0..99
    int zone_minutes = 0;  // local time minus UTC, in minutes
    bool dst = false;
    TIMEDATE GM;  // the time itself
};

// Now, to the hundredth of a second.
void OSCurrentTIMEDATE(TIMEDATE* now);

// Moves `time` by the given amounts (any may be negative). Months and years
// move the calendar date in UTC and clamp the day to the month's length.
// ERR_BAD_PARAM for a null or "no time" value.
STATUS TimeDateAdjust(TIMEDATE* time, int hundredths, int seconds, int minutes, int hours, int days,
                      int months, int years);

// < 0, 0, > 0 as `a` is before, equal to or after `b`.
int TimeDateCompare(const TIMEDATE* a, const TIMEDATE* b);

// Fills the local calendar fields of tm->GM. ERR_BAD_PARAM when it is
// "no time" or out of the calendar's range.
STATUS TimeGMToLocal(TIME* tm);

// Builds tm->GM from the local calendar fields (year .. hundredth).
STATUS TimeLocalToGM(TIME* tm);

// Writes the local time as "MM/DD/YYYY HH:MM:SS" (24-hour clock), zero
// terminated, cut to `size` - 1 bytes; `*length` (may be null) receives
// the length. "no time" gives the empty text.
STATUS ConvertTIMEDATEToText(const TIMEDATE* time, char* buffer, WORD size, WORD* length);

}  // namespace notes
