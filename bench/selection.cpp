// The configuration search for one message: GETCONFIGURATIONDOCUMENTS from
// the view read to the last sub-signature, as the mail hook runs it.
//
//   ./build/bench/bench_selection
//
// Configuration database: 200 configurations. 170 are group
// configurations, each naming the top of its own chain of nested groups
// four levels deep (the sender is in none of them); 20 are rules (false
// for this mail); 9 are wildcards that do not match; the last one in
// evaluation order is the group configuration the sender belongs to,
// through four levels of nesting. It is of type 2 and brings 20
// sub-signatures of mixed types (always, internal/external recipients,
// link groups, formulas, sender's group, rule).
// Directory: 2,000 people and 170 x 4 + 4 groups.
//
// Cold: CacheGroupsAndUsers off, every question goes to the directory.
// Cold cache: caching on with empty caches (a fresh signature cache per
// message): the cost of the first message after a reload. Warm: caching
// on and the sender's entry in the per-user cache: the configuration is
// taken by name; the sub-signatures' conditions are still asked.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "base/configuration_collection.h"
#include "base/ds_unicode_string.h"
#include "config/configuration_search.h"
#include "config/signature_cache.h"
#include "notes/core/runtime.h"
#include "notes/names/directory.h"
#include "notes/store/json_database.h"
#include "platform/guards.h"
#include "platform/ini.h"
#include "platform/nsf_db.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "settings/server_options.h"

