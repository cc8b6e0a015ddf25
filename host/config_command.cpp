// `zodo config list` and `zodo config check`: the configuration database
// as the engine will read it, for the administrator who edits it.
//
//   zodo --data DIR config list     configurations in evaluation order,
//                                   sub-signatures, link groups, modifiers
//   zodo --data DIR config check [--mail FILE]
//                                   what will not behave as probably meant,
//                                   every signature expanded for a sample mail
//   zodo --data DIR config test-modifier NAME --subject TEXT
//                                   what a modifier does to a text
//
// `list` loads the configurations exactly as the mail pipeline does (view
// erizaVavLookupSORT, else erizaVavLookupServer) and the signature cache as
// a new process would build it.
//
// `check` reads every document and prints one line per finding, naming the
// document and the field (host/config_check.h lists what it looks for).
// Exit codes: 0 nothing found, 1 findings, 2 the database cannot be read.
#include <cstdio>
#include <iomanip>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "base/config_fields.h"
#include "base/config_views.h"
#include "base/task_state.h"
#include "base/zodo_db.h"
#include "config/signature_cache.h"
#include "config/signature_configuration.h"
#include "config/sub_signatures.h"
#include "host/command_registry.h"
#include "host/config_check.h"
#include "host/modifier_test_command.h"
#include "host/text_output.h"
#include "notes/core/runtime.h"
#include "platform/guards.h"

