// Where the signature goes in a rich-text mail: each insertion point, each
// reply pattern, the insert modes, and what the outcome says when the body
// stays as it came.
#include <string>
#include <vector>

#include "config/signature_cache.h"
#include "tests/richtext/richtext_fixture.h"

namespace zodo::test {
namespace {

// The signature is one paragraph whose text is SIG, so every expected outline below shows where it
// landed.
const std::string kSignature = "[" + Para("SIG") + "]";

// One placement case: the body is set before the items, the options go to Insert, and the outline
// and placement are checked afterwards.
struct PointCase {
    const char* name;
    std::string body;  // JSON paragraphs
    // Item name and value pairs written on the mail after InheritedFrom and $Mailer have been
    // deleted.
    std::vector<std::pair<const char*, std::string>> items;
    RichTextOptions options;
    // Paragraphs are shown separated by " / "; a section shows as "[section title]" and its end as
    // "[end]".
    std::string outline;  // after the rewrite
    SignaturePlacement::Where where;
};

TEST_F(RichTextTest, EachInsertionPointAndReplyPattern) {
    // A section titled with Ann Lee's name, one quoted paragraph and the section's end. It counts
    // as quoted history when InheritedFrom names its author, either in the CN= form or as name and
    // address. It also counts when InheritedFrom is missing and $Mailer names another program. For
    // another author or a Notes $Mailer, the signature goes to the end.
    const std::string quoted_section =
        R"({"paragraph": [{"section": "Ann Lee wrote on 10.12.2026:"}]}, )" + Para("old text") +
        R"(, {"paragraph": [{"end_section": true}]})";
    // The braces fill RichTextOptions in member order. Going by the case names and the mode test
    // below, the first value is the mode, the second asks for a header and the third for a footer.
    // When the marker opens a paragraph, an empty paragraph comes before SIG. When it sits inside
    // a run, the run ends before the marker and no empty paragraph is added.
    const std::vector<PointCase> cases = {
        {"new mail: after the last record",
         "[" + Para("Hello") + "]",
         {},
         {},
         "Hello / SIG",
         SignaturePlacement::kEnd},
        {"InsertAsHeader: before the first paragraph",
         "[" + Para("Hello") + ", " + Para("World") + "]",
         {},
         {0, true},
         "SIG / Hello / World",
         SignaturePlacement::kTop},
        {"InsertAsFooter: a reply gets it below the quoted history",
         "[" + Para("Hi") + ", " + Para("-----Original Message-----") + ", " + Para("old") + "]",
         {},
         {0, false, true},
         "Hi / -----Original Message----- / old / SIG",
         SignaturePlacement::kFooter},
        {"marker opening a paragraph: above that paragraph",
         "[" + Para("Hi") + ", " + Para("-----Original Message-----\nFrom: Ann") + ", " +
             Para("old") + "]",
         {},
         {},
         "Hi /  / SIG / -----Original Message-----\nFrom: Ann / old",
         SignaturePlacement::kAboveReplyMarker},
        {"marker inside a run after the user's text: the run is split",
         "[" + Para("Thanks!\n\n-----Original Message-----\nFrom: Ann") + "]",
         {},
         {},
         "Thanks!\n\n / SIG / -----Original Message-----\nFrom: Ann",
         SignaturePlacement::kAboveReplyMarker},
        {"forward line of the Notes templates",
         "[" + Para("FYI") + ", " + Para("----- Forwarded by Ann Lee/Acme on 10.12.2026 -----") +
             "]",
         {},
         {},
         "FYI /  / SIG / ----- Forwarded by Ann Lee/Acme on 10.12.2026 -----",
         SignaturePlacement::kAboveReplyMarker},
        {"Notes client's reply: empty paragraph and section, first in the body",
         "[" + quoted_section + "]",
         {{"InheritedFrom", "CN=Ann Lee/OU=Sales/O=Acme"}},
         {},
         "SIG / [section Ann Lee wrote on 10.12.2026:] / old text / [end]",
         SignaturePlacement::kAboveReplyMarker},
        {"section naming the answered mail's author",
         "[" + Para("Fine.") + ", " + quoted_section + "]",
         {{"InheritedFrom", "Ann Lee <ann.lee@acme.example>"}},
         {},
         "Fine. / SIG / [section Ann Lee wrote on 10.12.2026:] / old text / [end]",
         SignaturePlacement::kAboveReplyMarker},
        {"section naming somebody else: not the quoted history",
         "[" + Para("Fine.") + ", " + quoted_section + "]",
         {{"InheritedFrom", "CN=Bob Ngata/O=Acme"}},
         {},
         "Fine. / [section Ann Lee wrote on 10.12.2026:] / old text / [end] / SIG",
         SignaturePlacement::kEnd},
        {"section of another mail program without InheritedFrom: the quoted history",
         "[" + Para("Fine.") + ", " + quoted_section + "]",
         {{"$Mailer", "Microsoft Outlook 16.0"}},
         {},
         "Fine. / SIG / [section Ann Lee wrote on 10.12.2026:] / old text / [end]",
         SignaturePlacement::kAboveReplyMarker},
        {"a Notes client's section without InheritedFrom: no marker",
         "[" + Para("Fine.") + ", " + quoted_section + "]",
         {{"$Mailer", "IBM Notes 9.0.1"}},
         {},
         "Fine. / [section Ann Lee wrote on 10.12.2026:] / old text / [end] / SIG",
         SignaturePlacement::kEnd},
        {"InsertAsHeader with a new-mail-only signature on new mail",
         "[" + Para("Hello") + "]",
         {},
         {1, true},
         "SIG / Hello",
         SignaturePlacement::kTop},
        {"a reply-only signature on a reply",
         "[" + Para("Hi") + ", " + Para("-----Original Message-----") + "]",
         {},
         {2},
         "Hi /  / SIG / -----Original Message-----",
         SignaturePlacement::kAboveReplyMarker},
    };
    // Each case starts from a fresh fixture, so the items and signature of the previous case are
    // gone.
    for (const PointCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        AddSignature(kSignature);
        SetBody(c.body);
        // Both items are removed before the case adds its own, so a case that lists neither really
        // has neither, whatever the fixture or SetBody left behind.
        notes::NSFItemDelete(Mail(), "InheritedFrom", 0);
        notes::NSFItemDelete(Mail(), "$Mailer", 0);
        for (const auto& [item, value] : c.items) {
            SetText(item, value);
        }
        // Insert fills the placement; its where and kind are compared for every case.
        SignaturePlacement placement;
        const RichTextOutcome outcome = Insert(c.options, &placement);
        // The reason may be null, so it is printed only when set.
        ASSERT_EQ(outcome.result, RichTextResult::kInserted)
            << (outcome.reason ? outcome.reason : "");
        EXPECT_EQ(Outline(), c.outline);
        EXPECT_EQ(placement.where, c.where);
        EXPECT_EQ(placement.kind, SignaturePlacement::kRichText);
    }
}

// Each mode must refuse the other kind of mail: mode 1 refuses a reply, also when a header is
// asked for, and mode 2 refuses new mail.
TEST_F(RichTextTest, InsertModesLeaveTheOtherKindOfMailExactlyAsItCame) {
    struct ModeCase {
        const char* name;
        std::uint32_t mode;
        std::string body;
        bool header;
    } cases[] = {
        {"new mail only, reply", 1,
         "[" + Para("Hi") + ", " + Para("-----Original Message-----") + "]", false},
        {"new mail only, reply, as a header", 1,
         "[" + Para("Hi") + ", " + Para("-----Original Message-----") + "]", true},
        {"replies only, new mail", 2, "[" + Para("Hello") + "]", false},
    };
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        AddSignature(kSignature);
        SetBody(c.body);
        // The raw Body items taken before the call; the comparison after it is byte for byte.
        const auto before = BodyItems();
        SignaturePlacement placement;
        RichTextOptions options;
        options.mode = c.mode;
        options.header = c.header;
        EXPECT_EQ(Insert(options, &placement).result, RichTextResult::kUnchanged);
        EXPECT_EQ(BodyItems(), before);
        EXPECT_EQ(placement.where, SignaturePlacement::kNotPlaced);
        // A refusal places nothing but gives a reason in why.
        EXPECT_NE(placement.why, nullptr);
        // No font table is written when nothing is inserted.
        EXPECT_TRUE(FontsValue().empty());
    }
}

TEST_F(RichTextTest, TheTextRunTestStopsAfterElevenRuns) {
    AddSignature(kSignature);
    std::string runs;
    // Runs are named run 0 to run 11, with bold switching between false and true. The first run
    // has no leading comma, so the JSON array stays valid.
    for (int i = 0; i < 12; ++i) {
        runs += std::string(i ? ", " : "") + R"({"text": "run )" + std::to_string(i) +
                R"( ", "bold": )" + (i % 2 ? "true" : "false") + "}";
    }
    SetBody(R"([{"paragraph": [)" + runs + "]}]");
    // Only the console output is checked: the reply test must log its loop-limit message. The
    // result of Insert is ignored here.
    const std::string console = Console([&] { Insert(); });
    EXPECT_NE(console.find("RichText::IsEmailVAZUReply-10loops"), std::string::npos);
}

