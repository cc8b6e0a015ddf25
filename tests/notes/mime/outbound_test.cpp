// The outbound conversion (notes/mime/mail_export.h): header blocks
// composed from items or kept and written back, attachments added to a
// note reaching the message, signed and encrypted mail recognised and
// unsigned, header names with "_" kept apart from those with "-".
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "codec/base64.h"
#include "notes/mime/header_items.h"
#include "notes/mime/mail_export.h"
#include "notes/mime/note_items.h"
#include "notes/mime/note_mail.h"
#include "notes/mime/parser.h"
#include "notes/mime/part_item.h"
#include "notes/mime/serializer.h"
#include "notes/store/json_items.h"
#include "platform/guards.h"
#include "platform/item_values.h"
#include "platform/nsf_db.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/richtext.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/text.h"

namespace {

using zodo::test::ReadFile;

namespace fs = std::filesystem;
using namespace notes;

// An item of a test note: a text, a text list or a time ("" kind = list).
struct TestItem {
    std::string name;
    std::vector<std::string> texts;  // UTF-8; one entry and `text` = a text item
    // Set for a text item; texts[0] is then its value.
    bool text = false;
    // Set for a time item, whose value is always December12() and whose texts are ignored.
    bool time = false;
};

TestItem Text(std::string name, std::string value) {
    return {std::move(name), {std::move(value)}, true, false};
}
TestItem List(std::string name, std::vector<std::string> values) {
    return {std::move(name), std::move(values), false, false};
}
// 12 Dec 2026 15:48:55 UTC.
TestItem Posted() {
    // texts stay empty; Put takes the time from December12().
    return {"PostedDate", {}, false, true};
}

TIMEDATE December12() {
    TIMEDATE t;
    // Seconds since midnight times 100: (15 * 3600 + 48 * 60 + 55) * 100 = 5693500.
    t.Innards[0] = (15 * 3600 + 48 * 60 + 55) * 100;
    t.Innards[1] = 2461387;  // Julian day of 2026-12-12
    return t;
}

// Writes `item` into `note` as a summary item, texts converted from UTF-8 to LMBCS first; any item
// of that name is deleted before the append, so a test changing an imported item replaces it
// instead of adding a second one.
void Put(NOTEHANDLE note, const TestItem& item) {
    RawValue value;
    if (item.time) {
        value = MakeTimeValue(December12());
    } else if (item.text) {
        value = MakeTextValue(mime::ToLmbcs(item.texts.at(0)));
    } else {
        std::vector<std::string> entries;
        for (const std::string& t : item.texts) {
            entries.push_back(mime::ToLmbcs(t));
        }
        value = MakeTextListValue(entries);
    }
    // The result is ignored: a new note has nothing of that name to delete.
    NSFItemDelete(note, item.name.c_str(), WORD(item.name.size()));
    // RawValue begins with the two-byte type word; ValueType reads it and only the bytes after it
    // are appended.
    ASSERT_EQ(NSFItemAppend(note, ITEM_SUMMARY, item.name.c_str(), WORD(item.name.size()),
                            ValueType(value.data(), value.size()), value.data() + 2,
                            DWORD(value.size() - 2)),
              NOERROR);
}

// Reads one mail file of the test corpus as it is on disk.
std::string Corpus(const char* name) {
    return ReadFile(fs::path(ZODO_SOURCE_DIR) / "tests/data/mail" / name);
}

// The header block of a message (up to and with the blank line).
std::string HeaderBlock(const std::string& message) {
    // The block runs through the first empty line, its CR LF CR LF included.
    return message.substr(0, message.find("\r\n\r\n") + 4);
}

// Each test starts from a new mail.box held open in db_; notes are built in memory and exported
// from their handles, saved only where a test saves one itself.
class Outbound : public ::testing::Test {
  protected:
    Outbound() : scratch_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}
    void SetUp() override {
        ASSERT_EQ(NSFDbCreate("mail.box", DBCLASS_NOTEFILE, false), NOERROR);
        ASSERT_EQ(NSFDbOpen("mail.box", db_.out()), NOERROR);
    }

