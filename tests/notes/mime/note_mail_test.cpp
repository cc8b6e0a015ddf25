// RFC 822 -> note items -> RFC 822 through a real database: byte for byte
// for the corpus, large content through objects, changed items written back.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "notes/mime/note_mail.h"
#include "notes/mime/parser.h"
#include "notes/mime/part_item.h"
#include "platform/guards.h"
#include "platform/item_values.h"
#include "platform/nsf_db.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/ods.h"
#include "platform/translate.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/text.h"

namespace {

using zodo::test::ReadFile;

namespace fs = std::filesystem;
using namespace notes;

// Each test starts from a new mail.nsf, created and opened in SetUp and held in db_ for the whole
// test; scratch_ is constructed from the running test's name.
class NoteMail : public ::testing::Test {
  protected:
    NoteMail() : scratch_(::testing::UnitTest::GetInstance()->current_test_info()->name()) {}
    void SetUp() override {
        ASSERT_EQ(NSFDbCreate("mail.nsf", DBCLASS_NOTEFILE, false), NOERROR);
        ASSERT_EQ(NSFDbOpen("mail.nsf", db_.out()), NOERROR);
    }

    // Converts `text` into a new note's items, saves the note and returns its ID; failures are
    // non-fatal expectations, so a bad import still yields an ID for Export to try.
    NOTEID Import(const std::string& text) {
        NoteGuard note;
        EXPECT_EQ(NSFNoteCreate(db_.get(), note.out()), NOERROR);
        EXPECT_EQ(mime::ImportMessage(db_.get(), note.get(), text), NOERROR);
        EXPECT_EQ(NSFNoteUpdate(note.get(), 0), NOERROR);
        NOTE_INFO info;
        // The info is read after NSFNoteUpdate, so the ID is the saved note's.
        NSFNoteGetInfo(note.get(), &info);
        return info.NoteID;
    }
    // Reopens the note by ID, so the message is rebuilt from what the database stored rather than
    // from the handle Import used.
    std::string Export(NOTEID id) {
        NoteGuard note;
        EXPECT_EQ(NSFNoteOpen(db_.get(), id, 0, note.out()), NOERROR);
        std::string out;
        EXPECT_EQ(mime::ExportMessage(db_.get(), note.get(), out), NOERROR);
        return out;
    }

