// The sub-signatures a taken configuration brings: those the mail names in
// LinkedSignatures (forced, in item order), else the configuration's
// response documents in LinkNumber order (a stable sort: equal numbers keep
// the response table's order; a missing LinkNumber counts as 0) whose
// condition holds (config/sub_signature_conditions.h).
//
// Sub-signatures are found by SubSigName in the signature cache (exact,
// the first of equal names); one the cache does not know is logged and
// skipped. Each added one carries its own options into the collection.
#pragma once

#include <unicode/unistr.h>

#include <vector>

#include "config/configuration_search.h"

namespace zodo {

// Adds the qualifying sub-signatures of the configuration document with
// note id `configuration` (its responses in the configuration database).
void AddSubSignatures(const SearchScope& scope, notes::NOTEID configuration, bool from_database);

// The sub-signatures linked to the configuration document `configuration`
// (its responses' SubSigName), in the order AddSubSignatures tries them,
// whatever their conditions; for the administrator's tools. Empty when it
// has none or its responses cannot be read.
std::vector<icu::UnicodeString> LinkedSubSignatureNames(notes::DBHANDLE db,
                                                        notes::NOTEID configuration);

// Adds sub-signature `name` when its condition holds or `forced`.
void ADDSUBSIGNATURES(const SearchScope& scope, const icu::UnicodeString& name, bool forced,
                      bool from_database, double link_number = 0);

}  // namespace zodo
