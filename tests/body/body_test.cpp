// The body step's building blocks: the type detection and its
// conversions, the default rich-text body, field replacement, attachment
// copies between databases, rich text to MIME (in place and through the
// scratch database) and the LookupFieldEvaluate expansion.
#include <gtest/gtest.h>

#include <filesystem>

#include "base/configuration_collection.h"
#include "body/body_processing.h"
#include "body/convert_to_mime.h"
#include "body/note_copy.h"
#include "body/signature_locations.h"
#include "platform/ini.h"
#include "tests/body/body_fixture.h"

namespace zodo::test {
namespace {

TEST_F(BodyTest, DefaultRichTextBodyIsOneParagraphInFaceOneSizeTen) {
    const std::string text("Hello\0world", 11);  // a NUL is a line break, kept as it is
    std::vector<notes::BYTE> records;
    ASSERT_TRUE(WriteDefaultRTField(text.data(), static_cast<notes::DWORD>(text.size()), records));
    // The writer gives a 70-byte paragraph definition, a 4-byte paragraph reference and an 8-byte
    // text-run header, followed by the text: 82 + 11 = 93 bytes here.
    ASSERT_EQ(records.size(), 70u + 4u + 8u + text.size());
    // Reads the 16-bit word at a byte offset of the records.
    auto word = [&](std::size_t at) { return notes::value_detail::GetWord(records.data() + at); };
    // paragraph definition: signature, length, PABID .. FirstLineLeftMargin, Tabs, Tab[0]
    EXPECT_EQ(word(0), 0xFF82);
    EXPECT_EQ(word(2), 70);
    const notes::WORD fields[] = {0, 0, 0, 0, 0, 1440, 0, 1440, 0, 720};
    for (std::size_t i = 0; i < std::size(fields); ++i) {
        EXPECT_EQ(word(4 + 2 * i), fields[i]) << "word " << i;
    }
    // Offsets 24 to 68 finish the check of the 70-byte definition, so every word of it is tested.
    for (std::size_t at = 24; at < 70; at += 2) {  // the other tabs, flags, tab types, flags2
        EXPECT_EQ(word(at), 0) << "offset " << at;
    }
    // paragraph reference: byte signature 0x83, length 4, PABID 0
    EXPECT_EQ(records[70], 0x83);
    EXPECT_EQ(records[71], 4);
    EXPECT_EQ(word(72), 0);
    // text run: 0xFF85, length header + text, face 1, attributes 0, colour 0, 10 points
    EXPECT_EQ(word(74), 0xFF85);
    EXPECT_EQ(word(76), 8 + text.size());
    EXPECT_EQ(records[78], 1);
    EXPECT_EQ(records[79], 0);
    EXPECT_EQ(records[80], 0);
    EXPECT_EQ(records[81], 10);
    // The text starts at 82, that is 74 plus the 8-byte run header, and keeps its NUL.
    EXPECT_EQ(std::string(records.begin() + 82, records.end()), text);
}

TEST_F(BodyTest, DefaultRichTextBodyRefusesATextThatOneItemCannotHold) {
    const std::string fits(DefaultRTFieldMaxText(), 'a');
    std::vector<notes::BYTE> records;
    EXPECT_TRUE(WriteDefaultRTField(fits.data(), static_cast<notes::DWORD>(fits.size()), records));
    EXPECT_EQ(notes::value_detail::GetWord(records.data() + 76),
              8 + fits.size());  // no wrapped length
    const std::string too_long(DefaultRTFieldMaxText() + 1, 'a');
    EXPECT_FALSE(
        WriteDefaultRTField(too_long.data(), static_cast<notes::DWORD>(too_long.size()), records));
    // A refused text leaves `records` empty, so nothing of the earlier successful call remains.
    EXPECT_TRUE(records.empty());
}

TEST_F(BodyTest, TypeDetection) {
    struct Case {
        const char* what;
        notes::WORD type;
        bool convert_text;
        bool processed;
        bool is_mime;
        notes::WORD body_after;
    };
    // Builds only a MIME part header in its ODS layout, with version and body part type set; no
    // content follows it.
    const std::string part = [] {
        notes::MIME_PART header;
        header.wVersion = notes::MIME_PART_VERSION;
        header.cPartType = notes::MIME_PART_BODY;
        std::string bytes(notes::ODSLengthOf<notes::MIME_PART>(), '\0');
        notes::BYTE* p = reinterpret_cast<notes::BYTE*>(bytes.data());
        notes::ODSWrite(p, p + bytes.size(), header);
        return bytes;
    }();
    const Case cases[] = {
        {"rich text", notes::TYPE_COMPOSITE, false, true, false, notes::TYPE_COMPOSITE},
        {"MIME", notes::TYPE_MIME_PART, false, true, true, notes::TYPE_MIME_PART},
        {"text, not converted", notes::TYPE_TEXT, false, false, false, notes::TYPE_TEXT},
        {"text, ConvertTextToRT", notes::TYPE_TEXT, true, true, false, notes::TYPE_COMPOSITE},
        {"number", notes::TYPE_NUMBER, true, false, false, notes::TYPE_NUMBER},
        {"text list", notes::TYPE_TEXT_LIST, true, false, false, notes::TYPE_TEXT_LIST},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // The case's type picks the body that is written; plain text is the default branch.
        switch (c.type) {
            case notes::TYPE_COMPOSITE:
                SetRichTextBody("Hi");
                break;
            case notes::TYPE_MIME_PART:
                SetBody(c.type, part);
                break;
            case notes::TYPE_NUMBER:
                SetBody(c.type, std::string(8, '\0'));
                break;
            case notes::TYPE_TEXT_LIST:
                SetBody(c.type, std::string("\1\0\2\0Hi", 6));
                break;
            default:
                SetBody(c.type, "Hello");
        }
        // Each case starts is_mime at the opposite of its expected value, so the check after a
        // processed case proves GetEmailType set it. For unprocessed cases is_mime is not checked.
        ConfigurationCollection collection;
        collection.is_mime = !c.is_mime;
        collection.convert_text_to_rt = c.convert_text;
        EXPECT_EQ(GetEmailType(Mail(), collection), c.processed);
        if (c.processed) {
            EXPECT_EQ(collection.is_mime, c.is_mime);
        }
        // Only text with convert_text_to_rt changes type, to rich text; every other body keeps its
        // type.
        EXPECT_EQ(BodyType(Mail()), c.body_after);
    }
    // With no body item at all, GetEmailType returns false and logs the failure.
    notes::NSFItemDelete(Mail(), "body", 0);
    ConfigurationCollection collection;
    const std::string console = Console([&] { EXPECT_FALSE(GetEmailType(Mail(), collection)); });
    EXPECT_NE(console.find("Failed to determine Email Type: Error"), std::string::npos);
}

TEST_F(BodyTest, TextBodyBecomesTheDefaultRichTextOfItsBytes) {
    SetBody(notes::TYPE_TEXT, std::string("Line one\0Line two", 17));
    ConfigurationCollection collection;
    collection.convert_text_to_rt = true;
    ASSERT_TRUE(GetEmailType(Mail(), collection));
    std::vector<notes::BYTE> expected;
    // The expected value is the default rich text of the same 17 bytes with the NUL included, so
    // the conversion passes the text through as one run.
    WriteDefaultRTField("Line one\0Line two", 17, expected);
    const std::string value = RawValue(Mail(), "body");
    ASSERT_GE(value.size(), 2u);
    EXPECT_EQ(value.substr(2), std::string(expected.begin(), expected.end()));
    EXPECT_EQ(notes::NSFItemGetTextListEntries(Mail(), "body"), 0);  // no text left behind
}

TEST_F(BodyTest, ATextBodyTooLongForOneRichTextItemStaysAsItWas) {
    // Ten bytes over DefaultRTFieldMaxText make the conversion fail. GetEmailType then returns
    // false and the text body is left byte for byte.
    const std::string text(DefaultRTFieldMaxText() + 10, 'x');
    SetBody(notes::TYPE_TEXT, text);
    ConfigurationCollection collection;
    collection.convert_text_to_rt = true;
    const std::string console = Console([&] { EXPECT_FALSE(GetEmailType(Mail(), collection)); });
    EXPECT_NE(console.find("GetEmailType:Failed to crteate default RT ITEM"), std::string::npos);
    EXPECT_EQ(RawValue(Mail(), "body").substr(2), text);
}

TEST_F(BodyTest, ReplaceEmailFieldsCopiesEverySameNamedItemInOrder) {
    notes::NoteGuard source;
    ASSERT_EQ(notes::NSFNoteCreate(ConfigDb(), source.out()), notes::NOERROR);
    // Three items named Part are appended in order, and Other is set on the source only.
    for (const char* text : {"one", "two", "three"}) {
        notes::NSFItemAppend(source.get(), 0, "Part", 0, notes::TYPE_TEXT, text,
                             static_cast<notes::DWORD>(std::strlen(text)));
    }
    notes::NSFItemSetText(source.get(), "Other", "x", notes::MAXWORD);
    notes::NSFItemSetText(Mail(), "Part", "old", notes::MAXWORD);
    // The mail's earlier Part holds "old". Afterwards only the source's three values remain, in
    // source order, and Other is not copied.
    ReplaceEmailFields(Mail(), source.get(), "Part");
    std::vector<std::string> parts;
    notes::BLOCKID item;
    notes::BLOCKID value;
    notes::DWORD length = 0;
    for (notes::STATUS s = notes::NSFItemInfo(Mail(), "Part", 0, &item, nullptr, &value, &length);
         s == notes::NOERROR;
         s = notes::NSFItemInfoNext(Mail(), item, "Part", 0, &item, nullptr, &value, &length)) {
        notes::LockedBlock locked(value);
        // Each value is read past its 2-byte type word.
        parts.emplace_back(static_cast<const char*>(locked.get()) + 2, length - 2);
    }
    EXPECT_EQ(parts, (std::vector<std::string>{"one", "two", "three"}));
    EXPECT_FALSE(notes::NSFItemIsPresent(Mail(), "Other", 0));
}

// UNID of the configuration document these tests add; OpenConfig parses it back into a UNID.
constexpr const char* kConfigUnid = "00000000000000000000000000000C01";

TEST_F(BodyTest, AttachmentsCopyBetweenDatabasesWithTheirBytesAndWithoutTheSignedFlag) {
    // "AAEC/w==" is 00 01 02 ff; the second is signed
    AddConfig(Doc(
        {Text("Form", "Configuration"),
         R"({"name": "$FILE", "type": "attachment", "filename": "a.bin", "base64": "AAEC/w=="})",
         R"({"name": "$FILE", "type": "attachment", "filename": "b.txt", "base64": "aGVsbG8=", "fileflags": 1})",
         R"({"name": "$FILE", "type": "attachment", "filename": "empty", "base64": ""})"},
        kConfigUnid));
    notes::NoteGuard config(OpenConfig(kConfigUnid));
    const std::vector<Attachment> source = Attachments(config.get());
    ASSERT_EQ(source.size(), 3u);
    // The signed flag must be set on the source, or the later check that copies lack it would
    // prove nothing.
    ASSERT_EQ(source[1].header.Flags & notes::FILEFLAG_SIGN, notes::FILEFLAG_SIGN);

    // CopyAttachments returns the number copied, 3 including the empty file, and the mail is saved
    // before its attachments are read back.
    EXPECT_EQ(CopyAttachments(Mail(), config.get()), 3);
    ASSERT_EQ(notes::NSFNoteUpdate(Mail(), 0), notes::NOERROR);
    const std::vector<Attachment> copied = Attachments(Mail());
    ASSERT_EQ(copied.size(), 3u);
    for (std::size_t i = 0; i < copied.size(); ++i) {
        SCOPED_TRACE(source[i].name);
        EXPECT_EQ(copied[i].name, source[i].name);
        EXPECT_EQ(copied[i].bytes, source[i].bytes);
        EXPECT_EQ(copied[i].header.FileSize, source[i].header.FileSize);
        // Name, bytes and FileSize carry over, while FILEFLAG_SIGN is cleared on every copy.
        EXPECT_EQ(copied[i].header.Flags & notes::FILEFLAG_SIGN, 0);
    }
    EXPECT_EQ(copied[0].bytes, std::string("\x00\x01\x02\xff", 4));
    EXPECT_EQ(copied[1].bytes, "hello");

    // A document without attachments adds none.
    notes::NoteGuard bare;
    notes::NSFNoteCreate(ConfigDb(), bare.out());
    // A document without $FILE items copies none and leaves the three earlier copies in place.
    EXPECT_EQ(CopyAttachments(Mail(), bare.get()), 0);
    EXPECT_EQ(Attachments(Mail()).size(), 3u);
}

TEST_F(BodyTest, SignatureItemLocationsAreCompleteWithTheFourRequiredFields) {
    AddConfig(Doc({Text("Form", "Configuration"), Text("ErizaVavMimeText", "t"),
                   Text("ErizaVavMimeCopy", "c"), Text("ErizaVavText", "x"),
                   Text("ErizaVavMime", "m"), Text("ErizaVavPlainTextFile", "plain")},
                  kConfigUnid));
    notes::NoteGuard config(OpenConfig(kConfigUnid));
    SignatureItemLocations locations;
    // The call succeeds with the required fields present. Locations absent from the document, here
    // ErizaVavHTMLFile and ErizaVavMimePlain, stay not found.
    EXPECT_TRUE(GetBlockIDFromConfigDoc(config.get(), locations));
    EXPECT_FALSE(locations[kErizaVavHTMLFile].found);
    EXPECT_FALSE(locations[kErizaVavMimePlain].found);
    const SignatureItemLocation& plain = locations[kErizaVavPlainTextFile];
    ASSERT_TRUE(plain.found);
    EXPECT_EQ(plain.value_type, notes::TYPE_TEXT);
    // The value length is the 2-byte type word plus the five bytes of "plain", and `value` names
    // the stored value block.
    EXPECT_EQ(plain.value_length, 2u + 5u);
    notes::LockedBlock value(plain.value);
    EXPECT_EQ(std::string(static_cast<const char*>(value.get()) + 2, 5), "plain");

    // Removing ErizaVavMime makes the lookup fail and log the missing name.
    notes::NSFItemDelete(config.get(), "ErizaVavMime", 0);
    const std::string console =
        Console([&] { EXPECT_FALSE(GetBlockIDFromConfigDoc(config.get(), locations)); });
    EXPECT_NE(console.find("ErizaVavMime"), std::string::npos);
    EXPECT_FALSE(locations[kErizaVavMime].found);
}

// Fixture for rich-text-to-MIME conversion. TearDown clears ZodoConvertViaTempDB and LKZodoTempDB
// before the base teardown, so a test that sets them does not steer the next one.
class ConversionTest : public BodyTest {
  protected:
    void TearDown() override {
        notes::OSSetEnvironmentVariable("ZodoConvertViaTempDB", "");
        notes::OSSetEnvironmentVariable("LKZodoTempDB", "");
        BodyTest::TearDown();
    }
    // A rich-text mail with one attachment, saved in mail.nsf.
    void RichTextMailWithAttachment() {
        SetRichTextBody("Converted text");
        AddConfig(Doc(
            {Text("Form", "Configuration"),
             R"({"name": "$FILE", "type": "attachment", "filename": "a.txt", "base64": "aGVsbG8="})"},
            kConfigUnid));
        notes::NoteGuard config(OpenConfig(kConfigUnid));
        ASSERT_EQ(CopyAttachments(Mail(), config.get()), 1);
        ASSERT_EQ(notes::NSFNoteUpdate(Mail(), 0), notes::NOERROR);
    }
    // The MIME text of every `body` part, concatenated.
    std::string MimeText() {
        std::string all;
        notes::BLOCKID item;
        notes::BLOCKID value;
        notes::DWORD length = 0;
        notes::WORD type = 0;
        for (notes::STATUS s = notes::NSFItemInfo(Mail(), "body", 0, &item, &type, &value, &length);
             s == notes::NOERROR;
             s = notes::NSFItemInfoNext(Mail(), item, "body", 0, &item, &type, &value, &length)) {
            EXPECT_EQ(type, notes::TYPE_MIME_PART);
            notes::LockedBlock locked(value);
            all.append(static_cast<const char*>(locked.get()) + 2 + 24, length - 2 - 24);
        }
        return all;
    }
};

TEST_F(ConversionTest, RichTextBecomesMimeInPlace) {
    RichTextMailWithAttachment();
    // Without the environment variables conversion runs in place, so no convert.tmp appears in the
    // scratch directory.
    ASSERT_TRUE(ConvertRichTextToHTML(Mail()));
    EXPECT_EQ(BodyType(Mail()), notes::TYPE_MIME_PART);
    const std::string mime = MimeText();
    EXPECT_NE(mime.find("multipart/alternative"), std::string::npos);
    EXPECT_NE(mime.find("Converted text"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(scratch_.path() / "convert.tmp"));

    ConfigurationCollection collection;  // GetEmailType takes the MIME path after it
    // convert_rt_to_html makes GetEmailType convert this fresh rich-text body and report MIME.
    SetRichTextBody("Again");
    collection.convert_rt_to_html = true;
    ASSERT_TRUE(GetEmailType(Mail(), collection));
    EXPECT_TRUE(collection.is_mime);
}

TEST_F(ConversionTest, Status616ConvertsThroughTheScratchDatabaseCreatedOnFirstUse) {
    RichTextMailWithAttachment();
    // Setting ZodoConvertViaTempDB routes conversion through the database named by LKZodoTempDB.
    // That path is relative to the data directory, and its folder is created first.
    notes::OSSetEnvironmentVariable("ZodoConvertViaTempDB", "1");
    notes::OSSetEnvironmentVariable("LKZodoTempDB", "scratch/convert.nsf");
    std::filesystem::create_directories(scratch_.path() / "scratch");
    EXPECT_EQ(GetTempDBPath(), "scratch/convert.nsf");
    for (int round = 0; round < 2; ++round) {  // created, then reused
        SCOPED_TRACE(round);
        if (round == 1) {
            // Round 0 left the body as MIME, so round 1 writes rich text again before converting
            // through the database that round 0 created.
            SetRichTextBody("Converted text");
        }
        const std::string console = Console([&] { ASSERT_TRUE(ConvertRichTextToHTML(Mail())); });
        EXPECT_NE(console.find("CConvertRichTextToHTMLWithTmpDB: End"), std::string::npos);
        EXPECT_EQ(BodyType(Mail()), notes::TYPE_MIME_PART);
        EXPECT_NE(MimeText().find("Converted text"), std::string::npos);
        const std::vector<Attachment> files = Attachments(Mail());
        ASSERT_EQ(files.size(), 1u);  // the mail's attachment came back, once
        EXPECT_EQ(files[0].bytes, "hello");
        EXPECT_TRUE(std::filesystem::exists(scratch_.path() / "scratch/convert.nsf"));
    }
    // The scratch note is gone again.
    notes::DatabaseGuard temp;
    // The scratch database stays on disk and opens by the same relative path.
    ASSERT_EQ(notes::NSFDbOpen("scratch/convert.nsf", temp.out()), notes::NOERROR);
    notes::NOTEHANDLE probe{};
    EXPECT_NE(notes::NSFNoteOpen(temp.get(), 1, 0, &probe), notes::NOERROR);

    notes::OSSetEnvironmentVariable("LKZodoTempDB", "");
    // With LKZodoTempDB empty, GetTempDBPath falls back to convert.tmp.
    EXPECT_EQ(GetTempDBPath(), "convert.tmp");
}

TEST_F(ConversionTest, AFailedConversionKeepsTheRichTextPath) {
    SetBody(notes::TYPE_COMPOSITE, std::string("\x85\xFF\x40\x00", 4));  // a record past the end
    ConfigurationCollection collection;
    collection.convert_rt_to_html = true;
    // GetEmailType still returns true after the failed conversion, with is_mime false and the
    // rich-text body kept.
    ASSERT_TRUE(GetEmailType(Mail(), collection));
    EXPECT_FALSE(collection.is_mime);
    EXPECT_EQ(BodyType(Mail()), notes::TYPE_COMPOSITE);
}

// The fields are the sender's text: only the administrator's named
// commands run in them; a built-in tag the sender wrote stays as written.
TEST_F(BodyTest, LookupFieldEvaluateExpandsTheNamedFieldsOnly) {
    // The CommandName/Command document defines one named command, (!Company!), whose text pulls in
    // the Company field and appends Ltd.
    AddConfig(R"json({"items": [{"name": "Form", "type": "text", "value": "Command"},
        {"name": "CommandName", "type": "text", "value": "(!Company!)"},
        {"name": "Command", "type": "text", "value": "(!field name=Company !) Ltd"}]})json");
    notes::NSFItemSetText(Mail(), "Subject",
                          "Offer for (!Company!) (!field name=Secret !) (!NoSuchCommand!)",
                          notes::MAXWORD);
    notes::NSFItemSetText(Mail(), "Company", "Acme (!field name=Secret !)", notes::MAXWORD);
    notes::NSFItemSetText(Mail(), "Secret", "SECRET", notes::MAXWORD);
    notes::NSFItemSetText(Mail(), "Untouched", "(!Company!)", notes::MAXWORD);
    SetList("Tags", {"a", "b"});
    // Subject, Tags and Missing are listed. Untouched holds the same command but is not listed, so
    // it is not expanded.
    SetList("LookupFieldEvaluate", {"Subject", "Tags", "Missing"});
    ConfigurationCollection collection;
    ExpandLookupFieldEvaluate(Mail(), collection);
    char text[200] = {};
    notes::NSFItemGetText(Mail(), "Subject", text, sizeof text);
    // The command expands with Company's value inserted as written. The field tag inside that
    // value, the sender's own field tag and the unknown command all remain.
    EXPECT_STREQ(text,
                 "Offer for Acme (!field name=Secret !) Ltd (!field name=Secret !) "
                 "(!NoSuchCommand!)");
    notes::NSFItemGetText(Mail(), "Untouched", text, sizeof text);
    EXPECT_STREQ(text, "(!Company!)");
    EXPECT_EQ(notes::NSFItemGetTextListEntries(Mail(), "Tags"), 2);  // no tag: not rewritten
    // A listed field that does not exist is not created.
    EXPECT_FALSE(notes::NSFItemIsPresent(Mail(), "Missing", 0));
}

}  // namespace
}  // namespace zodo::test
