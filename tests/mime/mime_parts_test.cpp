// The MIME part model: reading a note's `body` MIME_PART items, part
// access by index, header classification, boundaries and insertion.
#include "mime/mime_parts.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "mime/mime_insert.h"
#include "platform/guards.h"
#include "platform/nsf_db.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/ods.h"
#include "platform/status.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/text.h"

namespace {

using zodo::test::Utf8;

using notes::BYTE;
using zodo::MimeParts;

// One MIME part as four pieces: the part type and the three byte strings that follow the MIME_PART
// header, in boundary, headers, content order. Their sizes fill the header's length fields.
struct PartText {
    BYTE type;
    std::string boundary;
    std::string headers;
    std::string content;
};

// Derives the header from the pieces. The byte count covers all three strings: for kHtml that is
// 11 boundary bytes, 47 header bytes and 14 content bytes, 72 in all. The sizes are cast to WORD,
// so each piece must stay under 65536 bytes.
notes::MIME_PART HeaderOf(const PartText& p) {
    notes::MIME_PART header;
    header.wVersion = notes::MIME_PART_VERSION;
    header.cPartType = p.type;
    header.wBoundaryLen = static_cast<notes::WORD>(p.boundary.size());
    header.wHeadersLen = static_cast<notes::WORD>(p.headers.size());
    header.wByteCount =
        static_cast<notes::WORD>(p.boundary.size() + p.headers.size() + p.content.size());
    // Comes after the lengths are set, because the CorrectMimeFlags test below shows that it sets
    // HAS_HEADERS and HAS_BOUNDARY from wHeadersLen and wBoundaryLen.
    zodo::CorrectMimeFlags(header);
    return header;
}

// The part's data as it follows the header: the boundary, then the headers, then the content.
std::string Data(const PartText& p) {
    return p.boundary + p.headers + p.content;
}

// The item value after its type word: canonical header, then the data.
std::vector<BYTE> Canonical(const PartText& p) {
    // Sized to the on-disk header length, which need not equal sizeof(MIME_PART). The header fills
    // exactly these bytes, and the data is appended after them.
    std::vector<BYTE> out(notes::ODSLengthOf<notes::MIME_PART>());
    BYTE* dst = out.data();
    EXPECT_EQ(notes::ODSWrite(dst, out.data() + out.size(), HeaderOf(p)), notes::NOERROR);
    const std::string data = Data(p);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// The host form MimeParts keeps.
std::vector<BYTE> Host(const PartText& p) {
    // Unlike Canonical, the header is copied raw at sizeof(MIME_PART) with no ODS conversion. The
    // AddMimePartEnd, InsertMimePart and Realloc calls below are handed this form.
    const notes::MIME_PART header = HeaderOf(p);
    std::vector<BYTE> out(sizeof header);
    std::memcpy(out.data(), &header, sizeof header);
    const std::string data = Data(p);
    out.insert(out.end(), data.begin(), data.end());
    return out;
}

// A prolog has headers only. They declare the boundary "=_alt" that opens each body part below and
// closes the epilog.
const PartText kProlog{notes::MIME_PART_PROLOG, "",
                       "MIME-Version: 1.0\r\nContent-Type: multipart/alternative; "
                       "boundary=\"=_alt\"\r\n\r\n",
                       ""};
// Each body part's boundary bytes are the delimiter line that precedes its headers.
const PartText kPlain{notes::MIME_PART_BODY, "\r\n--=_alt\r\n",
                      "Content-Type: text/plain; charset=\"us-ascii\"\r\n\r\n", "Hello\r\n"};
const PartText kHtml{notes::MIME_PART_BODY, "\r\n--=_alt\r\n",
                     "Content-Type: text/html; charset=\"us-ascii\"\r\n\r\n", "<p>Hello</p>\r\n"};
// The epilog holds only the closing delimiter, so both its headers and its content are empty.
const PartText kEpilog{notes::MIME_PART_EPILOG, "\r\n--=_alt--\r\n", "", ""};

// Each test gets a new database and an empty note. Parts are stored in the note as `body` items in
// canonical form.
class MimePartsInNote : public ::testing::Test {
  protected:
    // The scratch directory is named after the running test, so each test gets its own.
    MimePartsInNote() : scratch_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}
    void SetUp() override {
        ASSERT_EQ(notes::NSFDbCreate("mail.nsf", notes::DBCLASS_NOTEFILE, false), notes::NOERROR);
        ASSERT_EQ(notes::NSFDbOpen("mail.nsf", db_.out()), notes::NOERROR);
        ASSERT_EQ(notes::NSFNoteCreate(db_.get(), note_.out()), notes::NOERROR);
    }
    // Each call adds another item named "body" (length 4), so repeated calls leave several items
    // of the same name in append order.
    void AppendBody(const std::vector<BYTE>& value) {
        ASSERT_EQ(notes::NSFItemAppend(note_.get(), 0, "body", 4, notes::TYPE_MIME_PART,
                                       value.data(), static_cast<notes::DWORD>(value.size())),
                  notes::NOERROR);
    }
    // Declared first, so it is constructed before the guards and destroyed after them; the note
    // and database are released while the scratch directory still exists.
    zodo::test::ScratchDir scratch_;
    notes::DatabaseGuard db_;
    notes::NoteGuard note_;
};

TEST_F(MimePartsInNote, ReadsEveryBodyPartInOrder) {
    // The append order sets the 1-based part indexes: 1 is the prolog, 2 plain, 3 HTML, 4 the
    // epilog.
    for (const PartText* p : {&kProlog, &kPlain, &kHtml, &kEpilog}) {
        AppendBody(Canonical(*p));
    }
    // Another item in between is not a part.
    ASSERT_EQ(notes::NSFItemSetText(note_.get(), "Subject", "Hi", notes::MAXWORD), notes::NOERROR);

    MimeParts parts;
    // Only the `body` MIME_PART items become parts, so the Subject text item does not raise the
    // count above 4.
    ASSERT_TRUE(zodo::LoadMimeParts(note_.get(), parts));
    ASSERT_EQ(parts.GetNumberOfParts(), 4);
    EXPECT_FALSE(parts.HasError());

    icu::UnicodeString text;
    // Index 1 is the prolog, so its headers come back as text equal to the bytes that were stored.
    ASSERT_TRUE(parts.GetHeader(1, text));
    EXPECT_EQ(Utf8(text), kProlog.headers);
    ASSERT_TRUE(parts.GetBoundary(1, text));
    // The prolog was stored with a zero-length boundary, so the text comes back empty.
    EXPECT_TRUE(text.isEmpty());
    ASSERT_TRUE(parts.GetBoundary(3, text));
    EXPECT_EQ(Utf8(text), kHtml.boundary);
    // The size is the header's byte count: boundary, headers and content together, 72 for kHtml.
    EXPECT_EQ(parts.GetMimeSize(3), Data(kHtml).size());
    EXPECT_EQ(parts.GetMimeStruct(4)->Header().cPartType, notes::MIME_PART_EPILOG);

    // The content follows boundary and headers unchanged.
    const zodo::MIMESTRUCT* html = parts.GetMimeStruct(3);
    // Data() starts at the boundary. Skipping 11 boundary bytes and 47 header bytes leaves the 72
    // − 58 = 14 content bytes.
    const notes::MIME_PART header = html->Header();
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(html->Data()) + header.wBoundaryLen +
                              header.wHeadersLen,
                          header.wByteCount - header.wBoundaryLen - header.wHeadersLen),
              kHtml.content);

    // The search text is lower case while the stored headers are not, so the match ignores letter
    // case. The result is the 1-based index of the matching part; the prolog's
    // multipart/alternative matches at 1.
    EXPECT_EQ(parts.FindTypeIndex(u"content-type: text/html"), 3u);
    EXPECT_EQ(parts.FindTypeIndex(u"content-type: multipart/alternative"), 1u);
    // Zero means no part matched: none of these parts declares multipart/mixed.
    EXPECT_EQ(parts.FindMixedIndex(), 0u);
}

