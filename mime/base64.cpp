/*
 * Converts bytes to and from base64 with one alphabet. The decoder looks each byte up in a
 * 256-entry digit table, which is built from that alphabet at compile time, so both directions
 * share it.
 */
#include "mime/base64.h"

#include <array>
#include <cstdint>

namespace zodo {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
constexpr size_t kLineLength = 76;

// Digit value per byte; -1 outside the alphabet, "=" counts as zero.
constexpr std::array<int8_t, 256> MakeDigits() {
    std::array<int8_t, 256> digits{};
    for (auto& d : digits) {
        d = -1;
    }
    for (int i = 0; i < 64; ++i) {
        digits[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
    }
    // Padding then fills a group like any digit; the decoder tells it apart by the kept character.
    digits['='] = 0;
    return digits;
}
constexpr std::array<int8_t, 256> kDigits = MakeDigits();

}  // namespace

std::string Base64Encode(std::string_view bytes) {
    // There are four characters per started group of three bytes: 4 bytes give (4+2)/3*4 = 8, and
    // the reserve adds two for each full line.
    const size_t chars = (bytes.size() + 2) / 3 * 4;
    std::string out;
    out.reserve(chars + chars / kLineLength * 2);
    const auto* in = reinterpret_cast<const unsigned char*>(bytes.data());
    const size_t n = bytes.size();
    size_t column = 0;
    for (size_t i = 0; i < n; i += 3) {
        const uint32_t b0 = in[i];
        const uint32_t b1 = i + 1 < n ? in[i + 1] : 0;
        const uint32_t b2 = i + 2 < n ? in[i + 2] : 0;
        // For "Ma" the group is 0x4D6100, giving T, W and E, then "=" because there is no third
        // byte.
        const uint32_t group = (b0 << 16) | (b1 << 8) | b2;
        char quad[4] = {kAlphabet[(group >> 18) & 63], kAlphabet[(group >> 12) & 63],
                        i + 1 < n ? kAlphabet[(group >> 6) & 63] : '=',
                        i + 2 < n ? kAlphabet[group & 63] : '='};
        out.append(quad, 4);
        column += 4;
        // 76 is a multiple of 4: a line always ends on a group border.
        if (column == kLineLength) {
            out.append("\r\n", 2);
            column = 0;
        }
    }
    return out;
}

std::string Base64Decode(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    char group[4];
    int8_t values[4];
    int have = 0;
    for (char c : text) {
        const int8_t value = kDigits[static_cast<unsigned char>(c)];
        if (value < 0) {
            continue;
        }
        // The character is kept beside its value so the padding test below can tell "=" from a
        // real "A", since both are zero.
        group[have] = c;
        values[have] = value;
        if (++have < 4) {
            continue;
        }
        have = 0;
        const uint32_t bits = (uint32_t(values[0]) << 18) | (uint32_t(values[1]) << 12) |
                              (uint32_t(values[2]) << 6) | uint32_t(values[3]);
        out.push_back(static_cast<char>(bits >> 16));
        // "TWE=" yields 0x4D and 0x61 and stops before a third byte.
        if (group[2] == '=') {
            continue;
        }
        out.push_back(static_cast<char>((bits >> 8) & 0xFF));
        if (group[3] == '=') {
            continue;
        }
        out.push_back(static_cast<char>(bits & 0xFF));
    }
    return out;
}

}  // namespace zodo