TEST_F(RichTextTest, ParagraphIdsAreRenumberedAtAReplyMarkerAndNotAtTheEnd) {
    // The id of every paragraph definition and reference, in stream order.
    auto ids = [&] {
        // Walks every Body item in order and gathers the ids of paragraph definitions and
        // references.
        std::vector<int> out;
        for (const auto& v : BodyItems()) {
            notes::CDRecordWalker walker(v.data(), static_cast<notes::DWORD>(v.size()));
            notes::CDRecord rec;
            while (walker.Next(rec)) {
                if (rec.signature == notes::SIG_CD_PABDEFINITION ||
                    rec.signature == notes::SIG_CD_PABREFERENCE) {
                    // rec.form gives the id's offset within the record's bytes. The id is read low
                    // byte first, so the bytes 0x02 0x00 give 2.
                    const std::size_t at = static_cast<std::size_t>(rec.form);
                    out.push_back(rec.record[at] | (rec.record[at + 1] << 8));
                }
            }
        }
        return out;
    };
    AddSignature(kSignature);
    SetBody("[" + Para("Hi") + ", " + Para("-----Original Message-----") + "]");
    ASSERT_EQ(Insert().result, RichTextResult::kInserted);
    // mail: def 1, ref 1 | signature: def 2, ref 2 | the quoted paragraph: ref 1
    EXPECT_EQ(ids(), (std::vector<int>{1, 1, 2, 2, 1}));

    TearDown();
    SetUp();
    AddSignature(kSignature);
    SetBody("[" + Para("Hello") + "]");
    ASSERT_EQ(Insert().result, RichTextResult::kInserted);
    // New mail puts the signature at the end, where its definition and reference keep id 1, the
    // same as the mail's.
    EXPECT_EQ(ids(), (std::vector<int>{1, 1, 1, 1}));
}

