// Items of an open note.
//
// A note holds an ordered list of items; several may share a name (MIME
// `body` parts, `$FILE` attachments) and keep their order. Names compare
// case-insensitively (ASCII). An item's raw value starts with its type word
// (layouts: platform/item_values.h).
//
// Blocks: an item found by NSFItemInfo / NSFItemInfoNext is named by two
// BLOCKIDs in the note's pool, the item block (for NSFItemInfoNext and
// NSFItemCopy) and the value block (OSLockBlock gives the raw value, type
// word first; the value length counts the type word). Both stay valid
// until that item is changed or deleted or the note is closed; changing
// other items does not move them.
//
// Limits: a name is at most 255 bytes; a value at most 65535 bytes after
// its type word, whatever its type (a MIME part: its fixed header and then
// at most 65535 bytes). Longer ones are refused with ERR_BAD_PARAM, never
// cut: larger data goes into a database object (nsf_object.h) that a
// `$FILE` item refers to.
#pragma once

#include "platform/types.h"

namespace notes {

// The first item named `name` (`name_length` bytes; 0 means zero
// terminated). ERR_ITEM_NOT_FOUND when there is none. Any out pointer may
// be null.
STATUS NSFItemInfo(NOTEHANDLE note, const char* name, WORD name_length, BLOCKID* item_block,
                   WORD* type, BLOCKID* value_block, DWORD* value_length);
// The next item after `previous` (an item block) with the name `name`.
// ERR_ITEM_NOT_FOUND when there is none.
STATUS NSFItemInfoNext(NOTEHANDLE note, BLOCKID previous, const char* name, WORD name_length,
                       BLOCKID* item_block, WORD* type, BLOCKID* value_block, DWORD* value_length);

// The first item's value as text, zero terminated and cut to `size` - 1
// bytes; returns the length (0 when absent). A text list gives its first
// entry; a number is formatted with "%g"; a time as ConvertTIMEDATEToText.
WORD NSFItemGetText(NOTEHANDLE note, const char* name, char* buffer, WORD size);
// Entries of a text list (a text item has one); 0 when absent or of
// another type.
WORD NSFItemGetTextListEntries(NOTEHANDLE note, const char* name);
// Entry `index` (from 0), zero terminated, cut to `size` - 1 bytes;
// returns its length, 0 when there is no such entry.
WORD NSFItemGetTextListEntry(NOTEHANDLE note, const char* name, WORD index, char* buffer,
                             WORD size);
bool NSFItemGetNumber(NOTEHANDLE note, const char* name, double* number);
bool NSFItemGetTime(NOTEHANDLE note, const char* name, TIMEDATE* time);

// Replace every item of that name with one summary item of the new value.
// `length` MAXWORD means zero terminated.
constexpr WORD MAXWORD = 0xFFFF;
STATUS NSFItemSetText(NOTEHANDLE note, const char* name, const char* text, WORD length);
STATUS NSFItemSetNumber(NOTEHANDLE note, const char* name, const double* number);
STATUS NSFItemSetTime(NOTEHANDLE note, const char* name, const TIMEDATE* time);
// Adds an entry to the text list `name` (created when absent; a text item
// becomes a list). With `allow_duplicate` false an entry already present
// is not added again.
STATUS NSFItemAppendTextList(NOTEHANDLE note, const char* name, const char* text, WORD length,
                             bool allow_duplicate);

// Appends a new item after the existing ones (items of the same name are
// kept): `value` holds `value_length` bytes WITHOUT the type word, which
// is `type`.
STATUS NSFItemAppend(NOTEHANDLE note, WORD item_flags, const char* name, WORD name_length,
                     WORD type, const void* value, DWORD value_length);
// Appends an item whose raw value (type word first) lies in a memory
// handle's block. With `free_value` the handle is freed once the item is
// appended (not when the append fails).
STATUS NSFItemAppendObject(NOTEHANDLE note, WORD item_flags, const char* name, WORD name_length,
                           BLOCKID value, DWORD value_length, bool free_value);
// Appends to `note` a copy of the item `item_block` of any open note
// (name, flags and value).
STATUS NSFItemCopy(NOTEHANDLE note, BLOCKID item_block);

// Deletes every item of that name. ERR_ITEM_NOT_FOUND when there is none.
STATUS NSFItemDelete(NOTEHANDLE note, const char* name, WORD name_length);
bool NSFItemIsPresent(NOTEHANDLE note, const char* name, WORD name_length);
// Whether the first item of that name is a text (or a text list whose
// entry) equals `text`.
bool NSFItemTextEqual(NOTEHANDLE note, const char* name, const char* text, WORD length,
                      bool case_sensitive);

// Calls `action` for every item in order with its flags, name and raw
// value (type word first). A non-zero status from `action` stops the scan
// and is returned. The note must not be changed during the scan.
using ITEM_SCAN_ROUTINE = STATUS (*)(WORD spare, WORD item_flags, const char* name,
                                     WORD name_length, const void* value, DWORD value_length,
                                     void* context);
STATUS NSFItemScan(NOTEHANDLE note, ITEM_SCAN_ROUTINE action, void* context);

}  // namespace notes
