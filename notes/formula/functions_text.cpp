// Text @-functions.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "notes/formula/function_util.h"
#include "notes/formula/limits.h"
#include "notes/formula/pattern.h"
#include "notes/formula/text_util.h"
#include "notes/formula/time_value.h"

namespace notes::formula::fn {

namespace {

using T = Value::Type;

// @Contains, @Begins, @Ends: true when any entry of the first argument
// relates to any entry of the second (case-sensitive).
template <typename Test>
Value AnyPair(Call& c, Test test) {
    FORMULA_WANT(c, 0, Text);
    FORMULA_WANT(c, 1, Text);
    // The charge is made before the double loop runs. When it is refused, the empty text is
    // returned instead of a truth value.
    if (!c.ctx.CrossWork(c.args[0], c.args[1])) {
        return Value::Text("");
    }
    // The loop stops at the first pair that passes the test, so later pairs are not tested.
    for (const auto& s : c.args[0].texts) {
        for (const auto& sub : c.args[1].texts) {
            if (test(s, sub)) {
                return Value::Bool(true);
            }
        }
    }
    return Value::Bool(false);
}

Value MatchAny(Call& c, const Pattern& pattern) {
    for (const auto& s : c.args[0].texts) {
        const std::u32string text = ToCodePoints(s);
        // Each entry is charged before it is matched, in proportion to its code points times the
        // pattern size. Ten code points against a pattern of size 4 cost 11 * 5 / 256 + 1 = 1
        // unit. A refused charge returns the empty text.
        if (!c.ctx.Work((text.size() + 1) * (pattern.size() + 1) / 256 + 1)) {
            return Value::Text("");
        }
        if (pattern.Match(text)) {
            return Value::Bool(true);
        }
    }
    return Value::Bool(false);
}

enum class Side { Left, Right, LeftBack, RightBack };

// @Left and its kin. By count: @Left the first n characters, @Right the
// last n, @LeftBack all but the last n, @RightBack all but the first n. By
// text: @Left what precedes its first occurrence, @Right what follows its
// last, @LeftBack what precedes its last, @RightBack what follows its
// first; nothing when it does not occur.
Value Cut(Call& c, Side side) {
    FORMULA_WANT(c, 0, Text);
    const Value& what = c.args[1];
    if (what.IsNumber()) {
        // Negative counts are treated as 0, and counts beyond the length are clamped, so no substr
        // goes out of range. For "abcdef" and 2, the results are Left "ab", Right "ef", LeftBack
        // "abcd" and RightBack "cdef".
        const long long n = std::max(0LL, IntArg(c, 1));
        return MapTexts(c.args[0], [&](const std::string& s) {
            // Counting is by code points, so a multi-byte character counts as one.
            const std::u32string cps = ToCodePoints(s);
            const std::size_t len = cps.size();
            const std::size_t k = static_cast<std::size_t>(std::min<long long>(n, len));
            switch (side) {
                case Side::Left:
                    return FromCodePoints(cps.substr(0, k));
                case Side::Right:
                    return FromCodePoints(cps.substr(len - k));
                case Side::LeftBack:
                    return FromCodePoints(cps.substr(0, len - k));
                case Side::RightBack:
                    return FromCodePoints(cps.substr(k));
            }
            return std::string();
        });
    }
    FORMULA_WANT(c, 1, Text);
    const std::string& sub = what.texts.front();
    return MapTexts(c.args[0], [&](const std::string& s) {
        // An empty search text gives the empty text for every entry.
        if (sub.empty()) {
            return std::string();
        }
        const bool from_end = side == Side::Right || side == Side::LeftBack;
        // The search runs over the UTF-8 bytes. Right and LeftBack use the last occurrence, and
        // the others use the first. For "a.b.c" and ".", the results are Left "a", Right "c",
        // LeftBack "a.b" and RightBack "b.c".
        const std::size_t at = from_end ? s.rfind(sub) : s.find(sub);
        if (at == std::string::npos) {
            return std::string();
        }
        if (side == Side::Left || side == Side::LeftBack) {
            return s.substr(0, at);
        }
        return s.substr(at + sub.size());
    });
}

// Only the space character is handled. Leading spaces are dropped because pending_space stays
// false while out is empty, and runs inside the text collapse to one space. Trailing spaces are
// never written. So "  a   b " becomes "a b".
std::string TrimOne(const std::string& s) {
    std::string out;
    out.reserve(s.size());
    bool pending_space = false;
    for (char ch : s) {
        if (ch == ' ') {
            pending_space = !out.empty();
            continue;
        }
        if (pending_space) {
            out.push_back(' ');
            pending_space = false;
        }
        out.push_back(ch);
    }
    return out;
}

}  // namespace

Value Contains(Call& c) {
    return AnyPair(c, [](const std::string& s, const std::string& sub) {
        return s.find(sub) != std::string::npos;
    });
}

Value Begins(Call& c) {
    return AnyPair(c, [](const std::string& s, const std::string& sub) {
        // An empty sub compares equal at position 0, so the empty text begins every text. The same
        // holds for Ends.
        return s.compare(0, sub.size(), sub) == 0;
    });
}

Value Ends(Call& c) {
    return AnyPair(c, [](const std::string& s, const std::string& sub) {
        // The size check stops the start position from wrapping around when sub is longer than s.
        return s.size() >= sub.size() && s.compare(s.size() - sub.size(), sub.size(), sub) == 0;
    });
}

Value Matches(Call& c) {
    FORMULA_WANT(c, 0, Text);
    FORMULA_WANT(c, 1, Text);
    // Only the first pattern entry is used, and every entry of the first argument is tried against
    // it.
    return MatchAny(c, Pattern::Matches(ToCodePoints(c.args[1].texts.front())));
}

Value Like(Call& c) {
    FORMULA_WANT(c, 0, Text);
    FORMULA_WANT(c, 1, Text);
    // escape stays 0 when there is no third argument or it is empty. Otherwise it takes the first
    // code point of that argument.
    char32_t escape = 0;
    if (c.args.size() > 2) {
        FORMULA_WANT(c, 2, Text);
        const std::u32string e = ToCodePoints(c.args[2].texts.front());
        if (!e.empty()) {
            escape = e.front();
        }
    }
    return MatchAny(c, Pattern::Like(ToCodePoints(c.args[1].texts.front()), escape));
}

Value Left(Call& c) {
    return Cut(c, Side::Left);
}
Value Right(Call& c) {
    return Cut(c, Side::Right);
}
Value LeftBack(Call& c) {
    return Cut(c, Side::LeftBack);
}
Value RightBack(Call& c) {
    return Cut(c, Side::RightBack);
}

// @Middle(text; offset; count) — count characters from after the first
// offset ones (a negative count takes them to the left of that point);
// @Middle(text; start text; count or end text) — from after the first
// occurrence of start text.
Value Middle(Call& c) {
    FORMULA_WANT(c, 0, Text);
    const Value& start = c.args[1];
    const Value& extent = c.args[2];
    if (!start.IsNumber() && !start.IsText()) {
        return ArgFault(c, 1, "a number or text");
    }
    if (!extent.IsNumber() && !extent.IsText()) {
        return ArgFault(c, 2, "a number or text");
    }
    return MapTexts(c.args[0], [&](const std::string& s) {
        const std::u32string cps = ToCodePoints(s);
        long long from = 0;
        if (start.IsNumber()) {
            // A number offset is clamped to the range 0 to length. A start text puts the cut just
            // after its first occurrence, and a missing or empty start text gives the empty text.
            from = std::clamp<long long>(IntArg(c, 1), 0, static_cast<long long>(cps.size()));
        } else {
            const std::u32string key = ToCodePoints(start.texts.front());
            const std::size_t at = cps.find(key);
            if (key.empty() || at == std::u32string::npos) {
                return std::string();
            }
            from = static_cast<long long>(at + key.size());
        }
        long long to = static_cast<long long>(cps.size());
        if (extent.IsNumber()) {
            const long long n = IntArg(c, 2);
            // A negative count takes characters before the cut point. "abcdef" with offset 4 and
            // count -2 sets to = 4 and from = 2, giving "cd". Offset 2 with count 3 gives "cde".
            if (n < 0) {
                to = from;
                from = std::max(0LL, from + n);
            } else {
                to = std::min(to, from + n);
            }
        } else {
            const std::u32string end = ToCodePoints(extent.texts.front());
            // The end text is searched from the cut point onward. When it is empty or not found,
            // the rest of the text is taken. So "key=val;x" with "=" and ";" gives "val".
            const std::size_t at = end.empty() ? std::u32string::npos : cps.find(end, from);
            if (at != std::u32string::npos) {
                to = static_cast<long long>(at);
            }
        }
        return FromCodePoints(cps.substr(from, to - from));
    });
}

Value Length(Call& c) {
    FORMULA_WANT(c, 0, Text);
    Value out;
    out.type = T::Number;
    for (const auto& s : c.args[0].texts) {
        // The result holds one count per entry, in the units CharCount gives.
        out.numbers.push_back(static_cast<double>(CharCount(s)));
    }
    return out;
}

Value Trim(Call& c) {
    FORMULA_WANT(c, 0, Text);
    std::vector<std::string> kept;
    for (const auto& s : c.args[0].texts) {
        std::string t = TrimOne(s);
        // Entries that trim to nothing are dropped from a list. A single-entry argument always
        // keeps its one result, so " " alone gives the empty text, while " " : "a" gives "a".
        if (!t.empty() || c.args[0].size() == 1) {
            kept.push_back(std::move(t));
        }
    }
    return Value::TextList(std::move(kept));
}

Value UpperCase(Call& c) {
    FORMULA_WANT(c, 0, Text);
    return MapTexts(c.args[0], [](const std::string& s) { return ToUpper(s); });
}

Value LowerCase(Call& c) {
    FORMULA_WANT(c, 0, Text);
    return MapTexts(c.args[0], [](const std::string& s) { return ToLower(s); });
}

Value ProperCase(Call& c) {
    FORMULA_WANT(c, 0, Text);
    return MapTexts(c.args[0], [](const std::string& s) { return ToProper(s); });
}

// Scans each entry once from left to right; at each place the first
// "from" text that occurs is replaced and the scan goes on after it, so a
// replacement is never itself rescanned. A shorter "to" list is padded
// with its last entry.
Value ReplaceSubstring(Call& c) {
    FORMULA_WANT(c, 0, Text);
    FORMULA_WANT(c, 1, Text);
    FORMULA_WANT(c, 2, Text);
    const auto& from = c.args[1].texts;
    const auto& to = c.args[2].texts;
    // The charge covers comparing each entry against the from list before any replacing is done.
    if (!c.ctx.CrossWork(c.args[0], c.args[1])) {
        return Value::Text("");
    }
    bool too_long = false;
    Value out = MapTexts(c.args[0], [&](const std::string& s) {
        std::string r;
        std::size_t i = 0;
        while (i < s.size()) {
            bool hit = false;
            for (std::size_t k = 0; k < from.size(); ++k) {
                const std::string& f = from[k];
                // Empty from texts are skipped; otherwise they would match at every position
                // without advancing i.
                if (!f.empty() && s.compare(i, f.size(), f) == 0) {
                    // With from "a" : "ab" and to "1" : "2", the text "ab" becomes "1b", because
                    // "a" is tested first.
                    r += to[std::min(k, to.size() - 1)];
                    i += f.size();
                    hit = true;
                    break;
                }
            }
            if (!hit) {
                r.push_back(s[i++]);
            }
            // The size is checked after each step. The lambda must return a string, so it only
            // records the overflow in too_long, and the fault is raised after mapping.
            if (r.size() > kMaxTextBytes) {
                too_long = true;
                break;
            }
        }
        return r;
    });
    if (too_long) {
        return Value::Fault("text too long");
    }
    return out;
}

// @Word(text; separator; n): the n-th word (from the end when n < 0).
Value Word(Call& c) {
    FORMULA_WANT(c, 0, Text);
    FORMULA_WANT(c, 1, Text);
    FORMULA_WANT(c, 2, Number);
    const std::string& sep = c.args[1].texts.front();
    const long long n = IntArg(c, 2);
    return MapTexts(c.args[0], [&](const std::string& s) {
        std::vector<std::string> words;
        // With an empty separator the whole entry is the only word.
        if (sep.empty()) {
            words.push_back(s);
        } else {
            std::size_t from = 0;
            while (true) {
                const std::size_t at = s.find(sep, from);
                // Each separator ends a word, so adjacent separators give empty words. "a,b,,c"
                // with "," splits into "a", "b", "" and "c".
                words.push_back(
                    s.substr(from, at == std::string::npos ? std::string::npos : at - from));
                if (at == std::string::npos) {
                    break;
                }
                from = at + sep.size();
            }
        }
        const long long count = static_cast<long long>(words.size());
        // A positive n counts from 1 at the front, and a negative n counts from the back. With
        // those four words, n = 2 gives "b" and n = -1 gives "c". Both n = 0 and n = 5 give the
        // empty text.
        const long long index = n > 0 ? n - 1 : count + n;
        if (n == 0 || index < 0 || index >= count) {
            return std::string();
        }
        return words[static_cast<std::size_t>(index)];
    });
}

// Line breaks inside the platform's text values are NUL characters.
Value NewLine(Call&) {
    return Value::Text(std::string(1, '\0'));
}

Value Char(Call& c) {
    FORMULA_WANT(c, 0, Number);
    Value out;
    out.type = T::Text;
    for (double d : c.args[0].numbers) {
        // The negated range test also rejects NaN. Values outside 1 to 0x10FFFF and surrogate code
        // points give the empty text. Fractions are truncated by the cast, so 65.7 gives "A".
        if (!(d >= 1 && d <= 0x10FFFF) || (d >= 0xD800 && d <= 0xDFFF)) {
            out.texts.emplace_back();
        } else {
            out.texts.push_back(FromCodePoints(std::u32string(1, static_cast<char32_t>(d))));
        }
    }
    return out;
}

// @Text(value [; format]). Numbers take the format "F<n>" (n decimals);
// other formats are read as the default.
Value Text(Call& c) {
    const Value& v = c.args[0];
    int decimals = -1;
    if (c.args.size() > 1) {
        FORMULA_WANT(c, 1, Text);
        const std::string& f = c.args[1].texts.front();
        // The format must be "F" or "f" followed by one or two digits, so decimals ranges from 0
        // to 99. Any other format leaves decimals at -1, which means the default formatting.
        if (f.size() >= 2 && (f[0] == 'F' || f[0] == 'f') && f.size() <= 3 &&
            f.find_first_not_of("0123456789", 1) == std::string::npos) {
            decimals = std::stoi(f.substr(1));
        }
    }
    Value out;
    out.type = T::Text;
    switch (v.type) {
        case T::Text:
            // Text and Error arguments are returned as they are, whatever the format.
            return v;
        case T::Number:
            for (double d : v.numbers) {
                // Fixed decimals are used only for finite values below 1e18 in magnitude, so "F2"
                // turns 3.14159 into "3.14". Larger or non-finite values go through FormatNumber.
                if (decimals >= 0 && std::isfinite(d) && std::fabs(d) < 1e18) {
                    char buf[64];
                    std::snprintf(buf, sizeof buf, "%.*f", decimals, d);
                    out.texts.emplace_back(buf);
                } else {
                    out.texts.push_back(FormatNumber(d));
                }
            }
            return out;
        case T::Time:
            for (Ticks t : v.times) {
                out.texts.push_back(FormatTime(t));
            }
            return out;
        case T::Error:
            return v;
    }
    return out;
}

Value TextToNumber(Call& c) {
    FORMULA_WANT(c, 0, Text);
    Value out;
    out.type = T::Number;
    for (const auto& s : c.args[0].texts) {
        double d = 0;
        // The first entry that does not parse faults the whole call. The message quotes at most
        // the first 64 bytes of that entry.
        if (!ParseNumber(s, d)) {
            return Value::Fault("cannot convert text to a number: \"" + s.substr(0, 64) + "\"");
        }
        out.numbers.push_back(d);
    }
    return out;
}

Value ToNumber(Call& c) {
    if (c.args[0].IsNumber()) {
        return c.args[0];
    }
    // Anything that is not a number goes through TextToNumber, which requires text.
    return TextToNumber(c);
}

Value Implode(Call& c) {
    FORMULA_WANT(c, 0, Text);
    // The separator defaults to one space, and only the first entry of a separator list is used.
    std::string sep = " ";
    if (c.args.size() > 1) {
        FORMULA_WANT(c, 1, Text);
        sep = c.args[1].texts.front();
    }
    std::string out;
    for (std::size_t i = 0; i < c.args[0].texts.size(); ++i) {
        if (i > 0) {
            out += sep;
        }
        out += c.args[0].texts[i];
        // The size is checked after each appended entry, so an overlong result stops the loop
        // early.
        if (out.size() > kMaxTextBytes) {
            return Value::Fault("text too long");
        }
    }
    return Value::Text(std::move(out));
}

// @Explode(text [; separators [; include empties [; new line separates]]]).
Value Explode(Call& c) {
    FORMULA_WANT(c, 0, Text);
    // Every code point of the separator text is a separator on its own. The defaults are space,
    // comma and semicolon.
    std::u32string seps = U" ,;";
    bool include_empty = false;
    bool newline = true;
    if (c.args.size() > 1) {
        FORMULA_WANT(c, 1, Text);
        seps = ToCodePoints(c.args[1].texts.front());
    }
    if (c.args.size() > 2) {
        FORMULA_WANT(c, 2, Number);
        include_empty = c.args[2].numbers.front() != 0;
    }
    if (c.args.size() > 3) {
        FORMULA_WANT(c, 3, Number);
        newline = c.args[3].numbers.front() != 0;
    }
    // Unless the fourth argument is 0, NUL, CR and LF also split entries. NUL is the platform's
    // line break.
    if (newline) {
        seps += U'\0';
        seps += U'\r';
        seps += U'\n';
    }
    // The charge scales with the input's footprint times the number of separators. A refused
    // charge returns the empty text.
    if (!c.ctx.Work(c.args[0].Footprint() * (seps.size() + 1) / 256 + 1)) {
        return Value::Text("");
    }
    std::vector<std::string> parts;
    for (const auto& s : c.args[0].texts) {
        const std::u32string cps = ToCodePoints(s);
        std::u32string word;
        for (char32_t ch : cps) {
            if (seps.find(ch) != std::u32string::npos) {
                // Separator runs yield empty parts only when include_empty is set. "a,,b" gives
                // "a" : "b", or "a" : "" : "b" with empties.
                if (!word.empty() || include_empty) {
                    parts.push_back(FromCodePoints(word));
                }
                word.clear();
            } else {
                word.push_back(ch);
            }
            // The size limit is checked at every code point, so an oversized split stops early
            // with a fault.
            if (parts.size() > kMaxListEntries) {
                return Value::Fault("list too long");
            }
        }
        // The text after the last separator is kept when it is not empty. It is also kept as an
        // empty part when empties are wanted and the entry itself was not empty, so "a," with
        // empties gives "a" : "".
        if (!word.empty() || (include_empty && !cps.empty())) {
            parts.push_back(FromCodePoints(word));
        }
    }
    return Value::TextList(std::move(parts));
}

}  // namespace notes::formula::fn
