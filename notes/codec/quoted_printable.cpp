#include "notes/codec/quoted_printable.h"

namespace notes::codec {

namespace {

constexpr std::size_t kMaxLine = 76;  // RFC 2045: encoded lines at most 76 characters

// The length of a soft break at `i` (just after an "="): blanks, then CR LF
// or LF; 0 when there is none.
std::size_t SoftBreakLength(std::string_view text, std::size_t i) {
    std::size_t j = i;
    while (j < text.size() && (text[j] == ' ' || text[j] == '\t')) {
        ++j;
    }
    if (j < text.size() && text[j] == '\n') {
        return j + 1 - i;
    }
    if (j + 1 < text.size() && text[j] == '\r' && text[j + 1] == '\n') {
        return j + 2 - i;
    }
    return 0;
}

std::string Decode(std::string_view text, bool q_encoding) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (q_encoding && c == '_') {
            out += ' ';
            continue;
        }
        if (c != '=') {
            out += c;
            continue;
        }
        if (i + 2 < text.size() && HexDigitValue(text[i + 1]) >= 0 &&
            HexDigitValue(text[i + 2]) >= 0) {
            out += static_cast<char>(HexDigitValue(text[i + 1]) * 16 + HexDigitValue(text[i + 2]));
            i += 2;
            continue;
        }
        if (!q_encoding) {
            if (const std::size_t n = SoftBreakLength(text, i + 1); n > 0) {
                i += n;
                continue;
            }
        }
        out += '=';
    }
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
    static const char kHex[] = "0123456789ABCDEF";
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

std::string QuotedPrintableDecode(std::string_view text) {
    return Decode(text, false);
}

std::string QEncodedWordDecode(std::string_view text) {
    return Decode(text, true);
}

}  // namespace notes::codec
