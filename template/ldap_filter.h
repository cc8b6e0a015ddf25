// Values from the mail inside LDAP filters.
//
// The filter of an "!ldap" tag ("key=") is written by the administrator,
// but tags inside it ("(!field name=From !)", "(!username!)") put values
// taken from the mail there before the "!ldap" tag runs. Such a value is
// escaped as RFC 4515 says, so that a crafted display name such as
// "*)(objectClass=*" is searched for literally and cannot change the
// search, nor end the parameter or the tag it stands in.
#pragma once

#include <unicode/unistr.h>

#include <cstdint>

namespace zodo {

// `value` escaped for an LDAP filter's assertion value: "*", "(", ")", "\"
// and NUL become "\2a", "\28", "\29", "\5c", "\00" (RFC 4515). The blank,
// '"', ";", "=", "!", CR and LF, which would end or re-open the tag
// parameter the value stands in, are escaped the same way ("\20" ...); a
// filter reads them back as the same characters.
icu::UnicodeString EscapeLDAPFilterValue(const icu::UnicodeString& value);

// True when the tag starting at `tag_start` of `text` stands inside the
// "key=" value of an enclosing "!ldap" tag, so that its result must be
// escaped with EscapeLDAPFilterValue.
bool IsInLDAPFilter(const icu::UnicodeString& text, std::int32_t tag_start);

}  // namespace zodo
