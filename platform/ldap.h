// The LDAP client: connect to a directory server, bind, search, read the
// values of an attribute, unbind. Written over OpenLDAP's libldap.
//
// Texts are UTF-8 (the protocol's own character set): host, bind name,
// password, base, filter and attribute are passed as UTF-8, and values come
// back as the server's bytes (UTF-8 for directory strings, anything for
// binary attributes).
//
// A connection handle names an open, connected session; the receiver closes
// it with LDAPUnbind (LDAPConnectionGuard below). A search result handle
// names a copy of every entry the search returned, taken when the search
// ended; it needs no connection afterwards and is freed with LDAPMsgFree
// (LDAPResultGuard). Entries and attributes are read by index, so reading
// them allocates nothing the caller must free.
//
// Time limits: no operation waits longer than the time-outs it is given;
// a server that accepts the connection and never answers costs at most the
// connect time-out plus the operation time-out per call. A time-out is
// LDAP_RESULT_TIMEOUT in `ldap_error`.
//
// Thread safety: the handle tables are locked; one connection is used by
// one thread at a time.
//
// BUGS: referrals are not followed; a search stops at the server's size
// limit or at LDAP_SEARCH_MAX_ENTRIES entries, whichever comes first.
#pragma once

#include <cstdint>

#include "platform/guards.h"
#include "platform/types.h"

namespace notes {

enum class LDAPHANDLE : std::uint32_t { Null = 0 };
enum class LDAPRESULT : std::uint32_t { Null = 0 };

// Transport security of a connection.
enum : WORD {
    LDAP_SECURITY_NONE = 0,      // plain LDAP
    LDAP_SECURITY_STARTTLS = 1,  // plain LDAP, then StartTLS before anything else
    LDAP_SECURITY_LDAPS = 2,     // TLS from the first byte (ldaps://)
};

// Search scopes, as the protocol numbers them.
enum : int { LDAP_SEARCH_BASE = 0, LDAP_SEARCH_ONELEVEL = 1, LDAP_SEARCH_SUBTREE = 2 };

// Result codes the callers test for (the client library's own, negative).
constexpr int LDAP_RESULT_SERVER_DOWN = -1;  // no connection could be made or kept
constexpr int LDAP_RESULT_TIMEOUT = -5;      // a time-out ran out

constexpr DWORD LDAP_SEARCH_MAX_ENTRIES = 1000;

struct LDAP_CONNECT_OPTIONS {
    DWORD connect_timeout_ms = 5000;    // TCP connect and TLS handshake
    DWORD operation_timeout_ms = 5000;  // each bind and search
    WORD security = LDAP_SECURITY_NONE;
    // PEM file of the certificate authorities trusted for TLS; null or empty:
    // the system's. The server's certificate is always checked (name and
    // chain): a TLS connection to an unverified server fails.
    const char* ca_file = nullptr;
};

// Opens a connection to `host` (a name or address; UTF-8) on `port` (0: 389,
// or 636 for LDAPS) and connects it, with StartTLS when asked. On failure
// `*ld` stays Null, `*ldap_error` (may be null) holds the LDAP result code
// and the status is ERR_LDAP; ERR_BAD_PARAM for a null or empty host.
STATUS LDAPOpen(const char* host, DWORD port, const LDAP_CONNECT_OPTIONS* options, LDAPHANDLE* ld,
                int* ldap_error);

// Simple bind with `who` and `password` (both may be empty: an anonymous
// bind). NOERROR, or ERR_LDAP with the result code in `*ldap_error`.
STATUS LDAPSimpleBind(LDAPHANDLE ld, const char* who, const char* password, int* ldap_error);

// The text of an LDAP result code ("Invalid credentials") into `buffer`,
// zero-terminated and cut to `size` - 1 bytes; returns its length.
WORD LDAPErrorText(int ldap_error, char* buffer, WORD size);

// Synchronous search under `base` with `filter` (RFC 4515 syntax), asking
// for `attributes` (a null-terminated array; null: all user attributes),
// names only when `attributes_only`. On success `*result` holds every
// returned entry (possibly none); on failure ERR_LDAP and `*ldap_error`.
STATUS LDAPSearch(LDAPHANDLE ld, const char* base, int scope, const char* filter,
                  const char* const* attributes, bool attributes_only, LDAPRESULT* result,
                  int* ldap_error);

// The number of entries of a search result (0 for an unknown handle).
DWORD LDAPCountEntries(LDAPRESULT result);

// The name of attribute `attribute` (0 = first, in the server's order) of
// entry `entry` (0 = first) into `name`, zero-terminated. ERR_NOT_FOUND when
// there is no such entry or attribute, ERR_BUFFER_TOO_SMALL when the name
// does not fit `size` - 1 bytes, ERR_INVALID_HANDLE for an unknown result.
STATUS LDAPGetAttributeName(LDAPRESULT result, DWORD entry, DWORD attribute, char* name, WORD size);

// Value `n` of the attribute named `attribute` (compared without regard to
// ASCII case) of entry `entry`: `*bytes` points at its bytes and `*length`
// is their number. The pointer stays valid until the result is freed.
// ERR_NO_MORE_VALUES when the attribute has no value `n` (or is absent),
// ERR_INVALID_HANDLE for an unknown result.
STATUS LDAPGetValue(LDAPRESULT result, DWORD entry, const char* attribute, DWORD n,
                    const char** bytes, DWORD* length);

// Frees a search result. NOERROR, or ERR_INVALID_HANDLE.
STATUS LDAPMsgFree(LDAPRESULT result);

// Unbinds and closes the connection. NOERROR, or ERR_INVALID_HANDLE.
STATUS LDAPUnbind(LDAPHANDLE ld);

using LDAPConnectionGuard = HandleGuard<LDAPHANDLE, LDAPUnbind>;
using LDAPResultGuard = HandleGuard<LDAPRESULT, LDAPMsgFree>;

}  // namespace notes
