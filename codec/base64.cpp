/*
 * Encodes bytes as padded Base64, optionally cut into CR LF lines, and decodes it two ways. The
 * strict decoder is one template shared by the string and vector overloads; it gathers 6-bit
 * digits in a bit buffer and rejects bad input. The lenient decoder reads digits from a 256-entry
 * table built at compile time. Line-broken encoding encodes the whole input flat first and then
 * slices it.
 */
#include "codec/base64.h"

#include <array>

namespace codec {

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Maps a standard-alphabet character to 0–63 and anything else, "=" included, to -1.
int Sextet(char c) {
    if (c >= 'A' && c <= 'Z') {
        return c - 'A';
    }
    if (c >= 'a' && c <= 'z') {
        return c - 'a' + 26;
    }
    if (c >= '0' && c <= '9') {
        return c - '0' + 52;
    }
    if (c == '+') {
        return 62;
    }
    if (c == '/') {
        return 63;
    }
    return -1;
}

template <typename Bytes>
bool Decode(std::string_view text, Bytes& out) {
    out.clear();
    out.reserve(text.size() / 4 * 3);
    std::uint32_t buffer = 0;
    int bits = 0;
    std::size_t sextets = 0;
    std::size_t padding = 0;
    for (const char c : text) {
        if (c == '\r' || c == '\n' || c == ' ' || c == '\t') {
            continue;
        }
        if (c == '=') {
            ++padding;
            continue;
        }
        const int v = Sextet(c);
        // A digit after any "=" fails the decode, because padding must end the data.
        if (v < 0 || padding > 0) {
            return false;
        }
        ++sextets;
        // Old bits shift off the top of the 32-bit buffer harmlessly, since only the lowest
        // pending bits (at most 13) are read and masked to a byte.
        buffer = (buffer << 6) | static_cast<std::uint32_t>(v);
        bits += 6;
        if (bits >= 8) {
            bits -= 8;
            out.push_back(static_cast<typename Bytes::value_type>((buffer >> bits) & 0xFF));
        }
    }
    // One sextet leaves 6 bits and no byte, hence the count check: "QQ" (16, 16) gives 12 bits,
    // emits 0x41 'A' and drops 4; a lone "Q" would give nothing.
    return padding <= 2 && sextets % 4 != 1;
}

// Digit value per byte for the lenient decoder: -1 outside the alphabet,
// "=" counts as zero.
constexpr std::array<std::int8_t, 256> MakeLenientDigits() {
    std::array<std::int8_t, 256> digits{};
    for (auto& d : digits) {
        d = -1;
    }
    for (int i = 0; i < 64; ++i) {
        digits[static_cast<unsigned char>(kAlphabet[i])] = static_cast<std::int8_t>(i);
    }
    // Counting "=" as zero lets a padded group decode like any other; the checks at the group's
    // third and fourth characters then drop the bytes that came only from padding.
    digits['='] = 0;
    return digits;
}
constexpr std::array<std::int8_t, 256> kLenientDigits = MakeLenientDigits();

}  // namespace

std::string Base64Encode(const std::uint8_t* data, std::size_t length) {
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    for (std::size_t i = 0; i < length; i += 3) {
        // Missing bytes count as zero and their characters become "=": the single byte 0x4D gives
        // n = 0x4D0000, digits 19 and 16, so "TQ==".
        const std::uint32_t n = (std::uint32_t(data[i]) << 16) |
                                (i + 1 < length ? std::uint32_t(data[i + 1]) << 8 : 0) |
                                (i + 2 < length ? std::uint32_t(data[i + 2]) : 0);
        out += kAlphabet[(n >> 18) & 63];
        out += kAlphabet[(n >> 12) & 63];
        out += i + 1 < length ? kAlphabet[(n >> 6) & 63] : '=';
        out += i + 2 < length ? kAlphabet[n & 63] : '=';
    }
    return out;
}

std::string Base64Encode(std::string_view bytes) {
    return Base64Encode(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::string Base64EncodeLines(std::string_view bytes, std::size_t line_length,
                              bool end_short_line) {
    return Base64EncodeLines(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size(),
                             line_length, end_short_line);
}

std::string Base64EncodeLines(const std::uint8_t* data, std::size_t length, std::size_t line_length,
                              bool end_short_line) {
    const std::string flat = Base64Encode(data, length);
    if (line_length == 0) {
        // A length of 0 means no breaking: one line longer than the text, which ends in CR LF only
        // when end_short_line is set.
        line_length = flat.size() + 1;
    }
    std::string out;
    out.reserve(flat.size() + (flat.size() / line_length + 1) * 2);
    for (std::size_t i = 0; i < flat.size(); i += line_length) {
        out.append(flat, i, line_length);
        // A full line always ends with CR LF, and the last one only when it is full or on request.
        // For example, 100 characters at 76 give 76 characters plus CR LF, then 24 characters.
        if (end_short_line || i + line_length <= flat.size()) {
            out += "\r\n";
        }
    }
    return out;
}

bool Base64Decode(std::string_view text, std::string& out) {
    return Decode(text, out);
}

bool Base64Decode(std::string_view text, std::vector<std::uint8_t>& out) {
    return Decode(text, out);
}

std::string Base64DecodeLenient(std::string_view text) {
    std::string out;
    out.reserve(text.size() / 4 * 3 + 3);
    char group[4];
    std::int8_t values[4];
    int have = 0;
    for (char c : text) {
        const std::int8_t value = kLenientDigits[static_cast<unsigned char>(c)];
        if (value < 0) {
            continue;
        }
        // The characters are kept beside their digits so that "=" positions can be told apart from
        // a real 'A', which also has the value 0.
        group[have] = c;
        values[have] = value;
        if (++have < 4) {
            continue;
        }
        have = 0;
        const std::uint32_t bits = (std::uint32_t(values[0]) << 18) |
                                   (std::uint32_t(values[1]) << 12) |
                                   (std::uint32_t(values[2]) << 6) | std::uint32_t(values[3]);
        out.push_back(static_cast<char>(bits >> 16));
        // A third "=" leaves one byte: "QQ==" gives only 0x41.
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

}  // namespace codec
