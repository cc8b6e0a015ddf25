// The two gates before any configuration is looked at: the server's global
// filter formula and the test that the sender is a user of the directory.
//
// The filter fails open: an empty formula, one that does not compile and
// one that fails to evaluate all let the message through (only a result of
// the number 0 stops it). The sender test fails closed: a directory
// failure makes the sender external, unless AllowExternalUsers is on.
//
// Both run on the message's thread and read the server options
// (config/server_options.h) without changing them.
#pragma once

#include <unicode/unistr.h>

#include <string>

#include "base/cached_lookups.h"
#include "platform/types.h"

namespace zodo {

// True when the message may be signed: the filter formula, its template
// tags expanded against `note` first (with the LDAP connections of
// `context`, which may be null), is not false. `db` is the configuration
// database (kept for the callers' signature; the formula reads the note).
bool HasEmailPassedFilter(notes::DBHANDLE db, notes::NOTEHANDLE note, LookupContext* context);

// The same for a given formula text (LMBCS, line breaks as CR LF). With
// `expanded` (may be null) the formula as evaluated, its tags expanded.
bool HasEmailPassedFilterFormula(const std::string& formula, notes::NOTEHANDLE note,
                                 LookupContext* context, icu::UnicodeString* expanded = nullptr);

// True when the message counts as coming from an internal user; `sender`
// receives the name the selection works with: the directory's first
// FullName when the directory knows the sender, else (AllowExternalUsers
// on) the name written in the note.
bool ISINTERNALUSER(notes::NOTEHANDLE note, icu::UnicodeString& sender, LookupContext* context);

}  // namespace zodo
