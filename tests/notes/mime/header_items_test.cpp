// Header fields -> note items: the table, address lists, dates, encoded words.
#include <gtest/gtest.h>

#include "notes/mime/header_items.h"
#include "notes/mime/parser.h"

namespace {

using namespace notes::mime;

// This returns the first item with the name, or nullptr. Repeated names are counted separately at
// the end of the first test.
const ItemValue* Find(const std::vector<ItemValue>& items, std::string_view name) {
    for (const ItemValue& it : items) {
        if (it.name == name) {
            return &it;
        }
    }
    return nullptr;
}

TEST(HeaderItems, MessageFieldsBecomeTheMailItems) {
    ParsedMessage m = ParseMessage(
        "From: =?ISO-8859-1?Q?J=FCrgen?= <jm@example.de>\n"
        "To: \"Smith, John\" <john@example.com>, bob@example.org\n"
        "Cc: Team: carol@example.org, dave@example.org;\n"
        "Bcc: (hidden) eve@example.org\n"
        "Subject: =?UTF-8?Q?Gr=C3=BC=C3=9Fe?= =?UTF-8?Q?_aus?= Berlin\n"
        "Date: Sat, 12 Dec 2026 10:00:00 +0100\n"
        "Message-ID: <m1@example.de>\n"
        "X-Mailer: Acme Mail\nUser-Agent: Other\n"
        "X-Notes-Item: CN=Carol King/O=Acme; name=InheritedFrom\n"
        "X-Notes-Item: Evil; name=Form\n"
        "X-Custom-Tag: one\nX-Custom-Tag: two\n"
        "MIME-Version: 1.0\nContent-Type: text/plain\n\nbody\n");
    // Quoted commas and the "Team:" group syntax must not split or leak into the lists. The Bcc
    // comment is dropped from Recipients, which gathers the bare addresses of To, Cc and Bcc in
    // that order.
    std::vector<ItemValue> items = MapHeaderFields(m.fields);

    auto text = [&](std::string_view name) {
        const ItemValue* it = Find(items, name);
        return it == nullptr || it->texts.empty() ? std::string("<none>") : it->texts[0];
    };
    EXPECT_EQ(text("From"), "J\xC3\xBCrgen <jm@example.de>");
    EXPECT_EQ(text("INetFrom"), "jm@example.de");
    EXPECT_EQ(text("Principal"), text("From"));
    // Whitespace between adjacent encoded words is dropped, while the "_" inside the second word
    // decodes to a space, giving "...e aus Berlin".
    EXPECT_EQ(text("Subject"),
              "Gr\xC3\xBC\xC3\x9F"
              "e aus Berlin");
    EXPECT_EQ(text("$MessageID"), "<m1@example.de>");
    EXPECT_EQ(text("$Mailer"), "Acme Mail");
    EXPECT_EQ(text("Form"), "Memo");
    EXPECT_EQ(text("InheritedFrom"), "CN=Carol King/O=Acme");
    EXPECT_EQ(text("MIME_Version"), "1.0");
    EXPECT_EQ(Find(items, "Content_Type"), nullptr);  // MIME fields stay in the part

    const ItemValue* send_to = Find(items, "SendTo");
    ASSERT_NE(send_to, nullptr);
    EXPECT_EQ(send_to->kind, ItemKind::TextList);
    EXPECT_EQ(send_to->texts,
              (std::vector<std::string>{"\"Smith, John\" <john@example.com>", "bob@example.org"}));
    EXPECT_EQ(Find(items, "INetCopyTo")->texts,
              (std::vector<std::string>{"carol@example.org", "dave@example.org"}));
    EXPECT_EQ(Find(items, "Recipients")->texts,
              (std::vector<std::string>{"john@example.com", "bob@example.org", "carol@example.org",
                                        "dave@example.org", "eve@example.org"}));
    // The two X-Custom-Tag fields merge into one item with both values, and hyphens in the name
    // become underscores.
    const ItemValue* custom = Find(items, "X_Custom_Tag");
    ASSERT_NE(custom, nullptr);
    EXPECT_EQ(custom->texts, (std::vector<std::string>{"one", "two"}));

    const ItemValue* posted = Find(items, "PostedDate");
    ASSERT_NE(posted, nullptr);
    EXPECT_EQ(posted->kind, ItemKind::Time);
    // 10:00 at +0100 is 09:00 UTC, which is 9 * 3600 * 100 = 3,240,000 hundredths.
    EXPECT_EQ(posted->time.Innards[0], 9u * 3600 * 100);  // 09:00 UTC
    EXPECT_EQ(posted->time.Innards[1], 2461387u);         // Julian day of 2026-12-12

    int forms = 0;
    for (const ItemValue& it : items) {
        forms += it.name == "Form";
    }
    EXPECT_EQ(forms, 1);  // an X-Notes-Item cannot replace the importer's own items
}

TEST(HeaderItems, SenderIsThePrincipal) {
    // When a Sender field is present, it becomes the Principal instead of From.
    ParsedMessage m = ParseMessage("From: a@x\nSender: list@x\n\n");
    std::vector<ItemValue> items = MapHeaderFields(m.fields);
    EXPECT_EQ(Find(items, "Principal")->texts[0], "list@x");
}

TEST(HeaderItems, Dates) {
    // Times are converted to UTC before storing. "00:10 +0100" becomes 23:10 on the day before
    // (Julian 2461386, one below the 12th). "23:59:59 -0800" rolls into 1 Jan 2000 (Julian
    // 2451545). EST adds five hours, making 08:30 into 13:30. The two-digit year 26 reads as 2026,
    // so the 7th is 2461387 − 5.
    const struct {
        const char* text;
        bool ok;
        notes::DWORD hundredths;
        notes::DWORD julian;
    } cases[] = {
        {"Thu, 1 Jan 1970 00:00:00 +0000", true, 0, 2440588},
        {"1 Jan 1970 00:30 -0100", true, 90 * 60 * 100, 2440588},
        {"Fri, 31 Dec 1999 23:59:59 -0800 (PST)", true, (7 * 3600 + 59 * 60 + 59) * 100, 2451545},
        {"Mon, 7 Dec 26 08:30:00 EST", true, (13 * 3600 + 30 * 60) * 100, 2461382},
        {"Sat, 12 Dec 2026 00:10:00 +0100", true, (23 * 3600 + 10 * 60) * 100, 2461386},
        {"yesterday", false, 0, 0},
        {"32 Jan 2026 10:00:00", false, 0, 0},
        {"12 Foo 2026 10:00", false, 0, 0},
        {"", false, 0, 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.text);
        notes::TIMEDATE td;
        ASSERT_EQ(ParseRfc822Date(c.text, td), c.ok);
        if (c.ok) {
            EXPECT_EQ(td.Innards[0], c.hundredths);
            EXPECT_EQ(td.Innards[1], c.julian);
        }
    }
}

TEST(HeaderItems, AddressesAndEncodedWords) {
    // The empty element between ",," is skipped, and commas inside quotes or comments do not split
    // an address.
    EXPECT_EQ(SplitAddressList("a@x, \"b, c\" <b@x>,, (d, e) d@x"),
              (std::vector<std::string>{"a@x", "\"b, c\" <b@x>", "(d, e) d@x"}));
    EXPECT_EQ(BareAddress("(d, e) d@x"), "d@x");
    EXPECT_EQ(BareAddress("\"<not>\" <real@x>"), "real@x");
    // The directory's parser reads it: routes dropped, comments nested.
    EXPECT_EQ(BareAddress("Ann <@relay.example:ann@acme.example>"), "ann@acme.example");
    EXPECT_EQ(BareAddress("ann@acme.example (Ann (Sales) Lee)"), "ann@acme.example");
    // A group with no members yields an empty list, not the group name.
    EXPECT_EQ(SplitAddressList("undisclosed-recipients:;"), std::vector<std::string>{});
    EXPECT_EQ(DecodeEncodedWords("=?utf-8?b?w6k=?= =?utf-8?q?=C3=A9?= x"), "\xC3\xA9\xC3\xA9 x");
    // Unknown charsets and broken words stay as written.
    EXPECT_EQ(DecodeEncodedWords("=?x-none?q?a?= =?utf-8?z?a?= =?utf-8?q?a"),
              "=?x-none?q?a?= =?utf-8?z?a?= =?utf-8?q?a");
}

}  // namespace
