#include "codec/quoted_printable.h"

#include <array>
#include <cstdint>
#include <cstring>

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
    // Written into a buffer sized for the worst case (every byte escaped, a
    // soft break every 25 of them) and cut to what was written: no growth
    // and no per-byte bookkeeping of the string. Four spare bytes for the
    // four-byte copies.
    const std::size_t n = text.size();
    std::string out(3 * n + 3 * (n / 24 + 1) + 4, '\0');
    char* const begin = out.data();
    char* p = begin;
    std::size_t line = 0;
    for (std::size_t i = 0; i < n; ++i) {
        // A run of bytes that stand for themselves, as far as the line
        // holds them, in one copy. A blank joins the run only when a byte
        // of the run follows it: it does not end a line.
        std::size_t run = i;
        const std::size_t room = kMaxLine - 1 - line;
        while (run < n && run - i < room &&
               (kPrintable[static_cast<unsigned char>(text[run])] ||
                ((text[run] == ' ' || text[run] == '\t') && run + 1 < n &&
                 kPrintable[static_cast<unsigned char>(text[run + 1])]))) {
            ++run;
        }
        if (run > i) {
            std::memcpy(p, text.data() + i, run - i);
            p += run - i;
            line += run - i;
            i = run - 1;
            continue;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        if (c == '\r' && i + 1 < n && text[i + 1] == '\n') {
            std::memcpy(p, "\r\n", 2);
            p += 2;
            line = 0;
            ++i;
            continue;
        }
        ByteCode code = kByteCodes[c];
        if ((c == ' ' || c == '\t') &&
            !(i + 1 == n || (text[i + 1] == '\r' && i + 2 < n && text[i + 2] == '\n'))) {
            // A blank stays itself unless it ends a line, where transports
            // may strip it.
            code = {{static_cast<char>(c), 0, 0, 0}, 1};
        }
        // Room for the piece and, should more follow, a soft break's "=".
        if (line + code.length > kMaxLine - 1) {
            std::memcpy(p, "=\r\n", 3);
            p += 3;
            line = 0;
        }
        std::memcpy(p, code.text, 4);
        p += code.length;
        line += code.length;
    }
    out.resize(static_cast<std::size_t>(p - begin));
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
