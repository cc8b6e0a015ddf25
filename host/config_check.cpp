#include "host/config_check.h"

#include <unicode/regex.h>

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/config_fields.h"
#include "base/config_views.h"
#include "base/note_text.h"
#include "base/zodo_db.h"
#include "config/signature_configuration.h"
#include "filter/filter.h"
#include "host/template_check.h"
#include "host/text_output.h"
#include "modifiers/email_modifier.h"
#include "platform/formula.h"
#include "platform/guards.h"
#include "platform/name_lookup.h"
#include "platform/nsf_item.h"
#include "settings/processed_marker.h"
#include "settings/server_config.h"

namespace zodo::host {
namespace {

std::string Native(const std::string& lmbcs) {
    DSUnicodeString text;
    text.setLMBCSString(lmbcs.c_str());
    return ToNative(text);
}

// A formula's text with every template tag replaced by 1, innermost and
// rightmost first as the engine expands them.
std::string WithoutTags(std::string text) {
    for (int guard = 0; guard < 1000; ++guard) {
        const std::size_t open = text.rfind("(!");
        if (open == std::string::npos) {
            break;
        }
        const std::size_t close = text.find("!)", open + 2);
        if (close == std::string::npos) {
            break;
        }
        text.replace(open, close + 2 - open, "1");
    }
    return text;
}

// Empty when `formula` (LMBCS) compiles, else the compiler's message.
std::string CompileError(const std::string& formula) {
    const std::string text = WithoutTags(formula);
    notes::FORMULAHANDLE handle = notes::FORMULAHANDLE::Null;
    notes::WORD length = 0;
    notes::STATUS error = 0;
    const notes::STATUS status =
        notes::NSFFormulaCompile(text.c_str(), 0, &handle, &length, &error, nullptr);
    if (status == notes::NOERROR) {
        notes::NSFFormulaFree(handle);
        return {};
    }
    char message[256] = {};
    notes::NSFFormulaGetLastErrorText(message, sizeof message);
    return message[0] != '\0' ? message : "does not compile";
}

// The escapes of a stored pattern whose backslash the unescaping takes
// away before a character that means something to a regular expression
// ("\s" becomes "s", "\[" a bracket that opens a set, "\b" a backspace):
// "\s, \[" or empty. A doubled backslash is one backslash, as meant.
std::string EatenEscapes(const icu::UnicodeString& stored) {
    static const icu::UnicodeString kMeaningful(u"sSdDwWbBhHpPRXQEAZzG[](){}.*+?^$|");
    std::string eaten;
    for (std::int32_t i = 0; i + 1 < stored.length(); ++i) {
        if (stored[i] != u'\\') {
            continue;
        }
        const char16_t next = stored[i + 1];
        ++i;
        if (next != u'\\' && kMeaningful.indexOf(next) >= 0) {
            const std::string escape = "\\" + Utf8(icu::UnicodeString(next));
            if (eaten.find(escape) == std::string::npos) {
                eaten += (eaten.empty() ? "" : ", ") + escape;
            }
        }
    }
    return eaten;
}

class Checker {
  public:
    Checker(notes::DBHANDLE db, std::ostream& out) : db_(db), out_(out) {}

    int findings = 0;

    void Run() {
        CheckViews();
        rules_ = Names("Rules", "RuleName");
        links_ = Names("LinkGroups", "LinkGroupName");
        subsigs_ = Names("SubSignature", "SubSigName");
        modifiers_ = Names("MailModiferLookup", "MailModifierName");
        CheckConfigurations();
        CheckSubSignatures();
        CheckRules();
        CheckLinkGroups();
        CheckModifiers();
        CheckServerConfigs();
        CheckDefaultName();
    }

    void Report(const std::string& document, const char* field, const std::string& problem) {
        ++findings;
        out_ << document << ": " << field << ": " << problem << "\n";
    }

