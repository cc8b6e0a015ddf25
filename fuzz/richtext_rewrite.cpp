// Fuzzes the rich-text rewrite over arbitrary record streams: the first
// byte picks the configuration (InsertAsHeader, InsertAsFooter, the insert
// mode, a signature font table, the mail's InheritedFrom and $Mailer), the
// second how many `Body` items the rest is cut into, and the rest is the
// mail's record stream. Whatever the stream, the rewrite must not crash,
// must leave a body it does not rewrite exactly as it came, and a body it
// rewrites must be items of at most one item's size that the platform's
// walker reads to the end, holding every byte of the mail's text runs in
// order.
//
//   ./build-fuzz/fuzz/fuzz_richtext_rewrite -max_total_time=300 -max_len=70000
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/copy_state.h"
#include "fuzz/fuzz_target.h"
#include "notes/core/runtime.h"
#include "notes/richtext/document.h"
#include "platform/console.h"
#include "platform/guards.h"
#include "platform/nsf_db.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/ods.h"
#include "richtext/font_tables.h"
#include "richtext/rich_text.h"

namespace {

using Bytes = std::vector<notes::BYTE>;

struct Setup {
    Setup() {
        dir = std::filesystem::temp_directory_path() /
              ("zodo-fuzz-richtext-" + std::to_string(::getpid()));
        notes::server::SetDataDirectory(dir);
        notes::server::SetConsoleEcho(nullptr);
        notes::NSFDbCreate("mail.box", notes::DBCLASS_NOTEFILE, false);
        notes::NSFDbOpen("mail.box", db.out());
        for (int fonts = 0; fonts < 2; ++fonts) {
            notes::NSFNoteCreate(db.get(), config[fonts].out());
            notes::richtext::Document sig;
            notes::richtext::Run text;
            text.text = "Kind regards, (!field name=Subject !)\nAcme";
            text.font = fonts ? "Georgia" : "";
            notes::richtext::Run link;
            link.text = "acme";
            link.link = "https://acme.example/(!field name=From !)";
            sig.paragraphs.push_back({{text, link}});
            for (const Bytes& v :
                 notes::richtext::SplitIntoItems(notes::richtext::BuildRecords(sig))) {
                notes::NSFItemAppend(config[fonts].get(), 0, "ErizaVavMime", 0,
                                     notes::TYPE_COMPOSITE, v.data() + 2,
                                     static_cast<notes::DWORD>(v.size() - 2));
            }
        }
    }
    ~Setup() {
        std::error_code ec;
        std::filesystem::remove_all(dir, ec);
    }
    std::filesystem::path dir;
    notes::DatabaseGuard db;
    notes::NoteGuard config[2];
};

std::vector<Bytes> BodyItems(notes::NOTEHANDLE note) {
    std::vector<Bytes> out;
    notes::BLOCKID item;
    notes::BLOCKID value;
    notes::DWORD length = 0;
    for (notes::STATUS s = notes::NSFItemInfo(note, "Body", 0, &item, nullptr, &value, &length);
         s == notes::NOERROR;
         s = notes::NSFItemInfoNext(note, item, "Body", 0, &item, nullptr, &value, &length)) {
        notes::LockedBlock locked(value);
        out.emplace_back(locked.bytes() + 2, locked.bytes() + length);
    }
    return out;
}

// The text bytes of every text run, in order; false when a walk breaks.
bool Texts(const std::vector<Bytes>& items, std::string& out) {
    bool clean = true;
    for (const Bytes& v : items) {
        notes::CDRecordWalker walker(v.data(), static_cast<notes::DWORD>(v.size()));
        notes::CDRecord rec;
        while (walker.Next(rec)) {
            if (rec.signature == notes::SIG_CD_TEXT && rec.length > 8) {
                out.append(reinterpret_cast<const char*>(rec.record) + 8, rec.length - 8);
            }
        }
        clean = clean && walker.status() == notes::NOERROR;
    }
    return clean;
}

bool IsSubsequence(const std::string& part, const std::string& whole) {
    std::size_t at = 0;
    for (char c : whole) {
        if (at < part.size() && part[at] == c) {
            ++at;
        }
    }
    return at == part.size();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    static Setup setup;
    if (size < 2 || size > 200000) {
        return 0;
    }
    const std::uint8_t flags = data[0];
    const std::size_t pieces = 1 + data[1] % 3;
    const Bytes stream(data + 2, data + size);
    std::vector<Bytes> items;
    for (std::size_t i = 0; i < pieces; ++i) {
        const std::size_t from = stream.size() * i / pieces;
        const std::size_t to = stream.size() * (i + 1) / pieces;
        if (to - from <= 65535) {
            items.emplace_back(stream.begin() + from, stream.begin() + to);
        }
    }
    notes::NoteGuard mail;
    notes::NSFNoteCreate(setup.db.get(), mail.out());
    for (const Bytes& v : items) {
        notes::NSFItemAppend(mail.get(), 0, "Body", 0, notes::TYPE_COMPOSITE, v.data(),
                             static_cast<notes::DWORD>(v.size()));
    }
    notes::NSFItemSetText(mail.get(), "Subject", "(!field name=Subject !) <<image1>>",
                          notes::MAXWORD);
    if (flags & 0x20) {
        notes::NSFItemSetText(mail.get(), "InheritedFrom", "CN=Ann Lee/O=Acme", notes::MAXWORD);
    }
    if (flags & 0x40) {
        notes::NSFItemSetText(mail.get(), "$Mailer", "Gateway", notes::MAXWORD);
    }
    const std::vector<Bytes> before = BodyItems(mail.get());
    std::string text_before;
    const bool clean_before = Texts(before, text_before);

    notes::NOTEHANDLE config = setup.config[(flags >> 7) & 1].get();
    zodo::FontMerge fonts;
    if (!zodo::MergeFontTables(mail.get(), config, "ErizaVavMime", fonts)) {
        std::abort();
    }
    zodo::RichTextCopyState state = zodo::INITIALISECOPYSTRUCTURE(mail.get());
    state.config_db = setup.db.get();
    state.config_note = config;
    state.insert_mode = (flags >> 2) % 3;
    state.insert_at_top = flags & 1;
    zodo::RichTextInsert insert;
    insert.state = &state;
    insert.insert_as_footer = flags & 2;
    insert.fonts = fonts.shift;
    const zodo::RichTextOutcome outcome = zodo::GetInsertionPoint(insert);
    const std::vector<Bytes> after = BodyItems(mail.get());
    if (outcome.result != zodo::RichTextResult::kInserted) {
        if (after != before) {
            std::abort();  // a body not rewritten must stay as it came
        }
        return 0;
    }
    std::string text_after;
    if (!clean_before || !Texts(after, text_after) || !IsSubsequence(text_before, text_after)) {
        std::abort();
    }
    for (const Bytes& v : after) {
        if (v.size() > 65535) {
            std::abort();
        }
    }
    return 0;
}