TEST_F(MimePartsInNote, MalformedItemSetsTheError) {
    std::vector<BYTE> value = Canonical(kHtml);
    // Guarantees the erase below has three bytes to remove.
    ASSERT_GT(value.size(), 3u);
    value.erase(value.end() - 3, value.end());  // byte count now reaches past the value
    // The prolog is valid and comes first, yet the whole load fails once the second item's
    // declared 72 data bytes exceed the 69 that remain.
    AppendBody(Canonical(kProlog));
    AppendBody(value);
    MimeParts parts;
    EXPECT_FALSE(zodo::LoadMimeParts(note_.get(), parts));
    EXPECT_TRUE(parts.HasError());

    // Boundary and headers longer than the byte count.
    notes::MIME_PART header = HeaderOf(kHtml);
    // Boundary plus headers now claim 11 + 72 = 83 bytes, more than the 72-byte byte count.
    header.wHeadersLen = header.wByteCount;
    std::vector<BYTE> bad(notes::ODSLengthOf<notes::MIME_PART>());
    BYTE* dst = bad.data();
    ASSERT_EQ(notes::ODSWrite(dst, bad.data() + bad.size(), header), notes::NOERROR);
    const std::string data = Data(kHtml);
    bad.insert(bad.end(), data.begin(), data.end());
    MimeParts other;
    // Takes the canonical bytes with their length, an object ID and object bytes. A refused part
    // is not added, so the count stays 0.
    EXPECT_FALSE(other.AddMimePartEndODS(bad.data(), bad.size(), 0, {}));
    EXPECT_TRUE(other.HasError());
    EXPECT_EQ(other.GetNumberOfParts(), 0);
}

