// The values of a field that a note keeps as several items of one name
// (long rich text is cut into items of at most 64 KB each), in item order.
#pragma once

#include <functional>

#include "platform/types.h"

namespace zodo {

// Calls `visit(type, data, length)` for each item `name` of `note` in
// order, with the item's data type and its value after the type word
// (`length` bytes, pointers valid during the call only). Stops when
// `visit` returns false. True when every item was visited; false when
// `visit` stopped, a value could not be read (locked, or shorter than its
// type word) or the item chain broke off with an error.
bool ForEachItemValue(notes::NOTEHANDLE note, const char* name,
                      const std::function<bool(notes::WORD type, const notes::BYTE* data,
                                               notes::DWORD length)>& visit);

}  // namespace zodo
