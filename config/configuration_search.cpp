/*
 * Picks the configuration documents for one message and fills its ConfigurationCollection.
 * GETCONFIGURATIONDOCUMENTS tries, in order: the mail's own signature; a configuration the mail
 * names; the sender's per-user cache entry; the first matching configuration of the selection
 * view; and finally DEFAULT. Each choice from the database goes through
 * AddNoteIdToConfigCollection, which opens the note. CheckMainSignatureTypeAndAddToCollection then
 * stamps the mail, tests the exclusion group, applies the ConfigurationType and hands documents to
 * IADDNEWNOTETOCOLLECTION. The view's list comes from the signature cache's
 * ConfigurationListCache, and group tests use its group and per-user caches. When an observer is
 * present, it hears each step.
 */
#include "config/configuration_search.h"

#include <string>
#include <vector>

#include "base/config_fields.h"
#include "base/config_views.h"
#include "base/configuration_collection.h"
#include "base/log.h"
#include "base/note_text.h"
#include "base/pipeline_observer.h"
#include "config/cache_lifetime.h"
#include "config/signature_cache.h"
#include "config/signature_configuration.h"
#include "config/sub_signatures.h"
#include "directory/directory_watch.h"
#include "directory/membership.h"
#include "platform/guards.h"
#include "platform/nsf_item.h"
#include "platform/status.h"
#include "settings/server_options.h"
#include "settings/shared_state.h"
#include "template/rules.h"

namespace zodo {

namespace {

// A collection without a sender compares as an empty name. The static empty string lets every
// caller hold a reference without creating a temporary.
const icu::UnicodeString& SenderOf(const ConfigurationCollection& collection) {
    static const icu::UnicodeString kNobody;
    return collection.sender != nullptr ? *collection.sender : kNobody;
}

// Maps the collection's view mode to a selection view name. For example, mode 7 is logged and
// falls back to erizaVavLookup.
const char* ViewForMode(std::uint32_t mode) {
    switch (mode) {
        case 0:
            return "erizaVavLookupALL";
        case 1:
            return "erizaVavLookupSORT";
        case 2:
            return "erizaVavLookupLOCAL";
        default:
            LogLine(1, "GETCONFIGURATIONDOCUMENTS-emUseConfigView not set using ALL view", 0, 0);
            return "erizaVavLookup";
    }
}

// Opens the view of the collection's mode; false (logged) when it cannot.
bool OpenSelectionView(const SearchScope& scope, notes::CollectionGuard& view, const char** name) {
    *name = ViewForMode(scope.collection.view_mode);
    ConfigViewRead open = OpenConfigView(scope.db, *name, view);
    // Only mode 1 gets a second try, and only when the view itself is missing at the find step.
    // Any other failure, or any other mode, goes straight to the checks below.
    if (open.failed == ConfigViewRead::kFindView && open.status == notes::ERR_NOT_FOUND &&
        scope.collection.view_mode == 1) {
        LogLine(0,
                "GETCONFIGURATIONDOCUMENTS-WARNING erizaVavLookupSORT not found using slower view ",
                0, 0);
        *name = "erizaVavLookupServer";
        open = OpenConfigView(scope.db, *name, view);
    }
    // A failure to find the view (including the retried one) and a failure to open its collection
    // are logged separately. Either leaves `view` unusable, so the caller stops.
    if (open.failed == ConfigViewRead::kFindView) {
        LogLine(1, "Lookup View Opened FAILED.", 0, open.status);
        return false;
    }
    if (open.failed != ConfigViewRead::kNone) {
        LogLine(1,
                "GETCONFIGURATIONDOCUMENTS-LookupDBOpened-NifFindView-Lookup View Collection "
                "Opened FAILED.",
                0, open.status);
        return false;
    }
    return true;
}

// The process's cache is to be replaced (the configuration database
// changed) and still serves the messages in progress: what it keeps is
// older than the database.
bool ReloadPending(const SignatureCache& cache) {
    // Both parts are needed. A cache other than the process's current one is never reported
    // pending. The current one is pending only while its build generation differs from
    // CacheGeneration(). While pending, the list cache reads afresh and keeps nothing.
    return &cache == CurrentSignatureCache() && CacheBuiltGeneration() != CacheGeneration();
}

// The first configuration in evaluation order named exactly `name`.
const SignatureConfiguration* FindByName(const std::vector<SignatureConfiguration>& list,
                                         const icu::UnicodeString& name) {
    // The comparison is exact. With two configurations of one name, the earlier one in evaluation
    // order wins.
    for (const SignatureConfiguration& configuration : list) {
        if (configuration.GetConfigName() == name) {
            return &configuration;
        }
    }
    return nullptr;
}

// A name with no configuration in the list adds nothing and logs nothing, so the collection's
// count is unchanged.
void TakeByName(const SearchScope& scope, const std::vector<SignatureConfiguration>& list,
                const icu::UnicodeString& name) {
    if (const SignatureConfiguration* found = FindByName(list, name)) {
        AddNoteIdToConfigCollection(scope, found->GetNoteID());
    }
}

// The sender's names list, built on first use: only UseServerAccess reads it.
class NamesList {
  public:
    // Holds a reference to the sender, so a NamesList must not outlive the collection whose sender
    // it refers to.
    explicit NamesList(const icu::UnicodeString& sender) : sender_(sender) {}
    bool Contains(const icu::UnicodeString& name) {
        // built_ is set before loading, so a load that fills nothing is not retried during this
        // search. Every later group test in the same walk reuses names_.
        if (!built_) {
            built_ = true;
            LoadUsersGroups(sender_, names_);
        }
        for (const icu::UnicodeString& entry : names_) {
            if (entry == name) {
                return true;
            }
        }
        return false;
    }

