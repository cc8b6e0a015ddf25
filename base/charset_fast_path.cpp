/*
 * Decodes and encodes text without an ICU converter when the charset is UTF-8 or one of a fixed
 * list of ASCII-compatible names. Both entry points try a 7-bit copy first: 16-byte SSE2 blocks
 * where available, then single bytes. Only UTF-8 goes on to u_strFromUTF8 or u_strToUTF8WithSub
 * when a byte or unit is 0x80 or above. Every other case returns false, leaving the work to a
 * converter.
 */
#include "base/charset_fast_path.h"

#include <unicode/ustring.h>

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <iterator>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace zodo {
namespace {

// Only `a` is lowered, so `b` must already be lower case; every name passed here is.
bool SameLetters(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == y;
           });
}

// Each of these is a converter ICU opens, and each maps 0x00 to 0x7F onto
// U+0000 to U+007F.
constexpr std::string_view kAsciiCompatible[] = {
    "us-ascii",     "ascii",        "iso-8859-1",   "iso-8859-2",   "iso-8859-3",
    "iso-8859-4",   "iso-8859-5",   "iso-8859-6",   "iso-8859-7",   "iso-8859-8",
    "iso-8859-9",   "iso-8859-10",  "iso-8859-11",  "iso-8859-13",  "iso-8859-14",
    "iso-8859-15",  "windows-1250", "windows-1251", "windows-1252", "windows-1253",
    "windows-1254", "windows-1255", "windows-1256", "windows-1257", "windows-1258",
};

// Widens `length` bytes into `units`; false (units partly written) at the
// first byte of 0x80 or above.
bool WidenSevenBit(const char* bytes, std::int32_t length, char16_t* units) {
    std::int32_t i = 0;
#if defined(__SSE2__)
    // Each block is tested at once: movemask gathers the top bit of all 16 bytes, so a nonzero
    // result means some byte is 0x80 or above. Unpacking with zero widens the low and high eight
    // bytes into sixteen UTF-16 units.
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= length; i += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + i));
        if (_mm_movemask_epi8(v) != 0) {
            return false;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(units + i), _mm_unpacklo_epi8(v, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(units + i + 8), _mm_unpackhi_epi8(v, zero));
    }
#endif
    // Finishes the tail shorter than 16 bytes, or all of the input without SSE2; 37 bytes give two
    // blocks and then 5 single bytes.
    for (; i < length; ++i) {
        const auto b = static_cast<unsigned char>(bytes[i]);
        if (b >= 0x80) {
            return false;
        }
        units[i] = b;
    }
    return true;
}

// Narrows `length` units into `bytes`; false (bytes partly written) at the
// first unit of U+0080 or above.
bool NarrowSevenBit(const char16_t* units, std::int32_t length, char* bytes) {
    std::int32_t i = 0;
#if defined(__SSE2__)
    // 0xFF80 keeps every bit above 0x7F. ORing both halves lets one comparison check all 16 units,
    // so the saturating pack only runs once each unit is below 0x80.
    const __m128i high = _mm_set1_epi16(static_cast<short>(0xFF80));
    const __m128i zero = _mm_setzero_si128();
    for (; i + 16 <= length; i += 16) {
        const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i));
        const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(units + i + 8));
        const __m128i over = _mm_and_si128(_mm_or_si128(a, b), high);
        if (_mm_movemask_epi8(_mm_cmpeq_epi16(over, zero)) != 0xFFFF) {
            return false;
        }
        _mm_storeu_si128(reinterpret_cast<__m128i*>(bytes + i), _mm_packus_epi16(a, b));
    }
#endif
    for (; i < length; ++i) {
        if (units[i] >= 0x80) {
            return false;
        }
        bytes[i] = static_cast<char>(units[i]);
    }
    return true;
}

}  // namespace

bool IsUtf8(std::string_view charset) {
    return SameLetters(charset, "utf-8") || SameLetters(charset, "utf8");
}

std::span<const std::string_view> AsciiCompatibleCharsets() {
    return kAsciiCompatible;
}

bool IsAsciiCompatible(std::string_view charset) {
    return IsUtf8(charset) ||
           std::any_of(std::begin(kAsciiCompatible), std::end(kAsciiCompatible),
                       [&](std::string_view name) { return SameLetters(charset, name); });
}

bool DecodeWithoutConverter(std::string_view charset, std::string_view bytes,
                            icu::UnicodeString& out) {
    if (bytes.size() > INT32_MAX || !IsAsciiCompatible(charset)) {
        return false;
    }
    const auto length = static_cast<std::int32_t>(bytes.size());
    icu::UnicodeString text;
    // Asks for room for at least one unit even when `bytes` is empty. On a high byte the length is
    // released as 0, so the UTF-8 pass can take a fresh buffer from the same text.
    char16_t* units = text.getBuffer(std::max<std::int32_t>(length, 1));
    if (units == nullptr) {
        return false;
    }
    const bool sevenBit = WidenSevenBit(bytes.data(), length, units);
    text.releaseBuffer(sevenBit ? length : 0);
    if (sevenBit) {
        out = std::move(text);
        return true;
    }
    if (!IsUtf8(charset)) {
        return false;
    }
    // Never more UTF-16 units than bytes.
    UErrorCode error = U_ZERO_ERROR;
    std::int32_t written = 0;
    units = text.getBuffer(std::max<std::int32_t>(length, 1));
    if (units == nullptr) {
        return false;
    }
    // Ill-formed UTF-8 is a failure here rather than a substitution, so it falls to the converter.
    // For example, the bytes C3 A9 give the single unit U+00E9.
    u_strFromUTF8(units, length, &written, bytes.data(), length, &error);
    text.releaseBuffer(U_SUCCESS(error) ? written : 0);
    if (U_FAILURE(error)) {
        return false;  // ill-formed: the converter reports it as the caller expects
    }
    out = std::move(text);
    return true;
}

bool AppendWithoutConverter(std::string_view charset, std::u16string_view text, bool strict,
                            std::string& out) {
    // INT32_MAX / 3 keeps the worst case of three UTF-8 bytes per unit inside ICU's int32 lengths.
    if (!IsAsciiCompatible(charset) || text.size() > INT32_MAX / 3) {
        return false;
    }
    const auto length = static_cast<std::int32_t>(text.size());
    const std::size_t before = out.size();
    // The 7-bit attempt writes straight into the new room, one byte per unit. On failure `out` is
    // cut back to `before`.
    out.resize(before + text.size());
    if (NarrowSevenBit(text.data(), length, out.data() + before)) {
        return true;
    }
    out.resize(before);
    if (!IsUtf8(charset)) {
        return false;
    }
    // Measured first, then written: a large text is not given room for
    // three bytes a unit.
    const UChar32 substitute = strict ? U_SENTINEL : 0xFFFD;
    UErrorCode error = U_ZERO_ERROR;
    std::int32_t needed = 0;
    // With no destination this call only measures: U_BUFFER_OVERFLOW_ERROR is the expected status,
    // and `needed` receives the byte count.
    u_strToUTF8WithSub(nullptr, 0, &needed, text.data(), length, substitute, nullptr, &error);
    if (error != U_BUFFER_OVERFLOW_ERROR && U_FAILURE(error)) {
        return false;
    }
    out.resize(before + static_cast<std::size_t>(needed));
    error = U_ZERO_ERROR;
    u_strToUTF8WithSub(out.data() + before, needed, &needed, text.data(), length, substitute,
                       nullptr, &error);
    if (U_FAILURE(error)) {
        out.resize(before);
        return false;
    }
    return true;
}

}  // namespace zodo