    // A note built the way the mail operations build one: items and a
    // single MIME body part, no header block.
    void NewMimeNote(NoteGuard& note) {
        ASSERT_EQ(NSFNoteCreate(db_.get(), note.out()), NOERROR);
        mime::Part part;
        part.headers = "Content-Type: text/plain; charset=UTF-8\r\n\r\n";
        part.content = "Hello Bob\r\n";
        std::vector<BYTE> value;
        // Encoded with no object name, so the content stays inside the item.
        ASSERT_EQ(mime::EncodePartItem(part, std::nullopt, value), NOERROR);
        // Appended with no item flags; the two-byte type word at the front of value is skipped and
        // given as TYPE_MIME_PART instead.
        ASSERT_EQ(NSFItemAppend(note.get(), 0, "body", 4, TYPE_MIME_PART, value.data() + 2,
                                DWORD(value.size() - 2)),
                  NOERROR);
    }

    void Import(NoteGuard& note, const std::string& text) {
        ASSERT_EQ(NSFNoteCreate(db_.get(), note.out()), NOERROR);
        // Unlike the import in note_mail_test, the note is not saved here.
        ASSERT_EQ(mime::ImportMessage(db_.get(), note.get(), text), NOERROR);
    }

    std::string Export(NOTEHANDLE note) {
        std::string out;
        // ExportMailNote is the outbound conversion, which composes or keeps the header block,
        // rather than ExportMessage.
        EXPECT_EQ(mime::ExportMailNote(db_.get(), note, out), NOERROR);
        return out;
    }

    zodo::test::ScratchDir scratch_;
    DatabaseGuard db_;
};

TEST_F(Outbound, HeaderBlockComposedFromItems) {
    struct Case {
        const char* what;
        std::vector<TestItem> items;
        std::vector<std::string> lines;    // each a whole header line (folded) in the block
        std::vector<std::string> missing;  // texts the block must not hold
    };
    // Rules the cases fix: a hierarchical From gives its CN value as display name and INetFrom as
    // address; an INetSendTo entry of "." or "" leaves the SendTo entry at that position as
    // written; a Principal different from From becomes Sender, and with no From it becomes From;
    // CR and LF in an item each become a space, so "Hi", CR, LF, "Bcc" gives "Hi  Bcc" on one
    // line.
    const std::vector<Case> cases = {
        {"Notes name with its Internet address",
         {Text("From", "CN=Ann Lee/O=Acme"), Text("INetFrom", "ann@acme.example")},
         {"From: Ann Lee <ann@acme.example>\r\n"},
         {"Sender:"}},
        {"Internet From as written; a different Principal is the Sender",
         {Text("From", "Ann Lee <ann@acme.example>"), Text("Principal", "CN=Bob Ray/O=Acme"),
          Text("INetPrincipal", "bob@acme.example")},
         {"From: Ann Lee <ann@acme.example>\r\n", "Sender: Bob Ray <bob@acme.example>\r\n"},
         {}},
        {"Principal stands in for a missing From",
         {Text("Principal", "ann@acme.example")},
         {"From: ann@acme.example\r\n"},
         {"Sender:"}},
        {"recipients by position, blind copies never",
         {List("SendTo", {"CN=Bob Ray/O=Partner", "carol@partner.example", "Dan Notes/Acme"}),
          List("INetSendTo", {"bob@partner.example", ".", ""}),
          List("CopyTo", {"Eve <eve@partner.example>"}), List("BlindCopyTo", {"boss@acme.example"}),
          List("INetBlindCopyTo", {"boss@acme.example"})},
         {"To: Bob Ray <bob@partner.example>,\r\n carol@partner.example,\r\n Dan Notes/Acme\r\n",
          "Cc: Eve <eve@partner.example>\r\n"},
         {"Bcc", "boss@"}},
        {"display names that are not ASCII are encoded, addresses never",
         {List("SendTo",
               {"CN=J\xC3\xBCrgen Gro\xC3\x9F/O=Acme", "\"M\xC3\xBCller\" <m@x.example>"}),
          List("INetSendTo", {"jg@acme.example", "m@x.example"})},
         {"To: =?UTF-8?B?SsO8cmdlbiBHcm/Dnw==?= <jg@acme.example>,\r\n"
          " =?UTF-8?B?TcO8bGxlcg==?= <m@x.example>\r\n"},
         {}},
        {"display names with specials are quoted",
         {List("SendTo", {"CN=Ray, Bob/O=Acme"}), List("INetSendTo", {"bob@acme.example"})},
         {"To: \"Ray, Bob\" <bob@acme.example>\r\n"},
         {}},
        {"subject, date and message id",
         {Text("Subject",
               "Gr\xC3\xBC\xC3\x9F"
               "e"),
          Posted(), Text("$MessageID", "<m1@acme.example>")},
         {"Subject: =?UTF-8?B?R3LDvMOfZQ==?=\r\n", "Date: Sat, 12 Dec 2026 15:48:55 +0000\r\n",
          "Message-ID: <m1@acme.example>\r\n"},
         {}},
        {"a message id is made when there is none",
         {Text("Subject", "Figures")},
         {"Subject: Figures\r\n"},
         {}},
        {"controls inside items can't start header lines",
         {Text("Subject", "Hi\r\nBcc: all@acme.example")},
         {"Subject: Hi  Bcc: all@acme.example\r\n"},
         {"\r\nBcc"}},
        {"processed markers go out in their SMTP forms",
         {Text("X_LKeSigProcessed", "Y"), Text("X$5FLkZodoProcessed", "Y"),
          Text("LKeSigProcessed", "Y")},
         {"X-LKeSigProcessed: Y\r\n", "X_LkZodoProcessed: Y\r\n"},
         {"\r\nLKeSigProcessed"}},
    };
    // Each case gets its own note with the single body part, then its items on top.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NoteGuard note;
        NewMimeNote(note);
        for (const TestItem& item : c.items) {
            Put(note.get(), item);
        }
        const std::string out = Export(note.get());
        const std::string block = HeaderBlock(out);
        for (const std::string& line : c.lines) {
            // Prefixing CR LF to the block makes a wanted line match only at a line start, the
            // first line included.
            EXPECT_NE(("\r\n" + block).find("\r\n" + line), std::string::npos)
                << "wanted " << line << " in\n"
                << block;
        }
        for (const std::string& text : c.missing) {
            // Missing texts are searched anywhere in the block, so "boss@" catches a blind copy in
            // any field.
            EXPECT_EQ(block.find(text), std::string::npos) << text << " in\n" << block;
        }
        // Every composed block: one Date, one Message-ID, one MIME-Version,
        // then the part's own MIME fields, then the body.
        for (const char* field : {"\r\nDate: ", "\r\nMessage-ID: <", "\r\nMIME-Version: 1.0\r\n"}) {
            const std::size_t at = ("\r\n" + block).find(field);
            EXPECT_NE(at, std::string::npos) << field;
            EXPECT_EQ(("\r\n" + block).find(field, at + 1), std::string::npos) << field;
        }
        // MIME-Version is composed right before the part's own Content-Type, which comes from the
        // body item, followed by its content.
        EXPECT_TRUE(
            out.ends_with("\r\nMIME-Version: 1.0\r\nContent-Type: text/plain; "
                          "charset=UTF-8\r\n\r\nHello Bob\r\n"))
            << out;
        // The composed message must also parse with no defects.
        const mime::ParsedMessage parsed = mime::ParseMessage(out);
        EXPECT_EQ(parsed.defects, 0u);
    }
}

