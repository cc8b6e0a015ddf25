// `zodo userview build [--user NAME | --group NAME | --all]`,
// `zodo userview show NAME`, `zodo userview clean`: the per-user view of
// the configuration database, which keeps for each user the values of the
// user-defined commands so that the mail hook does not run their look-ups
// for every message (userview/).
//
// `build` runs as the server's command program runs the export
// BuildUserView: the engine's state is built around the run and dropped
// after it; progress (every tenth of the people) goes to standard error
// and the console log. It refuses a name the directory does not know (exit
// 1) and a person given as --group or a group given as --user (exit 2).
// `show` prints a user's document: the configuration, each value kept,
// and whether the mail hook would use it now (exit 1: no document).
// `clean` deletes every user document (the mail then runs every look-up).
// Texts are translated between the terminal's UTF-8 and LMBCS.
#include <iostream>
#include <string>
#include <vector>

#include "base/cached_lookups.h"
#include "base/config_views.h"
#include "base/note_text.h"
#include "base/task_state.h"
#include "base/zodo_db.h"
#include "codec/lmbcs.h"
#include "entry/extmngr.h"
#include "host/command_registry.h"
#include "notes/core/runtime.h"
#include "notes/server/task.h"
#include "platform/guards.h"
#include "platform/name_lookup.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/status.h"
#include "userview/lookup_cache.h"
#include "userview/user_view_build.h"
#include "userview/user_view_items.h"