TEST_F(RichTextTest, ABodyThatCannotBeRewrittenStaysExactlyAsItCameAndSaysWhy) {
    AddSignature(kSignature);
    struct Broken {
        const char* name;
        std::vector<std::vector<notes::BYTE>> items;
        const char* reason_part;
    };
    std::vector<notes::BYTE> good = Records("[" + Para("Hello") + "]");
    // The cut copy is the good records plus four bytes that begin one more record.
    std::vector<notes::BYTE> cut = good;
    cut.push_back(0x85);
    cut.push_back(0xFF);
    cut.push_back(0x40);  // a text record whose length runs past the item
    cut.push_back(0x00);
    // The second case puts a good item first, so every item is checked and not just the first.
    const Broken cases[] = {
        {"a record past the end of its item", {cut}, "damaged"},
        {"a damaged second item", {good, cut}, "damaged"},
    };
    for (const Broken& c : cases) {
        SCOPED_TRACE(c.name);
        SetBodyRecords(c.items);
        const auto before = BodyItems();
        const RichTextOutcome outcome = Insert();
        EXPECT_EQ(outcome.result, RichTextResult::kNotSignable);
        ASSERT_NE(outcome.reason, nullptr);
        // The reason is matched only on part of its text.
        EXPECT_NE(std::string(outcome.reason).find(c.reason_part), std::string::npos);
        EXPECT_EQ(BodyItems(), before);
        EXPECT_TRUE(FontsValue().empty());
    }

    // A following Body item that is not rich text.
    SetBodyRecords({good});
    // A plain-text item also named Body, after the rich-text one, makes the whole body unsignable,
    // although the rich-text item alone is fine.
    notes::NSFItemAppend(Mail(), 0, "Body", 0, notes::TYPE_TEXT, "x", 1);
    EXPECT_EQ(Insert().result, RichTextResult::kNotSignable);
}

TEST_F(RichTextTest, ZeroLengthAndOddRecordsOfTheMailAreKeptByteForByte) {
    AddSignature(kSignature);
    std::vector<notes::BYTE> body = Records("[" + Para("Hello") + "]");
    // Records whose length reads 0 (stepped over by their header: 4 bytes
    // for the word form, 8 for the long form), then a word-form record of
    // odd length with its pad byte.
    const std::vector<notes::BYTE> extra = {0xC8, 0xFF, 0x00, 0x00, 0x77, 0x00, 0x00, 0x00, 0x00,
                                            0x00, 0x00, 0x00, 0xC7, 0xFF, 0x05, 0x00, 0xAB, 0x00};
    // The odd records follow the mail's own records, so they come before the point where the
    // signature is added.
    body.insert(body.end(), extra.begin(), extra.end());
    SetBodyRecords({body});
    const RichTextOutcome outcome = Insert();
    ASSERT_EQ(outcome.result, RichTextResult::kInserted) << outcome.reason;
    const auto after = BodyItems();
    std::vector<notes::BYTE> all;
    for (const auto& v : after) {
        all.insert(all.end(), v.begin(), v.end());
    }
    // The original bytes must be an exact prefix of all output items joined together. The
    // signature comes after them, and nothing before it changes, the pad byte included.
    ASSERT_GE(all.size(), body.size());
    EXPECT_TRUE(std::equal(body.begin(), body.end(), all.begin()));
}