// Fields already in the part's headers win: the Subject item is not used and MIME-Version is not
// added a second time.
TEST_F(Outbound, FieldsAlreadyInThePartAreNotComposedAgain) {
    NoteGuard note;
    ASSERT_EQ(NSFNoteCreate(db_.get(), note.out()), NOERROR);
    mime::Part part;
    part.headers = "MIME-Version: 1.0\r\nSubject: kept\r\nContent-Type: text/plain\r\n\r\n";
    part.content = "x\r\n";
    std::vector<BYTE> value;
    ASSERT_EQ(mime::EncodePartItem(part, std::nullopt, value), NOERROR);
    ASSERT_EQ(NSFItemAppend(note.get(), 0, "body", 4, TYPE_MIME_PART, value.data() + 2,
                            DWORD(value.size() - 2)),
              NOERROR);
    Put(note.get(), Text("Subject", "from the item"));
    const std::string out = Export(note.get());
    EXPECT_EQ(out.find("from the item"), std::string::npos);
    // find and rfind agree only when the text occurs at most once.
    EXPECT_EQ(out.find("MIME-Version"), out.rfind("MIME-Version"));
}

// A stored message used by several tests: a Received line, a Bcc, both processed markers and a
// Date with a +0100 offset.
const char kStored[] =
    "Received: from mx1.acme.example by mail.acme.example; Sat, 12 Dec 2026 15:49:00 +0100\r\n"
    "From: Ann Lee <ann@acme.example>\r\n"
    "To: Bob <bob@partner.example>\r\n"
    "Bcc: secret@acme.example\r\n"
    "Subject: Figures\r\n"
    "Date: Sat, 12 Dec 2026 15:48:55 +0100\r\n"
    "Message-ID: <m1@acme.example>\r\n"
    "X-LKeSigProcessed: Y\r\n"
    "X_LkZodoProcessed: Y\r\n"
    "MIME-Version: 1.0\r\n"
    "Content-Type: text/plain; charset=utf-8\r\n"
    "\r\n"
    "Hello Bob\r\n";

