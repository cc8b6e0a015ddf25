#include "base/unicode_conversion.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "base/log.h"
#include "platform/status.h"
#include "platform/translate.h"

namespace zodo {

namespace {

// Length of the LMBCS character that starts with `lead`. A byte below 0x20
// is the first byte of a character: a group byte announcing one data byte
// (single-byte national sets, C0/C1 controls) or two (double-byte sets, the
// Unicode group); the fixed controls (NUL, HT, LF, CR) and unused values
// stand alone. Every byte from 0x20 up is a character of its own in
// optimisation group 1.
size_t LMBCSCharLength(unsigned char lead) {
    if (lead >= 0x20) {
        return 1;
    }
    switch (lead) {
        case 0x01:
        case 0x02:
        case 0x03:
        case 0x04:
        case 0x05:
        case 0x06:
        case 0x08:
        case 0x0B:
        case 0x0F:
            return 2;
        case 0x10:
        case 0x11:
        case 0x12:
        case 0x13:
        case 0x14:
            return 3;
        default:
            return 1;
    }
}

// The end of the next piece of LMBCS text starting at `begin`: the last
// character border at most kTranslateChunk bytes on, or `end`.
const char* NextLMBCSPiece(const char* begin, const char* end) {
    if (static_cast<size_t>(end - begin) <= kTranslateChunk) {
        return end;
    }
    const char* limit = begin + kTranslateChunk;
    const char* p = begin;
    while (true) {
        const size_t n = LMBCSCharLength(static_cast<unsigned char>(*p));
        if (p + n > limit) {
            return p;
        }
        p += n;
    }
}

// As above for UTF-8: back up over continuation bytes (at most three, so
// that invalid input still moves on).
const char* NextUTF8Piece(const char* begin, const char* end) {
    if (static_cast<size_t>(end - begin) <= kTranslateChunk) {
        return end;
    }
    const char* limit = begin + kTranslateChunk;
    const char* p = limit;
    for (int back = 0; back < 3 && (static_cast<unsigned char>(*p) & 0xC0) == 0x80; ++back) {
        --p;
    }
    return (static_cast<unsigned char>(*p) & 0xC0) == 0x80 ? limit : p;
}

const char* TextEnd(const char* bytes, size_t length) {
    const void* nul = std::memchr(bytes, '\0', length);
    return nul != nullptr ? static_cast<const char*>(nul) : bytes + length;
}

// Printable ASCII, tab and the line ends: LMBCS and UTF-8 hold them as
// they are (no group byte among them), and mail in a transfer encoding is
// made of nothing else. Widens such a text into `out` in one pass; false
// (and `out` unchanged) when some byte is another.
bool AppendPlainAscii(icu::UnicodeString& out, const char* begin, const char* end,
                      std::vector<char16_t>& units) {
    const auto n = static_cast<size_t>(end - begin);
    units.resize(n);
    bool plain = true;
    for (size_t i = 0; i < n; ++i) {
        const auto b = static_cast<unsigned char>(begin[i]);
        units[i] = b;
        plain &= (b >= 0x20 && b <= 0x7E) || b == '\t' || b == '\n' || b == '\r';
    }
    if (!plain) {
        return false;
    }
    out.append(units.data(), static_cast<int32_t>(n));
    return true;
}

// Appends the Unicode form of an LMBCS text without NULs.
bool AppendLMBCS(icu::UnicodeString& out, const char* begin, const char* end,
                 std::vector<char16_t>& units) {
    if (AppendPlainAscii(out, begin, end, units)) {
        return true;
    }
    while (begin < end) {
        const char* piece_end = NextLMBCSPiece(begin, end);
        // One unit per LMBCS byte at most.
        units.assign(static_cast<size_t>(piece_end - begin) + 1, u'\0');
        notes::DWORD written = 0;
        const notes::STATUS status = notes::OSTranslate(
            notes::OS_TRANSLATE_LMBCS_TO_UNICODE, begin,
            static_cast<notes::DWORD>(piece_end - begin), units.data(),
            static_cast<notes::DWORD>(units.size() * sizeof(char16_t)), &written);
        if (status != notes::NOERROR) {
            LogLine(1, "LMBCSToUnicode-Failed to translate", 0, status);
            return false;
        }
        out.append(units.data(), static_cast<int32_t>(written / sizeof(char16_t)));
        begin = piece_end;
    }
    return true;
}

}  // namespace

bool LMBCSToUnicode(icu::UnicodeString& out, const char* bytes, size_t length) {
    out.remove();
    if (bytes == nullptr || length == 0) {
        return true;
    }
    std::vector<char16_t> units;
    return AppendLMBCS(out, bytes, TextEnd(bytes, length), units);
}

bool UTF8ToUnicode(icu::UnicodeString& out, const char* bytes, size_t length) {
    out.remove();
    if (bytes == nullptr || length == 0) {
        return true;
    }
    const char* begin = bytes;
    const char* end = TextEnd(bytes, length);
    std::vector<char> lmbcs;
    std::vector<char16_t> units;
    if (AppendPlainAscii(out, begin, end, units)) {
        return true;
    }
    while (begin < end) {
        const char* piece_end = NextUTF8Piece(begin, end);
        // UTF-8 -> LMBCS at most doubles the length (a C0 control gains a
        // group byte).
        lmbcs.assign(2 * static_cast<size_t>(piece_end - begin) + 1, '\0');
        notes::DWORD written = 0;
        const notes::STATUS status = notes::OSTranslate(
            notes::OS_TRANSLATE_UTF8_TO_LMBCS, begin, static_cast<notes::DWORD>(piece_end - begin),
            lmbcs.data(), static_cast<notes::DWORD>(lmbcs.size()), &written);
        if (status != notes::NOERROR) {
            LogLine(1, "UTF8ToUnicode-Failed to translate", 0, status);
            return false;
        }
        if (!AppendLMBCS(out, lmbcs.data(), lmbcs.data() + written, units)) {
            return false;
        }
        begin = piece_end;
    }
    return true;
}

size_t CONVERTNULLSTOCRLF(const char* input, size_t length, char* output, size_t size) {
    if (length > size / 2 || (length > 0 && (input == nullptr || output == nullptr))) {
        LogLine(1, "CONVERTNULLSTOCRLF.-Internal Error. Out buffer to samell", 0, 0);
        return 0;
    }
    const size_t nuls = static_cast<size_t>(std::count(input, input + length, '\0'));
    LogLine(0, "CONVERTNULLSTOCRLF.-carraige returns=%d", 0, 0, static_cast<int>(nuls));
    if (output == nullptr) {
        return 0;
    }
    std::memset(output, 0, size);
    size_t o = 0;
    for (size_t i = 0; i < length; ++i) {
        if (input[i] == '\0') {
            output[o++] = '\r';
            output[o++] = '\n';
        } else {
            output[o++] = input[i];
        }
    }
    return o;
}

}  // namespace zodo
