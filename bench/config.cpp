// Signature configuration: group membership in a large directory, loading
// the configuration names, building the signature cache.
//
//   ./build/bench/bench_config
//
// Directory (built once per process in a scratch data directory): 100,000
// people and 10,000 groups in 250 chains of 40 levels. Group (c, l) holds
// 10 people and the groups (c, l+1) and (c+1, l+1), so every group below
// the top sits in two parents: a diamond-shaped nesting forty deep.
// Configuration database: 200 configurations, 500 sub-signatures, 50 link
// groups, 100 modifiers of three rules each.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>
#include <sstream>
#include <string>
#include <vector>

#include "base/config_views.h"
#include "config/signature_cache.h"
#include "config/signature_configuration.h"
#include "directory/group_cache.h"
#include "directory/membership.h"
#include "notes/core/runtime.h"
#include "notes/names/directory.h"
#include "notes/store/database.h"
#include "notes/store/json_database.h"
#include "platform/guards.h"
#include "platform/item_values.h"
#include "platform/nsf_db.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "settings/server_options.h"

namespace {

using namespace notes;

constexpr int kPeople = 100000;
constexpr int kChains = 250;
constexpr int kLevels = 40;  // kChains * kLevels = 10,000 groups
constexpr int kPeoplePerGroup = 10;

std::string GroupName(int chain, int level) {
    return "Chain " + std::to_string(chain % kChains) + " Level " + std::to_string(level);
}
std::string PersonName(int i) {
    return "Person " + std::to_string(i) + "/Sales/Acme";
}

bool AppendList(NOTEHANDLE note, const char* item, const std::vector<std::string>& list) {
    const RawValue value = MakeTextListValue(list);
    return NSFItemAppend(note, ITEM_SUMMARY, item, 0, TYPE_TEXT_LIST, value.data() + 2,
                         value.size() - 2) == NOERROR;
}

std::string Item(const std::string& name, const std::string& value) {
    return R"({"name":")" + name + R"(","type":"text","value":")" + value + R"("})";
}

struct World {
    World() {
        dir = std::filesystem::temp_directory_path() /
              ("zodo-bench-config-" + std::to_string(::getpid()));
        std::filesystem::remove_all(dir);
        server::SetDataDirectory(dir);
        ok = BuildDirectory() && BuildConfiguration();
    }
    ~World() {
        names::CloseDirectory();
        std::error_code ignored;
        std::filesystem::remove_all(dir, ignored);
    }

    bool BuildDirectory() {
        if (NSFDbCreate(names::kDirectoryPath, DBCLASS_NOTEFILE, false) != NOERROR) {
            return false;
        }
        DatabaseGuard db;
        if (NSFDbOpen(names::kDirectoryPath, db.out()) != NOERROR ||
            names::CreateDirectoryViews(db.get()) != NOERROR ||
            store::BeginBatch(db.get()) != NOERROR) {
            return false;
        }
        std::mt19937 random(11);
        bool good = true;
        for (int i = 0; i < kPeople && good; ++i) {
            NoteGuard note;
            good = NSFNoteCreate(db.get(), note.out()) == NOERROR &&
                   NSFItemSetText(note.get(), "Form", "Person", MAXWORD) == NOERROR &&
                   AppendList(note.get(), "FullName",
                              {"CN=Person " + std::to_string(i) + "/OU=Sales/O=Acme"}) &&
                   NSFNoteUpdate(note.get(), 0) == NOERROR;
        }
        for (int c = 0; c < kChains && good; ++c) {
            for (int l = 1; l <= kLevels && good; ++l) {
                std::vector<std::string> members;
                for (int m = 0; m < kPeoplePerGroup; ++m) {
                    members.push_back(PersonName(static_cast<int>(random() % kPeople)));
                }
                if (l < kLevels) {
                    members.push_back(GroupName(c, l + 1));
                    members.push_back(GroupName(c + 1, l + 1));
                } else if (c == 0) {
                    members.push_back("Deep Member/Acme");
                }
                NoteGuard note;
                good = NSFNoteCreate(db.get(), note.out()) == NOERROR &&
                       NSFItemSetText(note.get(), "Form", "Group", MAXWORD) == NOERROR &&
                       AppendList(note.get(), "ListName", {GroupName(c, l)}) &&
                       AppendList(note.get(), "Members", members) &&
                       NSFNoteUpdate(note.get(), 0) == NOERROR;
            }
        }
        if (!good) {
            store::RollbackBatch(db.get());
            return false;
        }
        return store::CommitBatch(db.get()) == NOERROR;
    }

