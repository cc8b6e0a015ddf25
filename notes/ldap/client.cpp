// The LDAP client operations of platform/ldap.h over OpenLDAP's libldap.
//
// A search copies what the server returned into our own result record and
// frees libldap's message at once, so that reading entries and values by
// index needs neither the connection nor libldap's iteration state.
#include "platform/ldap.h"

#include <ldap.h>
#include <sys/time.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "notes/core/handle_table.h"
#include "platform/status.h"

namespace notes {
namespace {

struct Connection {
    LDAP* ld = nullptr;
    std::mutex mutex;  // a connection is one thread's at a time; this only guards misuse
    ~Connection() {
        if (ld != nullptr) {
            ldap_unbind_ext_s(ld, nullptr, nullptr);
        }
    }
};

struct Attribute {
    std::string name;
    std::vector<std::string> values;
};

struct Entry {
    std::vector<Attribute> attributes;
};

struct Result {
    std::vector<Entry> entries;
};

store::HandleTable<Connection>& Connections() {
    static store::HandleTable<Connection> table;
    return table;
}

store::HandleTable<Result>& Results() {
    static store::HandleTable<Result> table;
    return table;
}

void SetError(int* ldap_error, int code) {
    if (ldap_error != nullptr) {
        *ldap_error = code;
    }
}

timeval Milliseconds(DWORD ms) {
    timeval tv{};
    tv.tv_sec = static_cast<time_t>(ms / 1000);
    tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
    return tv;
}

bool EqualsIgnoringAsciiCase(const std::string& a, const char* b) {
    const size_t length = std::strlen(b);
    if (a.size() != length) {
        return false;
    }
    for (size_t i = 0; i < length; ++i) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? char(c - 'A' + 'a') : c; };
        if (lower(a[i]) != lower(b[i])) {
            return false;
        }
    }
    return true;
}

std::string Uri(const char* host, DWORD port, WORD security) {
    const bool ldaps = security == LDAP_SECURITY_LDAPS;
    if (port == 0) {
        port = ldaps ? 636 : 389;
    }
    std::string name(host);
    // An IPv6 literal needs brackets inside a URL.
    if (name.find(':') != std::string::npos && name.front() != '[') {
        name = "[" + name + "]";
    }
    return std::string(ldaps ? "ldaps://" : "ldap://") + name + ":" + std::to_string(port);
}

// Applies the options of one connection. libldap's TLS settings are
// process-wide unless the handle gets a context of its own (NEWCTX).
int Configure(LDAP* ld, const LDAP_CONNECT_OPTIONS& options) {
    const int version = LDAP_VERSION3;
    int rc = ldap_set_option(ld, LDAP_OPT_PROTOCOL_VERSION, &version);
    if (rc == LDAP_OPT_SUCCESS) {
        rc = ldap_set_option(ld, LDAP_OPT_REFERRALS, LDAP_OPT_OFF);
    }
    const timeval connect = Milliseconds(options.connect_timeout_ms);
    const timeval operation = Milliseconds(options.operation_timeout_ms);
    if (rc == LDAP_OPT_SUCCESS) {
        rc = ldap_set_option(ld, LDAP_OPT_NETWORK_TIMEOUT, &connect);
    }
    if (rc == LDAP_OPT_SUCCESS) {
        rc = ldap_set_option(ld, LDAP_OPT_TIMEOUT, &operation);
    }
    if (rc == LDAP_OPT_SUCCESS && options.security != LDAP_SECURITY_NONE) {
        const int demand = LDAP_OPT_X_TLS_DEMAND;
        rc = ldap_set_option(ld, LDAP_OPT_X_TLS_REQUIRE_CERT, &demand);
        if (rc == LDAP_OPT_SUCCESS && options.ca_file != nullptr && options.ca_file[0] != '\0') {
            rc = ldap_set_option(ld, LDAP_OPT_X_TLS_CACERTFILE, options.ca_file);
        }
        const int is_server = 0;
        if (rc == LDAP_OPT_SUCCESS) {
            rc = ldap_set_option(ld, LDAP_OPT_X_TLS_NEWCTX, &is_server);
        }
    }
    return rc == LDAP_OPT_SUCCESS ? LDAP_SUCCESS : LDAP_PARAM_ERROR;
}