  private:
    // The views the engine finds its documents through: a database that
    // lost them (a replacing import of a file without its design) signs
    // nothing, and no mail says why.
    void CheckViews() {
        const std::vector<std::string> missing = MissingViews(db_, EngineViews());
        for (const std::string& view : missing) {
            Report("Database " + ZodoDatabasePath(), "(views)",
                   "has no view " + view +
                       ": the engine finds nothing through it, and mail goes out unsigned. "
                       "Import the design again: zodo db import examples/design/zodo.json");
        }
    }

    // The fallback is found by its exact name: "default" or "Default" is
    // never taken for a sender no other configuration matched.
    void CheckDefaultName() {
        if (names_.count("DEFAULT") > 0) {
            return;
        }
        for (const auto& [name, id] : config_ids_) {
            std::string upper = name;
            for (char& c : upper) {
                c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
            }
            if (upper == "DEFAULT") {
                Report(Label("Configuration", name, id), "ConfigName",
                       "\"" + Native(name) +
                           "\" is not exactly DEFAULT (upper case): no configuration is the "
                           "fallback, so senders no other configuration matches get no "
                           "signature");
            }
        }
    }

    std::vector<notes::NOTEID> View(const char* view) {
        ConfigViewRead read = ReadWholeView(db_, view);
        return read.note_ids;
    }

    std::set<std::string> Names(const char* view, const char* item) {
        std::set<std::string> names;
        for (notes::NOTEID id : View(view)) {
            notes::NoteGuard note;
            if (notes::NSFNoteOpen(db_, id, 0, note.out()) == notes::NOERROR) {
                names.insert(ReadTextFieldLMBCS(note.get(), item, kNameBuffer));
            }
        }
        return names;
    }

    static std::string Label(const char* kind, const std::string& name, notes::NOTEID id) {
        return std::string(kind) + " \"" + Native(name) + "\" (note " + std::to_string(id) + ")";
    }

    // A directory group, or a user the directory knows.
    static bool InDirectory(const std::string& name) {
        static const char spaces[] = "($VIMGroups)\0$Users\0";
        notes::MemoryGuard lookup;
        if (notes::NAMELookup2(nullptr, notes::NAME_LOOKUP_EXHAUSTIVE, 2, spaces, 1, name.c_str(),
                               1, "ListName", lookup.out()) != notes::NOERROR ||
            !lookup) {
            return false;
        }
        notes::LockedObject data(lookup.get());
        notes::DWORD matches = 0;
        notes::NAMELocateNextName2(data.get(), nullptr, &matches);
        return matches > 0;
    }

    void CheckGroupName(const std::string& doc, notes::NOTEHANDLE note, const char* field,
                        bool required) {
        const std::string name = ReadTextFieldLMBCS(note, field, kNameBuffer);
        if (name.empty()) {
            if (required) {
                Report(doc, field, "empty: nobody matches");
            }
            return;
        }
        if (name.find('*') == std::string::npos && !InDirectory(name)) {
            Report(doc, field,
                   "\"" + Native(name) + "\" is neither a group nor a user of the directory");
        }
    }

    void CheckFormula(const std::string& doc, const char* field, const std::string& formula,
                      const char* consequence) {
        if (formula.empty()) {
            return;
        }
        const std::string error = CompileError(formula);
        if (!error.empty()) {
            Report(doc, field, "formula does not compile (" + error + "): " + consequence);
        }
    }

    void CheckFlags(const std::string& doc, notes::NOTEHANDLE note,
                    std::initializer_list<const char*> flags) {
        for (const char* flag : flags) {
            const std::string text = ReadTextFieldLMBCS(note, flag, kNameBuffer);
            if (LooksLikeMeantFlag(text)) {
                Report(doc, flag, "holds \"" + Native(text) + "\": only \"Y\" turns it on");
            }
        }
        const std::string html = ReadTextFieldLMBCS(note, "UseHTMLFile", kNameBuffer);
        if (html != "1" && (html == "Y" || LooksLikeMeantFlag(html))) {
            Report(doc, "UseHTMLFile", "holds \"" + Native(html) + "\": only \"1\" turns it on");
        }
        const std::string related = ReadTextFieldLMBCS(note, "HasRelated", kNameBuffer);
        if (LooksLikeMeantFlag(related)) {
            Report(doc, "HasRelated",
                   "holds \"" + Native(related) + "\", which turns it OFF (empty or \"Y\" is on)");
        }
    }

