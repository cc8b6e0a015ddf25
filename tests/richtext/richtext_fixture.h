// Rich-text mails and signatures written in the JSON description, the
// rewrite run on them, and the mail's body read back as an outline, over
// the configuration fixture's scratch data directory.
#pragma once

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <string>
#include <vector>

#include "base/copy_state.h"
#include "notes/richtext/description.h"
#include "notes/richtext/document.h"
#include "platform/guards.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "richtext/font_tables.h"
#include "richtext/rich_text.h"
#include "tests/support/config_fixture.h"

namespace zodo::test {

// The records of a JSON description (no type word).
inline std::vector<notes::BYTE> Records(const std::string& json) {
    // A description that fails to read is reported as a test failure but does not stop the test:
    // BuildRecords still runs on whatever ReadDescription left in the document.
    notes::richtext::Document document;
    std::string error;
    EXPECT_TRUE(notes::richtext::ReadDescription(nlohmann::ordered_json::parse(json), {}, &document,
                                                 &error))
        << error;
    return notes::richtext::BuildRecords(document);
}

// A paragraph of one text run, as JSON.
inline std::string Para(const std::string& text) {
    // Each newline left by Escaped becomes the two characters backslash and n, because a JSON
    // string may not hold a raw line break. For the text a, newline, b the result is {"paragraph":
    // [{"text": "a\nb"}]}.
    std::string escaped;
    for (char c : Escaped(text)) {
        escaped += c == '\n' ? std::string("\\n") : std::string(1, c);
    }
    return R"({"paragraph": [{"text": ")" + escaped + R"("}]})";
}

// How the configuration places its signature.
struct RichTextOptions {
    std::uint32_t mode = 0;  // EmailInsertType
    bool header = false;     // InsertAsHeader
    bool footer = false;     // InsertAsFooter
    // Not owned. Insert copies it into the copy state as it stands, so null means no modifier
    // there.
    const EmailModifier* modifier = nullptr;
};

class RichTextTest : public ConfigTest {
  protected:
    // AddSignature stores the configuration under this UNID, and Config opens it again by
    // splitting the 32 hex digits into four 8-digit words.
    static constexpr const char* kUnid = "00000000000000000000000000000C05";

    // The configuration with the rich-text signature `signature` (JSON
    // paragraphs) as ErizaVavMime, and `more` items.
    void AddSignature(const std::string& signature, const std::vector<std::string>& more = {}) {
        // Form and ConfigName come first and the rich-text signature third; the `more` items
        // follow in their given order.
        std::vector<std::string> items = {
            Text("Form", "Configuration"), Text("ConfigName", "RT"),
            R"({"name": "ErizaVavMime", "type": "richtext", "value": )" + signature + "}"};
        items.insert(items.end(), more.begin(), more.end());
        AddConfig(Doc(items, kUnid));
    }
    notes::NOTEHANDLE Config() {
        // The note is opened once per test and reused after that, so AddSignature must run before
        // the first call.
        if (!config_) {
            notes::UNID id;
            // The first 8 digits go to words[3] and the last 8 to words[0]. Here i = 3 reads
            // "00000C05", so words[0] = 0xC05.
            for (int i = 0; i < 4; ++i) {
                id.words[3 - i] = static_cast<notes::DWORD>(
                    std::stoul(std::string(kUnid).substr(i * 8, 8), nullptr, 16));
            }
            EXPECT_EQ(notes::NSFNoteOpenByUNID(ConfigDb(), &id, 0, config_.out()), notes::NOERROR);
        }
        return config_.get();
    }

    void SetBodyRecords(const std::vector<std::vector<notes::BYTE>>& items) {
        // The old Body is deleted without checking the status, so a mail with no Body is fine.
        // Each vector then becomes its own Body item, in order.
        notes::NSFItemDelete(Mail(), "Body", 0);
        for (const auto& v : items) {
            // An assertion failure returns from this method, so the items after the failing one
            // are not appended.
            ASSERT_EQ(notes::NSFItemAppend(Mail(), 0, "Body", 0, notes::TYPE_COMPOSITE, v.data(),
                                           static_cast<notes::DWORD>(v.size())),
                      notes::NOERROR);
        }
    }
    void SetBody(const std::string& json) { SetBodyRecords({Records(json)}); }
    void SetText(const char* item, const std::string& value) {
        // The length is cast to WORD, so the value must be shorter than 65536 bytes.
        notes::NSFItemSetText(Mail(), item, value.data(), static_cast<notes::WORD>(value.size()));
    }