    bool Import(const std::string& json) {
        store::json::ImportSummary summary;
        std::string error;
        return store::json::ImportDatabase(json, dir, &summary, &error);
    }

    bool BuildConfiguration() {
        std::ifstream in(std::string(ZODO_SOURCE_DIR) + "/examples/design/zodo.json");
        std::stringstream views;
        views << in.rdbuf();
        if (!Import(views.str())) {
            return false;
        }
        std::string docs;
        auto add = [&docs](const std::string& doc) { docs += (docs.empty() ? "" : ",") + doc; };
        for (int i = 0; i < 200; ++i) {
            std::string items = Item("Form", "Configuration") + "," +
                                Item("ConfigName", "Config " + std::to_string(i)) + "," +
                                Item("SignatureName", "Signature " + std::to_string(i)) + "," +
                                Item("SignatureType", i % 3 == 0 ? "Rule" : "Group") + "," +
                                Item("GroupName", GroupName(i, 1)) + "," +
                                Item("RuleSelection", "Rule " + std::to_string(i));
            if (i % 4 != 0) {
                items += R"(,{"name":"SortNumber","type":"number","value":)" +
                         std::to_string(200 - i) + "}";
            }
            add("{\"items\":[" + items + "]}");
        }
        for (int i = 0; i < 50; ++i) {
            add("{\"items\":[" + Item("Form", "LinkGroup") + "," +
                Item("LinkGroupName", "Links " + std::to_string(i)) +
                R"(,{"name":"LinkGroupMembers","type":"textlist","value":["a.example","b.example","c.example"]}]})");
        }
        for (int i = 0; i < 500; ++i) {
            const int type = 1 + i % 13;
            add("{\"items\":[" + Item("Form", "SubSignature") + "," +
                Item("SubSigName", "Sub " + std::to_string(i)) + "," +
                Item("SubSigType", std::to_string(type)) + "," +
                Item("SubSigLinkGroup", "Links " + std::to_string(i % 50)) + "," +
                Item("SubSigAddressBookGroup", GroupName(i, 1)) + "," +
                Item("SubSigFormula", "@True") + "," + Item("SubSigRuleSelection", "Rule 1") +
                "]}");
        }
        for (int i = 0; i < 100; ++i) {
            char unid[33];
            std::snprintf(unid, sizeof unid, "%032X", 0xB000 + i);
            add(std::string("{\"unid\":\"") + unid + "\",\"items\":[" +
                Item("Form", "MailModifier") + "," +
                Item("MailModifierName", "Modifier " + std::to_string(i)) + "]}");
            for (int r = 0; r < 3; ++r) {
                add(std::string("{\"parent\":\"") + unid + "\",\"items\":[" +
                    Item("Form", "MailModifierItem") + "," + Item("MailModifierItemType", "2") +
                    "," + Item("MailModifierItemOtherField", "Subject") +
                    R"(,{"name":"LinkNumber","type":"number","value":)" + std::to_string(3 - r) +
                    R"(},{"name":"MailModifierItemRegExp","type":"textlist","value":["\\\\[EXT(ERNAL)?\\\\]","(\\\\w+)@old\\\\.example"]},)" +
                    Item("MailModifierItemReplaceText", "$1") + "]}");
            }
        }
        return Import(R"({"database":"zodo.nsf","documents":[)" + docs + "]}");
    }