    void CheckModifierName(const std::string& doc, notes::NOTEHANDLE note) {
        const std::string name = ReadTextFieldLMBCS(note, "ModifierName", kNameBuffer);
        if (!name.empty() && modifiers_.count(name) == 0) {
            Report(doc, "ModifierName", "names no modifier (\"" + Native(name) + "\")");
        }
    }

    void CheckConfigurations() {
        std::vector<notes::NOTEID> ids = View("erizaVavLookupALL");
        if (ids.empty()) {
            ids = View("erizaVavLookup");
        }
        for (notes::NOTEID id : ids) {
            notes::NoteGuard note;
            if (notes::NSFNoteOpen(db_, id, 0, note.out()) != notes::NOERROR) {
                continue;
            }
            const std::string name = ReadTextFieldLMBCS(note.get(), "ConfigName", kLoadBuffer);
            const std::string doc = Label("Configuration", name, id);
            names_.insert(name);
            config_ids_.emplace_back(name, id);
            const std::string type = ReadTextFieldLMBCS(note.get(), "SignatureType", kLoadBuffer);
            const std::uint32_t kind = ConfigurationTypeOf(type.c_str());
            if (kind == SignatureConfiguration::kUnknown) {
                Report(doc, "SignatureType",
                       "\"" + Native(type) +
                           "\" is not exactly Group, Rule or Default (letter case counts): the "
                           "configuration is never selected");
            } else if (kind == SignatureConfiguration::kGroup) {
                CheckGroupName(doc, note.get(), "GroupName", true);
            } else if (kind == SignatureConfiguration::kRule) {
                const std::string rule =
                    ReadTextFieldLMBCS(note.get(), "RuleSelection", kLoadBuffer);
                if (rules_.count(rule) == 0) {
                    Report(doc, "RuleSelection",
                           "names no rule (\"" + Native(rule) + "\"): never matches");
                }
            }
            CheckGroupName(doc, note.get(), "ExclusionGroup", false);
            CheckModifierName(doc, note.get());
            const std::string config_type =
                ReadTextFieldLMBCS(note.get(), "ConfigurationType", kNameBuffer);
            const long number = std::atol(config_type.c_str());
            if (!config_type.empty() && (number < 1 || number > 4)) {
                Report(doc, "ConfigurationType",
                       "\"" + Native(config_type) + "\" is not 1 to 4: main signature only");
            }
            double sort = 0;
            if (notes::NSFItemIsPresent(note.get(), "SortNumber", 0) &&
                !notes::NSFItemGetNumber(note.get(), "SortNumber", &sort)) {
                Report(doc, "SortNumber", "is not a number: taken as absent");
            }
            CheckFlags(doc, note.get(),
                       {"UnsignFlag", "UseEmailCharset", "ConvertTextToRT", "ConvertRTtoHtml",
                        "ConvertPlainToHtml", "UsePlainTextFile", "HasMixed", "InsertAsHeader",
                        "InsertAsFooter"});
            CheckResponses(id);
        }
    }

    void CheckResponses(notes::NOTEID parent) {
        notes::DWORD count = 0;
        notes::MemoryGuard table;
        if (notes::NSFNoteGetResponses(db_, parent, &count, table.out()) != notes::NOERROR ||
            count == 0 || !table) {
            return;
        }
        notes::LockedObject ids(table.get());
        const auto* id = reinterpret_cast<const notes::NOTEID*>(ids.bytes() + sizeof(notes::DWORD));
        for (notes::DWORD i = 0; i < count; ++i) {
            notes::NoteGuard note;
            if (notes::NSFNoteOpen(db_, id[i], 0, note.out()) != notes::NOERROR) {
                continue;
            }
            const std::string name = ReadTextFieldLMBCS(note.get(), "SubSigName", kNameBuffer);
            if (subsigs_.count(name) == 0) {
                Report(Label("Response", name, id[i]), "SubSigName",
                       "names no sub-signature of view SubSignature: it is never added");
            }
        }
    }

