// Reading a note's items the way the MIME storage needs them: the first
// value of a name, its texts in UTF-8, a time; and the LMBCS <-> UTF-8
// translation of item texts. Shared by the importer, the exporter and the
// header composition so that each reads items one way.
//
// All functions take an open note handle, copy what they return (nothing
// points into the note) and never fail loudly: a missing or unreadable
// item reads as absent (false, or an empty list).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/item_values.h"
#include "platform/types.h"

namespace notes::mime {

// The first item named `name`: its type word and whole raw value (type
// word included). False when there is none or its value can't be locked.
bool ReadFirstValue(NOTEHANDLE note, std::string_view name, WORD* type, RawValue* value);

// The entries of a text or text-list item in UTF-8, empty entries skipped.
std::vector<std::string> ReadTexts(NOTEHANDLE note, std::string_view name);

// A time item that is set (not the zero TIMEDATE). False otherwise.
bool ReadTime(NOTEHANDLE note, std::string_view name, TIMEDATE* time);

// Item text (LMBCS) <-> UTF-8. Text that does not translate comes back as
// it was.
std::string ToLmbcs(std::string_view utf8);
std::string FromLmbcs(std::string_view lmbcs);

}  // namespace notes::mime