Result CopyEntries(LDAP* ld, LDAPMessage* message) {
    Result result;
    for (LDAPMessage* entry = ldap_first_entry(ld, message);
         entry != nullptr && result.entries.size() < LDAP_SEARCH_MAX_ENTRIES;
         entry = ldap_next_entry(ld, entry)) {
        Entry copy;
        BerElement* ber = nullptr;
        for (char* name = ldap_first_attribute(ld, entry, &ber); name != nullptr;
             name = ldap_next_attribute(ld, entry, ber)) {
            Attribute attribute;
            attribute.name = name;
            if (berval** values = ldap_get_values_len(ld, entry, name)) {
                for (berval** value = values; *value != nullptr; ++value) {
                    attribute.values.emplace_back((*value)->bv_val, (*value)->bv_len);
                }
                ldap_value_free_len(values);
            }
            ldap_memfree(name);
            copy.attributes.push_back(std::move(attribute));
        }
        if (ber != nullptr) {
            ber_free(ber, 0);
        }
        result.entries.push_back(std::move(copy));
    }
    return result;
}

}  // namespace

STATUS LDAPOpen(const char* host, DWORD port, const LDAP_CONNECT_OPTIONS* options, LDAPHANDLE* ld,
                int* ldap_error) try {
    SetError(ldap_error, LDAP_SUCCESS);
    if (ld == nullptr) {
        return ERR_BAD_PARAM;
    }
    *ld = LDAPHANDLE::Null;
    if (host == nullptr || host[0] == '\0') {
        SetError(ldap_error, LDAP_PARAM_ERROR);
        return ERR_BAD_PARAM;
    }
    const LDAP_CONNECT_OPTIONS defaults;
    const LDAP_CONNECT_OPTIONS& opts = options != nullptr ? *options : defaults;
    auto connection = std::make_shared<Connection>();
    int rc = ldap_initialize(&connection->ld, Uri(host, port, opts.security).c_str());
    if (rc == LDAP_SUCCESS) {
        rc = Configure(connection->ld, opts);
    }
    // Connect now rather than at the first operation, so that an unreachable
    // server is reported by the open, as callers expect.
    if (rc == LDAP_SUCCESS) {
        rc = ldap_connect(connection->ld);
    }
    if (rc == LDAP_SUCCESS && opts.security == LDAP_SECURITY_STARTTLS) {
        rc = ldap_start_tls_s(connection->ld, nullptr, nullptr);
    }
    if (rc != LDAP_SUCCESS) {
        SetError(ldap_error, rc);
        return ERR_LDAP;
    }
    *ld = static_cast<LDAPHANDLE>(Connections().Add(std::move(connection)));
    return NOERROR;
} catch (const std::exception&) {
    SetError(ldap_error, LDAP_NO_MEMORY);
    return ERR_NO_MEMORY;
}

STATUS LDAPSimpleBind(LDAPHANDLE ld, const char* who, const char* password, int* ldap_error) try {
    SetError(ldap_error, LDAP_SUCCESS);
    auto connection = Connections().Get(static_cast<std::uint32_t>(ld));
    if (connection == nullptr) {
        return ERR_INVALID_HANDLE;
    }
    std::lock_guard lock(connection->mutex);
    // berval does not own the password; libldap only reads it.
    berval credentials{};
    std::string secret = password != nullptr ? password : "";
    credentials.bv_val = secret.data();
    credentials.bv_len = secret.size();
    const int rc =
        ldap_sasl_bind_s(connection->ld, who != nullptr && who[0] != '\0' ? who : nullptr,
                         LDAP_SASL_SIMPLE, &credentials, nullptr, nullptr, nullptr);
    std::fill(secret.begin(), secret.end(), '\0');
    if (rc != LDAP_SUCCESS) {
        SetError(ldap_error, rc);
        return ERR_LDAP;
    }
    return NOERROR;
} catch (const std::exception&) {
    SetError(ldap_error, LDAP_NO_MEMORY);
    return ERR_NO_MEMORY;
}

WORD LDAPErrorText(int ldap_error, char* buffer, WORD size) {
    if (buffer == nullptr || size == 0) {
        return 0;
    }
    const char* text = ldap_err2string(ldap_error);
    const size_t length = std::min<size_t>(std::strlen(text), size - 1);
    std::memcpy(buffer, text, length);
    buffer[length] = '\0';
    return static_cast<WORD>(length);
}

