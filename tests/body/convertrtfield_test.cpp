// CONVERTRTFIELD over a collection of several configurations: every
// configuration's modifier in collection order, the bodies it skips or
// leaves, and what it reports. The MIME insertion itself belongs to the
// MIME driver and the rich-text one to richtext/; here the dispatch to
// them is checked.
#include <gtest/gtest.h>

#include "base/configuration_collection.h"
#include "body/body_processing.h"
#include "config/signature_cache.h"
#include "entry/pipeline_callouts.h"
#include "notes/mime/note_mail.h"
#include "platform/ini.h"
#include "tests/body/body_fixture.h"

namespace zodo::test {
namespace {

// UNIDs of the two configuration documents added in SetUp and opened by Collect.
constexpr const char* kFirst = "00000000000000000000000000000C01";
constexpr const char* kSecond = "00000000000000000000000000000C02";

// Returns the JSON of two documents joined by a comma. The first is a MailModifier named `name`
// with UNID `unid`. The second is a MailModifierItem of type "2" that applies regex `from` to the
// Subject field, replacing with `to`; it gets an empty second argument and `unid` as the last
// argument of Doc.
std::string Modifier(const std::string& name, const std::string& unid, const std::string& from,
                     const std::string& to) {
    return Doc({Text("Form", "MailModifier"), Text("MailModifierName", name)}, unid) + "," +
           Doc({Text("Form", "MailModifierItem"), Number("LinkNumber", 1),
                Text("MailModifierItemType", "2"), Text("MailModifierItemOtherField", "Subject"),
                List("MailModifierItemRegExp", {from}), Text("MailModifierItemReplaceText", to)},
               "", unid);
}

// Fixture with two Subject modifiers, First turning a into b and Second turning b into c.
// Configuration One uses First and also carries an attachment; Two uses Second. The mail's Subject
// starts as "a".
class ConvertRtFieldTest : public BodyTest {
  protected:
    void SetUp() override {
        BodyTest::SetUp();
        AddConfig(
            Modifier("First", "00000000000000000000000000000E01", "a", "b") + "," +
            Modifier("Second", "00000000000000000000000000000E02", "b", "c") + "," +
            Doc({Text("Form", "Configuration"), Text("ConfigName", "One"),
                 Text("ModifierName", "First"),
                 R"({"name": "$FILE", "type": "attachment", "filename": "a.txt", "base64": "aGVsbG8="})"},
                kFirst) +
            "," +
            Doc({Text("Form", "Configuration"), Text("ConfigName", "Two"),
                 Text("ModifierName", "Second")},
                kSecond));
        // The cache is made after the documents are added and must resolve First.
        cache_ = std::make_unique<SignatureCache>();
        ASSERT_NE(cache_->GetEmailModifierByName(u"First"), nullptr);
        notes::NSFItemSetText(Mail(), "Subject", "a", notes::MAXWORD);
    }
    // Both configurations, in the order given.
    void Collect(const std::vector<const char*>& unids) {
        for (const char* unid : unids) {
            ASSERT_TRUE(collection_.Append(OpenConfig(unid), CollectionDocumentOptions{}));
        }
    }
    int Run(std::string* console = nullptr) {
        // `result` starts at -1 so that a call that never ran is visible. The call's console
        // output is handed back through `console` when asked for.
        int result = -1;
        const std::string out = Console([&] {
            result = CONVERTRTFIELD(ConfigDb(), Mail(), collection_, &lookups_, cache_.get());
        });
        if (console != nullptr) {
            *console = out;
        }
        return result;
    }
    std::string Subject() {
        char text[100] = {};
        notes::NSFItemGetText(Mail(), "Subject", text, sizeof text);
        return text;
    }

