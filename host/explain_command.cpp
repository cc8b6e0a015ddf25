// `zodo explain [--json] FILE.eml`: why a mail gets the signature it gets,
// or none, and where it goes. The message is imported into a scratch note
// (database "explain.tmp" of the data directory, removed afterwards) and
// the mailbox hook's own decisions run on it (entry/observed_message.h):
// this file only listens (base/pipeline_observer.h) and tells what it
// heard, in the order the hook decided. The databases of the data
// directory are read, never written; the membership caches are this run's
// own and start empty.
//
// Output: one line per step, then the summary (new mail or reply, the
// warnings, the time, the outcome with its reason), or with --json one
// object (docs/explain.md). The add-in's console lines go to standard
// error. Exit status 0 whatever the outcome; 2 when the message cannot be
// read or the configuration database cannot be opened.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "base/configuration_collection.h"
#include "base/message_outcome.h"
#include "base/pipeline_observer.h"
#include "config/signature_configuration.h"
#include "entry/observed_message.h"
#include "host/command_registry.h"
#include "host/scratch_mail.h"
#include "host/text_output.h"
#include "notes/core/runtime.h"
#include "platform/status.h"

namespace zodo::host {
namespace {

using nlohmann::json;

// Name of the scratch database that mail.Load fills. After the run, that file and its "-wal",
// "-shm" and "-journal" companions are deleted from the data directory, whether or not the message
// could be loaded.
constexpr const char* kScratch = "explain.tmp";

std::string Quoted(const std::string& text) {
    return "\"" + text + "\"";
}

// Joins the group chain and the sender into one line. For example, path {Sales, Staff} with sender
// "A" gives "Sales > Staff > A". An empty path gives the sender alone.
std::string Path(const MembershipTrace& trace, const std::string& sender) {
    std::string out;
    for (const icu::UnicodeString& group : trace.path) {
        out += Utf8(group) + " > ";
    }
    return out + sender;
}

// The same groups as Path, as a JSON array and without the sender; an empty path gives [].
json PathJson(const MembershipTrace& trace) {
    json path = json::array();
    for (const icu::UnicodeString& group : trace.path) {
        path.push_back(Utf8(group));
    }
    return path;
}

// The kind's numeric value indexes the table directly, so the table's order has to match the order
// of SignaturePlacement::Kind.
const char* KindWord(SignaturePlacement::Kind kind) {
    static const char* kWords[] = {"html", "plain", "richtext"};
    return kWords[kind];
}

const char* KindText(SignaturePlacement::Kind kind) {
    static const char* kTexts[] = {"HTML", "plain-text", "rich-text"};
    return kTexts[kind];
}

// Indexed by the placement's value like KindWord. "none" is the word Outcome looks for to tell
// whether any signature was placed.
const char* WhereWord(SignaturePlacement::Where where) {
    static const char* kWords[] = {"none", "top", "reply-marker", "footer", "end"};
    return kWords[where];
}

// The word for the body step's JSON "type"; any kind not listed here reads "none".
const char* BodyWord(BodyKind kind) {
    switch (kind) {
        case BodyKind::kMime:
            return "mime";
        case BodyKind::kMimeFromRichText:
            return "rich text converted to mime";
        case BodyKind::kRichText:
            return "rich text";
        case BodyKind::kRichTextFromText:
            return "text converted to rich text";
        case BodyKind::kTextNotConverted:
            return "text";
        default:
            return "none";
    }
}

// The line people read for the body step. The last two cases say the document is skipped, because
// the engine cannot sign such a body.
const char* BodyText(BodyKind kind) {
    switch (kind) {
        case BodyKind::kMime:
            return "body: MIME";
        case BodyKind::kMimeFromRichText:
            return "body: rich text, converted to MIME (ConvertRTtoHtml)";
        case BodyKind::kRichText:
            return "body: rich text";
        case BodyKind::kRichTextFromText:
            return "body: plain text, converted to rich text (ConvertTextToRT)";
        case BodyKind::kTextNotConverted:
            return "body: plain text, not converted (ConvertTextToRT is off, or the conversion "
                   "failed): this document is skipped";
        default:
            return "body: none the engine can read: this document is skipped";
    }
}

// The steps of one explanation, as the hook decided them: each a JSON
// object with its "step" kind and a "text" line for people; and the
// summary the hook's decisions add up to.
class Explanation : public PipelineObserver {
  public:
    // Every notification appends one object here through Add, in the order the hook calls them;
    // the plain output prints their "text" fields.
    json steps = json::array();
    // Names of the documents DocumentOffered accepted, in the order they were offered.
    json applied = json::array();
    // One entry per SignaturePlaced call. Outcome later checks their "where" values.
    json placements = json::array();
    // Each distinct modifier rule firing once; RuleFired drops repeats.
    json rules = json::array();
    json warnings = json::array();
    std::string sender;
    std::string mail;    // "new", "reply", or empty: never looked
    std::string marker;  // the first reply marker's words
    // Stays "Unknown" if the hook never calls Outcome.
    std::string outcome = "Unknown";
    std::string reason;  // empty for Processed
    std::uint64_t microseconds = 0;

