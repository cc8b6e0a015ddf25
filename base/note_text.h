// Reading note items as Unicode text for the template commands.
//
// Item texts are read whole, whatever their length (an item holds at most
// 65535 bytes), so a value is never cut, let alone inside a character. Line
// breaks inside a text (NUL bytes in the platform's form) become CR LF.
#pragma once

#include <unicode/unistr.h>

#include <vector>

#include "platform/types.h"

namespace zodo {

// The item `name` (LMBCS) of `note` as text: a text item's text, a text
// list's first entry, a number or time in its text form. False when the
// note has no such item.
bool ReadItemText(notes::NOTEHANDLE note, const char* name, icu::UnicodeString& out);

// Every entry of the text-list item `name` (a text item counts as a list
// of one). Empty when the item is absent or not text.
std::vector<icu::UnicodeString> ReadItemTextList(notes::NOTEHANDLE note, const char* name);

// LMBCS bytes (NULs meaning line breaks) -> Unicode with CR LF.
icu::UnicodeString LmbcsLinesToUnicode(const char* bytes, size_t length);

// Unicode -> zero-terminated LMBCS, as the platform takes names and keys.
std::string ToLmbcs(const icu::UnicodeString& text);

// Unicode -> native (UTF-8), for log lines.
std::string ToNative(const icu::UnicodeString& text);

// The text as UTF-8, for what is UTF-8 whatever the server's native set
// (LDAP, JSON, reports).
std::string ToUtf8(const icu::UnicodeString& text);

}  // namespace zodo
