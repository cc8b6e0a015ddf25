// SignatureCache: the process-wide cache of sub-signatures, link groups and
// e-mail modifiers, with the two membership caches.
//
// Construction reads the configuration database (notes.ini LKZodoDB, else
// "zodo.nsf") whole: link groups first (view `LinkGroups`), because a
// sub-signature resolves its link group to an index at load; then the
// sub-signatures (view `SubSignature`) and the modifiers (view
// `MailModiferLookup`, each with its rules). A loader that cannot reach its
// database or view leaves its array absent; look-ups then log their
// "uninitialised" line and answer the empty object or -1, which every
// caller treats as not found. A document that cannot be opened leaves an
// empty element (it still counts).
//
// Indexes are 0-based and stable for the life of the cache. Names compare
// exactly (case-sensitive); of two elements with the same name the first
// in view order wins.
//
// Lifetime and threads: built on one thread before it is published; the
// arrays are read without locks afterwards. Only the membership caches
// change later, under their own locks. The owner (the cache-lifetime code)
// destroys it when no message uses it any more. Not copyable.
#pragma once

#include <unicode/unistr.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

#include "base/ds_unicode_string.h"
#include "config/configuration_list_cache.h"
#include "directory/group_cache.h"
#include "directory/user_configuration_cache.h"
#include "modifiers/email_modifier.h"
#include "platform/types.h"
#include "reply/reply_markers.h"

namespace zodo {

struct SubSignature {
    DSUnicodeString name;                // SubSigName
    DSUnicodeString formula;             // SubSigFormula (type 6)
    DSUnicodeString rule_selection;      // SubSigRuleSelection (type 13)
    DSUnicodeString address_book_group;  // SubSigAddressBookGroup (7, 8, 11, 12)
    notes::NOTEID note_id = 0;
    std::uint16_t type = 0;              // SubSigType, 1 to 13
    std::int32_t link_group_index = -1;  // SubSigLinkGroup resolved (4, 5, 9, 10)
    DSUnicodeString link_group_name;     // SubSigLinkGroup as written (for reports)
};

struct LinkGroup {
    DSUnicodeString name;                     // LinkGroupName
    std::vector<icu::UnicodeString> members;  // LinkGroupMembers, upper-cased
    std::uint16_t member_count = 0;
};

class SignatureCache {
  public:
    // Builds the cache from the configuration database (see above).
    SignatureCache();
    ~SignatureCache();
    SignatureCache(const SignatureCache&) = delete;
    SignatureCache& operator=(const SignatureCache&) = delete;

    GroupCache& GetGroupCache() { return groups_; }
    UserConfigurationCache& GetUserConfigurationCache() { return users_; }

    void SetCacheNumber(std::int32_t number);
    std::int32_t GetCacheNumber() const;

    // Element `index`, or the empty one (logged) when the index is out of
    // range or the array was never loaded.
    const SubSignature& GetSubSignature(std::uint32_t index) const;
    const LinkGroup& GetLinkGroups(std::uint32_t index) const;
    EmailModifier& GetEmailModifer(std::uint32_t index) const;

    std::uint32_t GetSubSignatureCount() const { return static_cast<std::uint32_t>(subs_.size()); }
    std::uint32_t GetLinkGroupCount() const { return static_cast<std::uint32_t>(links_.size()); }
    std::uint32_t GetEmailModifierCount() const {
        return static_cast<std::uint32_t>(modifiers_.size());
    }
    bool SubSignaturesLoaded() const { return subs_loaded_; }
    bool LinkGroupsLoaded() const { return links_loaded_; }
    bool EmailModifiersLoaded() const { return modifiers_loaded_; }
    // Something could not be read because the store failed for a while
    // (busy, locked, an I/O error, a full disk): the cache is built again
    // once the failure may have passed (config/cache_lifetime.h).
    bool Incomplete() const { return incomplete_; }

    // Index of the first sub-signature named `name` and its note id in
    // `*note_id`; -1 and 0 when there is none.
    std::int32_t GetNoteIDFromSubSignatureName(const icu::UnicodeString& name,
                                               notes::NOTEID* note_id) const;
    // Index of the first link group named `name`, or -1.
    std::int32_t GetLinkedDocumentCacheNumber(const icu::UnicodeString& name) const;
    // The first modifier named `name`, or null.
    EmailModifier* GetEmailModifierByName(const icu::UnicodeString& name) const;

    // Whether any member of `group` occurs inside `upper_text` (the caller
    // upper-cases it): a member that is a domain matches its subdomains too.
    static bool IsInLinkGroup(const LinkGroup& group, const icu::UnicodeString& upper_text);

    // The administrator's reply and forward markers (metadata lists
    // "ForwardReplyString" and "ForwardReplyStringIPhone"), read from
    // `config_db` by the first caller and kept for the life of the cache: a
    // change to them changes the configuration database, which rebuilds
    // the cache. Thread-safe.
    const ReplyMarkerLists& GetReplyMarkerLists(notes::DBHANDLE config_db) const;

    // Writes both membership caches to the log at level 1.
    void DumpCaches(const char* process_name);

    // The configurations of the selection views (configuration_list_cache.h).
    ConfigurationListCache& GetConfigurationLists() const { return configuration_lists_; }

  private:
    void LOAD_GetLinkGroups();
    void LOAD_GetAllSubSignatures();
    void LOAD_GetEmailModifiers();

    mutable ConfigurationListCache configuration_lists_;
    GroupCache groups_;
    UserConfigurationCache users_;
    std::int32_t cache_number_ = 0;
    std::vector<SubSignature> subs_;
    std::vector<LinkGroup> links_;
    std::vector<std::unique_ptr<EmailModifier>> modifiers_;
    bool subs_loaded_ = false;
    bool links_loaded_ = false;
    bool modifiers_loaded_ = false;
    bool incomplete_ = false;
    SubSignature empty_sub_;
    LinkGroup empty_link_;
    std::unique_ptr<EmailModifier> empty_modifier_;
    mutable std::once_flag reply_markers_read_;
    mutable ReplyMarkerLists reply_markers_;
};

// The modifier that the configuration document `config_note` names in
// "ModifierName", found in `cache`; null when it names none or an unknown
// one (logged).
const EmailModifier* GetModifierName(notes::NOTEHANDLE config_note, const SignatureCache* cache);

}  // namespace zodo
