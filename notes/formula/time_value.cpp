#include "notes/formula/time_value.h"

#include <chrono>
#include <cstdio>

namespace notes::formula {

namespace {

std::int64_t FloorDiv(std::int64_t a, std::int64_t b) {
    std::int64_t q = a / b;
    if ((a % b != 0) && ((a < 0) != (b < 0))) {
        --q;
    }
    return q;
}

}  // namespace

std::int64_t JulianDay(std::int64_t year, std::int64_t month, std::int64_t day) {
    // Normalise the month first so that day arithmetic can run across it.
    std::int64_t m0 = month - 1;
    year += FloorDiv(m0, 12);
    m0 -= FloorDiv(m0, 12) * 12;
    const std::int64_t m = m0 + 1;
    // Fliegel and Van Flandern's formula, in floor-division form so that it
    // holds for every year.
    const std::int64_t a = FloorDiv(14 - m, 12);
    const std::int64_t y = year + 4800 - a;
    const std::int64_t mm = m + 12 * a - 3;
    return 1 + day - 1 + FloorDiv(153 * mm + 2, 5) + 365 * y + FloorDiv(y, 4) - FloorDiv(y, 100) +
           FloorDiv(y, 400) - 32045;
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
    // Richards' inverse of the Julian day number (Gregorian calendar).
    const std::int64_t f = jd + 1401 + FloorDiv(FloorDiv(4 * jd + 274277, 146097) * 3, 4) - 38;
    const std::int64_t e = 4 * f + 3;
    const std::int64_t g = FloorDiv(e % 1461 + 1461, 1) % 1461 / 4;
    const std::int64_t h = 5 * g + 2;
    c.day = static_cast<int>((h % 153) / 5 + 1);
    c.month = static_cast<int>((h / 153 + 2) % 12 + 1);
    c.year = static_cast<int>(FloorDiv(e, 1461) - 4716 + (14 - c.month) / 12);
    c.hundredth = static_cast<int>(rest % 100);
    rest /= 100;
    c.second = static_cast<int>(rest % 60);
    rest /= 60;
    c.minute = static_cast<int>(rest % 60);
    c.hour = static_cast<int>(rest / 60);
    return c;
}

int Weekday(Ticks ticks) {
    const std::int64_t jd = FloorDiv(ticks, kTicksPerDay);
    // Julian day 0 was a Monday.
    return static_cast<int>((jd + 1) % 7 + 7) % 7 + 1;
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
    static const int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    int limit = kDays[m - 1];
    if (m == 2 && ((y % 4 == 0 && y % 100 != 0) || y % 400 == 0)) {
        limit = 29;
    }
    return d <= limit;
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
