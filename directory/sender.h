// The sender of a mail note, as written in it and as the directory knows it.
#pragma once

#include <unicode/unistr.h>

#include "platform/types.h"

namespace zodo {

// The sender's address as written: `Principal` when it has text, else
// `From`; of "Name <address>" only the address. `name` is left unchanged
// when the note has neither item.
void GetNameFrom_From_Field(notes::NOTEHANDLE note, icu::UnicodeString& name);

}  // namespace zodo