    std::unique_ptr<SignatureCache> cache_;
    ConfigurationCollection collection_;
    CachedLookups lookups_;
};

TEST_F(ConvertRtFieldTest, EveryConfigurationAppliesItsModifierInCollectionOrder) {
    SetRichTextBody("Hello");
    const std::string before = RawValue(Mail(), "body");
    Collect({kFirst, kSecond});
    std::string console;
    // Neither configuration has a rich-text signature, so nothing is inserted, yet both modifiers
    // ran.
    EXPECT_EQ(Run(&console), kBodyNothingInserted);
    EXPECT_EQ(Subject(), "c");  // a -> b by the first, b -> c by the second
    EXPECT_NE(console.find("CONVERTRTFIELD-Number of Documents found=2"), std::string::npos);
    EXPECT_NE(console.find("CONVERTRTFIELD-DoLoop(2)-End"), std::string::npos);
    // Neither configuration has a rich-text signature: the body stays, and
    // so do the configuration's attachments.
    EXPECT_NE(console.find("InsertSigIntoRTField:no signature field ErizaVavMime"),
              std::string::npos);
    EXPECT_EQ(RawValue(Mail(), "body"), before);
    EXPECT_TRUE(Attachments(Mail()).empty());
    // `current` ends at 2 after both documents are visited.
    EXPECT_EQ(collection_.current, 2u);
}

TEST_F(ConvertRtFieldTest, TheOtherOrderGivesTheOtherResult) {
    SetRichTextBody("Hello");
    Collect({kSecond, kFirst});
    EXPECT_EQ(Run(), kBodyNothingInserted);
    // Second runs first on "a" and finds no b; First then yields "b".
    EXPECT_EQ(Subject(), "b");  // the second finds no b yet
}

TEST_F(ConvertRtFieldTest, AnUnconvertedTextBodyIsSkippedButItsFieldsAreModified) {
    SetBody(notes::TYPE_TEXT, "plain words");
    Collect({kFirst});
    std::string console;
    EXPECT_EQ(Run(&console), kBodyNothingInserted);
    // Without convert_text_to_rt the body stays text, but the modifier still changes Subject.
    EXPECT_EQ(BodyType(Mail()), notes::TYPE_TEXT);
    EXPECT_EQ(Subject(), "b");
    EXPECT_NE(console.find("GetEmailType:Text field buy not set to convert"), std::string::npos);

    collection_.convert_text_to_rt = true;  // converted; no rich-text signature to add
    EXPECT_EQ(Run(&console), kBodyNothingInserted);
    EXPECT_EQ(BodyType(Mail()), notes::TYPE_COMPOSITE);
    EXPECT_NE(console.find("CONVERTRTFIELD-ItemFound-COMPOSITE-Finish"), std::string::npos);
}

TEST_F(ConvertRtFieldTest, AnUnknownModifierIsLoggedAndTheMessageGoesOn) {
    // This configuration names "first" in lower case, which the test expects not to match the
    // modifier First. The miss is logged and Subject stays "a".
    AddConfig(Doc({Text("Form", "Configuration"), Text("ModifierName", "first")},
                  "00000000000000000000000000000C03"));
    SetRichTextBody("Hello");
    Collect({"00000000000000000000000000000C03"});
    std::string console;
    EXPECT_EQ(Run(&console), kBodyNothingInserted);
    EXPECT_NE(console.find("GetModifierName-The modifier below was not found"), std::string::npos);
    EXPECT_EQ(Subject(), "a");
}

TEST_F(ConvertRtFieldTest, AMimeBodyGoesToTheDriverAndAttachmentsFollowOnlyAnInsertion) {
    const char* eml =
        "From: Ann Lee <ann@acme.example>\r\nTo: bob@example.com\r\nSubject: a\r\n"
        "MIME-Version: 1.0\r\nContent-Type: text/plain; charset=us-ascii\r\n\r\nHello\r\n";
    const notes::NOTEHANDLE mail = Mail();
    // ImportMessage fills the mail from the message text, giving it a MIME body.
    ASSERT_EQ(notes::mime::ImportMessage(mail_db_.get(), mail, eml), notes::NOERROR);
    Collect({kFirst});
    std::string console;
    const int result = Run(&console);
    EXPECT_NE(console.find("CONVERTRTFIELD-ItemFound-MIME-Start"), std::string::npos);
    EXPECT_NE(console.find("CONVERTRTFIELD-ItemFound-MIME-End"), std::string::npos);
    // Inserted (1) with the configuration's attachment, or nothing inserted
    // (0) or refused (99) without it: which one is the driver's business.
    ASSERT_TRUE(result == kBodyInserted || result == kBodyNothingInserted || result == kBodyError)
        << result;
    // Configuration One's attachment follows only when the driver inserted.
    EXPECT_EQ(Attachments(Mail()).size(), result == kBodyInserted ? 1u : 0u);
}

TEST_F(ConvertRtFieldTest, AnEmptyCollectionReportsNothing) {
    SetRichTextBody("Hello");
    // With no configurations collected nothing is inserted and no modifier runs.
    EXPECT_EQ(Run(), kBodyNothingInserted);
    EXPECT_EQ(Subject(), "a");
}

// A modifier's body rules run whatever was inserted: for a configuration
// with no signature of the mail's kind, and for one that brings
// sub-signatures only (its own document is not in the collection).
TEST_F(ConvertRtFieldTest, BodyRulesRunWithoutASignature) {
    constexpr const char* kBodyModifier = "00000000000000000000000000000E03";
    // The Spelling modifier has a type "1" rule that replaces colour with color in the body and a
    // type "2" rule that replaces a with z in Subject. Configuration C04 uses it and has no
    // signature.
    AddConfig(
        Doc({Text("Form", "MailModifier"), Text("MailModifierName", "Spelling")}, kBodyModifier) +
        "," +
        Doc({Text("Form", "MailModifierItem"), Number("LinkNumber", 1),
             Text("MailModifierItemType", "1"), List("MailModifierItemRegExp", {"colour"}),
             Text("MailModifierItemReplaceText", "color")},
            "", kBodyModifier) +
        "," +
        Doc({Text("Form", "MailModifierItem"), Number("LinkNumber", 2),
             Text("MailModifierItemType", "2"), Text("MailModifierItemOtherField", "Subject"),
             List("MailModifierItemRegExp", {"a"}), Text("MailModifierItemReplaceText", "z")},
            "", kBodyModifier) +
        "," +
        Doc({Text("Form", "Configuration"), Text("ConfigName", "Unsigned"),
             Text("ModifierName", "Spelling")},
            "00000000000000000000000000000C04"));
    // The cache is rebuilt so that it sees the Spelling documents added in this test.
    cache_ = std::make_unique<SignatureCache>();
    struct Case {
        const char* name;
        bool subsignatures_only;
        const char* content_type;
    };
    for (const Case& c : {Case{"no signature, plain", false, "text/plain"},
                          Case{"no signature, HTML", false, "text/html"},
                          Case{"sub-signatures only", true, "text/plain"}}) {
        SCOPED_TRACE(c.name);
        // Each case empties the collection, clears the sub-signatures modifier and imports a fresh
        // message, so nothing carries over from the previous case.
        collection_.Release();
        collection_.subsignatures_only_modifier.remove();
        notes::NSFItemDelete(Mail(), "body", 0);
        const std::string eml =
            "From: Ann Lee <ann@acme.example>\r\nTo: bob@example.com\r\nSubject: a\r\n"
            "MIME-Version: 1.0\r\nContent-Type: " +
            std::string(c.content_type) + "; charset=us-ascii\r\n\r\nOur colour\r\n";
        ASSERT_EQ(notes::mime::ImportMessage(mail_db_.get(), Mail(), eml), notes::NOERROR);
        if (c.subsignatures_only) {
            // Here no document is collected; only the modifier's name is set.
            collection_.subsignatures_only_modifier = icu::UnicodeString(u"Spelling");
        } else {
            Collect({"00000000000000000000000000000C04"});
        }
        // kBodyInserted is expected in every case even though no signature exists.
        EXPECT_EQ(Run(), kBodyInserted);
        std::string out;
        ASSERT_EQ(notes::mime::ExportMessage(mail_db_.get(), Mail(), out), notes::NOERROR);
        EXPECT_NE(out.find("Our color"), std::string::npos) << out;
        // Every "colour" in the exported message is replaced, not only the first.
        EXPECT_EQ(out.find("colour"), std::string::npos) << out;
        EXPECT_EQ(Subject(), "z");
    }
}

// The pipeline's view: the body step's result is the message's outcome.
TEST_F(ConvertRtFieldTest, TheResultBecomesTheMessageOutcome) {
    SetRichTextBody("Hello");
    Collect({kFirst});
    // The callout maps kBodyNothingInserted to OutcomeUnknown, and a null collection gives
    // OutcomeUnknown as well.
    EXPECT_EQ(callouts::CONVERTRTFIELD(ConfigDb(), Mail(), &collection_, &lookups_, cache_.get()),
              OutcomeUnknown);
    EXPECT_EQ(callouts::CONVERTRTFIELD(ConfigDb(), Mail(), nullptr, &lookups_, cache_.get()),
              OutcomeUnknown);

    notes::NSFItemDelete(Mail(), "body", 0);
    const char* eml = "From: a@acme.example\r\nMIME-Version: 1.0\r\n\r\nHello\r\n";
    const notes::NOTEHANDLE mail = Mail();
    ASSERT_EQ(notes::mime::ImportMessage(mail_db_.get(), mail, eml), notes::NOERROR);
    const MessageOutcome outcome =
        callouts::CONVERTRTFIELD(ConfigDb(), Mail(), &collection_, &lookups_, cache_.get());
    // For a MIME body the outcome is Processed exactly when the configuration's attachment
    // arrived, that is, when the driver inserted.
    EXPECT_TRUE(Attachments(Mail()).empty() ? outcome != OutcomeProcessed
                                            : outcome == OutcomeProcessed)
        << outcome;

    // A message with no text to sign: NotSignable, with the reason on the
    // console, and the message as it came.
    notes::NSFItemDelete(Mail(), "body", 0);
    const char* pdf =
        "From: a@acme.example\r\nMIME-Version: 1.0\r\nContent-Type: application/pdf\r\n"
        "Content-Transfer-Encoding: base64\r\n\r\nJVBERi0xLjQK\r\n";
    // The message's only part is base64 application/pdf, so it has no text part to sign.
    ASSERT_EQ(notes::mime::ImportMessage(mail_db_.get(), Mail(), pdf), notes::NOERROR);
    std::string console;
    EXPECT_EQ(Run(&console), kBodyNotSignable);
    EXPECT_NE(console.find("CONVERTRTFIELD-message left as it came: no text part"),
              std::string::npos)
        << console;
    // The callout turns kBodyNotSignable into OutcomeNotSignable.
    EXPECT_EQ(callouts::CONVERTRTFIELD(ConfigDb(), Mail(), &collection_, &lookups_, cache_.get()),
              OutcomeNotSignable);
}

// Rich-text signatures: the documents' signatures stack in collection
// order, each followed by its attachments; text-only recipients get the
// text-only variant; a plain body converted to rich text takes the same
// path in the same call.
class RichTextDispatchTest : public ConvertRtFieldTest {
  protected:
    // Adds rich-text items ErizaVavMime and ErizaVavText to both configurations and saves them.
    // They hold ONE and ONE-text for One, and TWO and TWO-text for Two.
    void SetUp() override {
        ConvertRtFieldTest::SetUp();
        for (const char* unid : {kFirst, kSecond}) {
            notes::NoteGuard config(OpenConfig(unid));
            // Compares pointers, not text; this holds because the loop runs over the kFirst and
            // kSecond constants themselves.
            const std::string name = unid == kFirst ? "ONE" : "TWO";
            AddRichText(config.get(), "ErizaVavMime", name);
            AddRichText(config.get(), "ErizaVavText", name + "-text");
            ASSERT_EQ(notes::NSFNoteUpdate(config.get(), 0), notes::NOERROR);
        }
    }
    // An ASSERT failure returns from this helper only.
    static void AddRichText(notes::NOTEHANDLE note, const char* item, const std::string& text) {
        std::vector<notes::BYTE> records;
        ASSERT_TRUE(
            WriteDefaultRTField(text.data(), static_cast<notes::DWORD>(text.size()), records));
        notes::NSFItemAppend(note, 0, item, 0, notes::TYPE_COMPOSITE, records.data(),
                             static_cast<notes::DWORD>(records.size()));
    }
    // The text runs of the body, in order.
    std::string BodyText() {
        std::string out;
        notes::BLOCKID item;
        notes::BLOCKID value;
        notes::DWORD length = 0;
        for (notes::STATUS s =
                 notes::NSFItemInfo(Mail(), "body", 0, &item, nullptr, &value, &length);
             s == notes::NOERROR;
             s = notes::NSFItemInfoNext(Mail(), item, "body", 0, &item, nullptr, &value, &length)) {
            notes::LockedBlock locked(value);
            // Each value is walked past its type word. Only SIG_CD_TEXT records count: their text
            // is read after the 8-byte run header and joined with "|".
            notes::CDRecordWalker walker(locked.bytes() + 2, length - 2);
            notes::CDRecord rec;
            while (walker.Next(rec)) {
                if (rec.signature == notes::SIG_CD_TEXT) {
                    out +=
                        (out.empty() ? "" : "|") +
                        std::string(reinterpret_cast<const char*>(rec.record) + 8, rec.length - 8);
                }
            }
        }
        return out;
    }
};

TEST_F(RichTextDispatchTest, TwoConfigurationsStackTheirSignaturesInCollectionOrder) {
    SetRichTextBody("Hello");
    Collect({kFirst, kSecond});
    EXPECT_EQ(Run(), kBodyInserted);
    // The body's own text comes first, then One's signature, then Two's.
    EXPECT_EQ(BodyText(), "Hello|ONE|TWO");
    ASSERT_EQ(Attachments(Mail()).size(), 1u);  // the first configuration's
}

TEST_F(RichTextDispatchTest, TextOnlyRecipientsGetTheTextOnlyVariant) {
    SetRichTextBody("Hello");
    Collect({kFirst});
    // text_only picks each configuration's ErizaVavText signature instead of ErizaVavMime.
    collection_.text_only = true;
    EXPECT_EQ(Run(), kBodyInserted);
    EXPECT_EQ(BodyText(), "Hello|ONE-text");
}

TEST_F(RichTextDispatchTest, APlainBodyConvertedToRichTextIsSignedInTheSameCall) {
    SetBody(notes::TYPE_TEXT, "plain words");
    Collect({kFirst});
    collection_.convert_text_to_rt = true;
    // Conversion and signing happen in the one call.
    EXPECT_EQ(Run(), kBodyInserted);
    EXPECT_EQ(BodyType(Mail()), notes::TYPE_COMPOSITE);
    EXPECT_EQ(BodyText(), "plain words|ONE");
}

TEST_F(RichTextDispatchTest, AFailedConversionToMimeFallsBackToTheRichTextPath) {
    SetRichTextBody("Hello");
    // The converter refuses to work in place and the scratch database is
    // no database: the body stays rich text and takes the signature so.
    notes::OSSetEnvironmentVariable("ZodoConvertViaTempDB", "1");
    // "." names the data directory itself, not a database.
    notes::OSSetEnvironmentVariable("LKZodoTempDB", ".");
    Collect({kFirst});
    collection_.convert_rt_to_html = true;
    EXPECT_EQ(Run(), kBodyInserted);
    // This fixture has no TearDown that clears these variables, so they are cleared straight after
    // the run.
    notes::OSSetEnvironmentVariable("ZodoConvertViaTempDB", "");
    notes::OSSetEnvironmentVariable("LKZodoTempDB", "");
    EXPECT_EQ(BodyType(Mail()), notes::TYPE_COMPOSITE);
    EXPECT_EQ(BodyText(), "Hello|ONE");
}

}  // namespace
}  // namespace zodo::test