namespace zodo::host {
namespace {

// "Person", "Group", or "" when the directory does not know `name`.
std::string DirectoryForm(const std::string& name) {
    notes::MemoryGuard lookup;
    if (notes::NAMELookup2(nullptr, notes::NAME_LOOKUP_EXHAUSTIVE, 1, "($Users)", 1, name.c_str(),
                           1, "Form", lookup.out()) != notes::NOERROR ||
        !lookup) {
        return "";
    }
    notes::LockedObject data(lookup.get());
    notes::DWORD matches = 0;
    const void* record = notes::NAMELocateNextName2(data.get(), nullptr, &matches);
    const void* match = record != nullptr && matches > 0
                            ? notes::NAMELocateNextMatch2(data.get(), record, nullptr)
                            : nullptr;
    char form[64] = {};
    if (match == nullptr ||
        notes::NAMEGetTextItem2(match, 0, 0, form, sizeof form) != notes::NOERROR) {
        return "";
    }
    return form;
}

notes::STATUS CollectLookupItem(notes::WORD, notes::WORD, const char* name, notes::WORD length,
                                const void*, notes::DWORD, void* context) {
    const std::string item(name, length);
    if (item.find(userview::kLookupPrefix) != std::string::npos) {
        static_cast<std::vector<std::string>*>(context)->push_back(item);
    }
    return notes::NOERROR;
}

std::vector<std::string> LookupItemNames(notes::NOTEHANDLE doc) {
    std::vector<std::string> names;
    notes::NSFItemScan(doc, CollectLookupItem, &names);
    return names;
}

int Build(Context& context, const std::string& user, const std::string& group) {
    notes::server::SetConsoleEcho(stderr);
    context.OpenDataDirectory();
    notes::server::SetTaskStrings("zodo", "");
    const std::string name = codec::Utf8ToLmbcs(!user.empty() ? user : group);
    if (!name.empty()) {
        const std::string form = DirectoryForm(name);
        if (form.empty()) {
            std::cerr << "zodo userview: the directory knows no person or group "
                      << (!user.empty() ? user : group) << " (`zodo names lookup '$Users' NAME`)\n";
            return 1;
        }
        if (!user.empty() && form != "Person") {
            std::cerr << "zodo userview: " << user << " is a " << form
                      << " in the directory, not a person: use --group\n";
            return 2;
        }
        if (!group.empty() && form != "Group") {
            std::cerr << "zodo userview: " << group << " is a " << form
                      << " in the directory, not a group: use --user\n";
            return 2;
        }
    }
    DoCommonEntryPointCode(false);
    const userview::UserViewBuildResult result = userview::BuildUserView(name);
    CLEANUP();
    if (!result.ran) {
        std::cerr << "zodo userview: nothing built (the lines above say why)\n";
        return 2;
    }
    std::cout << "zodo userview: " << result.people << (result.people == 1 ? " person" : " people")
              << ", " << result.saved << " document" << (result.saved == 1 ? "" : "s") << " written"
              << (result.stopped ? " (stopped: the server is shutting down)" : "") << '\n';
    return 0;
}

int Show(Context& context, const std::string& user) {
    context.OpenDataDirectory();
    SetNotInitialised(false);
    notes::DatabaseGuard db;
    if (OpenZodoDatabase(db) != notes::NOERROR) {
        std::cerr << "zodo userview: cannot open the configuration database " << ZodoDatabasePath()
                  << '\n';
        return 2;
    }
    const std::string name = codec::Utf8ToLmbcs(user);
    CachedLookups cache;
    const userview::PopulateResult result = userview::PopulateLookupCache(db.get(), name, cache);
    switch (result) {
        case userview::PopulateResult::kNoView:
            std::cerr << "zodo userview: the configuration database has no view UserCheckLog "
                         "(import examples/design/zodo.json)\n";
            return 2;
        case userview::PopulateResult::kNoDocument:
            std::cout << user << ": no user document (`zodo userview build --user NAME`)\n";
            return 1;
        case userview::PopulateResult::kFailed:
            std::cerr << "zodo userview: the user document cannot be opened\n";
            return 2;
        case userview::PopulateResult::kStale:
        case userview::PopulateResult::kLoaded:
            break;
    }
    std::cout << user << ": "
              << (result == userview::PopulateResult::kLoaded
                      ? "current: the mail hook uses these values"
                      : "out of date: the mail hook runs the look-ups until the next build")
              << '\n';
    const ConfigViewRead read = ReadByKey(db.get(), userview::kUserViewName, name.c_str());
    notes::NoteGuard doc;
    if (read.note_ids.empty() ||
        notes::NSFNoteOpen(db.get(), read.note_ids.front(), 0, doc.out()) != notes::NOERROR) {
        return 2;
    }
    icu::UnicodeString config;
    ReadItemText(doc.get(), userview::kItemConfigName, config);
    std::cout << "  configuration: " << (config.isEmpty() ? "(none)" : ToUtf8(config)) << '\n';
    // The values in the order the cache holds them: the tag and its text.
    for (const std::string& item : LookupItemNames(doc.get())) {
        icu::UnicodeString value;
        ReadItemText(doc.get(), item.c_str(), value);
        const std::string tag =
            "(!" +
            item.substr(item.find(userview::kLookupPrefix) + userview::kLookupPrefix.size()) + "!)";
        std::cout << "  " << codec::LmbcsToUtf8(tag) << " = \"" << ToUtf8(value) << "\"\n";
    }
    return 0;
}

int Clean(Context& context) {
    context.OpenDataDirectory();
    SetNotInitialised(false);
    notes::DatabaseGuard db;
    if (OpenZodoDatabase(db) != notes::NOERROR) {
        std::cerr << "zodo userview: cannot open the configuration database " << ZodoDatabasePath()
                  << '\n';
        return 2;
    }
    const int deleted = userview::BuildUser_CleanUserView(db.get());
    std::cout << "zodo userview: " << deleted << " user document" << (deleted == 1 ? "" : "s")
              << " deleted\n";
    return 0;
}

void AddUserViewCommand(CLI::App& app, Context& context) {
    static std::string user;
    static std::string group;
    static bool all = false;
    static std::string shown;
    CLI::App* cmd = app.add_subcommand("userview", "the per-user view of pre-computed look-ups");
    cmd->require_subcommand(1);
    CLI::App* build = cmd->add_subcommand("build", "build or refresh the user documents");
    auto* user_option = build->add_option("--user", user, "one person");
    auto* group_option = build->add_option("--group", group, "the members of a group");
    auto* all_option = build->add_flag("--all", all, "every person of the directory (default)");
    user_option->excludes(group_option)->excludes(all_option);
    group_option->excludes(all_option);
    build->callback([&context] { context.exit_code = Build(context, user, group); });
    CLI::App* show = cmd->add_subcommand("show", "a user's document and whether it is in use");
    show->add_option("name", shown, "the user's name as the directory gives it")->required();
    show->callback([&context] { context.exit_code = Show(context, shown); });
    CLI::App* clean = cmd->add_subcommand("clean", "delete every user document");
    clean->callback([&context] { context.exit_code = Clean(context); });
}

const bool userview_registered = RegisterCommand(AddUserViewCommand);

}  // namespace
}  // namespace zodo::host
