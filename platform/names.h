// Names of the directory and mail addresses: distinguished-name parsing,
// abbreviation and canonicalisation, and splitting an address into its
// name and domain parts.
//
// All texts are LMBCS, zero terminated. Every output goes into a caller's
// buffer of `size` bytes and is zero terminated; an output that does not
// fit gives ERR_BUFFER_TOO_SMALL and an empty buffer (a cut name would be
// another name). Forms read, and what counts as flat, hierarchical,
// canonical and abbreviated: notes/names/distinguished_name.h and
// notes/names/mail_address.h.
#pragma once

#include "platform/types.h"

namespace notes {

constexpr WORD MAXUSERNAME = 256;

// "Ann Lee/Sales/Acme/NZ" → "CN=Ann Lee/OU=Sales/O=Acme/C=NZ". A
// canonical name comes back in canonical form with its labels upper-cased;
// a flat name ("Sales Team") unchanged. `*length` (may be null) receives
// the output's length.
STATUS DNCanonicalize(const char* name, char* out, WORD size, WORD* length);

// "CN=Ann Lee/OU=Sales/O=Acme/C=NZ" → "Ann Lee/Sales/Acme/NZ"; a flat name
// unchanged.
STATUS DNAbbreviate(const char* name, char* out, WORD size, WORD* length);

// The components of a name. Values are zero terminated; absent ones are
// empty. A flat name has only `CN` and `flat` set.
struct DN_COMPONENTS {
    char CN[MAXUSERNAME];
    char OU[4][MAXUSERNAME];  // OU[0] is the unit next to the common name
    char O[MAXUSERNAME];
    char C[MAXUSERNAME];
    char Domain[MAXUSERNAME];  // the Notes domain after "@", if any
    WORD OUCount;
    bool flat;
};
STATUS DNParse(const char* name, DN_COMPONENTS* components);

// Splits a mail address ("Ann Lee <ann@acme.com>", "Ann Lee/Acme@AcmeDomain",
// "ann@acme.com (Ann)") into its name part (the local part, or the Notes
// name) and its domain part (after the last "@"; empty when there is
// none). Either output may be null to skip it.
STATUS MailParseAddress(const char* address, char* name_part, WORD name_size, char* domain_part,
                        WORD domain_size);

}  // namespace notes