    void CheckSubSignatures() {
        for (notes::NOTEID id : View("SubSignature")) {
            notes::NoteGuard note;
            if (notes::NSFNoteOpen(db_, id, 0, note.out()) != notes::NOERROR) {
                continue;
            }
            const std::string name = ReadTextFieldLMBCS(note.get(), "SubSigName", kNameBuffer);
            const std::string doc = Label("Sub-signature", name, id);
            const long type = ReadNumberTextField(note.get(), "SubSigType");
            switch (type) {
                case 4:
                case 5:
                case 9:
                case 10: {
                    const std::string link =
                        ReadTextFieldLMBCS(note.get(), "SubSigLinkGroup", kNameBuffer);
                    if (links_.count(link) == 0) {
                        Report(doc, "SubSigLinkGroup",
                               "names no link group (\"" + Native(link) +
                                   "\"): no recipient "
                                   "ever matches");
                    }
                    break;
                }
                case 6: {
                    std::string formula;
                    icu::UnicodeString text;
                    if (ReadItemText(note.get(), "SubSigFormula", text)) {
                        formula = ToLmbcs(text);
                    }
                    CheckFormula(doc, "SubSigFormula", formula, "added to every mail");
                    break;
                }
                case 7:
                case 8:
                case 11:
                case 12:
                    CheckGroupName(doc, note.get(), "SubSigAddressBookGroup", true);
                    break;
                case 13: {
                    const std::string rule =
                        ReadTextFieldLMBCS(note.get(), "SubSigRuleSelection", kLoadBuffer);
                    if (rules_.count(rule) == 0) {
                        Report(doc, "SubSigRuleSelection",
                               "names no rule (\"" + Native(rule) + "\"): never added");
                    }
                    break;
                }
                case 1:
                case 2:
                case 3:
                    break;
                default:
                    Report(doc, "SubSigType",
                           "\"" + ReadTextFieldLMBCS(note.get(), "SubSigType", kNameBuffer) +
                               "\" is not 1 to 13: never added unless a mail names it");
            }
            CheckModifierName(doc, note.get());
            CheckFlags(doc, note.get(),
                       {"UsePlainTextFile", "HasMixed", "InsertAsHeader", "InsertAsFooter"});
        }
    }

    void CheckRules() {
        for (notes::NOTEID id : View("Rules")) {
            notes::NoteGuard note;
            if (notes::NSFNoteOpen(db_, id, 0, note.out()) != notes::NOERROR) {
                continue;
            }
            const std::string doc =
                Label("Rule", ReadTextFieldLMBCS(note.get(), "RuleName", kNameBuffer), id);
            icu::UnicodeString text;
            ReadItemText(note.get(), "RuleDetails", text);
            if (text.isEmpty()) {
                Report(doc, "RuleDetails", "empty: the rule is true for every mail");
            }
            CheckFormula(doc, "RuleDetails", ToLmbcs(text), "the rule is true for every mail");
        }
    }

    void CheckLinkGroups() {
        for (notes::NOTEID id : View("LinkGroups")) {
            notes::NoteGuard note;
            if (notes::NSFNoteOpen(db_, id, 0, note.out()) != notes::NOERROR) {
                continue;
            }
            if (ReadItemTextList(note.get(), "LinkGroupMembers").empty()) {
                Report(Label("Link group",
                             ReadTextFieldLMBCS(note.get(), "LinkGroupName", kNameBuffer), id),
                       "LinkGroupMembers", "empty: no recipient ever matches");
            }
        }
    }