// An imported header block goes out as stored, minus its Bcc, with only the lines of changed items
// rewritten where they stand.
TEST_F(Outbound, StoredHeaderBlockKeptWithChangedFieldsInPlace) {
    struct Case {
        const char* what;
        std::vector<TestItem> changes;
        const char* old_line;  // replaced in kStored (without Bcc) by new_line
        const char* new_line;
    };
    // Changing only INetSendTo leaves the To line as stored; a new PostedDate gives +0000 where
    // the stored line had +0100.
    const std::vector<Case> cases = {
        {"nothing changed", {}, "", ""},
        {"recipients changed",
         {List("SendTo", {"Bob <bob@partner.example>", "carol@partner.example"}),
          List("INetSendTo", {"bob@partner.example", "carol@partner.example"})},
         "To: Bob <bob@partner.example>\r\n",
         "To: Bob <bob@partner.example>,\r\n carol@partner.example\r\n"},
        {"only the Internet recipients changed",
         {List("INetSendTo", {"robert@partner.example"})},
         "To: Bob <bob@partner.example>\r\n",
         "To: Bob <bob@partner.example>\r\n"},
        {"subject changed",
         {Text("Subject", "Zahlen f\xC3\xBCr Q4")},
         "Subject: Figures\r\n",
         "Subject: =?UTF-8?B?WmFobGVuIGbDvHIgUTQ=?=\r\n"},
        {"posted date changed",
         {Posted()},
         "Date: Sat, 12 Dec 2026 15:48:55 +0100\r\n",
         "Date: Sat, 12 Dec 2026 15:48:55 +0000\r\n"},
        {"sender changed",
         {Text("From", "CN=Ann Lee/O=Acme"), Text("INetFrom", "al@acme.example")},
         "From: Ann Lee <ann@acme.example>\r\n",
         "From: Ann Lee <al@acme.example>\r\n"},
    };
    std::string expected_base = kStored;
    // Bcc is never exported, so every expected message lacks it.
    expected_base.erase(expected_base.find("Bcc: "), std::strlen("Bcc: secret@acme.example\r\n"));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        NoteGuard note;
        Import(note, kStored);
        for (const TestItem& item : c.changes) {
            Put(note.get(), item);
        }
        std::string expected = expected_base;
        // An empty old_line means the stored block is expected unchanged.
        if (*c.old_line != '\0') {
            expected.replace(expected.find(c.old_line), std::strlen(c.old_line), c.new_line);
        }
        // The whole message is compared, so Received, the markers, field order and the body must
        // be untouched.
        EXPECT_EQ(Export(note.get()), expected);
    }
}

// In item names "-" maps to "_" and "_" to "$5F", and back again, so the two header spellings
// never share an item.
TEST_F(Outbound, HeaderNamesWithUnderscoreStayApart) {
    struct Case {
        const char* header;
        const char* item;
    };
    for (const Case& c : {Case{"X-LKeSigProcessed", "X_LKeSigProcessed"},
                          Case{"X_LkZodoProcessed", "X$5FLkZodoProcessed"},
                          Case{"X-A_B-C", "X_A$5FB_C"}, Case{"Plain", "Plain"}}) {
        EXPECT_EQ(mime::ItemNameForHeader(c.header), c.item);
        EXPECT_EQ(mime::HeaderNameForItem(c.item), c.header);
    }
    NoteGuard note;
    Import(note, kStored);
    // After import of kStored the markers sit under the mapped names; 17 and 19 are the names'
    // lengths.
    EXPECT_TRUE(NSFItemIsPresent(note.get(), "X_LKeSigProcessed", 17));
    EXPECT_TRUE(NSFItemIsPresent(note.get(), "X$5FLkZodoProcessed", 19));
    // The underscore header is not stored under its plain spelling, which would map back to a
    // hyphen.
    EXPECT_FALSE(NSFItemIsPresent(note.get(), "X_LkZodoProcessed", 17));
}