    std::filesystem::path dir;
    bool ok = false;
};

World& TheWorld() {
    static World world;
    return world;
}

void Require(benchmark::State& state) {
    if (!TheWorld().ok) {
        state.SkipWithError("set-up failed");
    }
}

// One membership test with nothing cached: every member's group check and
// every group's members come from the directory. The member sits 40 levels
// down; the non-member makes the walk visit every group reachable.
void BM_MembershipCold(benchmark::State& state) {
    Require(state);
    zodo::SetServerOptions(zodo::ServerOptions{});
    const icu::UnicodeString user = state.range(0) ? u"Deep Member/Acme" : u"Nobody Here/Acme";
    for (auto _ : state) {
        int depth = 0;
        benchmark::DoNotOptimize(zodo::ISUSERINGROUP(u"Chain 0 Level 1", user, depth));
    }
    state.SetLabel(state.range(0) ? "member at level 40" : "not a member");
}
BENCHMARK(BM_MembershipCold)->Arg(1)->Arg(0)->Unit(benchmark::kMillisecond);

// The same test with CacheGroupsAndUsers on, after a first test filled the
// caches: the (group, user) answer is remembered.
void BM_MembershipWarm(benchmark::State& state) {
    Require(state);
    zodo::ServerOptions options;
    options.cache_groups_and_users = true;
    zodo::SetServerOptions(options);
    zodo::GroupCache cache;
    const icu::UnicodeString user = state.range(0) ? u"Deep Member/Acme" : u"Nobody Here/Acme";
    int depth = 0;
    zodo::ISUSERINGROUP(u"Chain 0 Level 1", user, depth, &cache);
    for (auto _ : state) {
        benchmark::DoNotOptimize(zodo::ISUSERINGROUP(u"Chain 0 Level 1", user, depth, &cache));
    }
    zodo::SetServerOptions(zodo::ServerOptions{});
    state.SetLabel(state.range(0) ? "member at level 40" : "not a member");
}
BENCHMARK(BM_MembershipWarm)->Arg(1)->Arg(0)->Unit(benchmark::kNanosecond);

// A new user against warm group-name entries: the walk is made, but every
// "is this member a group" answer comes from the group cache.
void BM_MembershipWarmGroupNames(benchmark::State& state) {
    Require(state);
    zodo::ServerOptions options;
    options.cache_groups_and_users = true;
    zodo::SetServerOptions(options);
    zodo::GroupCache cache;
    int depth = 0;
    zodo::ISUSERINGROUP(u"Chain 0 Level 1", u"Warm Up/Acme", depth, &cache);
    int n = 0;
    for (auto _ : state) {
        const icu::UnicodeString user =
            icu::UnicodeString::fromUTF8("Stranger " + std::to_string(n++) + "/Acme");
        benchmark::DoNotOptimize(zodo::ISUSERINGROUP(u"Chain 0 Level 1", user, depth, &cache));
    }
    zodo::SetServerOptions(zodo::ServerOptions{});
}
BENCHMARK(BM_MembershipWarmGroupNames)->Unit(benchmark::kMillisecond);

void BM_LoadConfigurationNames(benchmark::State& state) {
    Require(state);
    DatabaseGuard db;
    NSFDbOpen("zodo.nsf", db.out());
    for (auto _ : state) {
        CollectionGuard collection;
        zodo::OpenConfigView(db.get(), "erizaVavLookupSORT", collection);
        auto records = zodo::LoadConfigurationNames(db.get(), collection.get());
        if (records.size() != 200) {
            state.SkipWithError("expected 200 configurations");
        }
        benchmark::DoNotOptimize(records.data());
    }
}
BENCHMARK(BM_LoadConfigurationNames)->Unit(benchmark::kMillisecond);

void BM_BuildSignatureCache(benchmark::State& state) {
    Require(state);
    for (auto _ : state) {
        zodo::SignatureCache cache;
        if (cache.GetSubSignatureCount() != 500 || cache.GetEmailModifierCount() != 100) {
            state.SkipWithError("unexpected cache contents");
        }
    }
}
BENCHMARK(BM_BuildSignatureCache)->Unit(benchmark::kMillisecond);

}  // namespace