    void CheckModifiers() {
        for (notes::NOTEID id : View("MailModiferLookup")) {
            notes::NoteGuard note;
            if (notes::NSFNoteOpen(db_, id, 0, note.out()) != notes::NOERROR) {
                continue;
            }
            const std::string name =
                ReadTextFieldLMBCS(note.get(), "MailModifierName", kNameBuffer);
            notes::DWORD count = 0;
            notes::MemoryGuard table;
            if (notes::NSFNoteGetResponses(db_, id, &count, table.out()) != notes::NOERROR ||
                count == 0 || !table) {
                Report(Label("Modifier", name, id), "(rules)", "has no rules: changes nothing");
                continue;
            }
            notes::LockedObject ids(table.get());
            const auto* rule_id =
                reinterpret_cast<const notes::NOTEID*>(ids.bytes() + sizeof(notes::DWORD));
            for (notes::DWORD i = 0; i < count; ++i) {
                notes::NoteGuard rule;
                if (notes::NSFNoteOpen(db_, rule_id[i], 0, rule.out()) != notes::NOERROR) {
                    continue;
                }
                CheckModifierRule(
                    Label("Modifier", name, id) + " rule " + std::to_string(rule_id[i]),
                    rule.get());
            }
        }
    }

    void CheckModifierRule(const std::string& doc, notes::NOTEHANDLE rule) {
        const bool body = ReadTextFieldLMBCS(rule, "MailModifierItemType", kLoadBuffer) == "1";
        const long mode =
            std::atol(ReadTextFieldLMBCS(rule, "MailModifierItemTypeField", kLoadBuffer).c_str());
        if (!body && ReadTextFieldLMBCS(rule, "MailModifierItemOtherField", kLoadBuffer).empty()) {
            Report(doc, "MailModifierItemOtherField",
                   "empty: a field rule without a field changes nothing (MailModifierItemType "
                   "\"1\" makes a body rule)");
        }
        if (!body && mode == 2) {
            if (ReadTextFieldLMBCS(rule, "MailModifierItemViewName", kLoadBuffer).empty() ||
                ReadTextFieldLMBCS(rule, "MailModifierItemFieldName", kLoadBuffer).empty()) {
                Report(doc, "MailModifierItemViewName",
                       "a directory look-up needs both MailModifierItemViewName and "
                       "MailModifierItemFieldName");
            }
            return;
        }
        const std::vector<icu::UnicodeString> patterns =
            AddTextItemToListArray(rule, "MailModifierItemRegExp");
        const std::vector<icu::UnicodeString> stored =
            ReadItemTextList(rule, "MailModifierItemRegExp");
        if (patterns.empty()) {
            Report(doc, "MailModifierItemRegExp", "no pattern: the rule changes nothing");
        }
        const std::string target =
            body ? std::string("body")
                 : "field \"" +
                       Native(ReadTextFieldLMBCS(rule, "MailModifierItemOtherField", kLoadBuffer)) +
                       "\"";
        for (std::size_t p = 0; p < patterns.size(); ++p) {
            out_ << "note: " << doc << ": " << target << ": pattern " << (p + 1)
                 << " is compiled as /" << Utf8(patterns[p]) << "/\n";
            if (p < stored.size()) {
                const std::string eaten = EatenEscapes(stored[p]);
                if (!eaten.empty()) {
                    Report(doc, "MailModifierItemRegExp",
                           "pattern " + std::to_string(p + 1) + " is stored as /" +
                               Utf8(stored[p]) + "/ and compiled as /" + Utf8(patterns[p]) +
                               "/: backslashes are unescaped once before compiling, so " + eaten +
                               " lost its backslash. Store the backslash doubled (\\\\s; in "
                               "JSON \"\\\\\\\\s\"); `zodo config test-modifier` shows what the "
                               "rule does to a text");
                }
            }
            UErrorCode status = U_ZERO_ERROR;
            UParseError where{};
            std::unique_ptr<icu::RegexPattern> compiled(
                icu::RegexPattern::compile(patterns[p], 0, where, status));
            if (U_FAILURE(status)) {
                Report(doc, "MailModifierItemRegExp",
                       "pattern " + std::to_string(p + 1) + " /" + ToNative(patterns[p]) +
                           "/ does not compile (" + u_errorName(status) + " at offset " +
                           std::to_string(where.offset) +
                           "): the rule changes nothing. Backslashes are unescaped once "
                           "before compiling; write \\\\d for \\d");
            }
        }
    }