// The attachment parts of an exported message: file name and bytes.
std::vector<std::pair<std::string, std::string>> Attachments(const mime::ParsedMessage& m) {
    std::vector<std::pair<std::string, std::string>> out;
    for (const mime::Part& p : m.parts) {
        // Only the exact text `attachment; filename="` marks an attachment, so a name given in the
        // filename* form is not picked up here.
        const std::size_t at = p.headers.find("attachment; filename=\"");
        if (p.type != MIME_PART_BODY || at == std::string::npos) {
            continue;
        }
        const std::size_t start = at + std::strlen("attachment; filename=\"");
        std::string b64;
        // Line breaks are dropped before the base64 content is decoded.
        for (char c : p.content) {
            if (c != '\r' && c != '\n') {
                b64 += c;
            }
        }
        std::vector<BYTE> bytes;
        EXPECT_TRUE(codec::Base64Decode(b64, bytes));
        // The name runs from after the opening quote to the next quote.
        out.emplace_back(p.headers.substr(start, p.headers.find('"', start) - start),
                         std::string(bytes.begin(), bytes.end()));
    }
    return out;
}

// Objects added to an imported note become attachment parts of the exported message, both for a
// single-part message and for a multipart/mixed one.
TEST_F(Outbound, AttachmentAddedToANoteReachesTheMessage) {
    const std::string csv = "server;status\r\nSERVER01;1028\r\n";
    std::string big(100000, 'x');  // beyond an item: the object is read whole
    // Every 97th byte gets i % 251, the first of them a zero byte, so the big attachment is not
    // plain text.
    for (std::size_t i = 0; i < big.size(); i += 97) {
        big[i] = char(i % 251);
    }

    // A single-part message: a new multipart/mixed wraps it.
    NoteGuard note;
    Import(note, kStored);
    ASSERT_EQ(mime::StorePartObject(db_.get(), note.get(), "figures.csv", csv), NOERROR);
    ASSERT_EQ(mime::StorePartObject(db_.get(), note.get(), "big.bin", big), NOERROR);
    std::string out = Export(note.get());
    mime::ParsedMessage m = mime::ParseMessage(out);
    EXPECT_EQ(m.defects, 0u);
    // Five parts: the new multipart/mixed prolog, the original text part, the two attachments and
    // the epilog.
    ASSERT_EQ(m.parts.size(), 5u);
    EXPECT_NE(m.parts[0].headers.find("Content-Type: multipart/mixed;"), std::string::npos);
    // The original part keeps only its Content-Type; MIME-Version stays in the message's header
    // block.
    EXPECT_EQ(m.parts[1].headers, "Content-Type: text/plain; charset=utf-8\r\n\r\n");
    EXPECT_EQ(m.parts[1].content, "Hello Bob\r\n");
    EXPECT_EQ(Attachments(m), (std::vector<std::pair<std::string, std::string>>{
                                  {"figures.csv", csv}, {"big.bin", big}}));
    // figures.csv is labelled text/csv and carries its name.
    EXPECT_NE(m.parts[2].headers.find("Content-Type: text/csv; name=\"figures.csv\""),
              std::string::npos);
    // The message's own fields stay where they were; the new container's
    // type takes the old Content-Type's place.
    const std::string block = HeaderBlock(out);
    // Everything before MIME-Version equals kStored's prefix without Bcc; since Bcc precedes
    // MIME-Version, its offset in kStored is also its offset in that prefix.
    EXPECT_EQ(block.substr(0, block.find("MIME-Version")),
              std::string(kStored)
                  .substr(0, std::string(kStored).find("MIME-Version"))
                  .replace(std::string(kStored).find("Bcc: "),
                           std::strlen("Bcc: secret@acme.example\r\n"), ""));
    EXPECT_NE(block.find("MIME-Version: 1.0\r\nContent-Type: multipart/mixed;"), std::string::npos);

    // A multipart/mixed message takes them before its close delimiter.
    NoteGuard mixed;
    const std::string original = mime::NormaliseLineEndings(Corpus("06_mixed_attachment.eml"));
    Import(mixed, original);
    // The part count before any attachment is added.
    const std::size_t before = mime::ParseMessage(original).parts.size();
    ASSERT_EQ(mime::StorePartObject(db_.get(), mixed.get(), "figures.csv", csv), NOERROR);
    out = Export(mixed.get());
    m = mime::ParseMessage(out);
    // Exactly one part more, the attachment, with the epilog still last.
    ASSERT_EQ(m.parts.size(), before + 1);
    EXPECT_EQ(Attachments(m).back(), (std::pair<std::string, std::string>{"figures.csv", csv}));
    EXPECT_EQ(m.parts.back().type, MIME_PART_EPILOG);
    // The header block of the mixed message is not touched.
    EXPECT_EQ(HeaderBlock(out), HeaderBlock(original));
}

