// LDAPLookup: the LDAP connections of one message (or one run of a tool),
// keyed by the name of their LDAP configuration document.
//
// A connection is made on the first "!ldap" tag that names its
// configuration, bound, and kept until the LDAPLookup is destroyed, so that
// every tag of a message shares one bound connection per configuration. The
// configuration document (view "LDAPLookup" of the configuration database)
// is read again on every bind attempt: a corrected document takes effect at
// the next attempt of a connection that is not bound.
//
// Time limits: opening and binding wait at most the connect time-out plus
// the search time-out, each search at most the search time-out (document
// items LDAPConnectTimeout / LDAPSearchTimeout in seconds, else notes.ini
// LKLDAPConnectTimeout / LKLDAPSearchTimeout, else 5 s). After a time-out or
// a lost server the connection is given up for the rest of its LDAPLookup:
// later tags of the same message fail at once instead of waiting again.
//
// The bind password is read into the connection only; it is never logged
// nor printed.
//
// An LDAPLookup belongs to one thread at a time; it is not locked.
#pragma once

#include <unicode/unistr.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "platform/ldap.h"

namespace zodo {

// What the "LDAPLookup" configuration document says about one server.
struct LDAPSettings {
    icu::UnicodeString server;    // "LDAPServer": host name or address
    std::int32_t port = 0;        // "LDAPPort": 0 when absent (the protocol's default)
    icu::UnicodeString user;      // "LDAPUser": bind name; empty for an anonymous bind
    icu::UnicodeString password;  // "LDAPPassword"
    icu::UnicodeString base;      // "LDAPBase": search base
    // "LDAPSecurity": "StartTLS" or "LDAPS" (any case); anything else is
    // plain LDAP. An "ldaps://" prefix on the server also means LDAPS.
    notes::WORD security = notes::LDAP_SECURITY_NONE;
    icu::UnicodeString ca_file;  // "LDAPCACertFile": PEM file of trusted authorities
    notes::DWORD connect_timeout_ms = 5000;
    notes::DWORD search_timeout_ms = 5000;
};

class LDAPConnection {
  public:
    explicit LDAPConnection(const icu::UnicodeString& name) : name_(name) {}

    const icu::UnicodeString& name() const { return name_; }
    const LDAPSettings& settings() const { return settings_; }
    bool bound() const { return bound_; }

    // Bound: true at once. Otherwise reads the configuration document,
    // connects and binds; false (logged at level 1) when any step fails.
    bool BindToServer();

    // Fills the settings from the configuration document named by the
    // connection's name; true when a document was read. With several
    // documents of that key the last one read wins.
    bool GetLDAPConfig();

    // Searches the subtree under the base for `filter` and puts the values
    // of `attribute` of the first entry into `result` in flat form (each
    // value data, template/expansion_values.h), joined by `separator`
    // (which also replaces CR LF inside a value). True when at least one
    // value was produced. Needs a bound connection.
    bool Search(const icu::UnicodeString& attribute, const icu::UnicodeString& filter,
                const icu::UnicodeString& separator, icu::UnicodeString& result);

  private:
    // Closes the connection after a time-out or a lost server and refuses
    // further attempts for the life of the LDAPLookup.
    void GiveUp();

    icu::UnicodeString name_;
    LDAPSettings settings_;
    bool bound_ = false;
    bool given_up_ = false;
    notes::LDAPConnectionGuard handle_;
};

class LDAPLookup {
  public:
    LDAPLookup() = default;
    // Unbinds every bound connection and frees all of them.
    ~LDAPLookup();
    LDAPLookup(const LDAPLookup&) = delete;
    LDAPLookup& operator=(const LDAPLookup&) = delete;

    // The connection named exactly `name` (letter case counts), or null.
    LDAPConnection* Find(const icu::UnicodeString& name);

    // Appends a new, unbound connection named `name`; null when the set
    // holds 65535 connections already.
    LDAPConnection* Add(const icu::UnicodeString& name);

    std::uint16_t count() const { return static_cast<std::uint16_t>(connections_.size()); }

  private:
    std::vector<std::unique_ptr<LDAPConnection>> connections_;
};

}  // namespace zodo