    // Sets "text" on every step before storing it, so the plain output can always read it as a
    // string.
    void Add(json step, const std::string& text) {
        step["text"] = text;
        steps.push_back(std::move(step));
    }

    // The reported item is the present marker when given, else the forged one, else null. "proof"
    // is "invalid" only for a forged marker. For example, present false with forged "X" reads
    // "processed marker X without a valid proof …".
    void ProcessedMarker(bool present, const char* item, const char* forged) override {
        Add({{"step", "processed-marker"},
             {"present", present},
             {"item", item != nullptr     ? json(item)
                      : forged != nullptr ? json(forged)
                                          : json(nullptr)},
             {"proof", forged != nullptr ? json("invalid") : json(nullptr)}},
            present ? std::string("processed marker ") + (item != nullptr ? item : "") +
                          " present: the mail was signed before"
            : forged != nullptr
                ? std::string("processed marker ") + forged +
                      " without a valid proof (the sender's, or another key's): removed, the mail "
                      "is marked now"
                : "no processed marker: the mail is marked now");
    }
    // An empty formula is shown as "none (passes)" whatever passed says. The JSON still carries
    // both the formula and its expanded text.
    void Filter(const icu::UnicodeString& formula, const icu::UnicodeString& expanded,
                bool passed) override {
        Add({{"step", "filter"},
             {"formula", Utf8(formula)},
             {"expanded", Utf8(expanded)},
             {"passed", passed}},
            formula.isEmpty() ? "global filter: none (passes)"
                              : "global filter " + Utf8(expanded) +
                                    (passed ? ": passes" : ": false, no signature"));
    }
    // Keeps the resolved name in sender. The later Path calls end membership chains with it, so
    // any chain built before this call ends in an empty name.
    void Sender(const icu::UnicodeString& from, const icu::UnicodeString& resolved,
                bool internal) override {
        sender = Utf8(resolved);
        Add({{"step", "sender"}, {"from", Utf8(from)}, {"sender", sender}, {"internal", internal}},
            "sender " + Quoted(Utf8(from)) +
                (internal ? " resolved by the directory to " + Quoted(sender)
                          : " is not an internal user: no signature"));
    }
    // Only the first true flag speaks, in the order signed, sealed, encrypt. A signed mail is
    // described as signable only by a configuration with UnsignFlag.
    void SignedOrSealed(bool is_signed, bool is_sealed, bool encrypt) override {
        Add({{"step", "signed-sealed"},
             {"signed", is_signed},
             {"sealed", is_sealed},
             {"encrypt", encrypt}},
            is_signed   ? "the mail is signed: only a configuration with UnsignFlag signs it"
            : is_sealed ? "the mail is sealed: no signature"
            : encrypt   ? "the mail asks to be encrypted: no signature"
                        : "neither signed nor sealed");
    }
    // Reports whether a TextOnly recipient switches this mail to the text-only signature.
    void TextOnly(bool text_only) override {
        Add({{"step", "text-only"}, {"text_only", text_only}},
            text_only ? "a recipient is on the TextOnly list: the text-only signature is used"
                      : "no recipient asks for text only");
    }

