// Metadata lists of the configuration database and the recipient test
// that uses one of them.
//
// A metadata document (view `Metadata`, keyed by its first sorted column)
// holds a text list `MetaList`; several documents with the same key add up,
// document by document in view order.
#pragma once

#include <unicode/unistr.h>

#include <vector>

#include "platform/types.h"

namespace zodo {

// Every `MetaList` entry of the documents keyed `key` (LMBCS; found without
// regard to ASCII case). Empty when the view or the key is missing; the
// reason is logged.
std::vector<icu::UnicodeString> GETMETADATA(notes::DBHANDLE db, const char* key);

// Classifies the mail's `Recipients`. A recipient is internal when its
// domain part is empty, is the server's own domain, or is listed under the
// "OtherDomains" metadata (all compared upper-cased).
//   mode 0: true when at least one recipient is external;
//   mode 1: true when there is an internal one and no external one.
// A mail without recipients answers true in both modes.
bool ISANYRECIPIENTINTEXT(notes::DBHANDLE db, notes::NOTEHANDLE mail, int mode);

}  // namespace zodo
