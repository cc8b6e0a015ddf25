// The examples of docs/template-language.md, run against the data that page
// shows: the administrator's documentation and the engine cannot drift
// apart.
//
// The page marks its parts with fenced blocks: ```json database (a database
// in the `zodo db import` form), ```json mail (the mail's text items) and
// ```example [format=html|plain|value|richtext] (a template, then a line
// "=> " with the result; "\r\n" in a result stands for a line break, "\n"
// for a line feed alone, as a template's own lines end).
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <string>
#include <vector>

#include "notes/store/json_database.h"
#include "platform/guards.h"
#include "platform/nsf_db.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/status.h"
#include "template/image_collection.h"
#include "template/parser.h"
#include "tests/support/scratch_dir.h"

namespace zodo {
namespace {

struct Block {
    std::string info;  // the fence's info string, e.g. "example format=html"
    std::string body;
};

std::vector<Block> FencedBlocks(const std::string& page) {
    std::vector<Block> blocks;
    std::istringstream in(page);
    std::string line;
    Block* open = nullptr;
    while (std::getline(in, line)) {
        if (open == nullptr && line.rfind("```", 0) == 0 && line.size() > 3) {
            blocks.push_back({line.substr(3), {}});
            open = &blocks.back();
        } else if (open != nullptr && line == "```") {
            open = nullptr;
        } else if (open != nullptr) {
            open->body += line + "\n";
        }
    }
    return blocks;
}

OutputFormat FormatOf(const std::string& info) {
    const auto at = info.find("format=");
    const std::string name = at == std::string::npos ? "plain" : info.substr(at + 7);
    if (name == "html")
        return kOutputHtml;
    if (name == "value")
        return kOutputValue;
    if (name == "richtext")
        return kOutputRichText;
    return kOutputPlainText;
}

std::string Unescape(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text.compare(i, 4, "\\r\\n") == 0) {
            out += "\r\n";
            i += 3;
        } else if (text.compare(i, 2, "\\n") == 0) {
            out += "\n";
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

TEST(TemplateDocs, EveryExampleGivesItsResult) {
    std::ifstream file(std::string(ZODO_SOURCE_DIR) + "/docs/template-language.md");
    ASSERT_TRUE(file) << "docs/template-language.md";
    std::stringstream page;
    page << file.rdbuf();
    const std::vector<Block> blocks = FencedBlocks(page.str());

    test::ScratchDir scratch("TemplateDocs");
    nlohmann::json mail_items;
    for (const Block& block : blocks) {
        if (block.info == "json database") {
            notes::store::json::ImportSummary summary;
            std::string error;
            ASSERT_TRUE(
                notes::store::json::ImportDatabase(block.body, scratch.path(), &summary, &error))
                << error;
        } else if (block.info == "json mail") {
            mail_items = nlohmann::json::parse(block.body);
        }
    }
    ASSERT_FALSE(mail_items.empty()) << "the page shows no mail";

    notes::DatabaseGuard db;
    notes::NoteGuard mail;
    ASSERT_EQ(notes::NSFDbCreate("mail.nsf", notes::DBCLASS_NOTEFILE, false), notes::NOERROR);
    ASSERT_EQ(notes::NSFDbOpen("mail.nsf", db.out()), notes::NOERROR);
    ASSERT_EQ(notes::NSFNoteCreate(db.get(), mail.out()), notes::NOERROR);
    for (const auto& [name, value] : mail_items.items()) {
        const std::string text = value.get<std::string>();
        ASSERT_EQ(notes::NSFItemSetText(mail.get(), name.c_str(), text.c_str(), notes::MAXWORD),
                  notes::NOERROR);
    }

    int examples = 0;
    for (const Block& block : blocks) {
        if (block.info.rfind("example", 0) != 0) {
            continue;
        }
        const auto arrow = block.body.find("\n=> ");
        ASSERT_NE(arrow, std::string::npos) << "example without a result:\n" << block.body;
        const std::string templ = block.body.substr(0, arrow);
        std::string expected = block.body.substr(arrow + 4);
        expected.pop_back();  // the block's last line break

        icu::UnicodeString text = icu::UnicodeString::fromUTF8(templ);
        // Formats that carry pictures collect them, as the mail path does.
        const OutputFormat format = FormatOf(block.info);
        BinaryData images;
        FINDCOMMAND(nullptr, mail.get(), text, format,
                    format == kOutputHtml || format == kOutputRichText ? &images : nullptr,
                    nullptr);
        std::string result;
        text.toUTF8String(result);
        EXPECT_EQ(result, Unescape(expected)) << templ;
        ++examples;
    }
    EXPECT_GT(examples, 0) << "the page shows no example";
}

}  // namespace
}  // namespace zodo
