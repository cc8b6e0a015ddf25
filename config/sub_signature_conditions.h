// The conditions under which a sub-signature goes with a mail: by its type
// (1 always; 2, 3 internal or external recipients; 4, 5, 9, 10 link
// groups; 6 a formula; 7, 8 the sender's group; 11, 12 a recipient's
// group; 13 a named rule). Each question is asked afresh for every mail.
#pragma once

#include <unicode/unistr.h>

#include <cstdint>

#include "platform/types.h"

namespace zodo {

class LDAPLookup;
class SignatureCache;
struct LinkGroup;
struct SubSignature;

// Whether some entry of the mail's text-list item `item` (LMBCS), upper-
// cased, contains a member of `group`. False when the item is absent or
// empty. Entries are read whole.
bool IsRecipientInLinkGroup(notes::NOTEHANDLE mail, const LinkGroup& group, const char* item);

// The sub-signature's formula, its tags expanded as a value (no result
// cache, `ldap` may be null), evaluated against the mail. An empty formula,
// and one that fails to compile or evaluate, is true.
bool SubSigIsFormulaTrue(notes::NOTEHANDLE mail, const SubSignature& sub, LDAPLookup* ldap);

// Whether sub-signature `index` of `cache` is to be added to the mail sent
// by `sender` (the name the selection matched). `db` is the open
// configuration database (rules, metadata); `ldap` (may be null) the
// message's LDAP connections. An unknown type is logged at level 1 and
// answers false.
bool ShouldLinkBeAddedToCollection(notes::DBHANDLE db, notes::NOTEHANDLE mail,
                                   SignatureCache& cache, std::uint32_t index,
                                   const icu::UnicodeString& sender, LDAPLookup* ldap);

}  // namespace zodo