TEST(MimeParts, IndexPastTheEndGivesTheLastPart) {
    // With no parts, index 1 is out of range: the result is null and the error flag is set.
    MimeParts parts;
    EXPECT_EQ(parts.GetMimeStruct(1), nullptr);
    EXPECT_TRUE(parts.HasError());

    MimeParts two;
    ASSERT_TRUE(two.AddMimePartEnd(Host(kPlain).data()));
    ASSERT_TRUE(two.AddMimePartEnd(Host(kHtml).data()));
    // Index 7 is past the two parts and yields the last one without setting the error. Index 0 is
    // never valid, so it gives null and sets the error.
    EXPECT_EQ(two.GetMimeStruct(7), two.GetMimeStruct(2));
    EXPECT_FALSE(two.HasError());
    EXPECT_EQ(two.GetMimeStruct(0), nullptr);
    EXPECT_TRUE(two.HasError());
}

TEST(MimeParts, InsertAtEitherEndAndNowhereElse) {
    MimeParts parts;
    ASSERT_TRUE(parts.AddMimePartEnd(Host(kPlain).data()));
    ASSERT_TRUE(parts.InsertMimePart(2, Host(kEpilog).data(), 0, {}));  // count + 1 appends
    // Adds before the first part, giving prolog, plain, epilog.
    ASSERT_TRUE(parts.AddMimePartStart(Host(kProlog).data()));
    // Index 3 puts the HTML part between plain and epilog. The part carries object ID 7, and
    // nObjectSize is the count of object bytes given, here 3.
    ASSERT_TRUE(parts.InsertMimePart(3, Host(kHtml).data(), 7, {1, 2, 3}));
    const BYTE order[] = {notes::MIME_PART_PROLOG, notes::MIME_PART_BODY, notes::MIME_PART_BODY,
                          notes::MIME_PART_EPILOG};
    ASSERT_EQ(parts.GetNumberOfParts(), 4);
    for (std::size_t i = 1; i <= 4; ++i) {
        EXPECT_EQ(parts.GetMimeStruct(i)->Header().cPartType, order[i - 1]) << i;
    }
    EXPECT_EQ(parts.GetMimeStruct(3)->dwObjectID, 7u);
    EXPECT_EQ(parts.GetMimeStruct(3)->nObjectSize, 3u);
    EXPECT_FALSE(parts.HasError());

    // With 4 parts, the highest accepted index is count + 1 = 5. Index 6 is refused, the error is
    // set and the parts are unchanged.
    EXPECT_FALSE(parts.InsertMimePart(6, Host(kHtml).data(), 0, {}));
    EXPECT_TRUE(parts.HasError());
    EXPECT_EQ(parts.GetNumberOfParts(), 4);
}

TEST(MimeParts, ReallocKeepsSizeAndHeaderTogether) {
    MimeParts parts;
    ASSERT_TRUE(parts.AddMimePartEnd(Host(kHtml).data()));
    PartText longer = kHtml;
    longer.content = "<p>Hello</p><p>-- <br>Signature</p>\r\n";
    const std::vector<BYTE> buffer = Host(longer);
    // The part takes the new host-form bytes, and its size follows the new header's byte count.
    ASSERT_TRUE(parts.ReallocMimePart(1, buffer.data(), buffer.size()));
    EXPECT_EQ(parts.GetMimeSize(1), Data(longer).size());

    // A buffer shorter than its header's byte count is refused.
    EXPECT_FALSE(parts.ReallocMimePart(1, buffer.data(), buffer.size() - 1));
    EXPECT_TRUE(parts.HasError());
    // The refused call left the part as it was, still the longer content.
    EXPECT_EQ(parts.GetMimeSize(1), Data(longer).size());

    MimeParts objects;
    ASSERT_TRUE(objects.AddMimePartEnd(Host(kHtml).data()));
    // Also replaces the part's object bytes; two bytes give nObjectSize 2.
    ASSERT_TRUE(objects.ReallocMimePartDBObject(1, buffer.data(), buffer.size(), {9, 9}));
    EXPECT_EQ(objects.GetMimeStruct(1)->nObjectSize, 2u);
}

