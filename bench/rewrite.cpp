// The rich-text rewrite: a signature of about 2 KB with ten tags streamed
// into a rich-text reply (the marker in the middle of the body), from a
// 20 KB reply up to a 4 MB body cut into items as the platform stores it.
// bytes_per_second counts the mail's record bytes; a flat rate over the
// sizes shows the cost is linear. Each iteration rewrites a fresh copy of
// the body (its making is not timed) with the font-table merge.
// Run: ./bench_rewrite
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "base/copy_state.h"
#include "notes/core/runtime.h"
#include "notes/richtext/document.h"
#include "platform/console.h"
#include "platform/guards.h"
#include "platform/nsf_db.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "richtext/font_tables.h"
#include "richtext/rich_text.h"

namespace {

using Bytes = std::vector<notes::BYTE>;
namespace rt = notes::richtext;

rt::Run Text(const std::string& text, const std::string& font = {}) {
    rt::Run r;
    r.text = text;
    r.font = font;
    return r;
}

struct World {
    World() {
        dir = std::filesystem::temp_directory_path() /
              ("zodo-bench-rewrite-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        notes::server::SetDataDirectory(dir);
        notes::server::SetConsoleEcho(nullptr);
        notes::NSFDbCreate("mail.box", notes::DBCLASS_NOTEFILE, false);
        notes::NSFDbOpen("mail.box", db.out());
        notes::NSFNoteCreate(db.get(), config.out());
        // About 2 KB of signature, ten tags.
        rt::Document sig;
        for (int i = 0; i < 10; ++i) {
            rt::Paragraph p;
            p.runs.push_back(
                Text("Line " + std::to_string(i) + " of the signature: (!field name=Subject !) ",
                     i % 2 ? "Georgia" : "Verdana"));
            p.runs.push_back(Text(std::string(140, 'x')));
            sig.paragraphs.push_back(p);
        }
        for (const Bytes& v : rt::SplitIntoItems(rt::BuildRecords(sig))) {
            notes::NSFItemAppend(config.get(), 0, "ErizaVavMime", 0, notes::TYPE_COMPOSITE,
                                 v.data() + 2, static_cast<notes::DWORD>(v.size() - 2));
        }
    }
    ~World() {
        config.reset();
        db.reset();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }
    std::filesystem::path dir;
    notes::DatabaseGuard db;
    notes::NoteGuard config;
};

World& TheWorld() {
    static World world;
    return world;
}

// A reply of about `size` bytes of records: the user's paragraphs, the
// marker half-way, the quoted paragraphs; as item values.
std::vector<Bytes> Reply(std::size_t size) {
    rt::Document d;
    std::size_t bytes = 0;
    bool marked = false;
    for (int i = 0; bytes < size; ++i) {
        if (!marked && bytes >= size / 2) {
            d.paragraphs.push_back({{Text("-----Original Message-----")}});
            marked = true;
        }
        const std::string line = "Paragraph " + std::to_string(i) +
                                 " of the mail, with some words to make it a real line of text.";
        d.paragraphs.push_back({{Text(line)}});
        bytes += line.size() + 24;
    }
    std::vector<Bytes> items;
    for (Bytes& v : rt::SplitIntoItems(rt::BuildRecords(d))) {
        items.emplace_back(v.begin() + 2, v.end());
    }
    return items;
}

void BM_RichTextRewrite(benchmark::State& state) {
    World& world = TheWorld();
    const std::vector<Bytes> body = Reply(static_cast<std::size_t>(state.range(0)));
    std::size_t total = 0;
    for (const Bytes& v : body) {
        total += v.size();
    }
    for (auto _ : state) {
        state.PauseTiming();
        notes::NoteGuard mail;
        notes::NSFNoteCreate(world.db.get(), mail.out());
        notes::NSFItemSetText(mail.get(), "Subject", "Re: the quarter figures", notes::MAXWORD);
        for (const Bytes& v : body) {
            notes::NSFItemAppend(mail.get(), 0, "Body", 0, notes::TYPE_COMPOSITE, v.data(),
                                 static_cast<notes::DWORD>(v.size()));
        }
        state.ResumeTiming();
        zodo::FontMerge fonts;
        zodo::MergeFontTables(mail.get(), world.config.get(), "ErizaVavMime", fonts);
        zodo::RichTextCopyState copy = zodo::INITIALISECOPYSTRUCTURE(mail.get());
        copy.config_db = world.db.get();
        copy.config_note = world.config.get();
        zodo::RichTextInsert insert;
        insert.state = &copy;
        insert.fonts = fonts.shift;
        const zodo::RichTextOutcome outcome = zodo::GetInsertionPoint(insert);
        if (outcome.result != zodo::RichTextResult::kInserted) {
            state.SkipWithError("not inserted");
            break;
        }
        zodo::CommitFontTable(mail.get(), fonts);
        benchmark::DoNotOptimize(outcome);
    }
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * total));
    state.counters["body_bytes"] = static_cast<double>(total);
}
BENCHMARK(BM_RichTextRewrite)
    ->Arg(20 << 10)
    ->Arg(256 << 10)
    ->Arg(1 << 20)
    ->Arg(4 << 20)
    ->Unit(benchmark::kMicrosecond);

}  // namespace
