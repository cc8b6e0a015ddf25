// The part list the parser builds, its behaviour on malformed mail and at
// its limits, and the header merge of the serializer.
#include <gtest/gtest.h>

#include "notes/mime/parser.h"
#include "notes/mime/serializer.h"

namespace {

using namespace notes::mime;
using notes::MIME_PART_BODY;
using notes::MIME_PART_EPILOG;
using notes::MIME_PART_PROLOG;

// Expected output is the input with every line end made CR LF, so each round-trip check compares
// against this rather than against the raw literal.
std::string Crlf(std::string_view text) {
    return NormaliseLineEndings(text);
}

// One expected part: `boundary` is the whole delimiter line with its CR LF, `headers` ends with
// the blank line, and `content` is the text up to the next delimiter.
struct Expect {
    notes::BYTE type;
    const char* boundary;
    const char* headers;
    const char* content;
};

// The count is asserted first so that `m.parts[i]` below stays in range; a failed ASSERT_EQ
// returns from this helper, and SCOPED_TRACE numbers parts from 1 in failure messages.
void ExpectParts(const ParsedMessage& m, std::initializer_list<Expect> want) {
    ASSERT_EQ(m.parts.size(), want.size());
    std::size_t i = 0;
    for (const Expect& e : want) {
        SCOPED_TRACE("part " + std::to_string(i + 1));
        EXPECT_EQ(m.parts[i].type, e.type);
        EXPECT_EQ(m.parts[i].boundary, e.boundary);
        EXPECT_EQ(m.parts[i].headers, e.headers);
        EXPECT_EQ(m.parts[i].content, e.content);
        ++i;
    }
}

// The top entity's part keeps only its MIME field (Content-Type) plus the blank line, with the
// preamble "pre" as prolog content. Each alternative becomes a body part led by its own delimiter
// line, and the closing delimiter with the trailing "epi" forms the epilog.
TEST(MimeParser, AlternativeBecomesPrologBodiesEpilog) {
    std::string msg = Crlf(
        "From: a@b\nMIME-Version: 1.0\nContent-Type: multipart/alternative; boundary=\"B\"\n"
        "Subject: s\n\npre\n--B\nContent-Type: text/plain\n\nplain\n--B\n"
        "Content-Type: text/html\n\n<p>x</p>\n--B--\nepi\n");
    ParsedMessage m = ParseMessage(msg);
    ExpectParts(
        m, {
               {MIME_PART_PROLOG, "", "Content-Type: multipart/alternative; boundary=\"B\"\r\n\r\n",
                "pre\r\n"},
               {MIME_PART_BODY, "--B\r\n", "Content-Type: text/plain\r\n\r\n", "plain\r\n"},
               {MIME_PART_BODY, "--B\r\n", "Content-Type: text/html\r\n\r\n", "<p>x</p>\r\n"},
               {MIME_PART_EPILOG, "--B--\r\n", "", "epi\r\n"},
           });
    // Flags follow what each part holds: the prolog has headers but no delimiter line, and the
    // epilog has a delimiter line but no headers.
    EXPECT_EQ(m.parts[0].flags, notes::MIME_PART_HAS_HEADERS);
    EXPECT_EQ(m.parts[1].flags, notes::MIME_PART_HAS_BOUNDARY | notes::MIME_PART_HAS_HEADERS);
    EXPECT_EQ(m.parts[3].flags, notes::MIME_PART_HAS_BOUNDARY);
    // All four top-level fields are kept in their original order; MIME-Version is classed as a
    // message field even though Content-Type beside it is a MIME field.
    ASSERT_EQ(m.fields.size(), 4u);
    EXPECT_EQ(m.fields[1].name, "MIME-Version");
    EXPECT_EQ(m.fields[1].kind, FieldKind::Message);
    EXPECT_EQ(m.fields[2].kind, FieldKind::Mime);
    EXPECT_EQ(m.defects, 0u);
}

// An inner multipart is itself a prolog whose boundary is the outer delimiter line that opened it.
// Empty preambles give empty content, and the two closing delimiters become two epilogs, inner one
// first.
TEST(MimeParser, NestedContainerPrologCarriesItsDelimiterLine) {
    std::string msg = Crlf(
        "Content-Type: multipart/mixed; boundary=o\n\n--o\n"
        "Content-Type: multipart/related; boundary=i\n\n--i\nContent-Type: text/html\n\nh\n"
        "--i--\n--o--\n");
    ParsedMessage m = ParseMessage(msg);
    ExpectParts(
        m, {
               {MIME_PART_PROLOG, "", "Content-Type: multipart/mixed; boundary=o\r\n\r\n", ""},
               {MIME_PART_PROLOG, "--o\r\n", "Content-Type: multipart/related; boundary=i\r\n\r\n",
                ""},
               {MIME_PART_BODY, "--i\r\n", "Content-Type: text/html\r\n\r\n", "h\r\n"},
               {MIME_PART_EPILOG, "--i--\r\n", "", ""},
               {MIME_PART_EPILOG, "--o--\r\n", "", ""},
           });
}

// Malformed mail: the defect it reports and that no byte is lost.
TEST(MimeParser, MalformedMailKeepsEveryByte) {
    // Each case gives a trace label, the raw input, the defect bit that must be set (0 when none
    // but line ends may be), and the expected part count.
    const struct {
        const char* what;
        const char* text;
        unsigned defect;
        std::size_t parts;
    } cases[] = {
        {"no close delimiter", "Content-Type: multipart/mixed; boundary=b\n\n--b\n\nx\n",
         kDefectNoCloseDelimiter, 2},
        {"no boundary parameter", "Content-Type: multipart/mixed\n\n--b\n\nx\n--b--\n",
         kDefectNoBoundary, 1},
        {"delimiter never met", "Content-Type: multipart/mixed; boundary=b\n\n--c\n\nx\n",
         kDefectNoDelimiter, 1},
        {"header line without colon", "From: a\nnot a header\nSubject: x\n\nbody\n",
         kDefectHeaderLine, 1},
        {"headers end at end of text", "From: a\nSubject: x", kDefectNoBlankLine, 1},
        {"bare line ends", "From: a\rSubject: b\n\nbody\r", kDefectLineEnds, 1},
        {"8-bit header", "Subject: caf\xe9\n\nx\n", kDefect8BitHeader, 1},
        {"empty input", "", kDefectNoBlankLine, 1},
        {"continuation first", " folded\nFrom: a\n\nx", kDefectHeaderLine, 1},
        {"inner not closed, outer goes on",
         "Content-Type: multipart/mixed; boundary=o\n\n--o\n"
         "Content-Type: multipart/alternative; boundary=i\n\n--i\n\na\n--o\n\nb\n--o--\n",
         kDefectNoCloseDelimiter, 5},
        {"boundary is a prefix of a longer line",
         "Content-Type: multipart/mixed; boundary=b\n\n--b\n\n--bx not a delimiter\n--b--\n", 0, 3},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // Bytes are judged kept modulo line ends: bare CR and bare LF come back as CR LF, so the
        // expected text is the normalised input while the parser gets the raw one.
        std::string normal = Crlf(c.text);
        ParsedMessage m = ParseMessage(c.text);
        EXPECT_EQ(SerializeMessage(m), normal);
        // Most inputs here use bare LF, so in the defect-free case only kDefectLineEnds may be
        // set.
        if (c.defect != 0) {
            EXPECT_NE(m.defects & c.defect, 0u) << m.defects;
        } else {
            EXPECT_EQ(m.defects & ~unsigned(kDefectLineEnds), 0u);
        }
        EXPECT_EQ(m.parts.size(), c.parts);
    }
}

// Each limit is set alone on a fresh Limits; in every case the excess is reported as a defect but
// is still written back byte for byte.
TEST(MimeParser, LimitsTurnExcessIntoContent) {
    Limits limits;
    limits.max_depth = 3;
    std::string deep = "Content-Type: multipart/mixed; boundary=d0\n\n";
    // For i = 1..5 this writes the delimiter of boundary d(i-1) followed by a part that is itself
    // a container with boundary d(i), giving six nested containers d0..d5.
    for (int i = 1; i < 6; ++i) {
        deep += "--d" + std::to_string(i - 1) + "\nContent-Type: multipart/mixed; boundary=d" +
                std::to_string(i) + "\n\n";
    }
    deep += "--d5\n\nx\n";
    // Closing delimiters run innermost first, d5 down to d0.
    for (int i = 5; i >= 0; --i) {
        deep += "--d" + std::to_string(i) + "--\n";
    }
    ParsedMessage m = ParseMessage(deep, limits);
    EXPECT_NE(m.defects & kDefectTooDeep, 0u);
    EXPECT_EQ(SerializeMessage(m), Crlf(deep));
    // Only max_depth = 3 containers become prologs; the deeper ones stay as content of the third.
    std::size_t prologs = 0;
    for (const Part& p : m.parts) {
        prologs += p.type == MIME_PART_PROLOG;
    }
    EXPECT_EQ(prologs, 3u);

    limits = Limits{};
    limits.max_parts = 4;
    std::string many = "Content-Type: multipart/mixed; boundary=m\n\n";
    for (int i = 0; i < 10; ++i) {
        many += "--m\n\npart " + std::to_string(i) + "\n";
    }
    many += "--m--\n";
    // Ten parts with max_parts 4 leave exactly four parts, the rest staying inside content.
    m = ParseMessage(many, limits);
    EXPECT_EQ(m.parts.size(), 4u);
    EXPECT_NE(m.defects & kDefectTooManyParts, 0u);
    EXPECT_EQ(SerializeMessage(m), Crlf(many));

    limits = Limits{};
    limits.max_field_bytes = 64;
    std::string longfield =
        "From: a\nX-Long: " + std::string(100, 'x') + "\nContent-Type: text/plain\n\nbody\n";
    // "X-Long: " plus 100 bytes exceeds 64, so only From remains a parsed field; neither X-Long
    // nor the Content-Type after it is counted as a field.
    m = ParseMessage(longfield, limits);
    EXPECT_NE(m.defects & kDefectFieldTooLong, 0u);
    EXPECT_EQ(m.fields.size(), 1u);
    EXPECT_EQ(SerializeMessage(m), Crlf(longfield));

    limits = Limits{};
    limits.max_boundary_length = 4;
    // "toolong" is 7 bytes against a limit of 4, so the boundary is treated as absent and the
    // whole text is one part.
    m = ParseMessage("Content-Type: multipart/mixed; boundary=toolong\n\n--toolong\n\nx\n", limits);
    EXPECT_NE(m.defects & kDefectNoBoundary, 0u);
    EXPECT_EQ(m.parts.size(), 1u);
}

TEST(MimeParser, ContentTypeParametersAreParsedLeniently) {
    // Folded, commented, quoted with an escaped quote, upper-case names.
    std::string msg = Crlf(
        "Content-Type: Multipart/Mixed (comment);\n\tBOUNDARY=\"a\\\"b\"; x=y\n\n--a\"b\n\nx\n"
        "--a\"b--\n");
    ParsedMessage m = ParseMessage(msg);
    ASSERT_EQ(m.parts.size(), 3u);
    // The quoted value a\"b is unescaped to a"b, despite the comment, the fold and the upper-case
    // parameter name.
    EXPECT_EQ(m.parts[1].boundary, "--a\"b\r\n");
}

// The add-in inserted a mixed container at index 1: the exported header
// block takes the new top entity's MIME fields in the old slots and keeps
// every other field where it was.
// The importer's parse: content as slices of the text when every line end
// is CR LF already (no copy), of one normalised copy otherwise; the parts
// the same as the owning parse's, and the line-end defect the same.
TEST(MimeParser, SlicesPointIntoTheTextOrItsNormalisedCopy) {
    // `crlf` states whether HasOnlyCrLf must hold: an empty text and a text with no final line end
    // count as CR LF only, while a lone CR, a trailing CR or any bare LF do not.
    struct Case {
        const char* text;
        bool crlf;
    };
    const Case cases[] = {
        {"Subject: a\r\n\r\nbody\r\n", true},
        {"", true},
        {"Subject: a\r\n\r\nno line end at the end", true},
        {"Subject: a\n\nbody\n", false},
        {"Subject: a\r\n\r\nlone CR\rhere\r\n", false},
        {"Subject: a\r\n\r\nends in CR\r", false},
        {"\nSubject: a\r\n", false},
        {"Content-Type: multipart/mixed; boundary=b\r\n\r\n--b\r\n\r\none\r\n--b--\r\n", true},
        {"Content-Type: multipart/mixed; boundary=b\n\n--b\n\none\n--b--\n", false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        const std::string_view text(c.text);
        EXPECT_EQ(HasOnlyCrLf(text), c.crlf);
        std::string normalised;
        // `normalised` is filled only when the text needs normalising; otherwise the slices point
        // straight into `text`.
        const MessageSlices slices = ParseMessageSlices(text, &normalised);
        const ParsedMessage owned = ParseMessage(text);
        EXPECT_EQ(slices.defects, owned.defects);
        EXPECT_EQ((slices.defects & kDefectLineEnds) != 0, !c.crlf);
        const std::string_view source = c.crlf ? text : std::string_view(normalised);
        // The copy is made exactly when the text is not already CR LF only.
        EXPECT_EQ(normalised.empty(), c.crlf);
        ASSERT_EQ(slices.parts.size(), owned.parts.size());
        for (std::size_t i = 0; i < owned.parts.size(); ++i) {
            const PartSlice& slice = slices.parts[i];
            EXPECT_EQ(slice.content, owned.parts[i].content);
            // Content lives only in `slice.content`; the embedded Part carries no content of its
            // own, though its headers match the owning parse.
            EXPECT_TRUE(slice.part.content.empty());
            EXPECT_EQ(slice.part.headers, owned.parts[i].headers);
            // Both ends of each slice must lie within the buffer the slices were taken from.
            EXPECT_GE(slice.content.data(), source.data());
            EXPECT_LE(slice.content.data() + slice.content.size(), source.data() + source.size());
        }
    }
}

// The exporter's serialization frees each part's content as it goes and
// writes the same bytes as the copying one.
TEST(MimeSerializer, ReleasingSerializationWritesTheSameBytes) {
    // The 100000-byte part makes the freed content large enough to matter.
    const std::string text = Crlf(
        "From: a@example.org\nContent-Type: multipart/mixed; boundary=b\n\npreamble\n"
        "--b\nContent-Type: text/plain\n\nhello\n--b\n\n" +
        std::string(100000, 'x') + "\n--b--\nepilogue\n");
    ParsedMessage m = ParseMessage(text);
    EXPECT_EQ(SerializeMessage(m), text);
    // The rvalue overload must still leave `m.parts` in place with each content emptied, which the
    // loop below checks.
    EXPECT_EQ(SerializeMessage(std::move(m)), text);
    for (const Part& part : m.parts) {
        EXPECT_TRUE(part.content.empty());
    }
}

// The original top block has MIME slots at Content-Type and Content-Transfer-Encoding. After
// wrapping, the new prolog's single Content-Type takes the first slot, the slot left without a
// current field is dropped, and Content-Transfer-Encoding moves into the old part's own headers.
TEST(MimeSerializer, NewTopContainerTakesTheMimeSlots) {
    std::string msg = Crlf(
        "From: a@b\nContent-Type: text/html; charset=utf-8\nSubject: s\n"
        "Content-Transfer-Encoding: 7bit\nDate: x\n\n<p>hi</p>\n");
    ParsedMessage m = ParseMessage(msg);
    // A single-part message is one part whose headers hold only its MIME fields.
    ASSERT_EQ(m.parts.size(), 1u);
    EXPECT_EQ(m.parts[0].headers,
              "Content-Type: text/html; charset=utf-8\r\nContent-Transfer-Encoding: 7bit\r\n\r\n");
    Part prolog;
    prolog.type = MIME_PART_PROLOG;
    prolog.headers = "Content-Type: multipart/mixed;boundary=\"ThisIsAMixedBoundary\"\r\n\r\n";
    Part epilog;
    epilog.type = MIME_PART_EPILOG;
    epilog.boundary = "--ThisIsAMixedBoundary--\r\n";
    // Giving the old top part a delimiter line turns it into the body of the new container.
    m.parts[0].boundary = "--ThisIsAMixedBoundary\r\n";
    m.parts.insert(m.parts.begin(), prolog);
    m.parts.push_back(epilog);
    EXPECT_EQ(SerializeMessage(m),
              "From: a@b\r\nContent-Type: multipart/mixed;boundary=\"ThisIsAMixedBoundary\"\r\n"
              "Subject: s\r\nDate: x\r\n\r\n"
              "--ThisIsAMixedBoundary\r\nContent-Type: text/html; charset=utf-8\r\n"
              "Content-Transfer-Encoding: 7bit\r\n\r\n<p>hi</p>\r\n--ThisIsAMixedBoundary--\r\n");
}

TEST(MimeSerializer, MergeRulesForSlots) {
    // The name is the text before the first colon, so every raw string given here must contain
    // one.
    auto field = [](const char* raw, FieldKind kind) {
        HeaderField f;
        f.raw = raw;
        f.name = std::string(raw, std::string_view(raw).find(':'));
        f.kind = kind;
        return f;
    };
    std::vector<HeaderField> original = {field("A: 1\r\n", FieldKind::Message),
                                         field("Content-Type: x\r\n", FieldKind::Mime),
                                         field("B: 2\r\n", FieldKind::Message)};
    // Extra current fields follow the last slot.
    std::vector<HeaderField> current = {field("content-type: y\r\n", FieldKind::Mime),
                                        field("Content-ID: <z>\r\n", FieldKind::Mime)};
    // The one slot takes all current MIME fields in their order, written as given, and B keeps its
    // place after them.
    EXPECT_EQ(MergeHeaderBlock(original, current),
              "A: 1\r\ncontent-type: y\r\nContent-ID: <z>\r\nB: 2\r\n");
    // No slots at all: the MIME fields end the block.
    original.erase(original.begin() + 1);
    // With no slot left in the original, the current MIME fields are appended after every message
    // field.
    EXPECT_EQ(MergeHeaderBlock(original, current),
              "A: 1\r\nB: 2\r\ncontent-type: y\r\nContent-ID: <z>\r\n");
}

}  // namespace
