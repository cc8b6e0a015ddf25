// Reading the fields of configuration-database documents the way the
// database stores them. These encodings are the contract with the
// database's design; administrators write the values by hand, so each rule
// is strict on purpose and `zodo config check` reports the near misses.
//
//   flag          set only when the whole text is "Y" ("Yes", "y", "Y "
//                 are not set); read as at most 9 bytes
//   UseHTMLFile   set only when the text is "1"
//   HasRelated    set unless the field holds a non-empty text other than
//                 "Y" (absent or empty is set)
//   number-text   the text's leading decimal digits (C library atol: leading
//                 blanks and a sign allowed); no digits gives 0
//   text          LMBCS text read into a buffer of `size` bytes, so at most
//                 size - 1 bytes, then converted to Unicode
//
// All readers treat an absent item as empty text (number fields: the
// default given).
#pragma once

#include <unicode/unistr.h>

#include <string>

#include "platform/types.h"

namespace zodo {

// Buffer sizes used by the configuration readers.
constexpr notes::WORD kFlagBuffer = 10;
constexpr notes::WORD kNameBuffer = 1024;
constexpr notes::WORD kLoadBuffer = 2048;

bool ReadFlagField(notes::NOTEHANDLE note, const char* item);
bool ReadUseHTMLFileField(notes::NOTEHANDLE note);
bool ReadHasRelatedField(notes::NOTEHANDLE note);
long ReadNumberTextField(notes::NOTEHANDLE note, const char* item);

// The text (LMBCS), cut to size - 1 bytes.
std::string ReadTextFieldLMBCS(notes::NOTEHANDLE note, const char* item, notes::WORD size);
// The same converted to Unicode (NUL line breaks become CR LF).
icu::UnicodeString ReadTextField(notes::NOTEHANDLE note, const char* item, notes::WORD size);

// The number item's value, or `missing` when the note has no number there.
double ReadNumberField(notes::NOTEHANDLE note, const char* item, double missing);

// EmailInsertType: "1" gives 1 (new mail only), "2" gives 2 (replies
// only), anything else 0 (any mail).
unsigned ReadEmailInsertType(notes::NOTEHANDLE note);

// Whether a text would count as a set flag, and whether it looks like an
// administrator meant a flag ("Yes", "y", "TRUE", "1" ...) but it is not
// one: the check command reports those.
bool IsFlagText(const std::string& text);
bool LooksLikeMeantFlag(const std::string& text);

}  // namespace zodo
