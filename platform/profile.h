// Profile documents: one note per (profile name, user name) in a database,
// found by those names (compared case-insensitively), never shown in views.
// An empty user name is the database-wide profile. A new profile note
// carries the names as given in its items `$ProfileName` and `$ProfileUser`.
#pragma once

#include "platform/types.h"

namespace notes {

// Opens the profile, creating it in memory when it does not exist (it is
// written by NSFProfileUpdate). The caller closes the note with
// NSFNoteClose. Lengths of 0 mean zero terminated; a null user is "".
STATUS NSFProfileOpen(DBHANDLE db, const char* profile, WORD profile_length, const char* user,
                      WORD user_length, NOTEHANDLE* note);
// Writes a profile note opened by NSFProfileOpen under those names.
STATUS NSFProfileUpdate(NOTEHANDLE note, const char* profile, WORD profile_length, const char* user,
                        WORD user_length);
// Sets one field of the profile (creating it) and writes it: the field's
// items are replaced by one summary item of `type` with `value` (without
// the type word).
STATUS NSFProfileSetField(DBHANDLE db, const char* profile, WORD profile_length, const char* user,
                          WORD user_length, const char* field, WORD field_length, WORD type,
                          const void* value, DWORD value_length);
// Reads the first item `field` of the profile: its type, and a copy of its
// raw value (type word first) in a new memory handle, `value.pool`, that
// the caller frees with OSMemFree. ERR_NOTE_NOT_FOUND when there is no such
// profile, ERR_ITEM_NOT_FOUND when it has no such field.
STATUS NSFProfileGetField(DBHANDLE db, const char* profile, WORD profile_length, const char* user,
                          WORD user_length, const char* field, WORD field_length, WORD* type,
                          BLOCKID* value, DWORD* value_length);

}  // namespace notes