// A name with non-ASCII characters, stored as LMBCS, goes out as a filename* parameter with
// percent-escaped UTF-8.
TEST_F(Outbound, AttachmentWithAForeignNameIsEncoded) {
    NoteGuard note;
    NewMimeNote(note);
    ASSERT_EQ(mime::StorePartObject(db_.get(), note.get(),
                                    mime::ToLmbcs("Gr\xC3\xBC\xC3\x9F"
                                                  "e.txt"),
                                    "hi"),
              NOERROR);
    const std::string out = Export(note.get());
    EXPECT_NE(out.find("filename*=UTF-8''Gr%C3%BC%C3%9Fe.txt"), std::string::npos) << out;
    EXPECT_EQ(mime::ParseMessage(out).defects, 0u);
}

TEST_F(Outbound, BinaryPicturesGoOutBase64) {
    // The add-in's picture parts: raw bytes labelled binary, a small one
    // inline (with the CR LF it adds before the next delimiter) and a large
    // one in a database object.
    const std::string small("GIF89a\x01\x00\x01\x00\x80\x00\x00\xff\x00;", 17);
    std::string large(70000, '\0');
    for (std::size_t i = 0; i < large.size(); ++i) {
        // 70000 bytes cycling through (i * 7) % 256, so every byte value occurs.
        large[i] = char((i * 7) % 256);
    }
    NoteGuard note;
    ASSERT_EQ(NSFNoteCreate(db_.get(), note.out()), NOERROR);
    // Prolog, HTML body, inline picture, object picture and epilog, written by hand with their
    // boundaries.
    std::vector<mime::Part> parts(5);
    parts[0].type = MIME_PART_PROLOG;
    parts[0].headers = "Content-Type: multipart/related; boundary=\"r\"\r\n\r\n";
    parts[1].boundary = "--r\r\n";
    parts[1].headers = "Content-Type: text/html\r\n\r\n";
    parts[1].content = "<img src=cid:a.gif><img src=cid:b.gif>\r\n";
    parts[2].boundary = "--r\r\n";
    parts[2].headers =
        "Content-Transfer-Encoding: binary\r\nContent-Type: image/gif\r\nContent-ID: "
        "<a.gif>\r\n\r\n";
    parts[2].content = small + "\r\n";
    parts[3].boundary = "--r\r\n";
    parts[3].headers =
        "Content-Transfer-Encoding: binary\r\nContent-Type: image/gif\r\nContent-ID: "
        "<b.gif>\r\n\r\n";
    // For an object part the content is the object's name, matching the StorePartObject call
    // below.
    parts[3].content = "b.gif";
    parts[3].flags = MIME_PART_BODY_IN_DBOBJECT;
    parts[4].type = MIME_PART_EPILOG;
    parts[4].boundary = "--r--\r\n";
    ASSERT_EQ(mime::StorePartObject(db_.get(), note.get(), "b.gif", large), NOERROR);
    for (const mime::Part& p : parts) {
        std::vector<BYTE> value;
        ASSERT_EQ(
            mime::EncodePartItem(
                p, p.flags ? std::optional<std::string_view>(p.content) : std::nullopt, value),
            NOERROR);
        ASSERT_EQ(NSFItemAppend(note.get(), 0, "body", 4, TYPE_MIME_PART, value.data() + 2,
                                DWORD(value.size() - 2)),
                  NOERROR);
    }
    const std::string out = Export(note.get());
    // No "binary" label is left anywhere in the output.
    EXPECT_EQ(out.find("binary"), std::string::npos);
    const mime::ParsedMessage m = mime::ParseMessage(out);
    ASSERT_EQ(m.parts.size(), 5u) << out.substr(
        0, 2000);  // the object's $FILE is the picture, no attachment
    for (std::size_t i : {2u, 3u}) {
        // Each picture's header block starts with base64 where the binary label was.
        EXPECT_EQ(m.parts[i].headers.substr(0, 35), "Content-Transfer-Encoding: base64\r\n");
        std::string b64;
        for (char c : m.parts[i].content) {
            if (c != '\r' && c != '\n') {
                b64 += c;
            }
        }
        std::vector<BYTE> bytes;
        ASSERT_TRUE(codec::Base64Decode(b64, bytes));
        // Decoded, the inline picture is `small` without the CR LF added before the delimiter, and
        // the object picture is all 70000 bytes.
        EXPECT_EQ(std::string(bytes.begin(), bytes.end()), i == 2 ? small : large);
    }
}

