// The configuration search: which documents a message gets.
//
// GETCONFIGURATIONDOCUMENTS fills a message's ConfigurationCollection:
//   1. the mail's own signature when it carries LKUseEmbedded (the mail
//      note itself, not from the database), else
//   2. the configuration the mail names in LKUseSignature (view
//      erizaVavLookupALL; nothing when no configuration has that name), else
//   3. the sender's entry of the per-user cache while CacheGroupsAndUsers
//      is on (an empty entry: the sender gets nothing), else
//   4. the first configuration in SortNumber order that matches the
//      sender: Group by names list (UseServerAccess), by directory group
//      membership through nested groups, or by user name / "*" pattern;
//      Rule by its rule's formula. Else the configuration named exactly
//      "DEFAULT", whatever its type.
// The view follows the collection's view mode: 0 erizaVavLookupALL, 1
// erizaVavLookupSORT (erizaVavLookupServer when it does not exist), 2
// erizaVavLookupLOCAL, anything else erizaVavLookup.
//
// A configuration taken (CheckMainSignatureTypeAndAddToCollection) stamps
// MAIL_SIG_CONFIGNAME and MAIL_SIG_SIGNATURENAME on the mail, is stored in
// the per-user cache, then gives nothing when the sender is in its
// ExclusionGroup; otherwise by ConfigurationType: 1 the configuration, 2
// the configuration and its sub-signatures, 3 the sub-signatures only, 4
// ("branding") exactly one sub-signature: none gives the configuration,
// more than one empties the collection and turns the mail into a
// non-delivery report to its Principal. Any other type: the configuration
// without reading its charset.
//
// Limits: at most ConfigurationCollection::kMaxDocuments (25) documents; a
// further one is refused ("Maximum Configuratiuons supported reached.") and
// closed. A report is never made about a report: a mail whose Form is
// already "NonDelivery Report" is not converted again, so a branding
// report that comes back through the hook cannot loop.
//
// Ownership: every document the search opens is either held by the
// collection (closed by RELEASECONFIGURATIONDOCUMENTS or the collection's
// end) or closed before the search returns. The mail note is never closed.
//
// Observer: `observer` (may be null, as in the mail hook) hears every
// decision (base/pipeline_observer.h).
//
// Runs on the message's thread; the caches it consults lock themselves.
#pragma once

#include <unicode/unistr.h>

#include "platform/types.h"

namespace zodo {

class ConfigurationCollection;
class PipelineObserver;
class SignatureCache;

// What every step of one search works on.
struct SearchScope {
    notes::DBHANDLE db;                   // the open configuration database
    notes::NOTEHANDLE mail;               // the message
    ConfigurationCollection& collection;  // filled; sender and ldap set by the caller
    SignatureCache& cache;                // sub-signatures and membership caches
    PipelineObserver* observer = nullptr;
};

// Fills the collection; answers its count (0: no signature).
int GETCONFIGURATIONDOCUMENTS(const SearchScope& scope);

// Closes the held documents (not the mail note) and empties the collection.
void RELEASECONFIGURATIONDOCUMENTS(ConfigurationCollection& collection);

// Takes one selected configuration document; owns `document` from then on
// (adds it to the collection or closes it).
void CheckMainSignatureTypeAndAddToCollection(const SearchScope& scope, notes::NOTEHANDLE document);

// Opens configuration `id` and hands it to the above. False (logged) when it
// cannot be opened.
bool AddNoteIdToConfigCollection(const SearchScope& scope, notes::NOTEID id);

// Appends `document` with its options and its name to MAIL_SIG_CONFIGAPPLIED.
// Owns `document` when `from_database`: a document it cannot add (25 held
// already, or mixed with the mail's own signature) is closed. True when
// added.
bool IADDNEWNOTETOCOLLECTION(notes::NOTEHANDLE mail, notes::NOTEHANDLE document,
                             ConfigurationCollection& collection, bool from_database,
                             PipelineObserver* observer = nullptr);

// Sets the collection's transfer encoding and charset from the document
// (SignatureEncoding, SignatureCharset: "UTF-8" and "base64" when it has
// no charset); a mail with LocalSignatureEmail "Y" gets "UTF-8" and no
// mail charset.
void ReadSignatureEncoding(notes::NOTEHANDLE mail, notes::NOTEHANDLE document,
                           ConfigurationCollection& collection);
// The same step under its other name.
inline void LoadSignatureCharset(notes::NOTEHANDLE mail, notes::NOTEHANDLE document,
                                 ConfigurationCollection& collection) {
    ReadSignatureEncoding(mail, document, collection);
}

// Whether the collection's sender is a member of the document's
// ExclusionGroup (false when it has none).
bool IsUserInExclusionGroup(notes::NOTEHANDLE document, const SearchScope& scope);

// Rewrites the mail into a non-delivery report to its Principal (the
// recipients kept in IntendedRecipient). False, and the mail untouched,
// when it is a non-delivery report already.
bool ConvertToNDR(notes::NOTEHANDLE mail);

}  // namespace zodo
