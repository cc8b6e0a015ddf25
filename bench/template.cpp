// Expanding a typical HTML signature (about 2 KB, ten tags: fields, a
// formula, a database and a directory look-up), cold (a new message: empty
// result cache) and warm (the message's cache already holds every result).
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "config/cached_lookups.h"
#include "entry/task_state.h"
#include "notes/core/runtime.h"
#include "notes/store/json_database.h"
#include "platform/guards.h"
#include "platform/nsf_item.h"
#include "platform/status.h"
#include "template/parser.h"

namespace {

namespace fs = std::filesystem;

const char* kSignature =
    R"html(<table cellpadding="0" cellspacing="0" style="font-family:Arial,sans-serif;font-size:10pt;color:#333333">
<tr><td style="padding-bottom:6px">Kind regards,</td></tr>
<tr><td style="font-weight:bold;font-size:11pt;color:#1a4d8f">(!formula text="@Name([CN]; From)" !)</td></tr>
<tr><td>(!namelookup view=$Users key="alee" field=JobTitle !)</td></tr>
<tr><td>Phone: (!namelookup view=$Users key="alee" field=OfficePhoneNumber list=" / " !)</td></tr>
<tr><td>E-mail: <a href="mailto:(!field name=InetFrom !)" style="color:#1a4d8f">(!field name=InetFrom !)</a></td></tr>
<tr><td style="padding-top:6px">(!dblookup db=lookup/offices.nsf view=OfficeByDept key=Sales field=Address list=crlf !)</td></tr>
<tr><td style="padding-top:10px;font-size:8pt;color:#888888">
Re: (!field name=Subject !) &middot; sent (!formula text="@Text(@Year(@Today))" !)<br>
This e-mail and any attachment are confidential and are meant only for the addressee.
If you have received this e-mail in error, please tell the sender at once and delete the e-mail
and all copies of it from your system. Do not copy, forward or otherwise use this e-mail or any
part of it. E-mail can be changed or lost on its way; we do not accept liability for any damage
caused by it. Our company is registered in Auckland, New Zealand, company number 1234567,
registered office Level 4, 12 Queen Street, Auckland 1010. We are not bound by any contract
or other obligation in this e-mail unless a written agreement signed by an authorised person says so.
(!crlf!)(!space!)
</td></tr>
<tr><td><img src="https://www.acme.example/logo.png" alt="Acme" width="120" height="40"></td></tr>
</table>)html";

struct Fixture {
    std::string dir;
    notes::DatabaseGuard db;
    notes::NoteGuard note;

    Fixture() {
        dir = (fs::temp_directory_path() / ("zodo-bench-template-" + std::to_string(::getpid())))
                  .string();
        fs::remove_all(dir);
        notes::server::SetDataDirectory(dir);
        notes::server::SetConsoleEcho(nullptr);
        zodo::SetNotInitialised(false);
        for (const char* file : {"names.json", "offices.json", "zodo.json"}) {
            std::ifstream in(fs::path(ZODO_SOURCE_DIR) / "examples" / file);
            std::stringstream text;
            text << in.rdbuf();
            notes::store::json::ImportSummary summary;
            std::string error;
            notes::store::json::ImportDatabase(text.str(), dir, &summary, &error);
        }
        notes::NSFDbCreate("mail.nsf", notes::DBCLASS_NOTEFILE, true);
        notes::NSFDbOpen("mail.nsf", db.out());
        notes::NSFNoteCreate(db.get(), note.out());
        notes::NSFItemSetText(note.get(), "From", "CN=Ann Lee/OU=Sales/O=Acme", notes::MAXWORD);
        notes::NSFItemSetText(note.get(), "InetFrom", "ann.lee@acme.example", notes::MAXWORD);
        notes::NSFItemSetText(note.get(), "Subject", "Quote for the new order", notes::MAXWORD);
    }
    ~Fixture() {
        note.reset();
        db.reset();
        fs::remove_all(dir);
    }
};

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

void BM_ExpandCold(benchmark::State& state) {
    Fixture& f = Shared();
    const icu::UnicodeString signature = icu::UnicodeString::fromUTF8(kSignature);
    for (auto _ : state) {
        zodo::CachedLookups cache;
        icu::UnicodeString text(signature);
        zodo::FINDCOMMAND(&cache, f.note.get(), text, zodo::kOutputHtml, nullptr, nullptr);
        benchmark::DoNotOptimize(text.length());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::strlen(kSignature)));
}
BENCHMARK(BM_ExpandCold)->Unit(benchmark::kMicrosecond);

void BM_ExpandWarm(benchmark::State& state) {
    Fixture& f = Shared();
    const icu::UnicodeString signature = icu::UnicodeString::fromUTF8(kSignature);
    zodo::CachedLookups cache;
    icu::UnicodeString first(signature);
    zodo::FINDCOMMAND(&cache, f.note.get(), first, zodo::kOutputHtml, nullptr, nullptr);
    for (auto _ : state) {
        icu::UnicodeString text(signature);
        zodo::FINDCOMMAND(&cache, f.note.get(), text, zodo::kOutputHtml, nullptr, nullptr);
        benchmark::DoNotOptimize(text.length());
    }
    state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(std::strlen(kSignature)));
}
BENCHMARK(BM_ExpandWarm)->Unit(benchmark::kMicrosecond);

}  // namespace
