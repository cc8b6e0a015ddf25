// Whether bytes are all 7-bit (below 0x80): the check a part's text, a
// stored body or a formula's string makes before taking an ASCII path.
#pragma once

#include <cstdint>
#include <cstring>
#include <string_view>

namespace codec {

// Eight bytes a step: callers pass a part's whole text.
inline bool IsSevenBit(std::string_view bytes) {
    std::size_t i = 0;
    for (; i + 8 <= bytes.size(); i += 8) {
        std::uint64_t word;
        std::memcpy(&word, bytes.data() + i, sizeof word);
        if ((word & 0x8080808080808080ULL) != 0) {
            return false;
        }
    }
    for (; i < bytes.size(); ++i) {
        if ((static_cast<unsigned char>(bytes[i]) & 0x80) != 0) {
            return false;
        }
    }
    return true;
}

}  // namespace codec
