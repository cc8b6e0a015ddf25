// notes.ini: the server's process-wide settings, and the server's own name
// and domain, which the server also keeps there.
//
// notes.ini is a text file in the data directory, one "Name=Value" line per
// variable. Names compare without regard to ASCII case and the first line
// of a name wins; the value is everything after the first "=" up to the end
// of the line (a trailing CR is dropped, spaces are kept: " http" is not
// "http"). Lines without "=" and section headers ("[Notes]") are ignored.
// The file is re-read when its size, modification time or inode change, so
// an administrator's edit is seen by the next read without a restart.
//
// Variables the platform answers itself:
//   Directory   the data directory, unless notes.ini sets it.
//
// The server's own name is the variable ServerName, written in canonical
// form as the server writes it ("CN=Mail1/O=Acme"); it is returned as
// written. Its mail domain is the variable Domain ("Acme" or "acme.com").
//
// Limits: a notes.ini larger than 4 MiB is read only up to that size; a
// value longer than the caller's buffer is cut, never overrun.
//
// BUGS: two processes that set variables at the same moment may lose one of
// the writes (the last rename wins); readers never see a half-written file.
#pragma once

#include "platform/types.h"

namespace notes {

// Zero-fills `buffer` (all `size` bytes) and copies the value of `name`
// into it, cut to `size` - 1 bytes. Returns true when the variable is set
// to a non-empty value; an absent or empty variable leaves the buffer empty
// and returns false.
bool OSGetEnvironmentString(const char* name, char* buffer, WORD size);

// The value of `name` read as a decimal integer: leading spaces, an
// optional sign, then digits up to the first other character ("1x" is 1,
// "Yes" is 0). An absent variable is 0; a value beyond the range of long
// saturates.
long OSGetEnvironmentLong(const char* name);

// Sets `name` to `value` in notes.ini, replacing its first line or
// appending one; a null `value` removes every line of that name. The file
// is rewritten whole and renamed into place. ERR_BAD_PARAM for a null or
// empty name, or a name or value holding "=" (name only), CR or LF;
// ERR_INI when the file cannot be written.
STATUS OSSetEnvironmentVariable(const char* name, const char* value);

// As OSSetEnvironmentVariable, with the decimal text of `value`.
STATUS OSSetEnvironmentInt(const char* name, long value);

// The server's own name (notes.ini ServerName, canonical form) into
// `buffer`, zero-filled and zero-terminated. ERR_INI_NOT_SET when it is not
// set, ERR_BUFFER_TOO_SMALL when it does not fit in `size` - 1 bytes (the
// buffer is then left empty rather than holding a cut name).
STATUS GetServerName(char* buffer, WORD size);

// The server's mail domain (notes.ini Domain), as GetServerName.
STATUS GetServerDomain(char* buffer, WORD size);

}  // namespace notes
