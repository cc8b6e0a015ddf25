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
            *p++ = (q_encoding && c == '_') ? ' ' : c;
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
    std::string out;
    out.reserve(text.size() + text.size() / 8);
    std::size_t line = 0;
    auto put = [&](std::string_view piece) {
        // Room for the piece and, should more follow, a soft break's "=".
        if (line + piece.size() > kMaxLine - 1) {
            out += "=\r\n";
            line = 0;
        }
        out += piece;
        line += piece.size();
    };
    for (std::size_t i = 0; i < text.size(); ++i) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
            out += "\r\n";
            line = 0;
            ++i;
            continue;
        }
        const bool at_line_end =
            i + 1 == text.size() ||
            (text[i + 1] == '\r' && i + 2 < text.size() && text[i + 2] == '\n');
        if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !at_line_end)) {
            const char one = static_cast<char>(c);
            put(std::string_view(&one, 1));
        } else {
            const char three[] = {'=', kHex[c >> 4], kHex[c & 15]};
            put(std::string_view(three, 3));
        }
    }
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