    void Embedded() override {
        Add({{"step", "embedded"}},
            "the mail carries its own signature (LKUseEmbedded): it is the only document");
    }
    // Reports how many configurations the hook read from the named view.
    void ViewRead(const char* view, std::size_t count) override {
        Add({{"step", "view"}, {"view", view}, {"configurations", count}},
            std::string("view ") + view + ": " + std::to_string(count) + " configurations");
    }
    void NamedByMail(const icu::UnicodeString& name, bool found) override {
        Add({{"step", "named"}, {"name", Utf8(name)}, {"found", found}},
            "the mail names its configuration (LKUseSignature) " + Quoted(Utf8(name)) +
                (found ? "" : ": no configuration has that name, so none applies"));
    }
    // "configuration" is added only on a hit. An empty configuration on a hit means the cache
    // remembers the sender as having none.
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
    void ConfigurationTried(const ConfigurationTrial& trial) override;
    // Reports whether the "DEFAULT" configuration is taken once no configuration matched.
    void DefaultFallback(bool found) override {
        Add({{"step", "default"}, {"found", found}},
            found ? "nothing matched: the \"DEFAULT\" configuration is taken"
                  : "nothing matched and there is no \"DEFAULT\" configuration");
    }
    // A type outside 1 to 4 picks entry 0, so 0 and unknown values both read "main signature
    // only". For example, type 3 reads "sub-signatures only".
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
    // A member's text shows the chain of groups that led to the sender, ending with the name kept
    // by Sender.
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
    // The JSON always carries type, condition and forced. The text mentions them only when the
    // name is known in the cache.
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
    // "refused" is set only when a reason is given. Accepted names are also collected in applied
    // for the summary.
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
    // The non-delivery report sentence appears only for more than one sub-signature. For example,
    // count 1 reads just "branding: 1 sub-signatures".
    void Branding(std::size_t count, bool converted) override {
        std::string text = "branding: " + std::to_string(count) + " sub-signatures";
        if (count > 1) {
            text += converted ? ": the mail becomes a non-delivery report to its sender"
                              : ": the mail is a non-delivery report already and stays as it is";
        }
        Add({{"step", "branding"}, {"count", count}, {"report", converted}}, text);
    }
    // Keeps the count in documents_, which DocumentStarted uses as the "of N" total. Charset and
    // encoding enter the text only when there is at least one document.
    void CollectionFilled(const ConfigurationCollection& collection) override {
        documents_ = collection.Count();
        Add({{"step", "collection"},
             {"count", collection.Count()},
             {"from_database", collection.from_database},
             {"charset", Utf8(collection.charset)},
             {"transfer_encoding", Utf8(collection.transfer_encoding)},
             {"unsign", collection.unsign}},
            "collection: " + std::to_string(collection.Count()) + " documents" +
                (collection.Count() > 0
                     ? ", charset " + Quoted(Utf8(collection.charset)) + ", encoding " +
                           Quoted(Utf8(collection.transfer_encoding))
                     : std::string()));
    }

