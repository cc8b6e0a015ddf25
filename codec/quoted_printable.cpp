#include "codec/quoted_printable.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace codec {

namespace {

constexpr std::size_t kMaxLine = 76;  // RFC 2045: encoded lines at most 76 characters

constexpr char kHex[] = "0123456789ABCDEF";
constexpr std::size_t kStrictSoftBreakAfter = 72;

// Each byte's strict output in the middle of a line: itself, or "=" and two
// hexadecimal digits; four bytes so that one copy writes either.
struct ByteCode {
    char text[4];
    std::uint8_t length;
};

constexpr std::array<ByteCode, 256> MakeByteCodes() {
    std::array<ByteCode, 256> codes{};
    for (unsigned b = 0; b < 256; ++b) {
        ByteCode& code = codes[b];
        if (b >= 33 && b <= 126 && b != '=') {
            code = {{static_cast<char>(b), 0, 0, 0}, 1};
        } else {
            code = {{'=', kHex[b >> 4], kHex[b & 15], 0}, 3};
        }
    }
    return codes;
}

constexpr std::array<ByteCode, 256> kByteCodes = MakeByteCodes();

// The bytes that stand for themselves anywhere in a line.
constexpr std::array<bool, 256> kPrintable = [] {
    std::array<bool, 256> printable{};
    for (unsigned b = 33; b <= 126; ++b) {
        printable[b] = b != '=';
    }
    return printable;
}();
constexpr ByteCode kLeadingDot = {{'=', '2', 'E', 0}, 3};

// The bytes that stand for themselves in a line, blanks among them (a
// blank that ends a line does not).
constexpr std::array<bool, 256> kLiteral = [] {
    std::array<bool, 256> literal = kPrintable;
    literal[' '] = literal['\t'] = true;
    return literal;
}();

constexpr bool IsBlank(char c) {
    return c == ' ' || c == '\t';
}

// The end of the run of bytes from `from` that stand for themselves in a
// line, `limit` at most. Sixteen bytes a step where there is SSE2: most
// of a mail's text is such runs.
std::size_t LiteralRunEnd(std::string_view text, std::size_t from, std::size_t limit) {
#if defined(__SSE2__)
    const __m128i below = _mm_set1_epi8(0x1F);
    const __m128i above = _mm_set1_epi8(0x7F);
    const __m128i equals = _mm_set1_epi8('=');
    const __m128i tab = _mm_set1_epi8('\t');
    for (; from + 16 <= limit; from += 16) {
        const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i*>(text.data() + from));
        // Signed compares: bytes of 0x80 and above are below 0x1F.
        const __m128i printable = _mm_and_si128(_mm_cmpgt_epi8(v, below), _mm_cmplt_epi8(v, above));
        const __m128i literal = _mm_or_si128(_mm_andnot_si128(_mm_cmpeq_epi8(v, equals), printable),
                                             _mm_cmpeq_epi8(v, tab));
        const auto stop = static_cast<unsigned>(_mm_movemask_epi8(literal)) ^ 0xFFFFU;
        if (stop != 0) {
            return from + static_cast<std::size_t>(std::countr_zero(stop));
        }
    }
#endif
    while (from < limit && kLiteral[static_cast<unsigned char>(text[from])]) {
        ++from;
    }
    return from;
}

// Whether a line of `text` ends at `at`: the text's end or a CR LF.
bool EndsLine(std::string_view text, std::size_t at) {
    return at == text.size() || (text[at] == '\r' && at + 1 < text.size() && text[at + 1] == '\n');
}

// Output gathered in a small block and appended to the string a block at
// a time: the string grows with what is written instead of being made at
// the worst case's size (three times the text) and cleared first.
class BlockWriter {
  public:
    explicit BlockWriter(std::string& out) : out_(out) {}
    BlockWriter(const BlockWriter&) = delete;
    BlockWriter& operator=(const BlockWriter&) = delete;

    // `length` is at most a line's worth.
    void Put(const char* bytes, std::size_t length) {
        if (kBlock - used_ < length) {
            Flush();
        }
        std::memcpy(block_ + used_, bytes, length);
        used_ += length;
    }
    void Flush() {
        out_.append(block_, used_);
        used_ = 0;
    }

  private:
    static constexpr std::size_t kBlock = 4096;
    std::string& out_;
    char block_[kBlock];
    std::size_t used_ = 0;
};