// Three rich-text items of the same name form one signature, and their paragraphs keep item order.
TEST_F(RichTextTest, ASignatureInThreeItemsIsStreamedAsThreeWalksInOrder) {
    AddConfig(
        Doc({Text("Form", "Configuration"),
             R"({"name": "ErizaVavMime", "type": "richtext", "value": [)" + Para("one") + "]}",
             R"({"name": "ErizaVavMime", "type": "richtext", "value": [)" + Para("two") + "]}",
             R"({"name": "ErizaVavMime", "type": "richtext", "value": [)" + Para("three") + "]}"},
            kUnid));
    SetBody("[" + Para("Hello") + "]");
    ASSERT_EQ(Insert().result, RichTextResult::kInserted);
    EXPECT_EQ(Outline(), "Hello / one / two / three");
}

TEST_F(RichTextTest, ASignatureLargerThanOneItemIsCutIntoItemsThatEachHoldWholeRecords) {
    // Three paragraphs of 30000 characters each make a signature too large for one item.
    std::string big(30000, 'x');
    AddConfig(Doc({Text("Form", "Configuration"),
                   R"({"name": "ErizaVavMime", "type": "richtext", "value": [)" + Para(big) + "]}",
                   R"({"name": "ErizaVavMime", "type": "richtext", "value": [)" + Para(big) + "]}",
                   R"({"name": "ErizaVavMime", "type": "richtext", "value": [)" + Para(big) + "]}"},
                  kUnid));
    SetBody("[" + Para("Hello") + "]");
    ASSERT_EQ(Insert().result, RichTextResult::kInserted);
    const auto items = BodyItems();
    // Two or more items show the output was cut; 65535 bytes is the most any item may hold.
    ASSERT_GE(items.size(), 2u);
    for (const auto& v : items) {
        EXPECT_LE(v.size(), 65535u);
    }
    // The outline shows no character was lost at the cuts.
    EXPECT_EQ(Outline(), "Hello / " + big + " / " + big + " / " + big);
}

TEST_F(RichTextTest, AConfigurationWithoutARichTextSignaturePlacesNothing) {
    // A configuration holding only its Form item has no signature: nothing is placed, configured
    // stays false and the body is untouched.
    AddConfig(Doc({Text("Form", "Configuration")}, kUnid));
    SetBody("[" + Para("Hello") + "]");
    const auto before = BodyItems();
    SignaturePlacement placement;
    EXPECT_EQ(Insert({}, &placement).result, RichTextResult::kUnchanged);
    EXPECT_FALSE(placement.configured);
    EXPECT_EQ(BodyItems(), before);
}

TEST_F(RichTextTest, TheModifierRewritesTheMailsTextRunsAndNotTheSignature) {
    AddSignature("[" + Para("see www.acme-old.example") + "]");
    // The modifier document and its item share the same 32-digit id, which links the item to the
    // modifier. The item replaces each match of the regular expression with the new address.
    AddConfig(Doc({Text("Form", "MailModifier"), Text("MailModifierName", "Tidy")},
                  "00000000000000000000000000000E05") +
              "," +
              Doc({Text("Form", "MailModifierItem"), Number("LinkNumber", 1),
                   Text("MailModifierItemType", "1"), Text("MailModifierItemTypeField", "1"),
                   List("MailModifierItemRegExp", {"www\\.acme-old\\.example"}),
                   Text("MailModifierItemReplaceText", "www.acme.example")},
                  "", "00000000000000000000000000000E05"));
    SignatureCache cache;
    // The cache finds the modifier by name; the pointer is used while the cache is still in scope.
    const EmailModifier* modifier = cache.GetEmailModifierByName(u"Tidy");
    ASSERT_NE(modifier, nullptr);
    SetBody("[" + Para("visit www.acme-old.example today") + ", " +
            Para("-----Original Message-----\nold link www.acme-old.example") + "]");
    RichTextOptions options;
    options.modifier = modifier;
    ASSERT_EQ(Insert(options).result, RichTextResult::kInserted);
    // Both mail paragraphs, before and after the marker, get the new address, while the signature
    // keeps the old one. The empty paragraph shows the signature went above the marker.
    EXPECT_EQ(Outline(),
              "visit www.acme.example today /  / see www.acme-old.example / "
              "-----Original Message-----\nold link www.acme.example");
}

}  // namespace
}  // namespace zodo::test
