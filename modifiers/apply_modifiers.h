// Applying an e-mail modifier to a mail: its field rules to the note's
// fields, its body rules to the text of the body.
//
// A modifier is shared by every message of the process (it lives in the
// signature cache); the message's look-up context is passed with each call
// and never stored in the modifier, so two threads never see each other's.
#pragma once

#include <unicode/unistr.h>

#include "config/cached_lookups.h"
#include "platform/types.h"

namespace zodo {

class EmailModifier;
class SignatureCache;

// The modifier that the configuration document `config_note` names in
// "ModifierName", found in `cache`; null when it names none or an unknown
// one (logged).
const EmailModifier* GetModifierName(notes::NOTEHANDLE config_note, const SignatureCache* cache);

// Completes the note's Internet-address fields and runs every field rule
// of `modifier` (null: nothing happens, logged).
void ApplyOtherFieldRegularExpression(notes::NOTEHANDLE note, const EmailModifier* modifier,
                                      LookupContext* context);

// Runs the body rules of `modifier` over `text`; true when any changed it.
bool ApplyRegularExpressionToUncodeString(const EmailModifier* modifier, icu::UnicodeString& text,
                                          LookupContext* context);

}  // namespace zodo