// Decodes into a buffer sized for the worst case and cuts it to what was
// written: no growth and no per-byte bookkeeping of the string.
std::string Decode(std::string_view text, bool q_encoding) {
    std::string out(text.size(), '\0');
    char* const begin = out.data();
    char* p = begin;
    const std::size_t n = text.size();
    std::size_t i = 0;
    while (i < n) {
        const char c = text[i];
        if (c != '=') {
            if (!q_encoding) {
                // The bytes up to the next "=" stand for themselves.
                const void* equals = std::memchr(text.data() + i, '=', n - i);
                const std::size_t end =
                    equals == nullptr
                        ? n
                        : static_cast<std::size_t>(static_cast<const char*>(equals) - text.data());
                std::memcpy(p, text.data() + i, end - i);
                p += end - i;
                i = end;
                continue;
            }
            *p++ = c == '_' ? ' ' : c;
            ++i;
            continue;
        }
        if (!q_encoding) {
            // Soft line break: "=", optional transport padding, optional CR, LF.
            std::size_t j = i + 1;
            while (j < n && (text[j] == ' ' || text[j] == '\t')) {
                ++j;
            }
            if (j < n && text[j] == '\r') {
                ++j;
            }
            if (j < n && text[j] == '\n') {
                i = j + 1;
                continue;
            }
        }
        if (i + 2 < n) {
            const int hi = HexDigitValue(text[i + 1]);
            const int lo = HexDigitValue(text[i + 2]);
            if (hi >= 0 && lo >= 0) {
                *p++ = static_cast<char>(hi * 16 + lo);
                i += 3;
                continue;
            }
        }
        // Not an escape: keep the "=" and read on after it.
        *p++ = '=';
        ++i;
    }
    out.resize(static_cast<std::size_t>(p - begin));
    return out;
}

}  // namespace

int HexDigitValue(char c) {
    if (c >= '0' && c <= '9') {
        return c - '0';
    }
    if (c >= 'A' && c <= 'F') {
        return c - 'A' + 10;
    }
    if (c >= 'a' && c <= 'f') {
        return c - 'a' + 10;
    }
    return -1;
}

std::string QuotedPrintableEncode(std::string_view text) {
    const std::size_t n = text.size();
    std::string out;
    // Mail text is mostly ASCII: its bytes and a soft break a line or so.
    out.reserve(n + n / 32 + 16);
    BlockWriter writer(out);
    std::size_t line = 0;
    std::size_t i = 0;
    while (i < n) {
        // A run of bytes that stand for themselves, as far as the line
        // holds them, in one copy; a blank that would end a line is left
        // out of it, since transports may strip a blank there.
        const std::size_t limit = std::min(n, i + (kMaxLine - 1 - line));
        std::size_t run = LiteralRunEnd(text, i, limit);
        if (run > i && IsBlank(text[run - 1]) && EndsLine(text, run)) {
            --run;
        }
        if (run > i) {
            writer.Put(text.data() + i, run - i);
            line += run - i;
            i = run;
            continue;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\r' && i + 1 < n && text[i + 1] == '\n') {
            writer.Put("\r\n", 2);
            line = 0;
            i += 2;
            continue;
        }
        ByteCode code = kByteCodes[c];
        if (IsBlank(text[i]) && !EndsLine(text, i + 1)) {
            code = {{static_cast<char>(c), 0, 0, 0}, 1};
        }
        // Room for the piece and, should more follow, a soft break's "=".
        if (line + code.length > kMaxLine - 1) {
            writer.Put("=\r\n", 3);
            line = 0;
        }
        writer.Put(code.text, code.length);
        line += code.length;
        ++i;
    }
    writer.Flush();
    return out;
}

std::string QuotedPrintableEncodeStrict(std::string_view bytes, std::size_t capacity,
                                        bool* truncated) {
    if (truncated != nullptr) {
        *truncated = false;
    }
    // Room for the worst case and the spare byte a four-byte copy writes.
    std::string out(3 * bytes.size() + 3 * (bytes.size() / 24 + 2) + 1, '\0');
    char* const begin = out.data();
    char* p = begin;
    std::size_t line = 0;
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        const ByteCode& code = (b == '.' && line == 0) ? kLeadingDot : kByteCodes[b];
        const std::size_t piece = code.length;
        // Room for this piece and, if it is the last, the closing soft break.
        if (static_cast<std::size_t>(p - begin) + piece + 3 > capacity) {
            if (truncated != nullptr) {
                *truncated = true;
            }
            out.resize(static_cast<std::size_t>(p - begin));
            return out;
        }
        std::memcpy(p, code.text, 4);
        p += piece;
        line += piece;
        if (line > kStrictSoftBreakAfter) {
            std::memcpy(p, "=\r\n", 3);
            p += 3;
            line = 0;
        }
    }
    if (line > 0) {
        std::memcpy(p, "=\r\n", 3);
        p += 3;
    }
    out.resize(static_cast<std::size_t>(p - begin));
    return out;
}

std::string QuotedPrintableDecode(std::string_view text) {
    return Decode(text, false);
}

std::string QEncodedWordDecode(std::string_view text) {
    return Decode(text, true);
}

}  // namespace codec
