// PipelineObserver: what the mailbox hook's pipeline tells a listener about
// one message, decision by decision, in the order it makes them:
//
//   1. the processed marker, the global filter, the sender, signed and
//      sealed mail, the text-only test;
//   2. the configuration search: the view read, every configuration tried
//      and how, the one taken, its exclusion group, its sub-signatures, each
//      document offered to the collection, and the collection filled;
//   3. for each document of the collection, the body step: the document,
//      its modifier, the body's type, where each kind of signature went
//      (or why it did not), and every modifier rule that changed the mail;
//   4. the outcome, with its reason and the time the hook spent.
//
// Listeners: `zodo explain` (host/explain_command.cpp) shows every step;
// the add-in's message report (entry/message_report.h) keeps a summary on
// the note for the mail services of the host.
//
// Cost: the mail hook passes no observer, and every report is then one
// pointer test and nothing more: no text is built and no extra search
// runs. The configuration search takes its observer in its SearchScope;
// the steps after it find it in the message's LookupContext
// (base/cached_lookups.h), which every one of them is handed already.
//
// An observer only listens: it must not change the mail, the collection or
// the caches, and it hears each decision once. Everything handed to it is
// valid only during the call; `const char*` texts are static.
#pragma once

#include <unicode/unistr.h>

#include <cstddef>
#include <cstdint>
#include <vector>

#include "base/message_outcome.h"

namespace zodo {

class ConfigurationCollection;
class SignatureConfiguration;

// How a directory membership question was answered.
struct MembershipTrace {
    // The groups walked from the asked group down to the one that names
    // the user, outermost first (empty when the user is not a member, or
    // when the answer came from the membership cache).
    std::vector<icu::UnicodeString> path;
    bool from_cache = false;
};

// How a named rule was evaluated.
struct RuleTrace {
    bool found = false;           // the rule document exists
    icu::UnicodeString expanded;  // its formula after tag expansion
};

// One configuration of the sorted list, as the selection proper tried it.
struct ConfigurationTrial {
    enum Route : std::uint8_t {
        kNamesList,   // Group, UseServerAccess: GroupName among the sender's names
        kMembership,  // Group naming a directory group: the sender is a member
        kWildcard,    // Group naming no group: user name or "*" pattern
        kRule,        // Rule: DoesRuleEvaluateToTrue
        kNeverHere,   // Default or unknown type: never matches in the walk
    };
    const SignatureConfiguration& configuration;
    Route route;
    bool matched;
    const MembershipTrace* membership;  // kMembership, else null
    const RuleTrace* rule;              // kRule, else null
};

// One sub-signature considered for a configuration.
struct SubSignatureTrial {
    const icu::UnicodeString& name;
    bool in_cache;       // the signature cache knows the name
    std::uint16_t type;  // SubSigType (0 when not in the cache)
    bool condition;      // ShouldLinkBeAddedToCollection's answer
    bool forced;         // named by the mail's LinkedSignatures
    double link_number;  // LinkNumber (0 when named by the mail)
};

// The body as the body step found it for one document, after the
// conversions the configuration asks for.
enum class BodyKind : std::uint8_t {
    kMime,              // MIME: the signature goes into its text parts
    kMimeFromRichText,  // rich text, converted to MIME (ConvertRTtoHtml)
    kRichText,          // rich text: the signature goes into its record stream
    kRichTextFromText,  // plain text, converted to rich text (ConvertTextToRT), then as rich text
    kTextNotConverted,  // plain text and ConvertTextToRT off, or its conversion failed
    kNone,              // no body item, or one of another type
};

// Where one kind of signature of one document went. The MIME merge fills
// it as it decides (mime/mime_insert.h); the observer hears it once per
// kind and document.
struct SignaturePlacement {
    enum Kind : std::uint8_t { kHtml, kPlain, kRichText };
    enum Where : std::uint8_t {
        kNotPlaced,
        kTop,               // InsertAsHeader: above the user's text
        kAboveReplyMarker,  // above the quoted history of a reply or forward
        kFooter,            // InsertAsFooter: before "</body>", or at the end
        kEnd,               // no reply marker: before "</body>", or at the end
    };
    enum Mail : std::uint8_t {
        kNotLooked,  // the text was never searched for a reply marker
        kNewMail,    // no reply or forward marker in the part
        kReply,      // a marker (`marker`) in the part
    };
    Kind kind = kHtml;
    Where where = kNotPlaced;
    Mail mail = kNotLooked;
    std::uint32_t part = 0;     // the user text part of its kind that took it (1: the first)
    std::uint32_t parts = 0;    // how many user text parts of its kind the mail has
    icu::UnicodeString marker;  // kReply: the start of the marker's line, tags left out
    const char* why = nullptr;  // kNotPlaced: why not
    bool mail_has_kind = true;  // the mail has a text part of this kind
    bool configured = true;     // false: the configuration has no signature of this kind
};

// A modifier rule that changed the mail.
struct RuleFiring {
    const icu::UnicodeString& modifier;  // the modifier's name
    const icu::UnicodeString& rule;      // the rule's name ("<modifier>/<description or order>")
    const icu::UnicodeString* field;     // the field it rewrote; null: the body text
};

class PipelineObserver {
  public:
    virtual ~PipelineObserver() = default;

