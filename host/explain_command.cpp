// `zodo explain [--json] FILE.eml`: why a mail gets the signature it gets,
// or none. The message is imported into a scratch note (database
// "explain.tmp" of the data directory, removed afterwards) and taken
// through the mailbox hook's decisions in the hook's order: the processed
// marker, the global filter, the sender check, the signed and sealed
// tests, the text-only test, the configuration search (every decision it
// makes, reported through its observer, base/selection_observer.h) and
// the body processing, on the scratch note only. The databases of the data
// directory are read, never written; the membership caches are this run's
// own and start empty.
//
// Output: one line per step, or with --json one object (docs/explain.md).
// The add-in's console lines go to standard error. Exit status 0 whatever
// the outcome; 2 when the message cannot be read or the configuration
// database cannot be opened.
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "base/cached_lookups.h"
#include "base/configuration_collection.h"
#include "base/message_outcome.h"
#include "base/selection_observer.h"
#include "base/zodo_db.h"
#include "config/configuration_search.h"
#include "config/signature_cache.h"
#include "config/signature_configuration.h"
#include "directory/sender.h"
#include "entry/pipeline.h"
#include "entry/pipeline_callouts.h"
#include "filter/filter.h"
#include "host/command_registry.h"
#include "host/scratch_mail.h"
#include "notes/core/runtime.h"
#include "platform/guards.h"
#include "platform/ini.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/status.h"
#include "platform/time.h"
#include "settings/server_config.h"
#include "settings/server_options.h"
#include "settings/shared_state.h"
#include "template/ldap_lookup.h"

namespace zodo::host {
namespace {

using nlohmann::json;

constexpr const char* kScratch = "explain.tmp";

std::string Utf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

std::string Path(const MembershipTrace& trace, const std::string& sender) {
    std::string out;
    for (const icu::UnicodeString& group : trace.path) {
        out += Utf8(group) + " > ";
    }
    return out + sender;
}

std::string Number(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%g", value);
    return text;
}

json PathJson(const MembershipTrace& trace) {
    json path = json::array();
    for (const icu::UnicodeString& group : trace.path) {
        path.push_back(Utf8(group));
    }
    return path;
}

// The steps of one explanation: each a JSON object with its "step" kind
// and a "text" line for people.
class Explanation : public SelectionObserver {
  public:
    json steps = json::array();
    json applied = json::array();
    std::string sender;

    void Add(json step, const std::string& text) {
        step["text"] = text;
        steps.push_back(std::move(step));
    }

