// SelectionObserver: the configuration search tells it each decision as it
// makes it, so an administrator's tool (`zodo explain`) can show why a mail
// got the signature it got, or none.
//
// The search takes an observer pointer; the mail hook passes null, and
// every report is then a pointer test and nothing more (no text is built).
// An observer only listens: it must not change the mail, the collection or
// the caches, and it sees each decision once, in the order it was made.
//
// Strings handed to an observer are valid only during the call.
#pragma once

#include <unicode/unistr.h>

#include <cstddef>
#include <cstdint>
#include <vector>

namespace zodo {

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

class SelectionObserver {
  public:
    virtual ~SelectionObserver() = default;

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
};

}  // namespace zodo