TEST(MimeParts, HeaderClassification) {
    struct {
        const char* header;
        bool html, plain, calendar;
    } const cases[] = {
        {"Content-Type: text/html; charset=UTF-8\r\n", true, false, false},
        {"CONTENT-TYPE: TEXT/PLAIN\r\n", false, true, false},
        {"Content-Type: text/html\r\nContent-Disposition: attachment; filename=a.htm\r\n", false,
         false, false},
        {"Content-Type: text/plain\r\nContent-Disposition: inline\r\n", false, true, false},
        {"Content-Type: text/calendar; method=REQUEST\r\n", false, false, true},
        // Field names, types and spacing as RFC 2045 reads them.
        {"Content-Type:text/html\r\n", true, false, false},
        {"content-type :\r\n text/HTML ; charset=utf-8\r\n", true, false, false},
        // No Content-Type, or one that is no type: plain text by default.
        {"Content-Transfer-Encoding: 7bit\r\n", false, true, false},
        {"Content-Type: text\r\n", false, true, false},
        // A part that names a file is a file.
        {"Content-Type: text/plain; name=notes.txt\r\n", false, false, false},
        {"Content-Type: text/html\r\nContent-Disposition: inline; filename=\"a.htm\"\r\n", false,
         false, false},
        // Only the field's value counts, not text elsewhere in the header.
        {"Content-Type: image/png\r\nContent-Description: was text/html\r\n", false, false, false},
    };
    // In each case at most one of the three predicates is true. The html column holds what
    // IsUserText must return.
    for (const auto& c : cases) {
        const icu::UnicodeString header = icu::UnicodeString::fromUTF8(c.header);
        EXPECT_EQ(zodo::IsUserText(header), c.html) << c.header;
        EXPECT_EQ(zodo::IsUserTextPlain(header), c.plain) << c.header;
        EXPECT_EQ(zodo::IsCalendarPart(header), c.calendar) << c.header;
    }
}

TEST(MimeParts, BoundaryFromHeader) {
    struct {
        const char* header;
        const char* expected;  // null: left unchanged
    } const cases[] = {
        {"Content-Type: multipart/mixed; boundary=\"=_mixed 01\"\r\n\r\n", "=_mixed 01"},
        {"Content-Type: multipart/mixed; BOUNDARY=plain_value\r\nX-A: b\r\n", "plain_value"},
        {"Content-Type: multipart/related; boundary=to_the_end", "to_the_end"},
        {"Content-Type: multipart/mixed; boundary=\"never closed\r\n", nullptr},
        {"Content-Type: multipart/mixed\r\n", nullptr},
    };
    for (const auto& c : cases) {
        // The header is passed together with a lower-case copy. "BOUNDARY=" is found in any letter
        // case, yet the value keeps the case of the original: plain_value. A quoted value may hold
        // spaces, while an unquoted one runs to the line end or the end of the text. A quote that
        // never closes yields nothing.
        const icu::UnicodeString header = icu::UnicodeString::fromUTF8(c.header);
        icu::UnicodeString lower(header);
        lower.toLower();
        // Preset, so a failed call can be seen to leave the output untouched.
        icu::UnicodeString out(u"unchanged");
        EXPECT_EQ(zodo::GetBoundaryFromHeader(header, lower, out), c.expected != nullptr)
            << c.header;
        EXPECT_EQ(Utf8(out), c.expected ? c.expected : "unchanged") << c.header;
    }
}