    zodo::test::ScratchDir scratch_;
    DatabaseGuard db_;
};

// Every corpus file must come back equal to its line-end-normalised text, the only change allowed;
// sorting gives failures a fixed order.
TEST_F(NoteMail, CorpusComesBackByteForByte) {
    std::vector<fs::path> files;
    for (const auto& e : fs::directory_iterator(fs::path(ZODO_SOURCE_DIR) / "tests/data/mail")) {
        files.push_back(e.path());
    }
    std::sort(files.begin(), files.end());
    for (const fs::path& file : files) {
        SCOPED_TRACE(file.filename().string());
        const std::string text = ReadFile(file);
        EXPECT_EQ(Export(Import(text)), mime::NormaliseLineEndings(text));
    }
}

TEST_F(NoteMail, ItemsOfAnImportedMessage) {
    NOTEID id = Import(ReadFile(fs::path(ZODO_SOURCE_DIR) / "tests/data/mail/04_alternative.eml"));
    NoteGuard note;
    ASSERT_EQ(NSFNoteOpen(db_.get(), id, 0, note.out()), NOERROR);
    char text[256];
    // Header fields became items: Subject with its text, Form as Memo, one SendTo entry and a
    // PostedDate time.
    NSFItemGetText(note.get(), "Subject", text, sizeof text);
    EXPECT_STREQ(text, "Alternative");
    NSFItemGetText(note.get(), "Form", text, sizeof text);
    EXPECT_STREQ(text, "Memo");
    EXPECT_EQ(NSFItemGetTextListEntries(note.get(), "SendTo"), 1);
    TIMEDATE posted;
    EXPECT_TRUE(NSFItemGetTime(note.get(), "PostedDate", &posted));

    // Four `body` items: prolog, two bodies, epilog; the first carries only
    // the top entity's MIME header.
    BLOCKID item;
    BLOCKID value;
    DWORD length = 0;
    WORD type = 0;
    std::vector<mime::Part> parts;
    // Unlike the walk in the mime kind tests, this one expects every item named body to be a MIME
    // part and reads until no more are found.
    STATUS s = NSFItemInfo(note.get(), "body", 4, &item, &type, &value, &length);
    while (s == NOERROR) {
        EXPECT_EQ(type, TYPE_MIME_PART);
        LockedBlock locked(value);
        mime::Part part;
        EXPECT_EQ(
            mime::DecodePartItem(
                std::string_view(reinterpret_cast<const char*>(locked.bytes()), length), part),
            NOERROR);
        parts.push_back(part);
        // NSFItemInfoNext overwrites `item`, so the search continues from a copy.
        BLOCKID previous = item;
        s = NSFItemInfoNext(note.get(), previous, "body", 4, &item, &type, &value, &length);
    }
    ASSERT_EQ(parts.size(), 4u);
    EXPECT_EQ(parts[0].type, MIME_PART_PROLOG);
    EXPECT_EQ(parts[0].headers,
              "Content-Type: multipart/alternative; boundary=\"=_alt_1\"\r\n\r\n");
    EXPECT_EQ(parts[3].type, MIME_PART_EPILOG);
    // The epilog's boundary is the close delimiter with its CR LF.
    EXPECT_EQ(parts[3].boundary, "--=_alt_1--\r\n");
}

// A base64 body of 3000 lines of 78 bytes, 234000 bytes in all, is kept in a $FILE object and
// still comes back exactly.
TEST_F(NoteMail, LargeContentGoesToAnObject) {
    std::string blob;
    for (int i = 0; i < 3000; ++i) {
        blob += "QUJDREVGR0hJSktMTU5PUFFSU1RVVldYWVphYmNkZWZnaGlqa2xtbm9wcXJzdHV2d3h5ejAxMjM0\r\n";
    }
    std::string msg =
        "From: a@x\r\nSubject: big\r\nContent-Type: multipart/mixed; boundary=b\r\n\r\n"
        "--b\r\nContent-Type: text/plain\r\n\r\nhi\r\n--b\r\nContent-Type: application/zip\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\n" +
        blob + "--b--\r\n";
    NOTEID id = Import(msg);
    EXPECT_EQ(Export(id), msg);

    NoteGuard note;
    ASSERT_EQ(NSFNoteOpen(db_.get(), id, 0, note.out()), NOERROR);
    BLOCKID value;
    DWORD length = 0;
    WORD type = 0;
    ASSERT_EQ(NSFItemInfo(note.get(), "$FILE", 5, nullptr, &type, &value, &length), NOERROR);
    EXPECT_EQ(type, TYPE_OBJECT);
    LockedBlock locked(value);
    FILEOBJECT fo;
    // The value starts with the two-byte type word; ODSRead then reads the FILEOBJECT and moves p
    // past it, onto the file name that follows.
    const BYTE* p = locked.bytes() + 2;
    ASSERT_EQ(ODSRead(p, locked.bytes() + length, fo), NOERROR);
    // The object holds the encoded body as imported, so its size is that of the base64 text, CR
    // LFs included.
    EXPECT_EQ(fo.FileSize, blob.size());
    EXPECT_EQ(std::string(reinterpret_cast<const char*>(p), fo.FileNameLength), "ATT00003.mim");
}

// Changing Subject after import must rewrite only that header line, in its place, on export.
TEST_F(NoteMail, ChangedSubjectIsWrittenBackInItsPlace) {
    const std::string msg =
        "From: a@x\r\nSubject: old\r\nX-Mailer: m\r\nUser-Agent: u\r\nContent-Type: text/plain\r\n"
        "\r\nbody\r\n";
    NOTEID id = Import(msg);
    {
        NoteGuard note;
        ASSERT_EQ(NSFNoteOpen(db_.get(), id, 0, note.out()), NOERROR);
        std::string lmbcs;
        std::string utf8 =
            "Gr\xC3\xBC\xC3\x9F"
            "e";
        // Two passes: the first, with no buffer, only reports the LMBCS size; the second
        // translates into a buffer one byte larger, and the result is cut to the size it reports.
        DWORD need = 0;
        OSTranslate(OS_TRANSLATE_UTF8_TO_LMBCS, utf8.data(), DWORD(utf8.size()), nullptr, 0, &need);
        lmbcs.resize(need + 1);
        OSTranslate(OS_TRANSLATE_UTF8_TO_LMBCS, utf8.data(), DWORD(utf8.size()), lmbcs.data(),
                    DWORD(lmbcs.size()), &need);
        lmbcs.resize(need);
        // The item is set and the note saved, so Export reads the changed Subject from the
        // database.
        ASSERT_EQ(NSFItemSetText(note.get(), "Subject", lmbcs.data(), WORD(lmbcs.size())), NOERROR);
        ASSERT_EQ(NSFNoteUpdate(note.get(), 0), NOERROR);
    }
    // User-Agent fed no item ($Mailer came from X-Mailer), so it stays raw.
    EXPECT_EQ(Export(id),
              "From: a@x\r\nSubject: =?UTF-8?B?R3LDvMOfZQ==?=\r\nX-Mailer: m\r\nUser-Agent: u\r\n"
              "Content-Type: text/plain\r\n\r\nbody\r\n");
}

}  // namespace
