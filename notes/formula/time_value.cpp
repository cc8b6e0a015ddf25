#include "notes/formula/time_value.h"

#include <chrono>
#include <cstdio>

#include "codec/civil_date.h"

namespace notes::formula {

using codec::FloorDiv;

std::int64_t JulianDay(std::int64_t year, std::int64_t month, std::int64_t day) {
    return codec::JulianDayFromCivil(year, month, day);
}

Ticks FromCivil(const CivilTime& c) {
    const std::int64_t jd = JulianDay(c.year, c.month, c.day);
    return jd * kTicksPerDay +
           ((static_cast<Ticks>(c.hour) * 60 + c.minute) * 60 + c.second) * kTicksPerSecond +
           c.hundredth;
}

CivilTime ToCivil(Ticks ticks) {
    const std::int64_t jd = FloorDiv(ticks, kTicksPerDay);
    std::int64_t rest = ticks - jd * kTicksPerDay;
    CivilTime c;
    const codec::CivilDate date = codec::CivilFromJulianDay(jd);
    c.year = static_cast<int>(date.year);
    c.month = date.month;
    c.day = date.day;
    c.hundredth = static_cast<int>(rest % 100);
    rest /= 100;
    c.second = static_cast<int>(rest % 60);
    rest /= 60;
    c.minute = static_cast<int>(rest % 60);
    c.hour = static_cast<int>(rest / 60);
    return c;
}

int Weekday(Ticks ticks) {
    return codec::WeekdayFromJulianDay(FloorDiv(ticks, kTicksPerDay));
}

TIMEDATE ToTimedate(Ticks ticks) {
    TIMEDATE td;
    const std::int64_t jd = FloorDiv(ticks, kTicksPerDay);
    td.Innards[0] = static_cast<DWORD>(ticks - jd * kTicksPerDay);
    td.Innards[1] = static_cast<DWORD>(jd);
    return td;
}

Ticks FromTimedate(const TIMEDATE& td) {
    return static_cast<Ticks>(td.Innards[1]) * kTicksPerDay + td.Innards[0] % kTicksPerDay;
}

Ticks NowTicks() {
    using namespace std::chrono;
    const auto cs =
        duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count() / 10;
    return JulianDay(1970, 1, 1) * kTicksPerDay + cs;
}

std::string FormatTime(Ticks ticks) {
    const CivilTime c = ToCivil(ticks);
    char buf[64];
    std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day, c.hour,
                  c.minute, c.second);
    return buf;
}

namespace {

bool ValidDate(int y, int m, int d) {
    if (y < kMinYear || y > kMaxYear || m < 1 || m > 12 || d < 1) {
        return false;
    }
    return d <= codec::DaysInMonth(y, m);
}

bool ValidClock(int h, int mi, int s) {
    return h >= 0 && h < 24 && mi >= 0 && mi < 60 && s >= 0 && s < 60;
}

}  // namespace

bool ParseTime(const std::string& text, Ticks& out) {
    int y = 0, m = 0, d = 0, h = 0, mi = 0, s = 0, n = 0;
    CivilTime c;
    const char* p = text.c_str();
    const int len = static_cast<int>(text.size());
    auto finish = [&](int consumed) {
        // Optional time after the date.
        int hh = 0, mm = 0, ss = 0, k = 0;
        const char* rest = p + consumed;
        if (*rest == '\0') {
            return true;
        }
        if (std::sscanf(rest, " %2d:%2d:%2d%n", &hh, &mm, &ss, &k) == 3 && rest[k] == '\0') {
        } else if (ss = 0, k = 0;
                   std::sscanf(rest, " %2d:%2d%n", &hh, &mm, &k) == 2 && rest[k] == '\0') {
        } else {
            return false;
        }
        if (!ValidClock(hh, mm, ss)) {
            return false;
        }
        c.hour = hh;
        c.minute = mm;
        c.second = ss;
        return true;
    };
    if (len > 64) {
        return false;
    }
    if (std::sscanf(p, "%4d-%2d-%2d%n", &y, &m, &d, &n) == 3 && n >= 8) {
        if (!ValidDate(y, m, d) || !finish(n)) {
            return false;
        }
    } else if (n = 0; std::sscanf(p, "%2d/%2d/%4d%n", &m, &d, &y, &n) == 3 && n >= 8) {
        if (!ValidDate(y, m, d) || !finish(n)) {
            return false;
        }
    } else if (n = 0; std::sscanf(p, "%2d:%2d:%2d%n", &h, &mi, &s, &n) == 3 && p[n] == '\0') {
        if (!ValidClock(h, mi, s)) {
            return false;
        }
        out = ((static_cast<Ticks>(h) * 60 + mi) * 60 + s) * kTicksPerSecond;
        return true;
    } else if (n = 0, s = 0; std::sscanf(p, "%2d:%2d%n", &h, &mi, &n) == 2 && p[n] == '\0') {
        if (!ValidClock(h, mi, 0)) {
            return false;
        }
        out = (static_cast<Ticks>(h) * 60 + mi) * 60 * kTicksPerSecond;
        return true;
    } else {
        return false;
    }
    c.year = y;
    c.month = m;
    c.day = d;
    out = FromCivil(c);
    return true;
}

}  // namespace notes::formula
