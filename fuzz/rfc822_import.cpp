// Fuzzes the RFC 822 / MIME parser: any input parses, serializes back to
// its line-end-normalised self, and every part survives its item value;
// the header-to-item mapping runs on whatever fields came out. Small limits
// are used half the time so the limit paths are reached too.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz/fuzz_target.h"
#include "notes/mime/header_items.h"
#include "notes/mime/parser.h"
#include "notes/mime/part_item.h"
#include "notes/mime/serializer.h"

using namespace notes::mime;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0) {
        return 0;
    }
    Limits limits;
    if (data[0] & 1) {
        limits.max_field_bytes = 200;
        limits.max_header_block_bytes = 400;
        limits.max_fields = 8;
        limits.max_boundary_length = 16;
        limits.max_delimiter_line = 40;
        limits.max_depth = 4;
        limits.max_parts = 12;
    }
    std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
    const std::string normal = NormaliseLineEndings(text);
    ParsedMessage m = ParseMessage(text, limits);
    if (m.parts.empty() || m.parts.size() > limits.max_parts) {
        std::abort();
    }
    if (SerializeMessage(m) != normal) {
        std::abort();
    }
    for (const Part& part : m.parts) {
        std::vector<notes::BYTE> value;
        std::optional<std::string_view> object;
        if (!FitsInline(part)) {
            object = "object.bin";
        }
        if (EncodePartItem(part, object, value) != notes::NOERROR) {
            std::abort();
        }
        Part back;
        if (DecodePartItem(
                std::string_view(reinterpret_cast<const char*>(value.data()), value.size()),
                back) != notes::NOERROR ||
            back.boundary != part.boundary || back.headers != part.headers) {
            std::abort();
        }
    }
    (void)MapHeaderFields(m.fields);
    // Arbitrary bytes as an item value must decode or fail cleanly.
    Part junk;
    (void)DecodePartItem(text, junk);
    return 0;
}
