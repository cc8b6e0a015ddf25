#include "mime/quoted_printable.h"

#include <array>
#include <cstdint>
#include <cstring>

#include "settings/log.h"

namespace zodo {

namespace {

constexpr char kHex[] = "0123456789ABCDEF";
constexpr size_t kSoftBreakAfter = 72;

int HexValue(char c) {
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

// Each byte's output as it stands in the middle of a line: itself, or "="
// and two hexadecimal digits; four bytes so that one copy writes either.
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
constexpr ByteCode kLeadingDot = {{'=', '2', 'E', 0}, 3};

}  // namespace

// Both write into a buffer sized for the worst case and cut it to what
// was written: no growth and no per-byte bookkeeping of the string.
std::string QuotedPrintableEncode(std::string_view bytes, size_t capacity) {
    // Room for the worst case and the spare byte a four-byte copy writes.
    std::string out(3 * bytes.size() + 3 * (bytes.size() / 24 + 2) + 1, '\0');
    char* const begin = out.data();
    char* p = begin;
    size_t line = 0;
    for (char c : bytes) {
        const auto b = static_cast<unsigned char>(c);
        const ByteCode& code = (b == '.' && line == 0) ? kLeadingDot : kByteCodes[b];
        const size_t piece = code.length;
        // Room for this piece and, if it is the last, the closing soft break.
        if (static_cast<size_t>(p - begin) + piece + 3 > capacity) {
            LogLine(1, "QPEncoder - Buffer to small truncating contents", 0, 0);
            out.resize(static_cast<size_t>(p - begin));
            return out;
        }
        std::memcpy(p, code.text, 4);
        p += piece;
        line += piece;
        if (line > kSoftBreakAfter) {
            std::memcpy(p, "=\r\n", 3);
            p += 3;
            line = 0;
        }
    }
    if (line > 0) {
        std::memcpy(p, "=\r\n", 3);
        p += 3;
    }
    out.resize(static_cast<size_t>(p - begin));
    return out;
}

std::string QuotedPrintableDecode(std::string_view text) {
    std::string out(text.size(), '\0');
    char* const begin = out.data();
    char* p = begin;
    const size_t n = text.size();
    size_t i = 0;
    while (i < n) {
        const char c = text[i];
        if (c != '=') {
            *p++ = c;
            ++i;
            continue;
        }
        // Soft line break: "=", optional transport padding, optional CR, LF.
        size_t j = i + 1;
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
        if (i + 2 < n) {
            const int hi = HexValue(text[i + 1]);
            const int lo = HexValue(text[i + 2]);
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
    out.resize(static_cast<size_t>(p - begin));
    return out;
}

}  // namespace zodo