  private:
    const icu::UnicodeString& sender_;
    bool built_ = false;
    std::vector<icu::UnicodeString> names_;
};

// Whether `configuration` matches the message; tells the observer how.
bool Matches(const SearchScope& scope, SignatureConfiguration& configuration, NamesList& names) {
    const icu::UnicodeString& sender = SenderOf(scope.collection);
    PipelineObserver* observer = scope.observer;
    // A group configuration is tested one way only. If UseServerAccess is on, only the names list
    // is used. Otherwise, directory membership is used when the name resolves to a directory
    // group, and a user name or wildcard test is used when it does not. Rules evaluate their
    // formula against the mail. Any other type never matches here, though it can still be taken by
    // name or as DEFAULT.
    switch (configuration.GetType()) {
        case SignatureConfiguration::kGroup: {
            const icu::UnicodeString& group = configuration.GetGroupName();
            if (UseServerAccessOn()) {
                const bool matched = names.Contains(group);
                if (observer != nullptr) {
                    observer->ConfigurationTried(
                        {configuration, ConfigurationTrial::kNamesList, matched, nullptr, nullptr});
                }
                return matched;
            }
            GroupCache* groups = &scope.cache.GetGroupCache();
            if (IsNameAGroup(configuration.GetGroupNameLMBCS(), groups)) {
                // The trace is filled only when an observer will read it. depth starts at 0 for
                // the walk through nested groups.
                MembershipTrace trace;
                int depth = 0;
                const bool matched = ISUSERINGROUP(group, sender, depth, groups,
                                                   observer != nullptr ? &trace : nullptr);
                if (observer != nullptr) {
                    observer->ConfigurationTried(
                        {configuration, ConfigurationTrial::kMembership, matched, &trace, nullptr});
                }
                return matched;
            }
            const bool matched = IsUserAndWildCard(group, sender);
            if (observer != nullptr) {
                observer->ConfigurationTried(
                    {configuration, ConfigurationTrial::kWildcard, matched, nullptr, nullptr});
            }
            return matched;
        }
        case SignatureConfiguration::kRule: {
            RuleTrace trace;
            // The rule is evaluated against the mail in the configuration database, using the
            // collection's ldap setting.
            const bool matched = DoesRuleEvaluateToTrue(
                scope.db, scope.mail, configuration.GetRuleSelection(), scope.collection.ldap,
                observer != nullptr ? &trace : nullptr);
            if (observer != nullptr) {
                observer->ConfigurationTried(
                    {configuration, ConfigurationTrial::kRule, matched, nullptr, &trace});
            }
            return matched;
        }
        default:
            // Types other than group and rule are reported to the observer as never matching in
            // this walk.
            if (observer != nullptr) {
                observer->ConfigurationTried(
                    {configuration, ConfigurationTrial::kNeverHere, false, nullptr, nullptr});
            }
            return false;
    }
}

// Walks the list in evaluation order and takes the first match only. One NamesList is shared by
// every group test of the walk, so the names load happens at most once.
void SelectionProper(const SearchScope& scope, std::vector<SignatureConfiguration>& list) {
    NamesList names(SenderOf(scope.collection));
    for (SignatureConfiguration& configuration : list) {
        if (Matches(scope, configuration, names)) {
            AddNoteIdToConfigCollection(scope, configuration.GetNoteID());
            return;
        }
    }
    // With no match, the configuration named exactly DEFAULT is taken, whatever its type. This
    // includes a DEFAULT that failed to match above.
    const SignatureConfiguration* fallback = FindByName(list, u"DEFAULT");
    if (scope.observer != nullptr) {
        scope.observer->DefaultFallback(fallback != nullptr);
    }
    if (fallback != nullptr) {
        AddNoteIdToConfigCollection(scope, fallback->GetNoteID());
        return;
    }
    // Neither a match nor DEFAULT was found. With the per-user cache on, an empty entry is stored
    // for UserGroupRefreshCacheMinutes(), so the sender's next messages stop at the cache step and
    // get nothing without walking the list.
    LogLine(0, "GETCONFIGURATIONDOCUMENTS-User not assigned configuration Document", 0, 0);
    if (CacheGroupsAndUsersOn()) {
        scope.cache.GetUserConfigurationCache().Store(
            SenderOf(scope.collection), icu::UnicodeString(), UserGroupRefreshCacheMinutes());
    }
}

}  // namespace

int GETCONFIGURATIONDOCUMENTS(const SearchScope& scope) {
    ConfigurationCollection& collection = scope.collection;
    // A mail with a non-empty LKUseEmbedded uses itself as its only signature document. It is
    // added with from_database false, so it is never closed, and the configuration database is not
    // read.
    if (!ReadTextFieldLMBCS(scope.mail, "LKUseEmbedded", kLoadBuffer).empty()) {
        collection.explicit_signature = true;
        if (scope.observer != nullptr) {
            scope.observer->Embedded();
        }
        ReadSignatureEncoding(scope.mail, scope.mail, collection);
        IADDNEWNOTETOCOLLECTION(scope.mail, scope.mail, collection, false, scope.observer);
        return static_cast<int>(collection.Count());
    }
    // Naming a configuration forces view mode 0 (erizaVavLookupALL), whatever mode the collection
    // asked for.
    const icu::UnicodeString named = ReadTextField(scope.mail, "LKUseSignature", kLoadBuffer);
    if (!named.isEmpty()) {
        collection.view_mode = 0;
    }
    LogLine(0, "GETCONFIGURATIONDOCUMENTS-Start", 0, 0);
    // Membership caches are cleared here if the directory changed, before any group test of this
    // search reads them.
    if (CacheGroupsAndUsersOn()) {
        ForgetMembershipIfDirectoryChanged(scope.cache.GetGroupCache(),
                                           scope.cache.GetUserConfigurationCache());
    }
    notes::CollectionGuard view;
    const char* view_name = nullptr;
    // When no view opens, the collection's count is returned as it stands and nothing is selected.
    if (!OpenSelectionView(scope, view, &view_name)) {
        return static_cast<int>(collection.Count());
    }
    // The list is a copy of the cached one, so Matches can work on its records non-const without
    // touching other threads' copies.
    std::vector<SignatureConfiguration> list = scope.cache.GetConfigurationLists().Get(
        scope.db, view.get(), view_name, ReloadPending(scope.cache));
    if (scope.observer != nullptr) {
        scope.observer->ViewRead(view_name, list.size());
    }
    // A named mail gets that configuration or nothing: no per-user cache, no walk and no DEFAULT.
    // explicit_signature also keeps this choice out of the per-user cache when the document is
    // taken.
    if (!named.isEmpty()) {
        collection.explicit_signature = true;
        if (scope.observer != nullptr) {
            scope.observer->NamedByMail(named, FindByName(list, named) != nullptr);
        }
        TakeByName(scope, list, named);
        return static_cast<int>(collection.Count());
    }
    // A cached name skips the walk. An empty cached name means the sender was found earlier to
    // have no configuration, so nothing is added. A cached name no longer in the list also adds
    // nothing.
    if (CacheGroupsAndUsersOn()) {
        const icu::UnicodeString& sender = SenderOf(collection);
        const std::optional<icu::UnicodeString> cached =
            scope.cache.GetUserConfigurationCache().GetValid(sender);
        if (scope.observer != nullptr) {
            scope.observer->UserCache(sender, cached.has_value(),
                                      cached ? *cached : icu::UnicodeString());
        }
        if (cached) {
            if (!cached->isEmpty()) {
                TakeByName(scope, list, *cached);
            }
            return static_cast<int>(collection.Count());
        }
    }
    // An empty list (a failed read or an empty view) gives no signature. Unlike a failed walk, it
    // stores nothing in the per-user cache.
    if (list.empty()) {
        LogLine(1, "GETCONFIGURATIONDOCUMENTS-There are no configuration Document", 0, 0);
    } else {
        SelectionProper(scope, list);
    }
    return static_cast<int>(collection.Count());
}

// Both sources are emptied by collection.Release(). The branch only adds log lines, one per held
// database document.
void RELEASECONFIGURATIONDOCUMENTS(ConfigurationCollection& collection) {
    LogLine(0, "RELEASECONFIGURATIONDOCUMENTS-Start", 0, 0);
    if (collection.from_database) {
        for (std::size_t i = 1; i <= collection.Count(); ++i) {
            LogLine(0, "RELEASECONFIGURATIONDOCUMENTS-ForLoop-End", 0, 0);
        }
        LogLine(0, "RELEASECONFIGURATIONDOCUMENTS-End", 0, 0);
    }
    collection.Release();
}

bool AddNoteIdToConfigCollection(const SearchScope& scope, notes::NOTEID id) {
    notes::NOTEHANDLE document{};
    // Opens the note with no flags. On success, ownership passes to
    // CheckMainSignatureTypeAndAddToCollection, which keeps or closes it.
    const notes::STATUS status = notes::NSFNoteOpen(scope.db, id, 0, &document);
    if (status != notes::NOERROR) {
        LogLine(1, "AddNoteIdToConfigCollection-Failed to open config document", 0, status);
        return false;
    }
    CheckMainSignatureTypeAndAddToCollection(scope, document);
    return true;
}

void CheckMainSignatureTypeAndAddToCollection(const SearchScope& scope,
                                              notes::NOTEHANDLE document) {
    // The guard closes the document on every path that does not release it. These paths are
    // exclusion, type 3, branding with exactly one sub-signature, and the report conversion.
    notes::NoteGuard owned(document);
    ConfigurationCollection& collection = scope.collection;
    const std::string config_name = ReadTextFieldLMBCS(document, "ConfigName", kNameBuffer);
    // The mail is stamped before the exclusion test, so an excluded sender's mail still records
    // which configuration was selected.
    notes::NSFItemSetText(scope.mail, "MAIL_SIG_CONFIGNAME", config_name.c_str(), notes::MAXWORD);
    const std::string signature_name = ReadTextFieldLMBCS(document, "SignatureName", kNameBuffer);
    notes::NSFItemSetText(scope.mail, "MAIL_SIG_SIGNATURENAME", signature_name.c_str(),
                          notes::MAXWORD);
    const long type = ReadNumberTextField(document, "ConfigurationType");
    if (scope.observer != nullptr) {
        scope.observer->ConfigurationTaken(ReadTextField(document, "ConfigName", kNameBuffer),
                                           ReadTextField(document, "SignatureName", kNameBuffer),
                                           type);
    }
    // The name is cached before the exclusion test too, so the sender's next message is taken
    // straight to this document and excluded again there.
    if (CacheGroupsAndUsersOn() && !collection.explicit_signature) {
        scope.cache.GetUserConfigurationCache().Store(
            SenderOf(collection), ReadTextField(document, "ConfigName", kNameBuffer),
            UserGroupRefreshCacheMinutes());
    }
    if (IsUserInExclusionGroup(document, scope)) {
        LogLine(0, "CheckMainSignatureTypeAndAddToCollection: user in exclsuion group", 0, 0);
        return;
    }
    // These flags come from the main configuration even when its own document joins no collection
    // (type 3, and type 4 with one sub-signature).
    collection.unsign = ReadFlagField(document, "UnsignFlag");
    collection.use_email_charset = ReadFlagField(document, "UseEmailCharset");
    collection.convert_text_to_rt = ReadFlagField(document, "ConvertTextToRT");
    collection.convert_plain_to_html = ReadFlagField(document, "ConvertPlainToHtml");
    collection.convert_rt_to_html = ReadFlagField(document, "ConvertRTtoHtml");

    // AddSubSignatures finds this configuration's sub-signatures by the note ID read here.
    notes::NOTE_INFO info;
    notes::NSFNoteGetInfo(document, &info);
    switch (type) {
        // Types 1 and 2 release the document to the collection before any sub-signatures are
        // added, so the configuration comes first.
        case 1:
            ReadSignatureEncoding(scope.mail, document, collection);
            IADDNEWNOTETOCOLLECTION(scope.mail, owned.release(), collection, true, scope.observer);
            break;
        case 2:
            ReadSignatureEncoding(scope.mail, document, collection);
            IADDNEWNOTETOCOLLECTION(scope.mail, owned.release(), collection, true, scope.observer);
            AddSubSignatures(scope, info.NoteID, true);
            break;
        case 3:
            ReadSignatureEncoding(scope.mail, document, collection);
            // Its own document goes into no collection, but its modifier
            // applies to the mail as any configuration's does.
            collection.subsignatures_only_modifier =
                ReadTextField(document, "ModifierName", kNameBuffer);
            AddSubSignatures(scope, info.NoteID, true);
            break;
        case 4: {
            ReadSignatureEncoding(scope.mail, document, collection);
            // Sub-signatures are added first, so the count shows what branding produced. For
            // example, count 0 adds the configuration itself; count 1 keeps that sub-signature and
            // the guard closes the configuration; count 3 empties the collection and converts the
            // mail.
            AddSubSignatures(scope, info.NoteID, true);
            const std::size_t count = collection.Count();
            bool converted = false;
            if (count == 0) {
                IADDNEWNOTETOCOLLECTION(scope.mail, owned.release(), collection, true,
                                        scope.observer);
            } else if (count > 1) {
                LogLine(1, "CheckMainSignatureTypeAndAddToCollection:Branding error -sending NDR",
                        0, 0);
                // The collection is emptied and this configuration closed before the rewrite, so
                // the mail leaves with no signature documents held.
                RELEASECONFIGURATIONDOCUMENTS(collection);
                owned.reset();
                converted = ConvertToNDR(scope.mail);
            }
            if (scope.observer != nullptr) {
                scope.observer->Branding(count, converted);
            }
            break;
        }
        default:
            // Any other type joins without ReadSignatureEncoding, so the collection's charset and
            // encoding stay as they were.
            IADDNEWNOTETOCOLLECTION(scope.mail, owned.release(), collection, true, scope.observer);
            break;
    }
}

bool IsUserInExclusionGroup(notes::NOTEHANDLE document, const SearchScope& scope) {
    // An empty or missing ExclusionGroup excludes nobody and skips the membership walk.
    const icu::UnicodeString group = ReadTextField(document, "ExclusionGroup", kNameBuffer);
    if (group.isEmpty()) {
        return false;
    }
    MembershipTrace trace;
    int depth = 0;
    // Exclusion always uses the directory membership walk, even when UseServerAccess would select
    // by names list.
    const bool member =
        ISUSERINGROUP(group, SenderOf(scope.collection), depth, &scope.cache.GetGroupCache(),
                      scope.observer != nullptr ? &trace : nullptr);
    if (scope.observer != nullptr) {
        scope.observer->ExclusionGroup(group, member, trace);
    }
    return member;
}

bool IADDNEWNOTETOCOLLECTION(notes::NOTEHANDLE mail, notes::NOTEHANDLE document,
                             ConfigurationCollection& collection, bool from_database,
                             PipelineObserver* observer) {
    LogLine(0, "IADDNEWNOTETOCOLLECTION-Start", 0, 0);
    // The name recorded for the mail and the observer is ConfigName, or SubSigName for a document
    // without one.
    std::string name = ReadTextFieldLMBCS(document, "ConfigName", kNameBuffer);
    if (name.empty()) {
        name = ReadTextFieldLMBCS(document, "SubSigName", kNameBuffer);
    }
    const char* refused = nullptr;
    // Once the mail's own signature is held nothing from the database joins
    // it; and the mail note never joins documents from the database (their
    // handles would no longer be closed).
    if (from_database != collection.from_database && (from_database || collection.Count() > 0)) {
        refused = "Mixing Test and DB Based Signatures";
        LogLine(1, "%s", 0, 0, refused);
    } else {
        // A database document is refused whenever the collection's source is not the database. The
        // mail note is refused only once something of the other source is held. When accepted, the
        // source is set here, so an accepted mail note turns away every later database document.
        collection.from_database = from_database;
        const std::size_t count = collection.Count();
        LogLine(0, "IADDNEWNOTETOCOLLECTION-oldSize = %lu new Size =%lu (NOTEHANDLE=%lu)", 0, 0,
                static_cast<unsigned long>(4 * count), static_cast<unsigned long>(4 * (count + 1)),
                static_cast<unsigned long>(document));
        // The limit is checked before appending. With kMaxDocuments held, the next document is
        // refused and, if it is from the database, closed below.
        if (count >= ConfigurationCollection::kMaxDocuments) {
            refused = "Maximum Configuratiuons supported reached.";
            LogLine(0, "%s", 0, 0, refused);
        } else {
            CollectionDocumentOptions options;
            options.use_html_file = ReadUseHTMLFileField(document);
            options.use_plain_text_file = ReadFlagField(document, "UsePlainTextFile");
            options.has_related = ReadHasRelatedField(document);
            if (!options.has_related) {
                LogLine(0, "Configuration-Found related", 0, 0);
            }
            options.has_mixed = ReadFlagField(document, "HasMixed");
            if (options.has_mixed) {
                LogLine(0, "Configuration-Found Mixed", 0, 0);
            }
            options.insert_mode = ReadEmailInsertType(document);
            options.insert_as_header = ReadFlagField(document, "InsertAsHeader");
            options.insert_as_footer = ReadFlagField(document, "InsertAsFooter");
            collection.Append(document, options);
            // Each accepted document appends its name to MAIL_SIG_CONFIGAPPLIED in acceptance
            // order. A refused one leaves no name there.
            notes::NSFItemAppendTextList(mail, "MAIL_SIG_CONFIGAPPLIED", name.c_str(),
                                         static_cast<notes::WORD>(name.size()), true);
            LogLine(0, "IADDNEWNOTETOCOLLECTION-AddNote-End (%lu)", 0, 0,
                    static_cast<unsigned long>(collection.Count()));
            LogLine(0, "IADDNEWNOTETOCOLLECTION-end", 0, 0);
        }
    }
    if (observer != nullptr) {
        // The observer gets the name converted from LMBCS, whether it was accepted, and the
        // refusal reason if there is one.
        DSUnicodeString text;
        text.setLMBCSString(name.c_str());
        observer->DocumentOffered(text, refused == nullptr, refused);
    }
    // Only database documents are closed on refusal. The mail note is the message itself and stays
    // open.
    if (refused != nullptr && from_database) {
        notes::NSFNoteClose(document);
    }
    return refused == nullptr;
}

void ReadSignatureEncoding(notes::NOTEHANDLE mail, notes::NOTEHANDLE document,
                           ConfigurationCollection& collection) {
    // A local signature mail ignores the document: UTF-8, no email charset, and transfer_encoding
    // left as it was.
    if (ReadFlagField(mail, "LocalSignatureEmail")) {
        collection.use_email_charset = false;
        collection.charset = icu::UnicodeString(u"UTF-8");
        return;
    }
    collection.transfer_encoding = ReadTextField(document, "SignatureEncoding", kNameBuffer);
    // A missing SignatureEncoding is only logged; the value read above is kept unless the charset
    // check below replaces it.
    if (!notes::NSFItemIsPresent(document, "SignatureEncoding", 0)) {
        LogLine(0, "Signature encoding not found", 0, 0);
    }
    // The charset decides the fallback. A document with SignatureCharset keeps the encoding read
    // above. One without it gets UTF-8 and base64, even if it named its own encoding.
    if (notes::NSFItemIsPresent(document, "SignatureCharset", 0)) {
        collection.charset = ReadTextField(document, "SignatureCharset", kNameBuffer);
    } else {
        collection.charset = icu::UnicodeString(u"UTF-8");
        collection.transfer_encoding = icu::UnicodeString(u"base64");
        LogLine(1, "Signature Charset not found defaulting to UTF-8 and base64", 0, 0);
    }
}

bool ConvertToNDR(notes::NOTEHANDLE mail) {
    constexpr const char* kReport = "NonDelivery Report";
    // A mail whose Form already equals the report form is left as it is and answers false, so the
    // caller's observer sees no conversion.
    if (notes::NSFItemTextEqual(mail, "Form", kReport, notes::MAXWORD, false)) {
        LogLine(1, "ConvertToNDR: the mail is a non-delivery report already - not sent back again",
                0, 0);
        return false;
    }
    // Form and FailureReason are set before the recipients are read. A failure to read them still
    // answers true, with the report form already in place.
    notes::NSFItemSetText(mail, "Form", kReport, notes::MAXWORD);
    notes::NSFItemSetText(mail, "FailureReason",
                          "Error with recpients - the email cannot be delivered due to branding "
                          "restrictions - please resent to the users individually",
                          notes::MAXWORD);
    notes::WORD type = 0;
    notes::BLOCKID value_block{};
    notes::DWORD length = 0;
    // The value block's first two bytes hold the item's data type, which is also returned in
    // `type`. A value shorter than two bytes leaves nothing to copy.
    if (notes::NSFItemInfo(mail, "Recipients", 0, nullptr, &type, &value_block, &length) !=
            notes::NOERROR ||
        length < 2) {
        LogLine(1, "ERROR:ConvertToNDR:Failed to get recipients", 0, 0);
        return true;
    }
    std::string value;
    {
        // The block stays locked only while its bytes are copied. The copy then feeds
        // NSFItemAppend after the unlock.
        notes::LockedBlock raw(value_block);
        if (raw.get() == nullptr) {
            LogLine(1, "ERROR:ConvertToNDR:Failed to get recipients", 0, 0);
            return true;
        }
        value.assign(static_cast<const char*>(raw.get()) + 2, length - 2);
    }
    // The original recipients are kept under IntendedRecipient with their original data type.
    notes::NSFItemAppend(mail, 4, "IntendedRecipient", 0, type, value.data(),
                         static_cast<notes::DWORD>(value.size()));
    // InetSendTo is overwritten and Recipients is replaced by the mail's Principal, so the report
    // goes back to the sender instead of the original recipients.
    notes::NSFItemSetText(mail, "InetSendTo", ".", notes::MAXWORD);
    const std::string principal = ReadTextFieldLMBCS(mail, "Principal", 257);
    notes::NSFItemSetText(mail, "Recipients", principal.c_str(), notes::MAXWORD);
    return true;
}

}  // namespace zodo
