// DOMIMEFIELD: the one entry into MIME processing. For the configuration
// the collection is working on, it loads the mail's `body` MIME parts
// (with content kept in database objects), gives them the structure the
// signature needs, merges the HTML and plain-text signatures into the
// user's text parts, applies the modifier to calendar parts and writes the
// parts back. The note is changed only when the whole merge succeeded and
// changed something: a message that could not take a signature goes on as
// it came, and the result says why.
#pragma once

#include "base/cached_lookups.h"
#include "base/configuration_collection.h"
#include "base/copy_state.h"
#include "base/signature_items.h"
#include "platform/types.h"

namespace zodo {

class EmailModifier;

// What DOMIMEFIELD did with the message.
enum class MimeResult {
    kChanged,      // a signature (or the modifier) changed it: the items were rewritten
    kUnchanged,    // nothing to do for this configuration (a new-only signature on a
                   // reply, no signature of the message's kind): the note is as it was
    kNotSignable,  // the message cannot take a signature (`reason` says why): as it was
    kError,        // the signature was abandoned (logged): the note is as it was
};

struct MimeOutcome {
    MimeResult result = MimeResult::kUnchanged;
    // For kNotSignable: "no text part", "text inside signed or encrypted
    // content", "unknown charset", ... (static text).
    const char* reason = "";
    // For kChanged: a signature went in (not only the modifier's rules).
    bool signature_inserted = false;
};

// The note's `body` items are rewritten only for kChanged.
MimeOutcome DOMIMEFIELD(notes::DBHANDLE config_db, notes::NOTEHANDLE note,
                        notes::NOTEHANDLE config_note, RichTextCopyState& state,
                        const SignatureItemLocations& locations,
                        ConfigurationCollection& collection);

// The body rules of `modifier` alone, for a configuration that brings no
// signature document of its own (sub-signatures only): every text part of
// the user and every calendar part, each in its own charset and transfer
// encoding. kChanged when a rule changed the body (the items rewritten),
// kUnchanged when none did or `modifier` is null, kNotSignable for a
// signed or encrypted body (left as it came), kError when the parts could
// not be read or written (the note as it was).
MimeOutcome ApplyModifierToMimeBody(notes::NOTEHANDLE note, const EmailModifier* modifier,
                                    LookupContext* lookups);

}  // namespace zodo