namespace zodo::host {
namespace {

const char* TypeWord(std::uint32_t type) {
    switch (type) {
        case SignatureConfiguration::kGroup:
            return "Group";
        case SignatureConfiguration::kRule:
            return "Rule";
        case SignatureConfiguration::kDefault:
            return "Default";
        default:
            return "unknown";
    }
}

int RunList(Context& context) {
    notes::server::SetConsoleEcho(stderr);
    context.OpenDataDirectory();
    SetNotInitialised(false);  // the engine's own failure lines go to standard error
    notes::DatabaseGuard db;
    const notes::STATUS status = OpenZodoDatabase(db);
    if (status != notes::NOERROR) {
        std::cerr << "zodo config: cannot open " << ZodoDatabasePath() << " (status "
                  << notes::ERR(status)
                  << "): it is the configuration database, named by notes.ini LKZodoDB; make a "
                     "data directory with `zodo init DIR`, or write it with `zodo db import "
                     "FILE.json`\n";
        return 2;
    }
    notes::CollectionGuard collection;
    const char* view = "erizaVavLookupSORT";
    if (OpenConfigView(db.get(), view, collection).failed != ConfigViewRead::kNone) {
        view = "erizaVavLookupServer";
        if (OpenConfigView(db.get(), view, collection).failed != ConfigViewRead::kNone) {
            std::cerr << "zodo config: " << ZodoDatabasePath()
                      << " has neither view erizaVavLookupSORT nor erizaVavLookupServer\n";
            return 2;
        }
    }
    std::vector<SignatureConfiguration> records =
        LoadConfigurationNames(db.get(), collection.get());
    std::cout << "Configurations in evaluation order (view " << view << "), " << records.size()
              << ":\n";
    std::cout << "  sort     type     configuration            selects                        "
                 "config type  exclusion group\n";
    // Which configurations link each sub-signature, for the list below.
    std::map<std::string, std::vector<std::string>> used_by;
    for (SignatureConfiguration& record : records) {
        notes::NoteGuard note;
        std::string config_type = "?", exclusion;
        if (notes::NSFNoteOpen(db.get(), record.GetNoteID(), 0, note.out()) == notes::NOERROR) {
            config_type = std::to_string(ReadNumberTextField(note.get(), "ConfigurationType"));
            exclusion = Utf8(ReadTextField(note.get(), "ExclusionGroup", kNameBuffer));
        }
        std::string selects;
        switch (record.GetType()) {
            case SignatureConfiguration::kGroup:
                selects = "group \"" + Utf8(record.GetGroupName()) + "\"";
                break;
            case SignatureConfiguration::kRule:
                selects = "rule \"" + Utf8(record.GetRuleSelection()) + "\"";
                break;
            case SignatureConfiguration::kDefault:
                selects = "(by name only)";
                break;
            default:
                selects = "never (unknown type)";
        }
        if (Utf8(record.GetConfigName()) == "DEFAULT") {
            selects += ", the fallback";
        }
        std::cout << "  " << std::left << std::setw(8) << Number(record.GetSortNumber()) << " "
                  << std::setw(8) << TypeWord(record.GetType()) << " " << std::setw(24)
                  << ("\"" + Utf8(record.GetConfigName()) + "\"") << " " << std::setw(30) << selects
                  << " " << std::setw(12) << config_type << " "
                  << (exclusion.empty() ? "-" : "\"" + exclusion + "\"") << "\n";
        const std::vector<icu::UnicodeString> subs =
            LinkedSubSignatureNames(db.get(), record.GetNoteID());
        if (!subs.empty()) {
            std::cout << "           sub-signatures:";
            const char* separator = " ";
            for (const icu::UnicodeString& sub : subs) {
                const std::string name = Utf8(sub);
                std::cout << separator << "\"" << name << "\"";
                separator = ", ";
                used_by[name].push_back(Utf8(record.GetConfigName()));
            }
            std::cout << "\n";
        }
    }
    collection.reset();
    db.reset();

    SignatureCache cache;
    std::cout << "\nSub-signatures, " << cache.GetSubSignatureCount() << ":\n";
    for (std::uint32_t i = 0; i < cache.GetSubSignatureCount(); ++i) {
        const SubSignature& sub = cache.GetSubSignature(i);
        std::cout << "  " << i << "  \"" << Utf8(sub.name) << "\"  type " << sub.type;
        if (sub.link_group_index >= 0 || !sub.link_group_name.isEmpty()) {
            std::cout << "  link group \"" << Utf8(sub.link_group_name) << "\" (index "
                      << sub.link_group_index << ")";
        }
        if (!sub.address_book_group.isEmpty()) {
            std::cout << "  group \"" << Utf8(sub.address_book_group) << "\"";
        }
        if (!sub.formula.isEmpty()) {
            std::cout << "  formula " << Utf8(sub.formula);
        }
        if (!sub.rule_selection.isEmpty()) {
            std::cout << "  rule \"" << Utf8(sub.rule_selection) << "\"";
        }
        const auto users = used_by.find(Utf8(sub.name));
        if (users == used_by.end()) {
            std::cout << "  linked to no configuration (only a mail's LinkedSignatures adds it)";
        } else {
            std::cout << "  linked to";
            const char* separator = " ";
            for (const std::string& user : users->second) {
                std::cout << separator << "\"" << user << "\"";
                separator = ", ";
            }
        }
        std::cout << "\n";
    }
    std::cout << "\nLink groups, " << cache.GetLinkGroupCount() << ":\n";
    for (std::uint32_t i = 0; i < cache.GetLinkGroupCount(); ++i) {
        const LinkGroup& group = cache.GetLinkGroups(i);
        std::cout << "  " << i << "  \"" << Utf8(group.name) << "\":";
        for (const auto& member : group.members) {
            std::cout << " " << Utf8(member);
        }
        std::cout << "\n";
    }
    std::cout << "\nModifiers, " << cache.GetEmailModifierCount() << ":\n";
    for (std::uint32_t i = 0; i < cache.GetEmailModifierCount(); ++i) {
        EmailModifier& modifier = cache.GetEmailModifer(i);
        std::cout << "  " << i << "  \"" << Utf8(modifier.GetModifierName()) << "\", "
                  << modifier.GetItemCount() << " rules\n";
        for (std::uint32_t r = 0; r < modifier.GetItemCount(); ++r) {
            const EmailModifyItems* rule = modifier.GetItem(r);
            if (rule == nullptr) {
                std::cout << "      (a rule document that could not be opened)\n";
                continue;
            }
            std::cout << "      order " << rule->GetOrderNumber() << "  "
                      << (rule->rule_type_ == EmailModifyItems::kBodyRule
                              ? "body"
                              : "field \"" + Utf8(rule->other_field) + "\"");
            if (rule->IsLookupMode()) {
                std::cout << "  directory look-up in " << Utf8(rule->view_name) << " of "
                          << Utf8(rule->field_name);
            } else {
                for (const auto& pattern : rule->pattern_texts) {
                    std::cout << "  /" << Utf8(pattern) << "/";
                }
                std::cout << " -> \"" << Utf8(rule->replace_text) << "\"";
            }
            std::cout << (rule->valid ? "" : "  (INVALID: changes nothing)") << "\n";
        }
    }
    return 0;
}

void AddConfigCommand(CLI::App& app, Context& context) {
    auto* cmd = app.add_subcommand("config", "the signature configuration as the engine reads it");
    cmd->require_subcommand(1);
    auto* list = cmd->add_subcommand(
        "list", "configurations in evaluation order, sub-signatures, link groups, modifiers");
    list->callback([&context] { context.exit_code = RunList(context); });
    auto* check = cmd->add_subcommand(
        "check", "report what will not behave as probably meant (exit 1 when something is found)");
    static std::string check_mail_storage;
    auto* check_mail = &check_mail_storage;
    check->add_option("--mail", *check_mail,
                      "expand the signatures against this mail (RFC 822 file) instead of sample "
                      "mails from members of each configuration's group");
    check->callback([&context, check_mail] {
        notes::server::SetConsoleEcho(stderr);
        context.OpenDataDirectory();
        SetNotInitialised(false);
        context.exit_code = RunConfigCheck(std::cout, std::cerr, *check_mail);
    });
    AddTestModifierSubcommand(*cmd, context);
}

const bool config_registered = RegisterCommand(AddConfigCommand);

}  // namespace
}  // namespace zodo::host