// Each corpus file must set the signed or sealed flag given, and the plain mixed message neither.
TEST_F(Outbound, SignedAndEncryptedMailIsRecognised) {
    struct Case {
        const char* file;
        WORD flags;
    };
    for (const Case& c :
         {Case{"30_smime_signed.eml", NOTE_FLAG_SIGNED},
          Case{"37_smime_signed_openssl.eml", NOTE_FLAG_SIGNED},
          Case{"38_pgp_signed.eml", NOTE_FLAG_SIGNED},
          Case{"39_smime_enveloped.eml", NOTE_FLAG_SEALED},
          Case{"40_pgp_encrypted.eml", NOTE_FLAG_SEALED}, Case{"06_mixed_attachment.eml", 0}}) {
        SCOPED_TRACE(c.file);
        NoteGuard note;
        Import(note, Corpus(c.file));
        bool is_signed = false;
        bool is_sealed = false;
        ASSERT_EQ(NSFNoteIsSignedOrSealed(note.get(), &is_signed, &is_sealed), NOERROR);
        EXPECT_EQ(is_signed, (c.flags & NOTE_FLAG_SIGNED) != 0);
        EXPECT_EQ(is_sealed, (c.flags & NOTE_FLAG_SEALED) != 0);
        // Recognised, not changed: a signature still checks out.
        EXPECT_EQ(Export(note.get()), mime::NormaliseLineEndings(Corpus(c.file)));
    }
}

// Unsigning an imported signed message leaves the signed content as the only part, its MIME fields
// moved into the message's header block beside the message fields.
TEST_F(Outbound, UnsignLeavesTheSignedContent) {
    struct Case {
        const char* file;
        const char* headers;  // of the signed content
        const char* body;
        const char* kept;  // a message field that stays
    };
    for (const Case& c :
         {Case{"37_smime_signed_openssl.eml",
               "Content-Type: text/plain; charset=us-ascii\r\nContent-Transfer-Encoding: 7bit\r\n",
               "Hello Bob,\r\nthe figures are attached to the next mail.\r\n\r\n",
               "Subject: Signed figures\r\n"},
          Case{"38_pgp_signed.eml",
               "Content-Type: text/plain; charset=utf-8\r\nContent-Transfer-Encoding: "
               "quoted-printable\r\n",
               "Hello Bob,\r\nGr=C3=BC=C3=9Fe from the PGP side.\r\n\r\n",
               "Message-ID: <pgp-signed@acme.example>\r\n"}}) {
        SCOPED_TRACE(c.file);
        NoteGuard note;
        Import(note, Corpus(c.file));
        // The imported note is unsigned before it is ever saved.
        ASSERT_EQ(NSFNoteUnsign(note.get()), NOERROR);
        bool is_signed = true;
        NSFNoteIsSignedOrSealed(note.get(), &is_signed, nullptr);
        EXPECT_FALSE(is_signed);
        const std::string out = Export(note.get());
        const mime::ParsedMessage m = mime::ParseMessage(out);
        // The multipart/signed container and its signature part are gone.
        ASSERT_EQ(m.parts.size(), 1u);
        EXPECT_EQ(m.parts[0].headers, std::string(c.headers) + "\r\n");
        EXPECT_EQ(m.parts[0].content, c.body);
        const std::string block = HeaderBlock(out);
        EXPECT_NE(block.find(c.headers), std::string::npos) << block;
        EXPECT_NE(block.find(c.kept), std::string::npos) << block;
        EXPECT_EQ(out.find("signature"), std::string::npos);
        EXPECT_EQ(out.find("multipart/signed"), std::string::npos);
        // Stays so through the store.
        ASSERT_EQ(NSFNoteUpdate(note.get(), 0), NOERROR);
        NOTE_INFO info;
        NSFNoteGetInfo(note.get(), &info);
        NoteGuard again;
        ASSERT_EQ(NSFNoteOpen(db_.get(), info.NoteID, 0, again.out()), NOERROR);
        EXPECT_EQ(Export(again.get()), out);
    }
    // Parts kept in database objects: the content's stays, the signature's
    // goes with its `$FILE` item, so it can't come back as an attachment.
    std::string lines;
    // 1200 lines of 72 bytes, 86400 bytes, for each of the content and the signature part.
    for (int i = 0; i < 1200; ++i) {
        lines += "0123456789012345678901234567890123456789012345678901234567890123456789\r\n";
    }
    const std::string big =
        "From: ann@acme.example\r\nSubject: big\r\nMIME-Version: 1.0\r\n"
        "Content-Type: multipart/signed; protocol=\"application/pgp-signature\"; boundary=\"s\"\r\n"
        "\r\n--s\r\nContent-Type: text/plain\r\n\r\n" +
        lines + "\r\n--s\r\nContent-Type: application/pgp-signature\r\n\r\n" + lines +
        "\r\n--s--\r\n";
    NoteGuard large;
    Import(large, big);
    ASSERT_EQ(NSFNoteUnsign(large.get()), NOERROR);
    const std::string out = Export(large.get());
    const mime::ParsedMessage m = mime::ParseMessage(out);
    ASSERT_EQ(m.parts.size(), 1u) << out.substr(0, 500);
    EXPECT_EQ(m.parts[0].content, lines + "\r\n");
    // The signature's object must not come back under a generated ATT0 name.
    EXPECT_EQ(out.find("ATT0"), std::string::npos);

    // Nothing to unwrap: the body stays, the flag goes.
    NoteGuard sealed;
    Import(sealed, Corpus("39_smime_enveloped.eml"));
    // An enveloped message has no signed content to unwrap.
    ASSERT_EQ(NSFNoteUnsign(sealed.get()), NOERROR);
    EXPECT_EQ(Export(sealed.get()), mime::NormaliseLineEndings(Corpus("39_smime_enveloped.eml")));
}

