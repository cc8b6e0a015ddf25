// Time and date.
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>

#include "codec/civil_date.h"
#include "platform/status.h"
#include "platform/time.h"

namespace notes {

namespace {

// A TIMEDATE keeps hundredths within the day in Innards[0] and a Julian day number in Innards[1];
// 24*60*60*100 = 8,640,000.
constexpr std::int64_t kTicksPerDay = 8640000;  // hundredths
constexpr std::int64_t kUnixEpochJulian = codec::kUnixEpochJulianDay;

// Days since 1970-01-01 of a date, and back.
std::int64_t DaysFromCivil(std::int64_t y, int m, int d) {
    return codec::JulianDayFromCivil(y, m, d) - codec::kUnixEpochJulianDay;
}

void CivilFromDays(std::int64_t z, std::int64_t* y, int* m, int* d) {
    const codec::CivilDate date = codec::CivilFromJulianDay(z + codec::kUnixEpochJulianDay);
    *y = date.year;
    *m = date.month;
    *d = date.day;
}

// Both words zero is the "no time" value: TimeDateAdjust rejects it, and conversion to text gives
// an empty string.
bool IsNoTime(const TIMEDATE& t) {
    return t.Innards[0] == 0 && t.Innards[1] == 0;
}

// Hundredths since the Unix epoch.
std::int64_t ToTicks(const TIMEDATE& t) {
    // For example, Innards[1] = epoch day + 1 and Innards[0] = 100 give 8,640,100, one day and one
    // second after the epoch.
    return (std::int64_t(t.Innards[1]) - kUnixEpochJulian) * kTicksPerDay + t.Innards[0];
}

// Division is floored so the in-day part stays within 0..8,639,999: ticks = -1 gives days = -1 and
// rest = 8,639,999, the last hundredth of 1969-12-31. Julian days of zero or below, or beyond 32
// bits, fail and leave *t untouched.
bool FromTicks(std::int64_t ticks, TIMEDATE* t) {
    std::int64_t days = ticks / kTicksPerDay;
    std::int64_t rest = ticks % kTicksPerDay;
    if (rest < 0) {
        rest += kTicksPerDay;
        --days;
    }
    const std::int64_t julian = days + kUnixEpochJulian;
    if (julian <= 0 || julian > 0xFFFFFFFF) {
        return false;
    }
    t->Innards[0] = static_cast<DWORD>(rest);
    t->Innards[1] = static_cast<DWORD>(julian);
    return true;
}

}  // namespace

void OSCurrentTIMEDATE(TIMEDATE* now) {
    if (now == nullptr) {
        return;
    }
    const auto since = std::chrono::system_clock::now().time_since_epoch();
    const auto ticks = std::chrono::duration_cast<std::chrono::milliseconds>(since).count() / 10;
    FromTicks(ticks, now);
}

// Months and years move the calendar date first, clamping the day to the new month's length while
// keeping the time of day; the fixed units are added afterwards. Jan 31 plus one month gives Feb
// 28, or Feb 29 in a leap year. On failure *time is unchanged, because the result is built in a
// temporary.
STATUS TimeDateAdjust(TIMEDATE* time, int hundredths, int seconds, int minutes, int hours, int days,
                      int months, int years) {
    if (time == nullptr || IsNoTime(*time)) {
        return ERR_BAD_PARAM;
    }
    std::int64_t ticks = ToTicks(*time);
    if (months != 0 || years != 0) {
        const std::int64_t day_index =
            ticks >= 0 ? ticks / kTicksPerDay : (ticks - kTicksPerDay + 1) / kTicksPerDay;
        const std::int64_t in_day = ticks - day_index * kTicksPerDay;
        std::int64_t y;
        int m, d;
        CivilFromDays(day_index, &y, &m, &d);
        // Example: November 2023 plus 3 months gives 2023*12 + 10 + 3 = 24289. FloorDiv by 12
        // gives year 2024, and 24289 - 24288 + 1 gives month 2.
        std::int64_t month_index =
            std::int64_t(y) * 12 + (m - 1) + months + std::int64_t(years) * 12;
        y = codec::FloorDiv(month_index, 12);
        m = static_cast<int>(month_index - y * 12) + 1;
        if (d > codec::DaysInMonth(y, m)) {
            d = codec::DaysInMonth(y, m);
        }
        ticks = DaysFromCivil(y, m, d) * kTicksPerDay + in_day;
    }
    ticks += std::int64_t(hundredths) + std::int64_t(seconds) * 100 + std::int64_t(minutes) * 6000 +
             std::int64_t(hours) * 360000 + std::int64_t(days) * kTicksPerDay;
    TIMEDATE result;
    if (!FromTicks(ticks, &result)) {
        return ERR_BAD_PARAM;
    }
    *time = result;
    return NOERROR;
}

// A null argument compares as a default-constructed TIMEDATE. Ordering is by day first, then by
// hundredths within the day.
int TimeDateCompare(const TIMEDATE* a, const TIMEDATE* b) {
    const TIMEDATE none;
    const TIMEDATE& x = a != nullptr ? *a : none;
    const TIMEDATE& y = b != nullptr ? *b : none;
    if (x.Innards[1] != y.Innards[1]) {
        return x.Innards[1] < y.Innards[1] ? -1 : 1;
    }
    if (x.Innards[0] != y.Innards[0]) {
        return x.Innards[0] < y.Innards[0] ? -1 : 1;
    }
    return 0;
}

STATUS TimeGMToLocal(TIME* tm) {
    // An in-day count of 8,640,000 or more is not a valid time of day, so it is rejected.
    if (tm == nullptr || IsNoTime(tm->GM) || tm->GM.Innards[0] >= kTicksPerDay) {
        return ERR_BAD_PARAM;
    }
    const std::int64_t ticks = ToTicks(tm->GM);
    // Seconds are floored so the hundredth stays within 0..99 before the epoch: ticks = -1 gives
    // secs = -1 and hundredth 99.
    const std::int64_t secs = ticks >= 0 ? ticks / 100 : (ticks - 99) / 100;
    const std::time_t t = static_cast<std::time_t>(secs);
    struct tm local;
    if (localtime_r(&t, &local) == nullptr) {
        return ERR_BAD_PARAM;
    }
    tm->year = local.tm_year + 1900;
    tm->month = local.tm_mon + 1;
    tm->day = local.tm_mday;
    // Sunday is weekday 1. zone_minutes comes from tm_gmtoff, so zones east of UTC are positive.
    tm->weekday = local.tm_wday + 1;
    tm->hour = local.tm_hour;
    tm->minute = local.tm_min;
    tm->second = local.tm_sec;
    tm->hundredth = static_cast<int>(ticks - secs * 100);
    tm->zone_minutes = static_cast<int>(local.tm_gmtoff / 60);
    tm->dst = local.tm_isdst > 0;
    return NOERROR;
}

// Hour, minute and second are not range-checked here: mktime carries overflow into the date, and
// tm_isdst = -1 lets it decide daylight saving.
STATUS TimeLocalToGM(TIME* tm) {
    if (tm == nullptr || tm->month < 1 || tm->month > 12 || tm->day < 1 || tm->day > 31 ||
        tm->hundredth < 0 || tm->hundredth > 99) {
        return ERR_BAD_PARAM;
    }
    struct tm local {};
    local.tm_year = tm->year - 1900;
    local.tm_mon = tm->month - 1;
    local.tm_mday = tm->day;
    local.tm_hour = tm->hour;
    local.tm_min = tm->minute;
    local.tm_sec = tm->second;
    local.tm_isdst = -1;
    const std::time_t t = std::mktime(&local);
    // -1 is also the valid result for one second before the epoch, so it is accepted only for a
    // December 1969 date.
    if (t == static_cast<std::time_t>(-1) && !(tm->year == 1969 && tm->month == 12)) {
        return ERR_BAD_PARAM;
    }
    return FromTicks(std::int64_t(t) * 100 + tm->hundredth, &tm->GM) ? NOERROR : ERR_BAD_PARAM;
}

// Text is month/day/year with a 24-hour local time, cut to size-1 bytes and NUL-terminated.
// "03/07/2024 14:05:09" with size 11 gives "03/07/2024" and length 10.
STATUS ConvertTIMEDATEToText(const TIMEDATE* time, char* buffer, WORD size, WORD* length) {
    if (buffer == nullptr || size == 0 || time == nullptr) {
        return ERR_BAD_PARAM;
    }
    // The buffer and length are cleared first, so the no-time case and a failing local conversion
    // both leave an empty string.
    buffer[0] = '\0';
    if (length != nullptr) {
        *length = 0;
    }
    if (IsNoTime(*time)) {
        return NOERROR;
    }
    TIME tm;
    tm.GM = *time;
    const STATUS status = TimeGMToLocal(&tm);
    if (status != NOERROR) {
        return status;
    }
    char text[64];
    std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d", tm.month, tm.day, tm.year,
                  tm.hour, tm.minute, tm.second);
    const std::size_t n = std::min<std::size_t>(std::strlen(text), size - 1);
    std::memcpy(buffer, text, n);
    buffer[n] = '\0';
    if (length != nullptr) {
        *length = static_cast<WORD>(n);
    }
    return NOERROR;
}

}  // namespace notes
