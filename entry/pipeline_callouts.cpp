// The pipeline's call-outs into the configuration subsystem: the signature
// cache, the message's look-up context, the global filter, the sender
// check, the text-only test, the configuration search and the membership
// cache dump; and into the body processing (body/).
#include "entry/pipeline_callouts.h"

#include <unicode/unistr.h>

#include <vector>

#include "base/configuration_collection.h"
#include "base/ds_unicode_string.h"
#include "base/note_text.h"
#include "base/pipeline_observer.h"
#include "body/body_processing.h"
#include "config/configuration_search.h"
#include "config/signature_cache.h"
#include "filter/filter.h"
#include "mime/automatic_mail.h"
#include "settings/metadata.h"
#include "template/ldap_lookup.h"

namespace zodo::callouts {

namespace {

// The look-up context of one message owns the message's LDAP connections:
// tags of the filter, the rules and every signature of the message share
// them, and they close with the context (before its result cache).
struct MessageLookupContext : LookupContext {
    MessageLookupContext() { ldap = &connections; }
    LDAPLookup connections;
};

// A message's collection keeps the sender's name it points to.
struct MessageCollection : ConfigurationCollection {
    DSUnicodeString sender_name;
};

}  // namespace

void CollectionDeleter::operator()(ConfigurationCollection* collection) const {
    // Every collection comes from NewConfigurationCollection.
    if (collection != nullptr) {
        RELEASECONFIGURATIONDOCUMENTS(*collection);
    }
    std::default_delete<MessageCollection>()(static_cast<MessageCollection*>(collection));
}

CollectionPtr NewConfigurationCollection(const std::string& sender, LookupContext* context,
                                         bool text_only) {
    auto collection = std::make_unique<MessageCollection>();
    collection->sender_name.setLMBCSString(sender.c_str());
    collection->sender = &collection->sender_name;
    collection->ldap = context != nullptr ? context->ldap : nullptr;
    collection->from_database = true;
    collection->text_only = text_only;
    collection->view_mode = 1;
    return CollectionPtr(collection.release());
}

int SearchConfigurations(notes::DBHANDLE db, notes::NOTEHANDLE note,
                         ConfigurationCollection* collection, SignatureCache* cache,
                         PipelineObserver* observer) {
    if (collection == nullptr || cache == nullptr) {
        return 0;
    }
    const int found =
        GETCONFIGURATIONDOCUMENTS(SearchScope{db, note, *collection, *cache, observer});
    if (observer != nullptr) {
        observer->CollectionFilled(*collection);
    }
    return found;
}

bool CollectionAllowsUnsign(const ConfigurationCollection* collection) {
    return collection != nullptr && collection->unsign;
}

const char* NotSignableReason(const ConfigurationCollection* collection) {
    return collection != nullptr ? collection->not_signable : nullptr;
}

void LookupContextDeleter::operator()(LookupContext* context) const {
    // Every context comes from NewLookupContext.
    std::default_delete<MessageLookupContext>()(static_cast<MessageLookupContext*>(context));
}

LookupContextPtr NewLookupContext() {
    return LookupContextPtr(std::make_unique<MessageLookupContext>().release());
}

bool HasEmailPassedFilter(notes::DBHANDLE db, notes::NOTEHANDLE note, LookupContext* context) {
    return zodo::HasEmailPassedFilter(db, note, context);
}

bool ISINTERNALUSER(notes::NOTEHANDLE note, std::string* sender, LookupContext* context) {
    DSUnicodeString name;
    const bool internal = zodo::ISINTERNALUSER(note, name, context);
    if (sender != nullptr) {
        *sender = name.getLMBCSString();
    }
    return internal;
}

// A recipient whose address contains an entry of the "TextOnly" metadata
// list (both upper-cased) gets the text-only signature.
const char* AutomaticMailReason(notes::NOTEHANDLE note) {
    return zodo::AutomaticMailReason(note);
}

bool IsTextOnlyMessage(notes::DBHANDLE db, notes::NOTEHANDLE note) {
    const std::vector<icu::UnicodeString> entries = GETMETADATA(db, "TextOnly");
    if (entries.empty()) {
        return false;
    }
    std::vector<icu::UnicodeString> recipients = ReadItemTextList(note, "Recipients");
    for (icu::UnicodeString& recipient : recipients) {
        recipient.toUpper();
    }
    for (const icu::UnicodeString& entry : entries) {
        icu::UnicodeString upper(entry);
        upper.toUpper();
        if (upper.isEmpty()) {
            continue;
        }
        for (const icu::UnicodeString& recipient : recipients) {
            if (recipient.indexOf(upper) >= 0) {
                return true;
            }
        }
    }
    return false;
}

// The body step's result as the message's outcome: 1 Processed, 8
// NotSignable, 99 Error, 0 (nothing inserted) Unknown.
MessageOutcome CONVERTRTFIELD(notes::DBHANDLE db, notes::NOTEHANDLE note,
                              ConfigurationCollection* collection, LookupContext* context,
                              const SignatureCache* cache) {
    if (collection == nullptr) {
        return OutcomeUnknown;
    }
    switch (zodo::CONVERTRTFIELD(db, note, *collection, context, cache)) {
        case kBodyInserted:
            return OutcomeProcessed;
        case kBodyNotSignable:
            return OutcomeNotSignable;
        case kBodyError:
            return OutcomeError;
        default:
            return OutcomeUnknown;
    }
}

void DumpMembershipCaches(SignatureCache* cache, const char* task_name) {
    if (cache != nullptr) {
        cache->DumpCaches(task_name);
    }
}

}  // namespace zodo::callouts
