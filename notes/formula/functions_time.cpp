// Time @-functions. Every time is UTC (see BUGS in formula.h).
#include <cmath>

#include "notes/formula/function_util.h"
#include "notes/formula/time_value.h"

namespace notes::formula::fn {

namespace {

using T = Value::Type;

Ticks Midnight(Ticks t) {
    return t - ((t % kTicksPerDay) + kTicksPerDay) % kTicksPerDay;
}

bool InRange(Ticks t) {
    return t >= JulianDay(kMinYear, 1, 1) * kTicksPerDay &&
           t < JulianDay(kMaxYear + 1, 1, 1) * kTicksPerDay;
}

template <typename F>
Value PartOf(Call& c, F part) {
    FORMULA_WANT(c, 0, Time);
    Value out;
    out.type = T::Number;
    for (Ticks t : c.args[0].times) {
        out.numbers.push_back(static_cast<double>(part(t)));
    }
    return out;
}

}  // namespace

Value Now(Call& c) {
    return Value::Time(c.ctx.Now());
}
Value Today(Call& c) {
    return Value::Time(Midnight(c.ctx.Now()));
}
Value Yesterday(Call& c) {
    return Value::Time(Midnight(c.ctx.Now()) - kTicksPerDay);
}
Value Tomorrow(Call& c) {
    return Value::Time(Midnight(c.ctx.Now()) + kTicksPerDay);
}

// @Date(time): its date at midnight. @Date(year; month; day [; hour;
// minute; second]): that date (the time of day is dropped).
Value Date(Call& c) {
    if (c.args.size() == 1) {
        FORMULA_WANT(c, 0, Time);
        Value out;
        out.type = T::Time;
        for (Ticks t : c.args[0].times) {
            out.times.push_back(Midnight(t));
        }
        return out;
    }
    if (c.args.size() != 3 && c.args.size() != 6) {
        return Value::Fault("@Date takes 1, 3 or 6 arguments");
    }
    for (std::size_t i = 0; i < c.args.size(); ++i) {
        FORMULA_WANT(c, i, Number);
    }
    const long long y = IntArg(c, 0), m = IntArg(c, 1), d = IntArg(c, 2);
    if (y < kMinYear || y > kMaxYear || m < 1 || m > 12 || d < 1 || d > 31) {
        return Value::Fault("@Date: no such date");
    }
    const Ticks t = JulianDay(y, m, d) * kTicksPerDay;
    if (ToCivil(t).month != m) {
        return Value::Fault("@Date: no such date");
    }
    return Value::Time(t);
}

Value Year(Call& c) {
    return PartOf(c, [](Ticks t) { return ToCivil(t).year; });
}
Value Month(Call& c) {
    return PartOf(c, [](Ticks t) { return ToCivil(t).month; });
}
Value Day(Call& c) {
    return PartOf(c, [](Ticks t) { return ToCivil(t).day; });
}
Value Hour(Call& c) {
    return PartOf(c, [](Ticks t) { return ToCivil(t).hour; });
}
Value Minute(Call& c) {
    return PartOf(c, [](Ticks t) { return ToCivil(t).minute; });
}
Value Second(Call& c) {
    return PartOf(c, [](Ticks t) { return ToCivil(t).second; });
}
Value Weekday(Call& c) {
    return PartOf(c, [](Ticks t) { return formula::Weekday(t); });
}

// @Adjust(time; years; months; days; hours; minutes; seconds [; keyword]).
// Years and months move the calendar date (31 January + 1 month is
// 3 March, or 2 March in a leap year); the rest moves the clock.
Value Adjust(Call& c) {
    FORMULA_WANT(c, 0, Time);
    long long by[6];
    for (std::size_t i = 1; i <= 6; ++i) {
        FORMULA_WANT(c, i, Number);
        by[i - 1] = IntArg(c, i);
    }
    Value out;
    out.type = T::Time;
    for (Ticks t : c.args[0].times) {
        const CivilTime civil = ToCivil(t);
        const long long year = civil.year + by[0];
        const long long month = civil.month + by[1];
        if (year < kMinYear - 1000 || year > kMaxYear + 1000) {
            return Value::Fault("@Adjust: time out of range");
        }
        const Ticks clock = t - Midnight(t);
        Ticks moved = JulianDay(year, month, civil.day) * kTicksPerDay + clock;
        moved += by[2] * kTicksPerDay + (by[3] * 3600 + by[4] * 60 + by[5]) * kTicksPerSecond;
        if (!InRange(moved)) {
            return Value::Fault("@Adjust: time out of range");
        }
        out.times.push_back(moved);
    }
    return out;
}

}  // namespace notes::formula::fn
