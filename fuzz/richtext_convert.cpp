// Fuzzes the rich-text -> MIME converter on arbitrary record streams: the
// record parser, the HTML and plain-text writers, the MIME message builder
// and, on the HTML it wrote, the HTML reader. Nothing may read outside its
// input; every message built must parse back into parts. The same bytes
// are also read as HTML, the local-signature tools' input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "fuzz/fuzz_target.h"
#include "notes/mime/parser.h"
#include "notes/richtext/document.h"
#include "notes/richtext/html.h"
#include "notes/richtext/mime_writer.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace notes::richtext;
    Document document;
    ParseRecords(data, size, &document);
    ConvertOptions options;
    options.content_encoding = size == 0 ? 1 : data[0] % 3;
    options.format = size < 2 ? 1 : data[1] % 3;
    const std::string message = BuildMimeMessage(document, options, {{"a.bin", {1, 2, 3}}});
    const notes::mime::ParsedMessage parsed = notes::mime::ParseMessage(message);
    if (parsed.parts.empty()) {
        std::abort();
    }
    // What the converter writes reads back as rich text.
    const Document again = ReadHtml(WriteHtml(document, {}));
    const std::vector<notes::BYTE> records = BuildRecords(again);
    Document third;
    if (ParseRecords(records.data(), records.size(), &third) != notes::NOERROR) {
        std::abort();  // records we built must walk cleanly
    }
    ReadHtml(std::string_view(reinterpret_cast<const char*>(data), size));
    return 0;
}