    // Sets document_, the name that later modifier, placement and warning lines are credited to,
    // until the next document starts.
    void DocumentStarted(std::size_t index, const icu::UnicodeString& name) override {
        document_ = Utf8(name);
        Add({{"step", "signing"}, {"index", index}, {"name", document_}},
            "signing with " + Quoted(document_) + " (document " + std::to_string(index) + " of " +
                std::to_string(documents_) + ")");
    }
    // An empty name means no modifier was chosen. A named modifier missing from the signature
    // cache also becomes a summary warning.
    void ModifierChosen(const icu::UnicodeString& name, bool found) override {
        const std::string text = Utf8(name);
        Add({{"step", "modifier"},
             {"name", text.empty() ? json(nullptr) : json(text)},
             {"found", found}},
            text.empty() ? "modifier: none"
            : found      ? "modifier " + Quoted(text)
                         : "modifier " + Quoted(text) +
                          " is not in the signature cache: no modifier rule applies");
        if (!text.empty() && !found) {
            warnings.push_back(Quoted(document_) + " names the modifier " + Quoted(text) +
                               ", which does not exist");
        }
    }
    // Records which kind of body the hook found in the mail.
    void BodyFound(BodyKind kind) override {
        Add({{"step", "body"}, {"type", BodyWord(kind)}}, BodyText(kind));
    }
    void SignaturePlaced(const SignaturePlacement& p) override;
    // The rule object is built without "step", so the same firing under another document compares
    // equal and is kept in rules only once. A null field means the body text was rewritten.
    void RuleFired(const RuleFiring& firing) override {
        const json rule = {
            {"modifier", Utf8(firing.modifier)},
            {"rule", Utf8(firing.rule)},
            {"field", firing.field != nullptr ? json(Utf8(*firing.field)) : json(nullptr)}};
        json step = rule;
        step["step"] = "rule";
        Add(step, "modifier rule " + Quoted(Utf8(firing.rule)) + " rewrote " +
                      (firing.field != nullptr ? "the field " + Utf8(*firing.field)
                                               : std::string("the body text")));
        if (std::find(rules.begin(), rules.end(), rule) == rules.end()) {
            rules.push_back(rule);
        }
    }
    // Warns when the outcome is Processed but no placement was made. any_of is false on an empty
    // list, so a Processed mail with no placements at all warns too.
    void Outcome(MessageOutcome code, const char* why, std::uint64_t spent) override {
        const char* word = OutcomeName(code);
        outcome = word != nullptr ? word : "Unknown";
        reason = why != nullptr ? why : "";
        microseconds = spent;
        const bool placed = std::any_of(placements.begin(), placements.end(),
                                        [](const json& p) { return p["where"] != "none"; });
        if (code == OutcomeProcessed && !placed) {
            warnings.push_back(
                "the outcome is Processed, but no signature was placed in this mail (see the "
                "placements above)");
        }
    }

  private:
    // A document whose one kind of signature meets a mail without that
    // kind of text signs nothing, though the outcome says Processed: say
    // so plainly (the placements have the details).
    void WarnWhenNothingFits(const SignaturePlacement& p) {
        // The HTML placement is only remembered; the check runs when the plain-text placement
        // arrives, against the HTML one kept from before.
        if (p.kind == SignaturePlacement::kHtml) {
            html_ = p;
            return;
        }
        // Goes on only when the placement is plain text and neither the HTML nor the plain
        // signature was placed.
        if (p.kind != SignaturePlacement::kPlain || html_.where != SignaturePlacement::kNotPlaced ||
            p.where != SignaturePlacement::kNotPlaced) {
            return;
        }
        const char* hint = "";
        std::string missing;
        // Two cases warn. The mail has plain text but no HTML part, and the document has no plain
        // signature: this case gets the ConvertPlainToHtml hint. In the mirror case the mail has
        // HTML but no plain part, and the document has no HTML signature. Any other combination,
        // for example both parts present, stays silent.
        if (!html_.mail_has_kind && p.mail_has_kind && !p.configured) {
            missing = "the mail has no HTML part and " + Quoted(document_) +
                      " has no plain-text signature";
            hint = " (ConvertPlainToHtml would make the mail's text HTML)";
        } else if (!p.mail_has_kind && html_.mail_has_kind && !html_.configured) {
            missing = "the mail has no plain-text part and " + Quoted(document_) +
                      " has no HTML signature";
        } else {
            return;
        }
        warnings.push_back(missing + ": it gets no signature from " + Quoted(document_) + hint);
    }