namespace {

using namespace notes;

constexpr int kPeople = 2000;
constexpr int kChains = 170;
constexpr int kLevels = 4;
constexpr const char* kSender = "CN=Sender One/OU=Sales/O=Acme";

std::string Escaped(const std::string& text) {
    std::string out;
    for (char c : text) {
        if (c == '"' || c == '\\') {
            out += '\\';
        }
        out += c;
    }
    return out;
}
std::string Text(const std::string& name, const std::string& value) {
    return R"({"name":")" + name + R"(","type":"text","value":")" + Escaped(value) + R"("})";
}
std::string List(const std::string& name, const std::vector<std::string>& values) {
    std::string out = R"({"name":")" + name + R"(","type":"textlist","value":[)";
    for (std::size_t i = 0; i < values.size(); ++i) {
        out += (i ? ",\"" : "\"") + values[i] + "\"";
    }
    return out + "]}";
}
std::string Number(const std::string& name, double value) {
    return R"({"name":")" + name + R"(","type":"number","value":)" + std::to_string(value) + "}";
}
std::string Doc(const std::vector<std::string>& items, const std::string& unid = "",
                const std::string& parent = "") {
    std::string out = "{";
    if (!unid.empty()) {
        out += R"("unid":")" + unid + R"(",)";
    }
    if (!parent.empty()) {
        out += R"("parent":")" + parent + R"(",)";
    }
    out += R"("items":[)";
    for (std::size_t i = 0; i < items.size(); ++i) {
        out += (i ? "," : "") + items[i];
    }
    return out + "]}";
}
std::string Person(int i) {
    return "CN=Person " + std::to_string(i) + "/OU=Sales/O=Acme";
}
std::string Group(int chain, int level) {
    return "Chain " + std::to_string(chain) + " Level " + std::to_string(level);
}

struct World {
    World() {
        dir = std::filesystem::temp_directory_path() /
              ("zodo-bench-selection-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        std::filesystem::create_directories(dir);
        server::SetDataDirectory(dir);
        OSSetEnvironmentVariable("Domain", "acme.example");
        ok = BuildDirectory() && BuildConfiguration() &&
             NSFDbOpen("zodo.nsf", config.out()) == NOERROR &&
             NSFDbCreate("mail.nsf", DBCLASS_NOTEFILE, false) == NOERROR &&
             NSFDbOpen("mail.nsf", mail.out()) == NOERROR;
        if (!ok) {
            std::fprintf(stderr, "set-up failed in %s\n", dir.c_str());
        }
    }
    ~World() {
        config.reset();
        mail.reset();
        names::CloseDirectory();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    bool Import(const std::string& database, const std::string& docs) {
        store::json::ImportSummary summary;
        std::string error;
        const bool done = store::json::ImportDatabase(
            R"({"database":")" + database + R"(","documents":[)" + docs + "]}", dir, &summary,
            &error);
        if (!done) {
            std::fprintf(stderr, "import into %s: %s\n", database.c_str(), error.c_str());
        }
        return done;
    }

    bool BuildDirectory() {
        std::string docs = Doc({Text("Form", "Person"), List("FullName", {kSender})});
        for (int i = 0; i < kPeople; ++i) {
            docs += "," + Doc({Text("Form", "Person"), List("FullName", {Person(i)})});
        }
        // Chains of nested groups with a few people at each level; chain
        // kChains is the sender's, who sits at its bottom.
        for (int c = 0; c <= kChains; ++c) {
            for (int l = 1; l <= kLevels; ++l) {
                std::vector<std::string> members;
                for (int m = 0; m < 5; ++m) {
                    members.push_back(Person((c * 37 + l * 11 + m) % kPeople));
                }
                if (l < kLevels) {
                    members.push_back(Group(c, l + 1));
                } else if (c == kChains) {
                    members.push_back(kSender);
                }
                docs += "," + Doc({Text("Form", "Group"), List("ListName", {Group(c, l)}),
                                   List("Members", members)});
            }
        }
        return Import("names.nsf", docs);
    }

    bool BuildConfiguration() {
        std::ifstream in(std::string(ZODO_SOURCE_DIR) + "/examples/design/zodo.json");
        std::stringstream views;
        views << in.rdbuf();
        store::json::ImportSummary summary;
        std::string error;
        if (!store::json::ImportDatabase(views.str(), dir, &summary, &error)) {
            std::fprintf(stderr, "design: %s\n", error.c_str());
            return false;
        }
        std::string docs = Doc({Text("Form", "Rule"), Text("RuleName", "Never"),
                                Text("RuleDetails", "\"(!field name=Subject !)\" = \"never\"")}) +
                           "," +
                           Doc({Text("Form", "LinkGroup"), Text("LinkGroupName", "Partners"),
                                List("LinkGroupMembers", {"partner.example", "supplier.example"})});
        int sort = 0;
        auto configuration = [&](const std::string& name, const std::string& type,
                                 const std::vector<std::string>& more, const std::string& unid) {
            std::vector<std::string> items = {
                Text("Form", "Configuration"),  Text("ConfigName", name),
                Text("SignatureName", name),    Text("SignatureType", type),
                Text("ConfigurationType", "2"), Text("SignatureCharset", "UTF-8"),
                Number("SortNumber", ++sort)};
            items.insert(items.end(), more.begin(), more.end());
            docs += "," + Doc(items, unid);
        };
        for (int i = 0; i < 199; ++i) {
            const std::string name = "Config " + std::to_string(i);
            if (i % 10 == 3) {
                configuration(name, "Rule", {Text("RuleSelection", "Never")}, "");
            } else if (i % 20 == 7) {
                configuration(name, "Group", {Text("GroupName", "*/O=Elsewhere")}, "");
            } else {
                configuration(name, "Group", {Text("GroupName", Group(i % kChains, 1))}, "");
            }
        }
        const std::string unid = "0000000000000000000000000000BEEF";
        configuration("Sender's", "Group", {Text("GroupName", Group(kChains, 1))}, unid);
        const int types[] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 13, 1, 3, 6, 7, 4, 10, 2, 8, 13};
        for (int i = 0; i < 20; ++i) {
            docs += "," + Doc({Text("Form", "SubSignature"),
                               Text("SubSigName", "Sub " + std::to_string(i)),
                               Text("SubSigType", std::to_string(types[i])),
                               Text("SubSigLinkGroup", "Partners"),
                               Text("SubSigAddressBookGroup", Group(kChains, 2)),
                               Text("SubSigFormula", "@Contains(Subject; \"Quote\")"),
                               Text("SubSigRuleSelection", "Never"), Number("LinkNumber", 20 - i)},
                              "", unid);
        }
        return Import("zodo.nsf", docs);
    }

    std::filesystem::path dir;
    DatabaseGuard config;
    DatabaseGuard mail;
    bool ok = false;
};

World& TheWorld() {
    static World world;
    return world;
}

// One search for a fresh mail; the number of documents it found.
// Timing is paused for the preparation when `state` is given.
std::size_t SearchOnce(zodo::SignatureCache& cache, benchmark::State* state) {
    World& world = TheWorld();
    if (state != nullptr) {
        state->PauseTiming();
    }
    NoteGuard mail;
    NSFNoteCreate(world.mail.get(), mail.out());
    NSFItemSetText(mail.get(), "Subject", "Quote for the order", MAXWORD);
    for (const char* r : {"customer@example.org", "ann@acme.example", "buyer@partner.example"}) {
        NSFItemAppendTextList(mail.get(), "Recipients", r, static_cast<WORD>(std::strlen(r)), true);
        NSFItemAppendTextList(mail.get(), "SendTo", r, static_cast<WORD>(std::strlen(r)), true);
    }
    static zodo::DSUnicodeString sender(icu::UnicodeString::fromUTF8(kSender));
    zodo::ConfigurationCollection collection;
    collection.sender = &sender;
    if (state != nullptr) {
        state->ResumeTiming();
    }
    zodo::GETCONFIGURATIONDOCUMENTS(
        zodo::SearchScope{world.config.get(), mail.get(), collection, cache, nullptr});
    const std::size_t found = collection.Count();
    zodo::RELEASECONFIGURATIONDOCUMENTS(collection);
    return found;
}

void Label(benchmark::State& state, std::size_t found) {
    state.SetLabel(std::to_string(found) + " documents");
}

void BM_SearchCold(benchmark::State& state) {
    if (!TheWorld().ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    zodo::SetServerOptions(zodo::ServerOptions{});
    zodo::SignatureCache cache;
    std::size_t found = 0;
    for (auto _ : state) {
        found = SearchOnce(cache, &state);
    }
    Label(state, found);
}
BENCHMARK(BM_SearchCold)->Unit(benchmark::kMillisecond);

void BM_SearchColdCaches(benchmark::State& state) {
    if (!TheWorld().ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    zodo::ServerOptions options;
    options.cache_groups_and_users = true;
    zodo::SetServerOptions(options);
    std::size_t found = 0;
    for (auto _ : state) {
        state.PauseTiming();
        auto cache = std::make_unique<zodo::SignatureCache>();
        state.ResumeTiming();
        found = SearchOnce(*cache, &state);
        state.PauseTiming();
        cache.reset();
        state.ResumeTiming();
    }
    zodo::SetServerOptions(zodo::ServerOptions{});
    Label(state, found);
}
BENCHMARK(BM_SearchColdCaches)->Unit(benchmark::kMillisecond);

void BM_SearchWarm(benchmark::State& state) {
    if (!TheWorld().ok) {
        state.SkipWithError("set-up failed");
        return;
    }
    zodo::ServerOptions options;
    options.cache_groups_and_users = true;
    zodo::SetServerOptions(options);
    zodo::SignatureCache cache;
    SearchOnce(cache, nullptr);  // fills the per-user and group caches
    std::size_t found = 0;
    for (auto _ : state) {
        found = SearchOnce(cache, &state);
    }
    zodo::SetServerOptions(zodo::ServerOptions{});
    Label(state, found);
}
BENCHMARK(BM_SearchWarm)->Unit(benchmark::kMillisecond);

}  // namespace
