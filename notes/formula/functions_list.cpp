// List and number @-functions.
#include <algorithm>
#include <cmath>
#include <random>
#include <string_view>
#include <unordered_set>

#include "notes/formula/function_util.h"
#include "notes/formula/limits.h"
#include "notes/formula/text_util.h"

namespace notes::formula::fn {

namespace {

using T = Value::Type;

// Whether entry i of a equals some entry of b (texts case-sensitive).
bool Contains(const Value& list, const Value& a, std::size_t i) {
    // Compares a's entry at index i against every entry of list with std::find under a's type, so
    // the caller must have checked that both values share one type. An Error value never counts as
    // contained.
    switch (a.type) {
        case T::Text:
            return std::find(list.texts.begin(), list.texts.end(), a.texts[i]) != list.texts.end();
        case T::Number:
            return std::find(list.numbers.begin(), list.numbers.end(), a.numbers[i]) !=
                   list.numbers.end();
        case T::Time:
            return std::find(list.times.begin(), list.times.end(), a.times[i]) != list.times.end();
        case T::Error:
            return false;
    }
    return false;
}

// Copies count entries starting at from into a new value of the same type. The caller must keep
// from + count within the list, as Subset does by clamping count to the size. An Error value comes
// back unchanged.
Value Slice(const Value& v, std::size_t from, std::size_t count) {
    Value out;
    out.type = v.type;
    switch (v.type) {
        case T::Text:
            out.texts.assign(v.texts.begin() + from, v.texts.begin() + from + count);
            break;
        case T::Number:
            out.numbers.assign(v.numbers.begin() + from, v.numbers.begin() + from + count);
            break;
        case T::Time:
            out.times.assign(v.times.begin() + from, v.times.begin() + from + count);
            break;
        case T::Error:
            return v;
    }
    return out;
}

// @Min and @Max: one argument gives its extreme entry; several are taken
// pairwise.
Value Extreme(Call& c, bool want_max) {
    // Every argument is checked before any comparison is made, so the first non-number argument
    // turns the whole call into a fault that names that argument.
    for (std::size_t i = 0; i < c.args.size(); ++i) {
        if (!c.args[i].IsNumber()) {
            return ArgFault(c, i, "a number");
        }
    }
    auto pick = [want_max](double a, double b) {
        return want_max ? std::max(a, b) : std::min(a, b);
    };
    // With one argument the list is folded to a single number. For example, @Max(3 : 9 : 4) walks
    // 3, 9 and 4 and yields 9.
    if (c.args.size() == 1) {
        const auto& v = c.args[0].numbers;
        double r = v.front();
        for (double d : v) {
            r = pick(r, d);
        }
        return Value::Number(r);
    }
    // With several arguments the lists are combined entry by entry, and the shorter one repeats
    // its last entry. So @Max(1 : 5 : 3; 4) gives 4 : 5 : 4. The accumulated result keeps the
    // length of the longest list seen so far.
    Value acc = c.args[0];
    for (std::size_t i = 1; i < c.args.size(); ++i) {
        const auto& b = c.args[i].numbers;
        const std::size_t n = std::max(acc.numbers.size(), b.size());
        std::vector<double> out(n);
        for (std::size_t k = 0; k < n; ++k) {
            out[k] = pick(acc.numbers[std::min(k, acc.numbers.size() - 1)],
                          b[std::min(k, b.size() - 1)]);
        }
        acc.numbers = std::move(out);
    }
    return acc;
}

}  // namespace

Value IsMember(Call& c) {
    // Values of different types never match, so a number list is never a member of a text list.
    if (c.args[0].type != c.args[1].type) {
        return Value::Bool(false);
    }
    // CrossWork is charged before the nested search. When the budget refuses it, the empty text is
    // returned instead of a truth value.
    if (!c.ctx.CrossWork(c.args[0], c.args[1])) {
        return Value::Text("");
    }
    // Every entry of the first argument must occur somewhere in the second.
    for (std::size_t i = 0; i < c.args[0].size(); ++i) {
        if (!Contains(c.args[1], c.args[0], i)) {
            return Value::Bool(false);
        }
    }
    return Value::Bool(true);
}

Value IsNotMember(Call& c) {
    // Values of different types count as "not a member" at once, with no work charged.
    if (c.args[0].type != c.args[1].type) {
        return Value::Bool(true);
    }
    if (!c.ctx.CrossWork(c.args[0], c.args[1])) {
        return Value::Text("");
    }
    // The result is true only when no entry of the first argument occurs in the second. One shared
    // entry is enough to give false.
    for (std::size_t i = 0; i < c.args[0].size(); ++i) {
        if (Contains(c.args[1], c.args[0], i)) {
            return Value::Bool(false);
        }
    }
    return Value::Bool(true);
}

// The empty text counts as no elements at all.
Value Elements(Call& c) {
    const Value& v = c.args[0];
    // A single empty text counts 0 rather than 1. Any other value counts its real number of
    // entries.
    if (v.IsText() && v.size() == 1 && v.texts[0].empty()) {
        return Value::Number(0);
    }
    return Value::Number(static_cast<double>(v.size()));
}

Value Subset(Call& c) {
    FORMULA_WANT(c, 1, Number);
    // The sign of n picks the end of the list: a positive n counts from the front and a negative n
    // from the back. With size 5, n = -2 gives k = 2 and from = 3, which are the last two entries.
    // n = 7 on three entries clamps k to 3 and returns the whole list.
    const long long n = IntArg(c, 1);
    const long long size = static_cast<long long>(c.args[0].size());
    if (n == 0) {
        return Value::Fault("@Subset: the count must not be 0");
    }
    const long long k = std::min(std::llabs(n), size);
    const long long from = n > 0 ? 0 : size - k;
    return Slice(c.args[0], static_cast<std::size_t>(from), static_cast<std::size_t>(k));
}

// Gives the 1-based position of the first list entry equal to v's first entry. It gives 0 when
// there is no match or when the types differ. For example, "b" in "a" : "b" : "b" yields 2.
Value Member(Call& c) {
    const Value& v = c.args[0];
    const Value& list = c.args[1];
    if (v.type != list.type) {
        return Value::Number(0);
    }
    for (std::size_t i = 0; i < list.size(); ++i) {
        bool eq = false;
        switch (v.type) {
            case T::Text:
                eq = list.texts[i] == v.texts.front();
                break;
            case T::Number:
                eq = list.numbers[i] == v.numbers.front();
                break;
            case T::Time:
                eq = list.times[i] == v.times.front();
                break;
            case T::Error:
                break;
        }
        if (eq) {
            return Value::Number(static_cast<double>(i + 1));
        }
    }
    return Value::Number(0);
}

// @Replace(list; from; to): each entry equal to from[k] becomes to[k], or
// the empty text when "to" is shorter.
Value Replace(Call& c) {
    FORMULA_WANT(c, 0, Text);
    FORMULA_WANT(c, 1, Text);
    FORMULA_WANT(c, 2, Text);
    const auto& from = c.args[1].texts;
    const auto& to = c.args[2].texts;
    // The charge covers comparing each entry of the list against every from entry.
    if (!c.ctx.CrossWork(c.args[0], c.args[1])) {
        return Value::Text("");
    }
    // When from holds a duplicate, its first index wins, because the loop returns at the first
    // equal entry. Entries that equal no from text pass through unchanged. With from "a" : "b" and
    // to "x", "a" becomes "x" and "b" becomes the empty text.
    return MapTexts(c.args[0], [&](const std::string& s) {
        for (std::size_t k = 0; k < from.size(); ++k) {
            if (s == from[k]) {
                return k < to.size() ? to[k] : std::string();
            }
        }
        return s;
    });
}

// @Unique(list): the entries without repeats, first occurrence kept.
// @Unique without argument: a new random identifier.
Value Unique(Call& c) {
    if (c.args.empty()) {
        // There is one generator per thread. It is seeded from the random device on that thread's
        // first call, so concurrent formulas do not share generator state.
        thread_local std::mt19937_64 rng{std::random_device{}()};
        static const char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
        std::string id;
        // The identifier is five letters, a hyphen and six letters, with each letter picked by
        // rng() modulo 26. It has the shape ABCDE-FGHIJK.
        for (int i = 0; i < 5; ++i)
            id.push_back(kAlphabet[rng() % 26]);
        id.push_back('-');
        for (int i = 0; i < 6; ++i)
            id.push_back(kAlphabet[rng() % 26]);
        return Value::Text(id);
    }
    const Value& v = c.args[0];
    Value out;
    out.type = v.type;
    switch (v.type) {
        case T::Text: {
            // The set holds views into v's own strings, which outlive the loop. insert reports
            // false for a repeat, so only first occurrences reach out, in their original order.
            std::unordered_set<std::string_view> seen;
            for (const auto& t : v.texts) {
                if (seen.insert(t).second)
                    out.texts.push_back(t);
            }
            break;
        }
        case T::Number: {
            std::unordered_set<double> seen;
            for (double d : v.numbers) {
                if (seen.insert(d).second)
                    out.numbers.push_back(d);
            }
            break;
        }
        case T::Time: {
            std::unordered_set<Ticks> seen;
            for (Ticks t : v.times) {
                if (seen.insert(t).second)
                    out.times.push_back(t);
            }
            break;
        }
        case T::Error:
            return v;
    }
    return out;
}

// @Sort(list [; keywords]): ascending and case-sensitive unless told.
Value Sort(Call& c) {
    bool descending = false;
    bool ignore_case = false;
    // Every argument after the list is a keyword list. Keywords are read in order, and later ones
    // override earlier ones, so "[DESCENDING]" : "[ASCENDING]" ends up ascending. Unknown keywords
    // are ignored.
    for (std::size_t i = 1; i < c.args.size(); ++i) {
        FORMULA_WANT(c, i, Text);
        for (const auto& k : c.args[i].texts) {
            if (k == "[DESCENDING]")
                descending = true;
            if (k == "[ASCENDING]")
                descending = false;
            if (k == "[CASEINSENSITIVE]")
                ignore_case = true;
            if (k == "[CASESENSITIVE]")
                ignore_case = false;
        }
    }
    Value v = c.args[0];
    const std::size_t n = v.size();
    // The work charge grows linearly with the list size: 100 entries cost 100 * 20 / 64 + 1 = 32
    // units. If the charge is refused, the empty text is returned and nothing is sorted.
    if (!c.ctx.Work(n * 20 / 64 + 1)) {
        return Value::Text("");
    }
    switch (v.type) {
        case T::Text:
            // stable_sort keeps equal entries in their incoming order. So with case ignored, "b" :
            // "B" stays in that order.
            std::stable_sort(v.texts.begin(), v.texts.end(),
                             [&](const std::string& a, const std::string& b) {
                                 const int r = CompareText(a, b, ignore_case);
                                 return descending ? r > 0 : r < 0;
                             });
            break;
        case T::Number:
            std::stable_sort(v.numbers.begin(), v.numbers.end(),
                             [&](double a, double b) { return descending ? a > b : a < b; });
            break;
        case T::Time:
            std::stable_sort(v.times.begin(), v.times.end(),
                             [&](Ticks a, Ticks b) { return descending ? a > b : a < b; });
            break;
        case T::Error:
            break;
    }
    return v;
}

// @Select(n; v1; v2; ...): the n-th value, the last when n is larger.
Value Select(Call& c) {
    FORMULA_WANT(c, 0, Number);
    const long long n = IntArg(c, 0);
    if (n < 1) {
        return Value::Fault("@Select: the index must be 1 or more");
    }
    // args[0] holds n, so args[n] is the n-th value. An n beyond the last value is clamped to
    // args.size() - 1. With three values, n = 5 selects args[3], the last one.
    const std::size_t k = static_cast<std::size_t>(std::min<long long>(n, c.args.size() - 1));
    return c.args[k];
}

Value Min(Call& c) {
    return Extreme(c, false);
}
Value Max(Call& c) {
    return Extreme(c, true);
}

Value Sum(Call& c) {
    double total = 0;
    // Every entry of every argument is added into one total, so @Sum(1 : 2; 3) is 6. The first
    // non-number argument ends the call with a fault.
    for (std::size_t i = 0; i < c.args.size(); ++i) {
        if (!c.args[i].IsNumber()) {
            return ArgFault(c, i, "a number");
        }
        for (double d : c.args[i].numbers) {
            total += d;
        }
    }
    return Value::Number(total);
}

Value Abs(Call& c) {
    FORMULA_WANT(c, 0, Number);
    Value v = c.args[0];
    // The loop works on a copy, so the argument itself keeps its signs.
    for (double& d : v.numbers) {
        d = std::fabs(d);
    }
    return v;
}

// @Round(number [; factor]): to the nearest multiple of factor (1), halves
// away from zero.
Value Round(Call& c) {
    FORMULA_WANT(c, 0, Number);
    Value v = c.args[0];
    // Without a second argument the factor list is the single value 1, which rounds to whole
    // numbers.
    std::vector<double> factors{1.0};
    if (c.args.size() > 1) {
        FORMULA_WANT(c, 1, Number);
        factors = c.args[1].numbers;
    }
    // Numbers and factors are paired entry by entry, and the shorter list repeats its last entry.
    // The result therefore has the length of the longer list.
    const std::size_t n = std::max(v.numbers.size(), factors.size());
    std::vector<double> out(n);
    for (std::size_t k = 0; k < n; ++k) {
        const double x = v.numbers[std::min(k, v.numbers.size() - 1)];
        const double f = factors[std::min(k, factors.size() - 1)];
        // A zero factor anywhere faults the whole call, even when earlier entries were already
        // rounded.
        if (f == 0) {
            return Value::Fault("@Round: the factor must not be 0");
        }
        // Each number is divided by its factor, rounded with halves going away from zero, and
        // scaled back. 17 with factor 5 gives round(3.4) * 5 = 15, and 2.5 with factor 1 gives 3.
        out[k] = std::round(x / f) * f;
    }
    return Value::NumberList(std::move(out));
}

}  // namespace notes::formula::fn