STATUS LDAPSearch(LDAPHANDLE ld, const char* base, int scope, const char* filter,
                  const char* const* attributes, bool attributes_only, LDAPRESULT* result,
                  int* ldap_error) try {
    SetError(ldap_error, LDAP_SUCCESS);
    if (result == nullptr) {
        return ERR_BAD_PARAM;
    }
    *result = LDAPRESULT::Null;
    auto connection = Connections().Get(static_cast<std::uint32_t>(ld));
    if (connection == nullptr) {
        return ERR_INVALID_HANDLE;
    }
    std::lock_guard lock(connection->mutex);
    timeval* limit = nullptr;
    timeval api{};
    if (ldap_get_option(connection->ld, LDAP_OPT_TIMEOUT, &limit) == LDAP_OPT_SUCCESS &&
        limit != nullptr) {
        api = *limit;
        ldap_memfree(limit);
    }
    std::vector<char*> wanted;
    if (attributes != nullptr) {
        for (const char* const* a = attributes; *a != nullptr; ++a) {
            wanted.push_back(const_cast<char*>(*a));  // libldap's signature lacks const
        }
        wanted.push_back(nullptr);
    }
    LDAPMessage* message = nullptr;
    const int rc =
        ldap_search_ext_s(connection->ld, base != nullptr ? base : "", scope,
                          filter != nullptr && filter[0] != '\0' ? filter : nullptr,
                          attributes != nullptr ? wanted.data() : nullptr, attributes_only ? 1 : 0,
                          nullptr, nullptr, api.tv_sec > 0 || api.tv_usec > 0 ? &api : nullptr,
                          static_cast<int>(LDAP_SEARCH_MAX_ENTRIES), &message);
    // A size limit still hands back the entries that came before it.
    if (rc != LDAP_SUCCESS && rc != LDAP_SIZELIMIT_EXCEEDED) {
        if (message != nullptr) {
            ldap_msgfree(message);
        }
        SetError(ldap_error, rc);
        return ERR_LDAP;
    }
    auto copy = std::make_shared<Result>();
    try {
        *copy = CopyEntries(connection->ld, message);
    } catch (...) {
        ldap_msgfree(message);
        throw;
    }
    ldap_msgfree(message);
    *result = static_cast<LDAPRESULT>(Results().Add(std::move(copy)));
    return NOERROR;
} catch (const std::exception&) {
    SetError(ldap_error, LDAP_NO_MEMORY);
    return ERR_NO_MEMORY;
}

DWORD LDAPCountEntries(LDAPRESULT result) {
    auto copy = Results().Get(static_cast<std::uint32_t>(result));
    return copy == nullptr ? 0 : static_cast<DWORD>(copy->entries.size());
}

STATUS LDAPGetAttributeName(LDAPRESULT result, DWORD entry, DWORD attribute, char* name,
                            WORD size) {
    auto copy = Results().Get(static_cast<std::uint32_t>(result));
    if (copy == nullptr) {
        return ERR_INVALID_HANDLE;
    }
    if (name == nullptr || size == 0) {
        return ERR_BAD_PARAM;
    }
    name[0] = '\0';
    if (entry >= copy->entries.size() || attribute >= copy->entries[entry].attributes.size()) {
        return ERR_NOT_FOUND;
    }
    const std::string& text = copy->entries[entry].attributes[attribute].name;
    if (text.size() >= size) {
        return ERR_BUFFER_TOO_SMALL;
    }
    std::memcpy(name, text.c_str(), text.size() + 1);
    return NOERROR;
}

STATUS LDAPGetValue(LDAPRESULT result, DWORD entry, const char* attribute, DWORD n,
                    const char** bytes, DWORD* length) {
    auto copy = Results().Get(static_cast<std::uint32_t>(result));
    if (copy == nullptr) {
        return ERR_INVALID_HANDLE;
    }
    if (attribute == nullptr || bytes == nullptr || length == nullptr) {
        return ERR_BAD_PARAM;
    }
    *bytes = nullptr;
    *length = 0;
    if (entry >= copy->entries.size()) {
        return ERR_NO_MORE_VALUES;
    }
    for (const Attribute& a : copy->entries[entry].attributes) {
        if (EqualsIgnoringAsciiCase(a.name, attribute)) {
            if (n >= a.values.size()) {
                return ERR_NO_MORE_VALUES;
            }
            // The result lives in the table until LDAPMsgFree, so the
            // pointer outlives this shared_ptr.
            *bytes = a.values[n].data();
            *length = static_cast<DWORD>(a.values[n].size());
            return NOERROR;
        }
    }
    return ERR_NO_MORE_VALUES;
}

STATUS LDAPMsgFree(LDAPRESULT result) {
    return Results().Remove(static_cast<std::uint32_t>(result)) == nullptr ? ERR_INVALID_HANDLE
                                                                           : NOERROR;
}

STATUS LDAPUnbind(LDAPHANDLE ld) {
    // The last holder of the connection (this call, or a thread still inside
    // an operation) unbinds it.
    return Connections().Remove(static_cast<std::uint32_t>(ld)) == nullptr ? ERR_INVALID_HANDLE
                                                                           : NOERROR;
}

}  // namespace notes
