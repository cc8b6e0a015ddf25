// Finding line breaks in UTF-16 text. Mail texts are long and their line
// breaks sparse, and every scan of a message's lines (reply headers, the
// line-break form of a merged part) used to compare each unit twice; this
// looks at eight units per step (SSE2), or four where there is no SSE2.
#pragma once

#include <bit>
#include <cstdint>
#include <cstring>
#include <string_view>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace codec {

namespace line_breaks_detail {

// Lanes of `v` (four 16-bit units) that are zero, flagged in their top
// bit. A borrow can flag a lane above a zero lane too, never one below
// it, so the lowest flag is always a true zero.
constexpr std::uint64_t ZeroLanes(std::uint64_t v) {
    return (v - 0x0001000100010001ULL) & ~v & 0x8000800080008000ULL;
}

}  // namespace line_breaks_detail

// The index of the first CR or LF of `text` at or after `from`, or
// text.size() when there is none.
inline std::size_t FindLineBreak(std::u16string_view text, std::size_t from) {
    using line_breaks_detail::ZeroLanes;
    constexpr std::uint64_t kCr = 0x000D000D000D000DULL;
    constexpr std::uint64_t kLf = 0x000A000A000A000AULL;
    const std::size_t n = text.size();
    std::size_t i = from;
#if defined(__SSE2__)
    const __m128i cr = _mm_set1_epi16(u'\r');
    const __m128i lf = _mm_set1_epi16(u'\n');
    for (; i + 8 <= n; i += 8) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + i));
        const __m128i hit = _mm_or_si128(_mm_cmpeq_epi16(v, cr), _mm_cmpeq_epi16(v, lf));
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hit));
        if (mask != 0) {
            return i + static_cast<std::size_t>(std::countr_zero(mask)) / 2;
        }
    }
#endif
    if constexpr (std::endian::native == std::endian::little) {
        for (; i + 4 <= n; i += 4) {
            std::uint64_t v;
            std::memcpy(&v, text.data() + i, sizeof v);
            const std::uint64_t found = ZeroLanes(v ^ kCr) | ZeroLanes(v ^ kLf);
            if (found != 0) {
                return i + static_cast<std::size_t>(std::countr_zero(found)) / 16;
            }
        }
    }
    for (; i < n; ++i) {
        if (text[i] == u'\r' || text[i] == u'\n') {
            return i;
        }
    }
    return n;
}

}  // namespace codec
