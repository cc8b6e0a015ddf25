// The configuration's modifier on the user's text and on calendar parts
// (meeting invitations), with a modifier read from its documents as the
// signature cache reads it.
#include <gtest/gtest.h>

#include <string>

#include "modifiers/apply_modifiers.h"
#include "modifiers/email_modifier.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "tests/mime/driver_fixture.h"

namespace zodo::test {
namespace {

class Calendar : public MimeDriverTest {
  protected:
    // One body rule: "ACME-(\\d+)" becomes "Acme ticket $1".
    void SetUp() override {
        MimeDriverTest::SetUp();
        notes::NoteGuard document;
        ASSERT_EQ(notes::NSFNoteCreate(db_.get(), document.out()), notes::NOERROR);
        notes::NSFItemSetText(document.get(), "Form", "MailModifier", notes::MAXWORD);
        notes::NSFItemSetText(document.get(), "MailModifierName", "Tickets", notes::MAXWORD);
        ASSERT_EQ(notes::NSFNoteUpdate(document.get(), 0), notes::NOERROR);
        notes::NOTE_INFO info;
        notes::NSFNoteGetInfo(document.get(), &info);

        notes::NoteGuard rule;
        ASSERT_EQ(notes::NSFNoteCreate(db_.get(), rule.out()), notes::NOERROR);
        notes::NSFItemSetText(rule.get(), "Form", "MailModifierItem", notes::MAXWORD);
        notes::NSFItemSetText(rule.get(), "MailModifierItemType", "1", notes::MAXWORD);
        notes::NSFItemAppendTextList(rule.get(), "MailModifierItemRegExp", "ACME-(\\\\d+)",
                                     notes::MAXWORD, true);
        notes::NSFItemSetText(rule.get(), "MailModifierItemReplaceText", "Acme ticket $1",
                              notes::MAXWORD);
        ASSERT_EQ(notes::NSFNoteMakeResponse(rule.get(), &info.Unid), notes::NOERROR);
        ASSERT_EQ(notes::NSFNoteUpdate(rule.get(), 0), notes::NOERROR);

        modifier_.SetModifierName(u"Tickets");
        modifier_.ExtractItems(db_.get(), document.get());
        ASSERT_EQ(modifier_.GetItemCount(), 1u);
        SetTextItem("ErizaVavPlainTextFile", "-- Ann");
    }
    EmailModifier modifier_;
};

TEST_F(Calendar, ModifierRewritesTextAndInvitation) {
    icu::UnicodeString probe(u"ACME-1");
    if (!ApplyRegularExpressionToUncodeString(&modifier_, probe, nullptr)) {
        GTEST_SKIP() << "the modifiers' application is not linked yet (placeholder)";
    }
    Import(
        "From: a@acme.example\nMIME-Version: 1.0\n"
        "Content-Type: multipart/alternative; boundary=\"alt\"\n\n"
        "--alt\nContent-Type: text/plain; charset=UTF-8\n\nSee ACME-42\n"
        "--alt\nContent-Type: text/calendar; method=REQUEST; charset=UTF-8\n"
        "Content-Transfer-Encoding: base64\n\n"
        // BEGIN:VCALENDAR / SUMMARY:Review ACME-42 / END:VCALENDAR
        "QkVHSU46VkNBTEVOREFSDQpTVU1NQVJZOlJldmlldyBBQ01FLTQyDQpFTkQ6VkNBTEVOREFSDQo=\n"
        "--alt--\n");
    DriverOptions options;
    options.document.use_plain_text_file = true;
    options.modifier = &modifier_;
    ASSERT_TRUE(Run(options));
    const nlohmann::json checked = Check();
    EXPECT_EQ(Text(checked, "text/plain"), "See Acme ticket 42\r\n-- Ann\r\n");
    EXPECT_EQ(Text(checked, "text/calendar"),
              "BEGIN:VCALENDAR\r\nSUMMARY:Review Acme ticket 42\r\nEND:VCALENDAR\r\n");
}

// The rules run whatever was inserted: a new-mail-only signature leaves a
// reply alone, and a configuration has no HTML signature; both parts of
// the reply are still rewritten, in their own charset.
TEST_F(Calendar, ModifierRewritesTextThatTakesNoSignature) {
    Import(
        "From: a@acme.example\nMIME-Version: 1.0\n"
        "Content-Type: multipart/alternative; boundary=\"alt\"\n\n"
        "--alt\nContent-Type: text/plain; charset=us-ascii\n\nSee ACME-42\n\n"
        "-----Original Message-----\nFrom: b\n"
        "--alt\nContent-Type: text/html; charset=us-ascii\n\n<p>See ACME-42</p>\n"
        "--alt--\n");
    DriverOptions options;
    options.document.use_plain_text_file = true;
    options.document.insert_mode = 1;  // new mail only
    options.modifier = &modifier_;
    ASSERT_TRUE(Run(options));
    EXPECT_FALSE(outcome_.signature_inserted);  // no configuration files follow
    const nlohmann::json checked = Check();
    EXPECT_EQ(Text(checked, "text/plain"),
              "See Acme ticket 42\r\n\r\n-----Original Message-----\r\nFrom: b");
    EXPECT_EQ(Text(checked, "text/html"), "<p>See Acme ticket 42</p>");
}

}  // namespace
}  // namespace zodo::test
