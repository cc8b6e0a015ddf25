#include "notes/formula/text_util.h"

#include <unicode/locid.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "codec/seven_bit.h"

namespace notes::formula {

std::u32string ToCodePoints(std::string_view s) {
    std::u32string out;
    out.reserve(s.size());
    std::size_t i = 0;
    while (i < s.size()) {
        const auto c = static_cast<unsigned char>(s[i]);
        char32_t cp = 0xFFFD;
        std::size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c & 0xE0) == 0xC0) {
            len = 2;
            cp = c & 0x1F;
        } else if ((c & 0xF0) == 0xE0) {
            len = 3;
            cp = c & 0x0F;
        } else if ((c & 0xF8) == 0xF0) {
            len = 4;
            cp = c & 0x07;
        } else {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        if (i + len > s.size()) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        bool good = true;
        for (std::size_t k = 1; k < len; ++k) {
            const auto d = static_cast<unsigned char>(s[i + k]);
            if ((d & 0xC0) != 0x80) {
                good = false;
                break;
            }
            cp = (cp << 6) | (d & 0x3F);
        }
        if (!good || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            out.push_back(0xFFFD);
            ++i;
            continue;
        }
        out.push_back(cp);
        i += len;
    }
    return out;
}

std::string FromCodePoints(std::u32string_view cps) {
    std::string out;
    out.reserve(cps.size());
    for (char32_t cp : cps) {
        if (cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) {
            cp = 0xFFFD;
        }
        if (cp < 0x80) {
            out.push_back(static_cast<char>(cp));
        } else if (cp < 0x800) {
            out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else if (cp < 0x10000) {
            out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        } else {
            out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
            out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
        }
    }
    return out;
}

std::size_t CharCount(std::string_view s) {
    std::size_t n = 0;
    for (unsigned char c : s) {
        if ((c & 0xC0) != 0x80) {
            ++n;
        }
    }
    return n;
}

namespace {

template <typename F>
std::string MapEach(std::string_view s, F f) {
    if (codec::IsSevenBit(s)) {
        std::string out(s);
        for (char& c : out) {
            c = static_cast<char>(f(static_cast<UChar32>(static_cast<unsigned char>(c))));
        }
        return out;
    }
    std::u32string cps = ToCodePoints(s);
    for (char32_t& c : cps) {
        c = static_cast<char32_t>(f(static_cast<UChar32>(c)));
    }
    return FromCodePoints(cps);
}

}  // namespace

// Outside ASCII the full Unicode mappings apply ("ß" upper-cases to "SS").
std::string ToUpper(std::string_view s) {
    if (codec::IsSevenBit(s)) {
        return MapEach(s, u_toupper);
    }
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    std::string out;
    u.toUpper(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

std::string ToLower(std::string_view s) {
    if (codec::IsSevenBit(s)) {
        return MapEach(s, u_tolower);
    }
    icu::UnicodeString u =
        icu::UnicodeString::fromUTF8(icu::StringPiece(s.data(), static_cast<int32_t>(s.size())));
    std::string out;
    u.toLower(icu::Locale::getRoot()).toUTF8String(out);
    return out;
}

std::string ToProper(std::string_view s) {
    std::u32string cps = ToCodePoints(s);
    bool start = true;
    for (char32_t& c : cps) {
        const auto u = static_cast<UChar32>(c);
        if (u_isalpha(u) || u_isdigit(u) || c == '\'') {
            c = static_cast<char32_t>(start ? u_toupper(u) : u_tolower(u));
            start = false;
        } else {
            start = true;
        }
    }
    return FromCodePoints(cps);
}

int CompareText(std::string_view a, std::string_view b, bool ignore_case) {
    if (!ignore_case) {
        const int r = a.compare(b);
        return r < 0 ? -1 : (r > 0 ? 1 : 0);
    }
    if (codec::IsSevenBit(a) && codec::IsSevenBit(b)) {
        const std::size_t n = std::min(a.size(), b.size());
        for (std::size_t i = 0; i < n; ++i) {
            char x = a[i], y = b[i];
            if (x >= 'A' && x <= 'Z')
                x = static_cast<char>(x - 'A' + 'a');
            if (y >= 'A' && y <= 'Z')
                y = static_cast<char>(y - 'A' + 'a');
            if (x != y) {
                return static_cast<unsigned char>(x) < static_cast<unsigned char>(y) ? -1 : 1;
            }
        }
        return a.size() == b.size() ? 0 : (a.size() < b.size() ? -1 : 1);
    }
    const std::u32string x = ToCodePoints(a), y = ToCodePoints(b);
    const std::size_t n = std::min(x.size(), y.size());
    for (std::size_t i = 0; i < n; ++i) {
        const UChar32 p = u_foldCase(static_cast<UChar32>(x[i]), U_FOLD_CASE_DEFAULT);
        const UChar32 q = u_foldCase(static_cast<UChar32>(y[i]), U_FOLD_CASE_DEFAULT);
        if (p != q) {
            return p < q ? -1 : 1;
        }
    }
    return x.size() == y.size() ? 0 : (x.size() < y.size() ? -1 : 1);
}

std::string FormatNumber(double d) {
    if (std::isnan(d)) {
        return "NaN";
    }
    if (std::isinf(d)) {
        return d > 0 ? "INF" : "-INF";
    }
    if (d == 0) {
        return "0";  // no "-0"
    }
    char buf[40];
    std::snprintf(buf, sizeof buf, "%.15G", d);
    return buf;
}

bool ParseNumber(std::string_view text, double& out) {
    std::size_t b = 0, e = text.size();
    while (b < e && (text[b] == ' ' || text[b] == '\t'))
        ++b;
    while (e > b && (text[e - 1] == ' ' || text[e - 1] == '\t'))
        --e;
    if (b == e || e - b > 64) {
        return false;
    }
    const std::string s(text.substr(b, e - b));
    // Only decimal forms: strtod would also take "inf", "nan" and hex.
    for (char c : s) {
        if (!((c >= '0' && c <= '9') || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E')) {
            return false;
        }
    }
    char* end = nullptr;
    out = std::strtod(s.c_str(), &end);
    return end == s.c_str() + s.size();
}

}  // namespace notes::formula