    void Embedded() override {
        Add({{"step", "embedded"}},
            "the mail carries its own signature (LKUseEmbedded): it is the only document");
    }
    void ViewRead(const char* view, std::size_t count) override {
        Add({{"step", "view"}, {"view", view}, {"configurations", count}},
            std::string("view ") + view + ": " + std::to_string(count) + " configurations");
    }
    void NamedByMail(const icu::UnicodeString& name, bool found) override {
        Add({{"step", "named"}, {"name", Utf8(name)}, {"found", found}},
            "the mail names its configuration (LKUseSignature) " + Quoted(Utf8(name)) +
                (found ? "" : ": no configuration has that name, so none applies"));
    }
    void UserCache(const icu::UnicodeString& user, bool hit,
                   const icu::UnicodeString& config) override {
        json step = {{"step", "user-cache"}, {"user", Utf8(user)}, {"hit", hit}};
        std::string text = "per-user cache: ";
        if (hit) {
            step["configuration"] = Utf8(config);
            text += config.isEmpty() ? "hit, the sender had no configuration"
                                     : "hit, " + Quoted(Utf8(config));
        } else {
            text += "miss";
        }
        Add(step, text);
    }
    void ConfigurationTried(const ConfigurationTrial& trial) override {
        static const char* kRoutes[] = {"names-list", "membership", "wildcard", "rule", "none"};
        static const char* kTypes[] = {"unknown", "Group", "Rule", "Default"};
        const SignatureConfiguration& c = trial.configuration;
        const std::string name = Utf8(c.GetConfigName());
        json step = {{"step", "configuration"},
                     {"name", name},
                     {"type", kTypes[c.GetType() <= 3 ? c.GetType() : 0]},
                     {"sort", c.GetSortNumber()},
                     {"route", kRoutes[trial.route]},
                     {"matched", trial.matched}};
        std::string text = "configuration " + Quoted(name) + " (" +
                           step["type"].get<std::string>() + ", sort " + Number(c.GetSortNumber()) +
                           "): ";
        const std::string group = Utf8(c.GetGroupName());
        switch (trial.route) {
            case ConfigurationTrial::kNamesList:
                step["group"] = group;
                text += Quoted(group) + (trial.matched ? " is" : " is not") +
                        " among the sender's names (UseServerAccess)";
                break;
            case ConfigurationTrial::kMembership:
                step["group"] = group;
                step["path"] = PathJson(*trial.membership);
                step["from_cache"] = trial.membership->from_cache;
                if (trial.matched) {
                    text += "the sender is a member of group " + Quoted(group) +
                            (trial.membership->from_cache ? " (membership cache)"
                                                          : ": " + Path(*trial.membership, sender));
                } else {
                    text += "the sender is not a member of group " + Quoted(group);
                }
                break;
            case ConfigurationTrial::kWildcard:
                step["pattern"] = group;
                text += Quoted(group) + " is no directory group; as " +
                        (group.find('*') != std::string::npos ? "a pattern" : "a user name") +
                        " it " + (trial.matched ? "matches" : "does not match") + " the sender";
                break;
            case ConfigurationTrial::kRule:
                step["rule"] = Utf8(c.GetRuleSelection());
                step["rule_found"] = trial.rule->found;
                if (trial.rule->found) {
                    step["formula"] = Utf8(trial.rule->expanded);
                    text += "rule " + Quoted(Utf8(c.GetRuleSelection())) + ", formula " +
                            Utf8(trial.rule->expanded) + (trial.matched ? " is true" : " is false");
                } else {
                    text +=
                        "rule " + Quoted(Utf8(c.GetRuleSelection())) + " does not exist (false)";
                }
                break;
            case ConfigurationTrial::kNeverHere:
                text += "never chosen by the walk (only by name, or as \"DEFAULT\")";
                break;
        }
        text += trial.matched ? " -> taken" : "";
        Add(step, text);
    }
    void DefaultFallback(bool found) override {
        Add({{"step", "default"}, {"found", found}},
            found ? "nothing matched: the \"DEFAULT\" configuration is taken"
                  : "nothing matched and there is no \"DEFAULT\" configuration");
    }
    void ConfigurationTaken(const icu::UnicodeString& name, const icu::UnicodeString& signature,
                            long type) override {
        static const char* kKinds[] = {"main signature only", "main signature only",
                                       "main signature and sub-signatures", "sub-signatures only",
                                       "branding: exactly one sub-signature"};
        Add({{"step", "taken"},
             {"name", Utf8(name)},
             {"signature", Utf8(signature)},
             {"configuration_type", type}},
            "taken: " + Quoted(Utf8(name)) + ", signature " + Quoted(Utf8(signature)) +
                ", ConfigurationType " + std::to_string(type) + " (" +
                kKinds[type >= 1 && type <= 4 ? type : 0] + ")");
    }
    void ExclusionGroup(const icu::UnicodeString& group, bool member,
                        const MembershipTrace& trace) override {
        Add({{"step", "exclusion"},
             {"group", Utf8(group)},
             {"member", member},
             {"path", PathJson(trace)}},
            "exclusion group " + Quoted(Utf8(group)) + ": " +
                (member ? "the sender is a member (" + Path(trace, sender) + "), nothing applies"
                        : "the sender is not a member"));
    }
    void SubSignatureTried(const SubSignatureTrial& trial) override {
        json step = {{"step", "sub-signature"},         {"name", Utf8(trial.name)},
                     {"known", trial.in_cache},         {"type", trial.type},
                     {"condition", trial.condition},    {"forced", trial.forced},
                     {"link_number", trial.link_number}};
        std::string text = "sub-signature " + Quoted(Utf8(trial.name));
        if (!trial.in_cache) {
            text += ": no sub-signature has that name";
        } else {
            text += " (type " + std::to_string(trial.type) + "): condition " +
                    (trial.condition ? "true" : "false") +
                    (trial.forced ? ", named by the mail (LinkedSignatures)" : "");
        }
        Add(step, text);
    }
    void DocumentOffered(const icu::UnicodeString& name, bool added, const char* why) override {
        json step = {{"step", "document"}, {"name", Utf8(name)}, {"added", added}};
        if (why != nullptr) {
            step["refused"] = why;
        }
        if (added) {
            applied.push_back(Utf8(name));
        }
        Add(step, (added ? "added " : "refused ") + Quoted(Utf8(name)) +
                      (why != nullptr ? std::string(": ") + why : std::string()));
    }
    void Branding(std::size_t count, bool converted) override {
        std::string text = "branding: " + std::to_string(count) + " sub-signatures";
        if (count > 1) {
            text += converted ? ": the mail becomes a non-delivery report to its sender"
                              : ": the mail is a non-delivery report already and stays as it is";
        }
        Add({{"step", "branding"}, {"count", count}, {"report", converted}}, text);
    }
};

bool Present(notes::NOTEHANDLE note, const char* item) {
    return notes::NSFItemIsPresent(note, item, 0);
}

// The server configuration document's values, as the server would read
// them, into the configuration code's options (nothing shared is written).
void LoadServerOptions() {
    ServerSettings settings;
    notes::DatabaseGuard db;
    if (OpenZodoDatabase(db) == notes::NOERROR) {
        char server[256] = {};
        if (notes::GetServerName(server, sizeof server) != notes::NOERROR ||
            !LoadServerConfiguration(db.get(), server, &settings)) {
            LoadServerConfiguration(db.get(), "*", &settings);
        }
    }
    PublishServerOptions(settings);
}

// Runs the decisions; the outcome's code.
int Explain(notes::DBHANDLE db, notes::NOTEHANDLE note, Explanation& out) {
    const char* marker = Present(note, "LKeSigProcessed")       ? "LKeSigProcessed"
                         : Present(note, "X_LKeSigProcessed")   ? "X_LKeSigProcessed"
                         : Present(note, "X$5FLkZodoProcessed") ? "X$5FLkZodoProcessed"
                                                                : nullptr;
    const bool processed = HasEmailBeenProcessed(db, note);
    out.Add({{"step", "processed-marker"},
             {"present", processed},
             {"item", marker != nullptr ? json(marker) : json(nullptr)}},
            processed ? std::string("processed marker ") + (marker ? marker : "") +
                            " present: the mail was signed before"
            : marker ? std::string("processed marker ") + marker +
                           " without a valid proof (the sender's, or another key's): removed, "
                           "the mail is marked now"
                     : "no processed marker: the mail is marked now");
    if (processed) {
        return OutcomeOtherServer;
    }
    LDAPLookup connections;
    LookupContext context;
    context.ldap = &connections;

    const std::string formula = GetServerOptions().filter_formula;
    icu::UnicodeString expanded;
    const bool passed = HasEmailPassedFilterFormula(formula, note, &context, &expanded);
    DSUnicodeString formula_text;
    formula_text.setLMBCSString(formula.c_str());
    out.Add({{"step", "filter"},
             {"formula", Utf8(formula_text)},
             {"expanded", Utf8(expanded)},
             {"passed", passed}},
            formula.empty() ? "global filter: none (passes)"
                            : "global filter " + Utf8(expanded) +
                                  (passed ? ": passes" : ": false, no signature"));
    if (!passed) {
        return OutcomeGlobalFilter;
    }

    icu::UnicodeString from;
    GetNameFrom_From_Field(note, from);
    DSUnicodeString sender;
    const bool internal = ISINTERNALUSER(note, sender, &context);
    out.sender = Utf8(sender);
    out.Add(
        {{"step", "sender"}, {"from", Utf8(from)}, {"sender", out.sender}, {"internal", internal}},
        "sender " + Quoted(Utf8(from)) +
            (internal ? " resolved by the directory to " + Quoted(out.sender)
                      : " is not an internal user: no signature"));
    if (!internal) {
        return OutcomeNotInternal;
    }

    bool is_signed = false;
    bool is_sealed = false;
    notes::NSFNoteIsSignedOrSealed(note, &is_signed, &is_sealed);
    const bool encrypt = notes::NSFItemTextEqual(note, "Encrypt", "1", 1, true);
    out.Add({{"step", "signed-sealed"},
             {"signed", is_signed},
             {"sealed", is_sealed},
             {"encrypt", encrypt}},
            is_signed   ? "the mail is signed: only a configuration with UnsignFlag signs it"
            : is_sealed ? "the mail is sealed: no signature"
            : encrypt   ? "the mail asks to be encrypted: no signature"
                        : "neither signed nor sealed");
    if (is_sealed && !is_signed) {
        return OutcomeSealed;
    }
    if (!is_signed && encrypt) {
        return OutcomeSealed;
    }

    const bool text_only = callouts::IsTextOnlyMessage(db, note);
    out.Add({{"step", "text-only"}, {"text_only", text_only}},
            text_only ? "a recipient is on the TextOnly list: the text-only signature is used"
                      : "no recipient asks for text only");

    SignatureCache cache;
    ConfigurationCollection collection;
    collection.sender = &sender;
    collection.ldap = &connections;
    collection.text_only = text_only;
    collection.view_mode = 1;
    GETCONFIGURATIONDOCUMENTS(SearchScope{db, note, collection, cache, &out});

    json documents = json::array();
    for (std::size_t i = 1; i <= collection.Count(); ++i) {
        documents.push_back(out.applied.size() >= i ? out.applied[i - 1] : json(nullptr));
    }
    out.Add(
        {{"step", "collection"},
         {"count", collection.Count()},
         {"from_database", collection.from_database},
         {"charset", Utf8(collection.charset)},
         {"transfer_encoding", Utf8(collection.transfer_encoding)},
         {"unsign", collection.unsign}},
        "collection: " + std::to_string(collection.Count()) + " documents" +
            (collection.Count() > 0 ? ", charset " + Quoted(Utf8(collection.charset)) +
                                          ", encoding " + Quoted(Utf8(collection.transfer_encoding))
                                    : std::string()));
    int outcome;
    if (collection.Count() == 0) {
        outcome = OutcomeNoConfig;
    } else if (is_signed && !collection.unsign) {
        outcome = OutcomeSigned;
    } else {
        if (is_signed) {
            notes::NSFNoteUnsign(note);
        }
        outcome = callouts::CONVERTRTFIELD(db, note, &collection, &context);
    }
    RELEASECONFIGURATIONDOCUMENTS(collection);
    return outcome;
}

void AddExplainCommand(CLI::App& app, Context& context) {
    static std::string file;
    static bool as_json = false;
    CLI::App* cmd = app.add_subcommand(
        "explain", "show why a mail gets the signature it gets, changing nothing");
    cmd->add_option("file", file, "the message (.eml)")->required();
    cmd->add_flag("--json", as_json, "one JSON object (docs/explain.md)");
    cmd->callback([&context] {
        context.OpenDataDirectory();
        notes::server::SetConsoleEcho(stderr);
        // The add-in prints its errors on standard output before it is
        // initialised: keep them off the explanation.
        std::fflush(stdout);
        const int saved = dup(STDOUT_FILENO);
        dup2(STDERR_FILENO, STDOUT_FILENO);
        Explanation out;
        int outcome = OutcomeError;
        int exit_code = 0;
        {
            ScratchMail mail;
            std::string error;
            notes::DatabaseGuard db;
            if (!mail.Load(file, error, kScratch)) {
                std::cerr << "zodo explain: " << error << '\n';
                exit_code = 2;
            } else if (OpenZodoDatabase(db) != notes::NOERROR) {
                std::cerr << "zodo explain: cannot open the configuration database\n";
                exit_code = 2;
            } else {
                LoadServerOptions();
                outcome = Explain(db.get(), mail.note(), out);
            }
        }
        std::error_code ignored;
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
            std::filesystem::remove(std::filesystem::path(notes::server::DataDirectory()) /
                                        (std::string(kScratch) + suffix),
                                    ignored);
        }
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
        if (exit_code != 0) {
            context.exit_code = exit_code;
            return;
        }
        const char* word = OutcomeName(outcome);
        if (as_json) {
            json result = {{"outcome", word != nullptr ? word : "Unknown"},
                           {"sender", out.sender},
                           {"applied", out.applied},
                           {"steps", out.steps}};
            std::cout << result.dump(2) << '\n';
        } else {
            for (const json& step : out.steps) {
                std::cout << "- " << step["text"].get<std::string>() << '\n';
            }
            std::cout << "outcome: " << (word != nullptr ? word : "Unknown") << '\n';
        }
    });
}

const bool registered = RegisterCommand(AddExplainCommand);

}  // namespace
}  // namespace zodo::host
