// Every message of the corpus in tests/data/mail parses and serializes back
// byte for byte (after line-end normalisation), and every part survives the
// trip through a `body` item value.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "notes/mime/parser.h"
#include "notes/mime/part_item.h"
#include "notes/mime/serializer.h"
#include "tests/support/text.h"

namespace {

using zodo::test::ReadFile;

namespace fs = std::filesystem;
using namespace notes::mime;

// directory_iterator yields entries in no set order. Sorting makes the test order, and the traces,
// the same on every file system.
std::vector<fs::path> Corpus() {
    std::vector<fs::path> files;
    for (const auto& entry :
         fs::directory_iterator(fs::path(ZODO_SOURCE_DIR) / "tests/data/mail")) {
        if (entry.path().extension() == ".eml") {
            files.push_back(entry.path());
        }
    }
    std::sort(files.begin(), files.end());
    return files;
}

// This guards against a missing or emptied corpus directory, which would let the round-trip test
// pass without checking anything.
TEST(MimeCorpus, HasAtLeastThirtyMessages) {
    EXPECT_GE(Corpus().size(), 30u);
}

TEST(MimeCorpus, ParseThenSerializeIsByteIdentical) {
    for (const fs::path& file : Corpus()) {
        SCOPED_TRACE(file.filename().string());
        // Line ends are normalised before parsing, so the byte comparison does not depend on how
        // the files were checked out.
        const std::string normal = NormaliseLineEndings(ReadFile(file));
        ParsedMessage m = ParseMessage(normal);
        ASSERT_FALSE(m.parts.empty());
        EXPECT_EQ(SerializeMessage(m), normal);

        // The first part carries only the top entity's MIME fields.
        for (const HeaderField& f : SplitHeaderBytes(m.parts[0].headers).fields) {
            // rfind with position 0 is a prefix test, accepting either capitalisation of
            // "Content-".
            EXPECT_TRUE(f.name.rfind("Content-", 0) == 0 || f.name.rfind("content-", 0) == 0)
                << f.name;
        }
        // Each part round-trips through its item value.
        for (const Part& part : m.parts) {
            // Encoding without an object name needs the part to fit inline, so this is asserted
            // before encoding.
            ASSERT_TRUE(FitsInline(part));
            std::vector<notes::BYTE> value;
            ASSERT_EQ(EncodePartItem(part, std::nullopt, value), notes::NOERROR);
            Part back;
            ASSERT_EQ(DecodePartItem(std::string_view(reinterpret_cast<const char*>(value.data()),
                                                      value.size()),
                                     back),
                      notes::NOERROR);
            EXPECT_EQ(back.type, part.type);
            EXPECT_EQ(back.flags, part.flags);
            EXPECT_EQ(back.boundary, part.boundary);
            EXPECT_EQ(back.headers, part.headers);
            EXPECT_EQ(back.content, part.content);
        }
    }
}

// A large attachment, generated here rather than committed: its part does
// not fit an item and goes to an object, referenced by name.
TEST(MimeCorpus, BigAttachmentRoundTripsAndNeedsAnObject) {
    std::string b64;
    const char* alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Each line is 76 characters plus CRLF, 78 bytes in all, so 12000 lines make 936,000 bytes.
    // The index (line * 7 + i * 13) % 64 only varies the text deterministically.
    for (int line = 0; line < 12000; ++line) {  // ~900 KB
        for (int i = 0; i < 76; ++i) {
            b64 += alphabet[(line * 7 + i * 13) % 64];
        }
        b64 += "\r\n";
    }
    std::string msg =
        "From: ann@acme.example\r\nTo: bob@example.org\r\nSubject: big\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/mixed; boundary=\"big\"\r\n\r\n"
        "--big\r\nContent-Type: text/plain\r\n\r\nsee attachment\r\n"
        "--big\r\nContent-Type: application/octet-stream; name=\"big.bin\"\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n" +
        b64 + "--big--\r\n";
    ParsedMessage m = ParseMessage(msg);
    // The attachment is parts[2], and its content is the base64 text including the CRLF before the
    // closing delimiter.
    ASSERT_EQ(m.parts.size(), 4u);
    EXPECT_EQ(SerializeMessage(m), msg);
    const Part& big = m.parts[2];
    EXPECT_EQ(big.content, b64);
    EXPECT_FALSE(FitsInline(big));
    std::vector<notes::BYTE> value;
    // Without an object name an oversized part is refused. With one, the item holds the name as
    // its content, and the flags mark the body as kept in a database object.
    EXPECT_EQ(EncodePartItem(big, std::nullopt, value), notes::ERR_BAD_PARAM);
    ASSERT_EQ(EncodePartItem(big, std::string_view("big.bin"), value), notes::NOERROR);
    Part back;
    ASSERT_EQ(
        DecodePartItem(std::string_view(reinterpret_cast<const char*>(value.data()), value.size()),
                       back),
        notes::NOERROR);
    EXPECT_EQ(back.flags, notes::MIME_PART_HAS_BOUNDARY | notes::MIME_PART_HAS_HEADERS |
                              notes::MIME_PART_BODY_IN_DBOBJECT);
    EXPECT_EQ(back.content, "big.bin");
    EXPECT_EQ(back.headers, big.headers);
}

}  // namespace