    // --- Before the configuration search.

    // The processed marker: `present` with the item found (null after an
    // internal error, which leaves the mail alone too); otherwise the mail
    // is marked now, and `forged` names a marker item that was removed for
    // want of a valid proof (null when there was none).
    virtual void ProcessedMarker(bool present, const char* item, const char* forged) {
        (void)present;
        (void)item;
        (void)forged;
    }
    // The global filter: the formula as stored, as evaluated (its tags
    // expanded), and whether it lets the mail on.
    virtual void Filter(const icu::UnicodeString& formula, const icu::UnicodeString& expanded,
                        bool passed) {
        (void)formula;
        (void)expanded;
        (void)passed;
    }
    // The sender: the name of the From field, the name the selection works
    // with (empty when the sender is not internal), and whether it counts
    // as internal.
    virtual void Sender(const icu::UnicodeString& from, const icu::UnicodeString& sender,
                        bool internal) {
        (void)from;
        (void)sender;
        (void)internal;
    }
    // Signed, sealed, and (only asked when neither) the Encrypt item.
    virtual void SignedOrSealed(bool is_signed, bool is_sealed, bool encrypt) {
        (void)is_signed;
        (void)is_sealed;
        (void)encrypt;
    }
    virtual void TextOnly(bool text_only) { (void)text_only; }

    // --- The configuration search.

    // The mail carries its own signature (LKUseEmbedded).
    virtual void Embedded() {}
    // The configuration view the search reads, and how many it loaded.
    virtual void ViewRead(const char* view, std::size_t configurations) {
        (void)view;
        (void)configurations;
    }
    // The mail names its configuration (LKUseSignature); `found` is whether
    // a configuration of that name exists.
    virtual void NamedByMail(const icu::UnicodeString& name, bool found) {
        (void)name;
        (void)found;
    }
    // The per-user cache was asked for `sender`: `hit` with the cached
    // configuration name (empty: the sender had none).
    virtual void UserCache(const icu::UnicodeString& sender, bool hit,
                           const icu::UnicodeString& config) {
        (void)sender;
        (void)hit;
        (void)config;
    }
    virtual void ConfigurationTried(const ConfigurationTrial& trial) { (void)trial; }
    // Nothing matched: whether a "DEFAULT" configuration was there to take.
    virtual void DefaultFallback(bool found) { (void)found; }
    // A configuration document was taken (and stamped on the mail).
    virtual void ConfigurationTaken(const icu::UnicodeString& config_name,
                                    const icu::UnicodeString& signature_name,
                                    long configuration_type) {
        (void)config_name;
        (void)signature_name;
        (void)configuration_type;
    }
    // The taken configuration's ExclusionGroup was tested.
    virtual void ExclusionGroup(const icu::UnicodeString& group, bool member,
                                const MembershipTrace& trace) {
        (void)group;
        (void)member;
        (void)trace;
    }
    virtual void SubSignatureTried(const SubSignatureTrial& trial) { (void)trial; }
    // A document was offered to the collection: added, or refused with the
    // log text that says why.
    virtual void DocumentOffered(const icu::UnicodeString& name, bool added, const char* refused) {
        (void)name;
        (void)added;
        (void)refused;
    }
    // A branding configuration found `count` sub-signatures; with more
    // than one the mail became a non-delivery report (`converted` false
    // when it already was one and was left alone).
    virtual void Branding(std::size_t count, bool converted) {
        (void)count;
        (void)converted;
    }
    // The search is over: the documents the body step will work through.
    virtual void CollectionFilled(const ConfigurationCollection& collection) { (void)collection; }

    // --- The body step, for each document of the collection in order.

    // Document `index` (1-based) of the collection, named `name` (its
    // ConfigName, else its SubSigName).
    virtual void DocumentStarted(std::size_t index, const icu::UnicodeString& name) {
        (void)index;
        (void)name;
    }
    // The document's modifier: `name` as the document names it (empty:
    // none) and whether the signature cache has a modifier of that name.
    virtual void ModifierChosen(const icu::UnicodeString& name, bool found) {
        (void)name;
        (void)found;
    }
    virtual void BodyFound(BodyKind kind) { (void)kind; }
    // One kind of signature of the document: where it went, or why not.
    virtual void SignaturePlaced(const SignaturePlacement& placement) { (void)placement; }
    // A modifier rule changed a field or the body text (a body rule once
    // for each text it changed).
    virtual void RuleFired(const RuleFiring& firing) { (void)firing; }

    // --- Last.

    // The outcome the hook counts; `reason` (null for Processed) says why
    // the mail was not signed or what failed; `microseconds` is the time
    // from the hook's start to its end.
    virtual void Outcome(MessageOutcome outcome, const char* reason, std::uint64_t microseconds) {
        (void)outcome;
        (void)reason;
        (void)microseconds;
    }
};

}  // namespace zodo
