// `zodo names lookup NAMESPACE NAME [ITEM...]` and `zodo names groups NAME`:
// what the server's directory answers, for an administrator checking why a
// user did or did not get a configuration.
//
// `lookup` asks the name space as the add-in does (look-up flags 32; an
// empty NAME lists every entry, flags 33) and prints each match with the
// values of the items asked (default: Form, FullName, ListName):
//
//   "Ann Lee/Acme": 1 match
//     match 1 (note 12)
//       FullName[0] = "CN=Ann Lee/O=Acme"
//       ListName: no value
//
// `groups` prints the user's names list, one name a line: the user's own
// name forms first, then the groups.
//
// Exit codes: 0 an answer with at least one match (or name), 1 no match,
// 2 the directory failed (its status text is printed on standard error).
// Texts are translated between the terminal's UTF-8 and LMBCS.
#include <cstring>
#include <iostream>
#include <string>
#include <vector>

#include "codec/lmbcs.h"
#include "host/command_registry.h"
#include "platform/guards.h"
#include "platform/name_lookup.h"
#include "platform/osmem.h"
#include "platform/status.h"
#include "platform/translate.h"

namespace zodo::host {
namespace {

int ReportFailure(const char* what, notes::STATUS status) {
    char text[256] = {};
    notes::OSLoadString(0, status, text, sizeof text);
    if (notes::ERR(status) == notes::ERR_NOEXIST) {
        std::cerr << "zodo names: the data directory has no directory database names.nsf: make "
                     "a data directory with `zodo init DIR`, or import people into names.nsf "
                     "with `zodo db import FILE.json`\n";
    } else if (notes::ERR(status) == notes::ERR_NOT_FOUND) {
        std::cerr << "zodo names: names.nsf has no view for that name space (`zodo db views "
                     "names.nsf` lists them; e.g. \"$Users\", \"$Groups\")\n";
    }
    std::cerr << "zodo names: " << what << " failed: " << text << " (status " << notes::ERR(status)
              << ")\n";
    return 2;
}

std::string Packed(const std::vector<std::string>& entries) {
    std::string packed;
    for (const std::string& entry : entries) {
        packed += entry;
        packed += '\0';
    }
    return packed;
}

int Lookup(const std::string& name_space, const std::string& name, std::vector<std::string> items) {
    if (items.empty()) {
        items = {"Form", "FullName", "ListName"};
    }
    if (items.size() > notes::kNameLookupMaxNames) {
        std::cerr << "zodo names: too many items\n";
        return 2;
    }
    std::vector<std::string> lmbcs_items;
    for (const std::string& item : items) {
        lmbcs_items.push_back(codec::Utf8ToLmbcs(item));
    }
    const std::string space = codec::Utf8ToLmbcs(name_space);
    const std::string key = codec::Utf8ToLmbcs(name);
    const notes::DWORD flags =
        notes::NAME_LOOKUP_EXHAUSTIVE | (name.empty() ? notes::NAME_LOOKUP_ALL : 0);
    const std::string packed_items = Packed(lmbcs_items);
    notes::MemoryGuard result;
    const notes::STATUS status = notes::NAMELookup2(
        nullptr, flags, 1, space.c_str(), 1, key.c_str(),
        static_cast<notes::WORD>(lmbcs_items.size()), packed_items.data(), result.out());
    if (status != notes::NOERROR) {
        return ReportFailure("NAMELookup2", status);
    }
    notes::LockedObject data(result.get());
    if (data.get() == nullptr) {
        return ReportFailure("OSLockObject", notes::ERR_INVALID_HANDLE);
    }
    notes::DWORD matches = 0;
    const void* record = notes::NAMELocateNextName2(data.get(), nullptr, &matches);
    std::cout << '"' << name << "\": " << matches << (matches == 1 ? " match" : " matches") << '\n';
    const void* match = nullptr;
    for (notes::DWORD m = 1; (match = notes::NAMELocateNextMatch2(data.get(), record, match));
         ++m) {
        std::cout << "  match " << m << " (note " << notes::NAMEMatchNoteID(match) << ")\n";
        for (notes::WORD i = 0; i < items.size(); ++i) {
            char value[1024];
            notes::WORD n = 0;
            notes::STATUS read = notes::NOERROR;
            for (; (read = notes::NAMEGetTextItem2(match, i, n, value, sizeof value)) ==
                   notes::NOERROR;
                 ++n) {
                std::cout << "    " << items[i] << '[' << n << "] = \"" << codec::LmbcsToUtf8(value)
                          << "\"\n";
            }
            if (n == 0) {
                std::cout << "    " << items[i]
                          << (notes::ERR(read) == notes::ERR_NO_MORE_VALUES ? ": no value"
                                                                            : ": not text")
                          << '\n';
            }
        }
    }
    return matches > 0 ? 0 : 1;
}

int Groups(const std::string& name) {
    const std::string user = codec::Utf8ToLmbcs(name);
    notes::MemoryGuard list;
    const notes::STATUS status = notes::NAMECreateNamesList(nullptr, user.c_str(), list.out());
    if (status != notes::NOERROR) {
        return ReportFailure("NAMECreateNamesList", status);
    }
    notes::LockedObject data(list.get());
    notes::DWORD size = 0;
    notes::OSMemGetSize(list.get(), &size);
    if (data.get() == nullptr || size < sizeof(notes::NAMES_LIST)) {
        return ReportFailure("OSLockObject", notes::ERR_INVALID_HANDLE);
    }
    notes::NAMES_LIST header;
    std::memcpy(&header, data.get(), sizeof header);
    const char* p = reinterpret_cast<const char*>(data.bytes()) + sizeof header;
    const char* end = reinterpret_cast<const char*>(data.bytes()) + size;
    for (notes::WORD i = 0; i < header.NumNames && p < end; ++i) {
        const std::string entry(p, strnlen(p, static_cast<std::size_t>(end - p)));
        std::cout << codec::LmbcsToUtf8(entry) << '\n';
        p += entry.size() + 1;
    }
    return header.NumNames > 0 ? 0 : 1;
}

void AddNamesCommand(CLI::App& app, Context& context) {
    auto* names = app.add_subcommand("names", "ask the server's directory (names.nsf)");
    names->require_subcommand(1);

    auto* lookup = names->add_subcommand(
        "lookup", "look a name up in a name space and print the items of each match");
    auto space = std::make_shared<std::string>();
    auto name = std::make_shared<std::string>();
    auto items = std::make_shared<std::vector<std::string>>();
    lookup
        ->add_option("NAMESPACE", *space,
                     "$Users, ($Users), $VIMGroups, ($VIMGroups), ($VIMPeople)")
        ->required();
    lookup->add_option("NAME", *name, "the name; empty lists every entry")->required();
    lookup->add_option("ITEM", *items, "items to print (default: Form FullName ListName)");
    lookup->callback([&context, space, name, items] {
        context.OpenDataDirectory();
        context.exit_code = Lookup(*space, *name, *items);
    });

    auto* groups = names->add_subcommand(
        "groups", "print a user's names list: the user's name forms and every group holding them");
    auto user = std::make_shared<std::string>();
    groups->add_option("NAME", *user, "the user's name, in any form")->required();
    groups->callback([&context, user] {
        context.OpenDataDirectory();
        context.exit_code = Groups(*user);
    });
}

const bool names_registered = RegisterCommand(AddNamesCommand);

}  // namespace
}  // namespace zodo::host
