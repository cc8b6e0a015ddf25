// CONVERTRTFIELD: the body step of the mailbox pipeline, and the local
// signatures' on a scratch note.
//
// For each document of the configuration collection, in collection order
// (so several signatures stack in one mail):
//   1. the modifier the configuration names rewrites the mail's fields;
//   2. GetEmailType classifies the `body` item and converts it where the
//      configuration asks: rich text -> MIME (ConvertRTtoHtml), plain text
//      -> rich text (ConvertTextToRT); a body it can't handle skips the
//      configuration;
//   3. a MIME body goes to the MIME driver (DOMIMEFIELD); when it inserted
//      the signature, the configuration's `$FILE` attachments are copied
//      into the mail. A rich-text body is left as it is: the rich-text
//      insertion is not built yet (logged at level 0).
// Before the loop, the fields named by the mail's `LookupFieldEvaluate`
// list have the user-defined commands they name expanded (the fields are
// the sender's text: a built-in tag in them stays as written).
//
// Result: 1 a signature was inserted (the last configuration that changed
// the message or failed did), 0 nothing was inserted and nothing failed, 8
// the message could not take a signature (no text part the user wrote, its
// text inside signed content or in bytes that do not decode; each such
// configuration says why in one level-1 line) and none changed it, 99 a
// configuration failed (the driver refused, or something threw: caught per
// configuration, logged at level 1, and the next configuration still runs).
// The note is changed in memory only; the caller saves it.
#pragma once

#include "base/cached_lookups.h"
#include "base/configuration_collection.h"
#include "platform/types.h"

namespace zodo {

class SignatureCache;

constexpr int kBodyNothingInserted = 0;
constexpr int kBodyInserted = 1;
constexpr int kBodyNotSignable = 8;
constexpr int kBodyError = 99;

// `cache` is the signature cache the modifiers come from (may be null: no
// modifier is found); `context` the message's look-up context.
int CONVERTRTFIELD(notes::DBHANDLE config_db, notes::NOTEHANDLE note,
                   ConfigurationCollection& collection, LookupContext* context,
                   const SignatureCache* cache);

// Classifies (and converts, see above) the `body` item; sets
// `collection.is_mime`. True when the body can be processed.
bool GetEmailType(notes::NOTEHANDLE note, ConfigurationCollection& collection);

// Expands the user-defined commands named in each field the text list
// `LookupFieldEvaluate` names (template/parser.h, ExpandUserCommands: value
// output, no result cache, the collection's LDAP connections), writing back
// the fields that changed.
void ExpandLookupFieldEvaluate(notes::NOTEHANDLE note, const ConfigurationCollection& collection);

}  // namespace zodo