    void CheckServerConfigs() {
        for (notes::NOTEID id : View("ServerConfig")) {
            notes::NoteGuard note;
            if (notes::NSFNoteOpen(db_, id, 0, note.out()) != notes::NOERROR) {
                continue;
            }
            const std::string doc =
                Label("Server configuration",
                      ReadTextFieldLMBCS(note.get(), "ServerName", kNameBuffer), id);
            CheckFormula(doc, "FilterFormula", ReadFilterFormula(note.get()),
                         "the filter lets every mail through");
            for (const char* flag : {"UseServerAccess", "AllowExternalUsers", "RestrictUserCache",
                                     "CacheGroupsAndUsers", "TimeStampEmails"}) {
                const std::string text = ReadTextFieldLMBCS(note.get(), flag, kFlagBuffer);
                if (!text.empty() && std::atol(text.c_str()) != 1 &&
                    (LooksLikeMeantFlag(text) || text == "Y")) {
                    Report(doc, flag, "holds \"" + Native(text) + "\": only 1 turns it on");
                }
            }
        }
    }

    notes::DBHANDLE db_;
    std::ostream& out_;
    std::set<std::string> rules_, links_, subsigs_, modifiers_, names_;
    std::vector<std::pair<std::string, notes::NOTEID>> config_ids_;
};

// The key of the processed marker: a warning when there is none (the
// marker can then be forged), a finding when the file cannot serve. The
// number of findings.
int CheckMarkerKey(std::ostream& out) {
    const MarkerKey key = LoadMarkerKey();
    const std::string path = MarkerKeyPath();
    switch (key.state) {
        case MarkerKey::State::kNone:
            out << "warning: " << path
                << ": missing: the processed marker can be forged. Any sender who adds the "
                   "header X-LKeSigProcessed gets mail through unsigned, without the "
                   "disclaimer. Make the key with `zodo init --marker-key DIR` and give every "
                   "server of the organisation the same file (docs/security.md)\n";
            return 0;
        case MarkerKey::State::kInvalid:
            out << "Server: " << path << ": " << key.problem
                << ": no marker is trusted, so mail from the organisation's other servers is "
                   "signed again\n";
            return 1;
        case MarkerKey::State::kReady:
            break;
    }
    if (key.readable_by_others) {
        out << "Server: " << path
            << ": readable by other users than its owner: whoever reads it can forge the "
               "processed marker (chmod 600, owned by zodo's user)\n";
        return 1;
    }
    return 0;
}

}  // namespace

int RunConfigCheck(std::ostream& out, std::ostream& err, const std::string& mail_file) {
    notes::DatabaseGuard db;
    const notes::STATUS status = OpenZodoDatabase(db);
    if (status != notes::NOERROR) {
        err << "zodo config: cannot open " << ZodoDatabasePath() << " (status "
            << notes::ERR(status)
            << "): it is the configuration database, named by notes.ini LKZodoDB; make a "
               "data directory with `zodo init DIR`, or write it with `zodo db import "
               "FILE.json`\n";
        return 2;
    }
    Checker checker(db.get(), out);
    checker.Run();
    std::string error;
    if (!CheckTemplates(
            db.get(), mail_file,
            [&checker](const std::string& document, const char* field, const std::string& problem) {
                checker.Report(document, field, problem);
            },
            out, &error)) {
        err << "zodo config check: --mail: " << error << '\n';
        return 2;
    }
    const int findings = checker.findings + CheckMarkerKey(out);
    if (findings == 0) {
        out << ZodoDatabasePath() << ": nothing found\n";
        return 0;
    }
    out << findings << (findings == 1 ? " finding\n" : " findings\n");
    return 1;
}

}  // namespace zodo::host