    // Zero until CollectionFilled reports the collection's size.
    std::size_t documents_ = 0;
    std::string document_;
    SignaturePlacement html_;  // the document's HTML placement, until its plain one
};

// trial.route indexes kRoutes directly. A configuration type above 3 shows as "unknown".
void Explanation::ConfigurationTried(const ConfigurationTrial& trial) {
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
    std::string text = "configuration " + Quoted(name) + " (" + step["type"].get<std::string>() +
                       ", sort " + Number(c.GetSortNumber()) + "): ";
    const std::string group = Utf8(c.GetGroupName());
    // Each route adds its own JSON keys: "group", "path" and "from_cache", "pattern", or "rule"
    // and "rule_found".
    switch (trial.route) {
        case ConfigurationTrial::kNamesList:
            step["group"] = group;
            text += Quoted(group) + (trial.matched ? " is" : " is not") +
                    " among the sender's names (UseServerAccess)";
            break;
        // Without a membership cache hit, the text shows the group chain that led to the sender.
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
                    (group.find('*') != std::string::npos ? "a pattern" : "a user name") + " it " +
                    (trial.matched ? "matches" : "does not match") + " the sender";
            break;
        // An unknown rule name counts as false. Its formula is shown only when the rule exists.
        case ConfigurationTrial::kRule:
            step["rule"] = Utf8(c.GetRuleSelection());
            step["rule_found"] = trial.rule->found;
            if (trial.rule->found) {
                step["formula"] = Utf8(trial.rule->expanded);
                text += "rule " + Quoted(Utf8(c.GetRuleSelection())) + ", formula " +
                        Utf8(trial.rule->expanded) + (trial.matched ? " is true" : " is false");
            } else {
                text += "rule " + Quoted(Utf8(c.GetRuleSelection())) + " does not exist (false)";
            }
            break;
        case ConfigurationTrial::kNeverHere:
            text += "never chosen by the walk (only by name, or as \"DEFAULT\")";
            break;
    }
    // " -> taken" is added only for a matching configuration.
    text += trial.matched ? " -> taken" : "";
    Add(step, text);
}

// Works out the summary's kind of mail from the placements. A reply placement sets "reply" and
// keeps the marker words of the first reply only; "new" is set only while nothing is known yet. So
// new, reply("A"), reply("B") ends as reply with marker "A", and a reply never turns back into new
// mail.
void Explanation::SignaturePlaced(const SignaturePlacement& p) {
    // Index 0 has no word, so its JSON "mail" is null.
    static const char* kMail[] = {nullptr, "new", "reply"};
    const std::string words = Utf8(p.marker);
    if (p.mail == SignaturePlacement::kReply && mail != "reply") {
        mail = "reply";
        marker = words;
    } else if (p.mail == SignaturePlacement::kNewMail && mail.empty()) {
        mail = "new";
    }
    json placement = {{"configuration", document_},
                      {"kind", KindWord(p.kind)},
                      {"where", WhereWord(p.where)},
                      {"part", p.part},
                      {"parts", p.parts},
                      {"mail", kMail[p.mail] != nullptr ? json(kMail[p.mail]) : json(nullptr)},
                      {"marker", words.empty() ? json(nullptr) : json(words)},
                      {"why", p.why != nullptr ? json(p.why) : json(nullptr)}};
    // Stored before the warning check and the step, because Outcome inspects these entries later.
    placements.push_back(placement);
    WarnWhenNothingFits(p);
    json step = placement;
    step["step"] = "placement";
    std::string text = std::string(KindText(p.kind)) + " signature of " + Quoted(document_) + ": ";
    switch (p.where) {
        case SignaturePlacement::kTop:
            text += "at the top (InsertAsHeader)";
            break;
        case SignaturePlacement::kAboveReplyMarker:
            text += "above the reply marker " + Quoted(words);
            break;
        case SignaturePlacement::kFooter:
            text += "at the end (InsertAsFooter)";
            break;
        case SignaturePlacement::kEnd:
            text += "at the end: no reply marker";
            break;
        default:
            text += std::string("not placed: ") + (p.why != nullptr ? p.why : "");
            break;
    }
    // Part numbers are shown only for a placed signature in a mail with parts. For example: ", in
    // HTML part 2 of 3".
    if (p.where != SignaturePlacement::kNotPlaced && p.parts > 0) {
        text += ", in " + std::string(KindText(p.kind)) + " part " + std::to_string(p.part) +
                " of " + std::to_string(p.parts);
    }
    Add(step, text);
}

void AddExplainCommand(CLI::App& app, Context& context) {
    // Static so the values outlive this function. The callback captures only context and reads
    // them after the command line is parsed.
    static std::string file;
    static bool as_json = false;
    CLI::App* cmd = app.add_subcommand(
        "explain", "show why a mail gets the signature it gets, changing nothing");
    cmd->add_option("file", file, "the message (.eml)")->required();
    cmd->add_flag("--json", as_json, "one JSON object (docs/explain.md)");
    // Order matters. Standard output goes to standard error while the hook runs, and comes back
    // before anything is printed, so only the explanation reaches standard output.
    cmd->callback([&context] {
        context.OpenDataDirectory();
        notes::server::SetConsoleEcho(stderr);
        // The add-in prints its errors on standard output before it is
        // initialised: keep them off the explanation.
        std::fflush(stdout);
        // Keeps the real standard output, restored after the run.
        const int saved = dup(STDOUT_FILENO);
        dup2(STDERR_FILENO, STDOUT_FILENO);
        Explanation out;
        int exit_code = 0;
        {
            ScratchMail mail;
            std::string error;
            MessageOutcome outcome = OutcomeUnknown;
            // Either failure gives exit status 2 with one line on standard error; any outcome of
            // the hook itself leaves the status at 0.
            if (!mail.Load(file, error, kScratch)) {
                std::cerr << "zodo explain: " << error << '\n';
                exit_code = 2;
            } else if (ObserveMessage(mail.note(), out, &outcome) != notes::NOERROR) {
                std::cerr << "zodo explain: cannot open the configuration database\n";
                exit_code = 2;
            }
        }
        // Passing the error code makes a missing file no error. All four names are tried every
        // time.
        std::error_code ignored;
        for (const char* suffix : {"", "-wal", "-shm", "-journal"}) {
            std::filesystem::remove(std::filesystem::path(notes::server::DataDirectory()) /
                                        (std::string(kScratch) + suffix),
                                    ignored);
        }
        // Flushes first, so output still buffered from the run goes to standard error and not into
        // the explanation.
        std::fflush(stdout);
        dup2(saved, STDOUT_FILENO);
        close(saved);
        // On failure nothing is written to standard output.
        if (exit_code != 0) {
            context.exit_code = exit_code;
            return;
        }
        // An empty reason and an unset mail kind become JSON null.
        if (as_json) {
            const json result = {{"outcome", out.outcome},
                                 {"reason", out.reason.empty() ? json(nullptr) : json(out.reason)},
                                 {"sender", out.sender},
                                 {"applied", out.applied},
                                 {"mail", out.mail.empty() ? json(nullptr) : json(out.mail)},
                                 {"placements", out.placements},
                                 {"rules", out.rules},
                                 {"warnings", out.warnings},
                                 {"time_us", out.microseconds},
                                 {"steps", out.steps}};
            std::cout << result.dump(2) << '\n';
            return;
        }
        for (const json& step : out.steps) {
            std::cout << "- " << step["text"].get<std::string>() << '\n';
        }
        // Three cases: a reply with its first marker, new mail, or no text searched for a marker
        // at all.
        std::cout << "mail: "
                  << (out.mail == "reply" ? "a reply (reply marker " + Quoted(out.marker) + ")"
                      : out.mail == "new"
                          ? std::string("new mail (no reply marker)")
                          : std::string("not looked at (no text was searched for a reply marker)"))
                  << '\n';
        for (const json& warning : out.warnings) {
            std::cout << "warning: " << warning.get<std::string>() << '\n';
        }
        std::cout << "time: " << out.microseconds << " us\n";
        std::cout << "outcome: " << out.outcome
                  << (out.reason.empty() ? std::string() : " (" + out.reason + ")") << '\n';
    });
}

// The initialiser hands AddExplainCommand to RegisterCommand; the constant exists only to make
// that call run.
const bool explain_registered = RegisterCommand(AddExplainCommand);

}  // namespace
}  // namespace zodo::host
