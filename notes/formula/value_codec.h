// Raw item values ⇄ formula values.
//
// Raw values begin with the 2-byte type word and are little-endian:
//   text        0x0500  LMBCS bytes to the end
//   text list   0x0501  WORD count, count WORD lengths, the LMBCS texts
//   number      0x0300  IEEE double
//   number list 0x0301  WORD count, WORD 0 (no ranges), count doubles
//   time        0x0400  TIMEDATE (two DWORDs)
//   time list   0x0401  WORD count, WORD 0, count TIMEDATEs
//   error       0x0000  WORD status code (the result of @Error)
// These are the item encodings of the store (platform/item_values.h); this
// file reads and writes them straight from and to formula values.
//
// EncodeResult writes what a computation hands back: texts always as a
// text list (even one text), numbers and times as the single form when
// there is one entry and as the list form otherwise.
//
// DecodeItem reads an item's raw value. A value that is truncated, or of a
// type the formula language has no value for (rich text, objects...), reads
// as the empty text, as an absent field does; it never reads past `raw`.
#pragma once

#include <string>
#include <string_view>

#include "notes/formula/value.h"

namespace notes::formula {

// Fails (returns false) only for a value that cannot be encoded: more than
// 65535 entries or a text entry longer than 65535 bytes once in LMBCS.
bool EncodeResult(const Value& value, std::string& raw);

Value DecodeItem(std::string_view raw);

}  // namespace notes::formula