TEST(MimeParts, GetDataDecodesByHeader) {
    struct {
        const char* name;
        const char* headers;
        std::string content;
        const char* expected;  // UTF-8; null: the text does not decode
    } const cases[] = {
        // 8-bit bytes under us-ascii (or no charset) are UTF-8 when they are
        // UTF-8, else they do not decode: a guess would change the text.
        {"us-ascii holding UTF-8", "Content-Type: text/html; charset=us-ascii\r\n\r\n",
         "caf\xc3\xa9", "caf\xc3\xa9"},
        {"us-ascii holding Latin-1", "Content-Type: text/html; charset=us-ascii\r\n\r\n", "caf\xe9",
         nullptr},
        {"no charset, 7-bit", "Content-Type: text/plain\r\n\r\n", "plain", "plain"},
        {"upper-case encoding",
         "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: BASE64\r\n\r\n",
         "Y2Fmw6k=\r\n", "caf\xc3\xa9"},
        {"bytes the charset does not define",
         "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n",
         "caf\xe9", nullptr},
        {"a word \"binary\" elsewhere in the header is no encoding",
         "Content-Type: text/plain; charset=ISO-8859-2\r\nContent-Description: binary\r\n\r\n",
         "\xb1", "\xc4\x85"},
        {"UTF-8 8bit",
         "Content-Type: text/plain; charset=UTF-8\r\nContent-Transfer-Encoding: 8bit\r\n\r\n",
         "caf\xc3\xa9", "caf\xc3\xa9"},
        // Read as declared: written back in the same charset, every byte
        // comes out as it went in.
        {"ISO-8859-1 8bit reads as ISO-8859-1",
         "Content-Type: text/plain; charset=ISO-8859-1\r\nContent-Transfer-Encoding: 8bit\r\n\r\n",
         "caf\xe9 \x80", "caf\xc3\xa9 \xc2\x80"},
        {"UTF-8 binary",
         "Content-Type: text/plain; charset=\"utf-8\"\r\nContent-Transfer-Encoding: binary\r\n\r\n",
         "\xc3\xa9t\xc3\xa9", "\xc3\xa9t\xc3\xa9"},
        {"7bit from its charset",
         "Content-Type: text/plain; charset=ISO-8859-2\r\nContent-Transfer-Encoding: 7bit\r\n\r\n",
         "plain", "plain"},
        {"base64",
         "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: base64\r\n\r\n",
         "Y2Fmw6k=\r\n", "caf\xc3\xa9"},
        {"quoted-printable",
         "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: "
         "quoted-printable\r\n\r\n",
         "<p>caf=C3=A9</p>", "<p>caf\xc3\xa9</p>"},
    };
    for (const auto& c : cases) {
        MimeParts parts;
        // The temporary vector lives until the end of this full expression, so its data() stays
        // valid for the call.
        ASSERT_TRUE(parts.AddMimePartEnd(
            Host({notes::MIME_PART_BODY, "\r\n--b\r\n", c.headers, c.content}).data()));
        icu::UnicodeString text;
        EXPECT_EQ(parts.GetData(1, text), c.expected != nullptr) << c.name;
        // A failed decode leaves the text empty.
        EXPECT_EQ(Utf8(text), c.expected != nullptr ? c.expected : "") << c.name;
        // A text that does not decode is reported by the return value alone, not by the error
        // flag.
        EXPECT_FALSE(parts.HasError()) << c.name;
    }
}

TEST(MimeParts, GetDataReadsObjectContent) {
    PartText part{notes::MIME_PART_BODY, "",
                  "Content-Type: text/plain; charset=utf-8\r\n"
                  "Content-Transfer-Encoding: 8bit\r\n\r\n",
                  "att1.txt"};
    std::vector<BYTE> host = Host(part);
    notes::MIME_PART header = HeaderOf(part);
    // Marks the body as held in a database object. The flagged header then overwrites the raw one
    // at the start of the host bytes.
    header.dwFlags |= notes::MIME_PART_BODY_IN_DBOBJECT;
    std::memcpy(host.data(), &header, sizeof header);

    MimeParts parts;
    // GetData returns the three object bytes, "obj", rather than the inline content "att1.txt".
    ASSERT_TRUE(parts.InsertMimePart(1, host.data(), 12, {'o', 'b', 'j'}));
    // The same flagged header but no object bytes: GetData still succeeds and leaves the caller's
    // text ("kept") as it was.
    ASSERT_TRUE(parts.AddMimePartEnd(host.data()));  // no object data
    icu::UnicodeString text;
    EXPECT_TRUE(parts.GetData(1, text));
    EXPECT_EQ(Utf8(text), "obj");
    text = u"kept";
    EXPECT_TRUE(parts.GetData(2, text));
    EXPECT_EQ(Utf8(text), "kept");
}

