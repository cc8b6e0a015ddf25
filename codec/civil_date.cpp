#include "codec/civil_date.h"

namespace codec {

namespace {

// Days from 0000-03-01 to 1970-01-01, the origin of Hinnant's day count.
constexpr std::int64_t kMarchZeroToEpoch = 719468;

}  // namespace

bool IsLeapYear(std::int64_t year) {
    return year % 4 == 0 && (year % 100 != 0 || year % 400 == 0);
}

int DaysInMonth(std::int64_t year, int month) {
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (month < 1 || month > 12) {
        return 0;
    }
    return month == 2 && IsLeapYear(year) ? 29 : kDays[month - 1];
}

std::int64_t JulianDayFromCivil(std::int64_t year, std::int64_t month, std::int64_t day) {
    // Carry the month into the year first; the day carries by itself, the
    // count being linear in it.
    const std::int64_t m0 = month - 1;
    year += FloorDiv(m0, 12);
    const std::int64_t m = m0 - FloorDiv(m0, 12) * 12 + 1;
    // Years start on 1 March, so that the leap day is the last of the year.
    const std::int64_t y = m <= 2 ? year - 1 : year;
    const std::int64_t era = FloorDiv(y, 400);
    const std::int64_t yoe = y - era * 400;  // [0, 399]
    const std::int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + day - 1;
    const std::int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;  // [0, 146096] for valid days
    return era * 146097 + doe - kMarchZeroToEpoch + kUnixEpochJulianDay;
}

CivilDate CivilFromJulianDay(std::int64_t julian_day) {
    const std::int64_t z = julian_day - kUnixEpochJulianDay + kMarchZeroToEpoch;
    const std::int64_t era = FloorDiv(z, 146097);
    const std::int64_t doe = z - era * 146097;                                       // [0, 146096]
    const std::int64_t yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;  // [0, 399]
    const std::int64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);                // [0, 365]
    const std::int64_t mp = (5 * doy + 2) / 153;                                     // [0, 11]
    CivilDate date;
    date.day = static_cast<int>(doy - (153 * mp + 2) / 5 + 1);
    date.month = static_cast<int>(mp < 10 ? mp + 3 : mp - 9);
    date.year = yoe + era * 400 + (date.month <= 2 ? 1 : 0);
    return date;
}

int WeekdayFromJulianDay(std::int64_t julian_day) {
    // Julian day 0 was a Monday.
    return static_cast<int>(julian_day + 1 - FloorDiv(julian_day + 1, 7) * 7) + 1;
}

}  // namespace codec
