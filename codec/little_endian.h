// Little-endian integers in byte buffers: item values (the type word
// first), ODS records, text lists and the look-up buffers are all
// little-endian whatever the machine's byte order.
//
// Readers take a pointer to at least 2 / 4 / 8 readable bytes; writers
// store into at least that many, or append to a byte container (any
// std::string or std::vector of bytes). Nothing is checked: callers check
// lengths first.
#pragma once

#include <cstdint>

namespace codec {

inline std::uint16_t ReadLE16(const void* p) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    return static_cast<std::uint16_t>(b[0] | (b[1] << 8));
}

inline std::uint32_t ReadLE32(const void* p) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    return std::uint32_t(b[0]) | (std::uint32_t(b[1]) << 8) | (std::uint32_t(b[2]) << 16) |
           (std::uint32_t(b[3]) << 24);
}

inline std::uint64_t ReadLE64(const void* p) {
    const auto* b = static_cast<const std::uint8_t*>(p);
    return std::uint64_t(ReadLE32(b)) | (std::uint64_t(ReadLE32(b + 4)) << 32);
}

inline void WriteLE16(void* p, std::uint16_t v) {
    auto* b = static_cast<std::uint8_t*>(p);
    b[0] = static_cast<std::uint8_t>(v);
    b[1] = static_cast<std::uint8_t>(v >> 8);
}

inline void WriteLE32(void* p, std::uint32_t v) {
    auto* b = static_cast<std::uint8_t*>(p);
    for (int i = 0; i < 4; ++i) {
        b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

inline void WriteLE64(void* p, std::uint64_t v) {
    auto* b = static_cast<std::uint8_t*>(p);
    for (int i = 0; i < 8; ++i) {
        b[i] = static_cast<std::uint8_t>(v >> (8 * i));
    }
}

template <typename Bytes>
void AppendLE16(Bytes& out, std::uint16_t v) {
    using T = typename Bytes::value_type;
    out.push_back(static_cast<T>(v & 0xFF));
    out.push_back(static_cast<T>(v >> 8));
}

template <typename Bytes>
void AppendLE32(Bytes& out, std::uint32_t v) {
    AppendLE16(out, static_cast<std::uint16_t>(v & 0xFFFF));
    AppendLE16(out, static_cast<std::uint16_t>(v >> 16));
}

template <typename Bytes>
void AppendLE64(Bytes& out, std::uint64_t v) {
    AppendLE32(out, static_cast<std::uint32_t>(v & 0xFFFFFFFF));
    AppendLE32(out, static_cast<std::uint32_t>(v >> 32));
}

}  // namespace codec