// A rich-text note whose headers are items goes out through the HTML converter.
TEST_F(Outbound, RichTextNoteGoesOutThroughTheConverter) {
    // A picture and a link survive; the attachment goes out once.
    NoteGuard note;
    ASSERT_EQ(NSFNoteCreate(db_.get(), note.out()), NOERROR);
    Put(note.get(), Text("From", "ann@acme.example"));
    Put(note.get(), List("SendTo", {"bob@partner.example"}));
    Put(note.get(), Text("Subject", "Rich"));
    const char html[] =
        "<p>Kind regards, <b>Ann</b> <a href=\"https://acme.example\">acme</a></p>"
        "<p><img "
        "src=\"data:image/gif;base64,R0lGODlhAQABAIAAAAAAAP///yH5BAEAAAAALAAAAAABAAEAAAIBRAA7\""
        " width=\"1\" height=\"1\"></p>";
    // The HTML becomes the composite Body item.
    ASSERT_EQ(MIMEConvertHTMLToCD(note.get(), "Body", html, DWORD(std::strlen(html))), NOERROR);
    ASSERT_EQ(mime::StorePartObject(db_.get(), note.get(), "terms.pdf", "%PDF-1.4"), NOERROR);
    const std::string out = Export(note.get());
    const mime::ParsedMessage m = mime::ParseMessage(out);
    EXPECT_EQ(m.defects, 0u);
    // Quoted-printable writes "=" as =3D, so the link and the cid reference appear in that form.
    EXPECT_NE(out.find("href=3D\"https://acme.example\""), std::string::npos) << out;
    EXPECT_NE(out.find("Content-Type: image/gif"), std::string::npos);
    // The data: picture becomes a separate image/gif part referenced by cid.
    EXPECT_NE(out.find("src=3D\"cid:"), std::string::npos);
    EXPECT_EQ(Attachments(m),
              (std::vector<std::pair<std::string, std::string>>{{"terms.pdf", "%PDF-1.4"}}));
    // From must start a line, the first line included.
    EXPECT_NE(("\r\n" + out).find("\r\nFrom: ann@acme.example\r\n"), std::string::npos);
    EXPECT_NE(out.find("\r\nSubject: Rich\r\n"), std::string::npos);
    // The note was not changed.
    WORD type = 0;
    // Body is still composite after the export, so the conversion wrote nothing back.
    ASSERT_EQ(NSFItemInfo(note.get(), "Body", 4, nullptr, &type, nullptr, nullptr), NOERROR);
    EXPECT_EQ(type, TYPE_COMPOSITE);
}

}  // namespace
