// Applying an e-mail modifier to a mail: its field rules to the note's
// fields, its body rules to the text of the body.
//
// A modifier is shared by every message of the process (it lives in the
// signature cache); the message's look-up context is passed with each call
// and never stored in the modifier, so two threads applying the same
// modifier at once each expand their directory look-ups with their own
// cache and LDAP connections. The rules lock their own matchers.
//
// Before the field rules run, the note's Internet-address fields are
// completed from the directory:
//
//   From -> iNetFrom   SendTo -> iNetSendTo   CopyTo -> iNetCopyTo
//   BlindCopyTo -> iNetBlindCopyTo
//
// A field the note has already is left alone. Every entry of the source
// field gives exactly one entry of the Internet-address field: the
// person's "InternetAddress" from "$Users" (looked up by the name part
// when the entry's domain is the server's own domain, else by the whole
// entry), or "." when the directory has none.
//
// Field values are read whole and written back whole; list entries are
// rewritten as the mail holds them (no backslash unescaping: that applies
// to the stored patterns, not to mail). A field that can't be rewritten
// keeps its value (logged); nothing here stops the message.
#pragma once

#include <unicode/unistr.h>

#include <cstddef>

#include "base/cached_lookups.h"
#include "platform/types.h"

namespace zodo {

class EmailModifier;
class EmailModifyItems;

// Completes the note's Internet-address fields and runs every field rule
// of `modifier` (null: nothing happens, logged). The context's observer
// hears each rule that rewrote a field.
void ApplyOtherFieldRegularExpression(notes::NOTEHANDLE note, const EmailModifier* modifier,
                                      LookupContext* context);

// Runs the body rules of `modifier` over `text`; true when any changed it.
// The context's observer hears each rule that changed it.
bool ApplyRegularExpressionToUncodeString(const EmailModifier* modifier, icu::UnicodeString& text,
                                          LookupContext* context);

// The four address pairs above.
void CorrectInetAddressesField(notes::NOTEHANDLE note);
// One pair: fills `inet_field` (absent) from the entries of `source_field`.
void AddAllUsersToListFromField(notes::NOTEHANDLE note, const char* source_field,
                                const char* inet_field);
// The directory's Internet address of `name` (LMBCS) into `out` (`size`
// bytes, zero terminated), or "." when there is none.
void GetInetAddress(const char* name, char* out, std::size_t size);

// One field rule on the field it names (a body rule is skipped): a single
// value through the simple rewrite, several through the list rewrite. True
// when the field was rewritten.
bool ApplyRegualtExpressionToField(notes::NOTEHANDLE note, EmailModifyItems& rule,
                                   LookupContext* context);
// `field` (LMBCS name) as one text / as a text list; rewritten only when
// the rule changed something. True when the field was rewritten.
bool ApplyExpressionToSimpleField(notes::NOTEHANDLE note, EmailModifyItems& rule, const char* field,
                                  LookupContext* context);
bool ApplyExpressionToListField(notes::NOTEHANDLE note, EmailModifyItems& rule, const char* field,
                                LookupContext* context);

}  // namespace zodo