// The text is decoded once and kept with the part; whatever replaces the
// part's bytes or its object is read afresh.
TEST(MimeParts, DecodedTextFollowsThePartsBytes) {
    MimeParts parts;
    ASSERT_TRUE(parts.AddMimePartEnd(Host(kHtml).data()));
    icu::UnicodeString first;
    ASSERT_TRUE(parts.GetData(1, first));
    PartText changed = kHtml;
    changed.content = "<p>Changed</p>\r\n";
    const std::vector<BYTE> buffer = Host(changed);
    // The replaced bytes must be decoded again; a text cached from the first read would fail the
    // comparisons below.
    ASSERT_TRUE(parts.ReallocMimePart(1, buffer.data(), buffer.size()));
    icu::UnicodeString second;
    ASSERT_TRUE(parts.GetData(1, second));
    EXPECT_EQ(Utf8(second), "<p>Changed</p>\r\n");
    EXPECT_NE(Utf8(first), Utf8(second));

    PartText object{notes::MIME_PART_BODY, "", "Content-Type: text/plain; charset=utf-8\r\n\r\n",
                    "att1.txt"};
    std::vector<BYTE> host = Host(object);
    notes::MIME_PART header = HeaderOf(object);
    header.dwFlags |= notes::MIME_PART_BODY_IN_DBOBJECT;
    std::memcpy(host.data(), &header, sizeof header);
    // Index 2 is count + 1, so the object part is appended.
    ASSERT_TRUE(parts.InsertMimePart(2, host.data(), 12, {'o', 'l', 'd'}));
    icu::UnicodeString text;
    ASSERT_TRUE(parts.GetData(2, text));
    EXPECT_EQ(Utf8(text), "old");
    // Replacing only the object bytes must also refresh the text read at index 2.
    ASSERT_TRUE(parts.ReallocMimePartDBObject(2, host.data(), host.size(), {'n', 'e', 'w'}));
    ASSERT_TRUE(parts.GetData(2, text));
    EXPECT_EQ(Utf8(text), "new");
}

// The signature goes before the first end of the body in any letter case,
// also where upper-casing would change the text's length; after the text
// and its tail when there is none.
TEST(MimeParts, SignatureBeforeTheBodysEnd) {
    struct {
        const char* text;
        const char* tail;
        const char* expected;
    } const cases[] = {
        {"<p>Hi</p></body></html>", "", "<p>Hi</p>SIG</body></html>"},
        {"<p>Gr\u00fc\u00dfe</p></Body>", "", "<p>Gr\u00fc\u00dfe</p>SIG</Body>"},
        {"<p>a</p></BODY><p>b</p></body>", "", "<p>a</p>SIG</BODY><p>b</p></body>"},
        {"</bod", "", "</bodSIG"},
        {"Hi, <body> no end", "\r\n", "Hi, <body> no end\r\nSIG"},
        {"Plain text", "\r\n", "Plain text\r\nSIG"},
    };
    for (const auto& c : cases) {
        icu::UnicodeString out;
        // Takes the output, the signature, the text and a tail. "</bod" has no complete end tag,
        // so the signature follows the text and its empty tail. In "Hi, <body> no end", the
        // opening tag is no end, so the "\r\n" tail comes before the signature. In the third case
        // only the first "</BODY>" matters. In the "Grüße" case the ß would change length if
        // upper-cased, yet the tag must still be found at its true position.
        zodo::InsertBeforeBodyEnd(out, u"SIG", icu::UnicodeString::fromUTF8(c.text),
                                  icu::UnicodeString::fromUTF8(c.tail));
        EXPECT_EQ(Utf8(out), c.expected) << c.text;
    }
}

TEST(MimeParts, CorrectMimeFlags) {
    notes::MIME_PART header;
    header.wHeadersLen = 10;
    zodo::CorrectMimeFlags(header);
    // wHeadersLen 10 with no boundary length sets HAS_HEADERS alone.
    EXPECT_EQ(header.dwFlags, notes::MIME_PART_HAS_HEADERS);
    header.wBoundaryLen = 4;
    header.dwFlags |= notes::MIME_PART_BODY_IN_DBOBJECT;
    // Adding a boundary length adds HAS_BOUNDARY, while the BODY_IN_DBOBJECT bit set by the caller
    // is kept.
    zodo::CorrectMimeFlags(header);
    EXPECT_EQ(header.dwFlags, notes::MIME_PART_HAS_HEADERS | notes::MIME_PART_HAS_BOUNDARY |
                                  notes::MIME_PART_BODY_IN_DBOBJECT);
}

}  // namespace
