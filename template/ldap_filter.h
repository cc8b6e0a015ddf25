// Values from the mail inside LDAP filters.
//
// The filter of an "!ldap" tag ("key=") is written by the administrator,
// but tags inside it ("(!field name=From !)", "(!username!)") put values
// taken from the mail there. "!ldap" escapes such a value as RFC 4515 says
// (template/expansion_values.h renders it so), so that a crafted display
// name such as "*)(objectClass=*" is searched for literally and cannot
// change the search.
#pragma once

#include <unicode/unistr.h>

namespace zodo {

// `value` escaped for an LDAP filter's assertion value: "*", "(", ")", "\"
// and NUL become "\2a", "\28", "\29", "\5c", "\00" (RFC 4515). The blank,
// '"', ";", "=", "!", CR and LF, which would end or re-open the tag
// parameter the value stands in, are escaped the same way ("\20" ...); a
// filter reads them back as the same characters.
icu::UnicodeString EscapeLDAPFilterValue(const icu::UnicodeString& value);

}  // namespace zodo