    // Every `Body` value of the mail, records only.
    std::vector<std::vector<notes::BYTE>> BodyItems() {
        std::vector<std::vector<notes::BYTE>> out;
        notes::BLOCKID item;
        notes::BLOCKID value;
        notes::DWORD length = 0;
        // NSFItemInfoNext goes from one Body item to the next until it returns anything other than
        // NOERROR.
        for (notes::STATUS s =
                 notes::NSFItemInfo(Mail(), "Body", 0, &item, nullptr, &value, &length);
             s == notes::NOERROR;
             s = notes::NSFItemInfoNext(Mail(), item, "Body", 0, &item, nullptr, &value, &length)) {
            notes::LockedBlock locked(value);
            // The first two bytes of the value are the type word; the remaining length - 2 bytes
            // are the records.
            out.emplace_back(locked.bytes() + 2, locked.bytes() + length);
        }
        return out;
    }
    std::string FontsValue() {
        notes::BLOCKID value;
        notes::DWORD length = 0;
        if (notes::NSFItemInfo(Mail(), "$Fonts", 0, nullptr, nullptr, &value, &length) !=
            notes::NOERROR) {
            return {};
        }
        notes::LockedBlock locked(value);
        // The type word is dropped here as well. A mail without $Fonts gives an empty string, and
        // that empty string is what ParseRecords receives.
        return std::string(static_cast<const char*>(locked.get()) + 2, length - 2);
    }
    // The body as the platform's reader sees it.
    notes::richtext::Document Body() {
        // Each item must walk cleanly to its end on its own before it joins the single buffer that
        // ParseRecords reads.
        std::vector<notes::BYTE> all;
        for (const auto& v : BodyItems()) {
            // Each item walks on its own: a stream ends whole in each.
            notes::CDRecordWalker walker(v.data(), static_cast<notes::DWORD>(v.size()));
            notes::CDRecord rec;
            // The body stays empty; walking every record is enough for status() to show whether
            // the item ends cleanly.
            while (walker.Next(rec)) {
            }
            EXPECT_EQ(walker.status(), notes::NOERROR);
            all.insert(all.end(), v.begin(), v.end());
            // An odd-length item gets one zero byte so the next item starts at an even offset.
            // Items of 5 and 4 bytes join into 5 + 1 + 4 = 10 bytes.
            if (all.size() & 1) {
                all.push_back(0);
            }
        }
        notes::richtext::Document document;
        EXPECT_EQ(notes::richtext::ParseRecords(all.data(), all.size(), &document, FontsValue()),
                  notes::NOERROR);
        return document;
    }
    // "text|text" per paragraph, paragraphs joined by " / "; a section is
    // "[section TITLE]", its end "[end]", a picture "[picture]", a line
    // break "\n".
    std::string Outline() {
        std::string out;
        for (const auto& p : Body().paragraphs) {
            if (!out.empty()) {
                out += " / ";
            }
            std::string line;
            for (const auto& r : p.runs) {
                using Kind = notes::richtext::Run::Kind;
                switch (r.kind) {
                    case Kind::Text:
                        line += r.text;
                        break;
                    case Kind::Break:
                        line += "\n";
                        break;
                    case Kind::Image:
                        line += "[picture]";
                        break;
                    case Kind::Section:
                        line += "[section " + r.text + "]";
                        break;
                    case Kind::SectionEnd:
                        line += "[end]";
                        break;
                    // Raw runs add nothing to the outline, so a paragraph made only of them shows
                    // as an empty line between separators.
                    case Kind::Raw:
                        break;
                }
            }
            out += line;
        }
        return out;
    }

    RichTextOutcome Insert(const RichTextOptions& options = RichTextOptions(),
                           SignaturePlacement* placement = nullptr) {
        // The font tables are merged before the insertion so that the merge's shift can be handed
        // to it.
        FontMerge fonts;
        EXPECT_TRUE(MergeFontTables(Mail(), Config(), "ErizaVavMime", fonts));
        RichTextCopyState state = INITIALISECOPYSTRUCTURE(Mail());
        state.config_db = ConfigDb();
        state.config_note = Config();
        state.insert_mode = options.mode;
        state.insert_at_top = options.header;
        state.modifier = options.modifier;
        RichTextInsert insert;
        insert.state = &state;
        insert.insert_as_footer = options.footer;
        insert.fonts = fonts.shift;
        insert.placement = placement;
        const RichTextOutcome outcome = GetInsertionPoint(insert);
        // The merged font table is written to the mail only when the signature went in. Any other
        // outcome leaves $Fonts as it was.
        if (outcome.result == RichTextResult::kInserted) {
            EXPECT_TRUE(CommitFontTable(Mail(), fonts));
        }
        return outcome;
    }

  private:
    // Empty until Config first opens the configuration note.
    notes::NoteGuard config_;
};

}  // namespace zodo::test
