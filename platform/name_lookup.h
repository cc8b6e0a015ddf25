// The server's directory (names.nsf): name look-ups in its name spaces and
// the names list of a user.
//
// Name spaces. Persons are documents with `Form` "Person" (`FullName` a
// text list whose first entry is the canonical name and whose further
// entries are alternate names, `ShortName`, `InternetAddress`,
// `MailSystem`, `MailServer`, `MailFile`); groups have `Form` "Group"
// (`ListName`, `Members` a text list of names in any form, `GroupType`).
//
//   "$Users", "($Users)"          persons by every FullName entry, ShortName
//                                 and InternetAddress; groups by ListName
//   "$VIMGroups", "($VIMGroups)"  groups by ListName
//   "($VIMPeople)"                persons, keyed as in "$Users"
//
// A name matches without regard to ASCII letter case and in canonical
// ("CN=Ann Lee/O=Acme") or abbreviated ("Ann Lee/Acme") form, whichever
// form the document holds. Look-ups read an index kept in names.nsf; they
// never scan the documents.
//
// Look-up result. NAMELookup2 hands out a memory handle (the caller locks
// it with OSLockObject and frees it with OSMemFree; platform/guards.h has
// MemoryGuard and LockedObject). Its layout, little-endian and packed,
// offsets from the buffer's first byte:
//
//   header   DWORD total length, WORD name count, WORD item count
//   per asked name, in the order asked:
//     name   DWORD record length (this header and its matches),
//            DWORD match count
//     per match, in name-space order:
//       match  DWORD record length (this header and its items),
//              NOTEID of the document, WORD item count, WORD 0,
//              per asked item: DWORD value length (0: the document has no
//              such item), then the raw value (type word first,
//              platform/item_values.h)
//
// Walk it with NAMELocateNextName2, NAMELocateNextMatch2 and
// NAMEGetTextItem2, which check every length against the buffer: a
// damaged buffer ends the walk, it is never read past its end. Pointers
// they return point into the locked buffer and die with it.
//
// Names list. NAMECreateNamesList hands out a memory handle holding
// NAMES_LIST followed by NumNames zero-terminated LMBCS names: the user's
// own name forms, then every group that contains any of them, nested
// groups followed (each group once, so cycles end).
//
// Limits: at most kNameLookupMaxNames names, name spaces and items per
// call; a look-up result of more than kNameLookupMaxBytes is refused with
// ERR_NO_MEMORY. An item value is read whole whatever its size (items stop
// at 65535 bytes in any case).
//
// BUGS: letter case is folded for ASCII only, like the views' keys. The
// `server` argument is accepted and not used: the only directory is the
// local one. Flag bits other than NAME_LOOKUP_ALL change nothing: there is
// one address book and no look-up cache to bypass.
#pragma once

#include "platform/types.h"

namespace notes {

// Look-up flags.
constexpr DWORD NAME_LOOKUP_ALL = 0x0001;         // with an empty name: every entry
constexpr DWORD NAME_LOOKUP_EXHAUSTIVE = 0x0020;  // ask every directory (there is one)
constexpr DWORD NAME_LOOKUP_FRESH = 0x0100;       // bypass caches (there are none)

constexpr WORD kNameLookupMaxNames = 1024;
constexpr DWORD kNameLookupMaxBytes = 0x40000000;  // 1 GiB

// Looks `num_names` names up in `num_namespaces` name spaces of the local
// directory and reads `num_items` items of every match. `namespaces`,
// `names` and `items` each hold their entries one after the other, each
// zero terminated (a single entry is a plain C string). Matches of one
// name are gathered from the name spaces in the order given, each document
// once. An empty name with NAME_LOOKUP_ALL in `flags` matches every entry
// of the name space (each document once, in the order of its first
// name); an empty name without it matches nothing.
//
// ERR_BAD_PARAM for a null pointer or a count of 0 or over the limit,
// ERR_NOT_FOUND (1028) for a name space this directory does not have,
// ERR_NOEXIST when names.nsf does not exist. A name that matches nothing
// is not an error: its match count is 0.
STATUS NAMELookup2(const char* server, DWORD flags, WORD num_namespaces, const char* namespaces,
                   WORD num_names, const char* names, WORD num_items, const char* items,
                   MEMHANDLE* lookup);

// The record of the name after `previous` (nullptr: the first name), or
// nullptr when there is none. `*num_matches` (may be null) receives its
// match count.
const void* NAMELocateNextName2(const void* lookup, const void* previous, DWORD* num_matches);

// The match after `previous` (nullptr: the first) of the name record
// `name`, or nullptr when there is none.
const void* NAMELocateNextMatch2(const void* lookup, const void* name, const void* previous);

// The document a match stands for; 0 for a null match.
NOTEID NAMEMatchNoteID(const void* match);

// Value `value` (from 0) of item `item` (from 0, in the order asked) of
// `match`, as zero-terminated text cut to `size` - 1 bytes; `*length` (may
// be null) receives the length written. A text list gives its entries, a
// text its one value, a number (or number list) its numbers as "%g".
// ERR_NO_MORE_VALUES (785) when there is no such value (also for an item
// the document lacks), ERR_WRONG_TYPE for values of other types,
// ERR_BAD_PARAM for a null argument or an item past those asked.
STATUS NAMEGetTextItem2(const void* match, WORD item, WORD value, char* buffer, WORD size,
                        WORD* length = nullptr);

struct NAMES_LIST {
    WORD NumNames = 0;
    WORD Reserved = 0;
    // followed by NumNames zero-terminated names
};

// Builds the names list of `user_name`: when the directory knows the
// person (by any key of "$Users"), every FullName entry in canonical and
// abbreviated form, its ShortName and InternetAddress; then the name as
// given and its canonical and abbreviated forms; then the groups (first ListName entry) whose
// Members hold any of these names, in the order found, and the groups holding those, to any depth.
// Names are listed once (compared without regard to ASCII case). The
// caller frees `*names_list` with OSMemFree.
// ERR_BAD_PARAM for a null or empty user name, ERR_NOEXIST when names.nsf
// does not exist.
STATUS NAMECreateNamesList(const char* server, const char* user_name, MEMHANDLE* names_list);

}  // namespace notes
