/*
 * Holds named LDAP connections for one lookup set and runs single-attribute searches. LDAPLookup
 * owns the connections and finds or adds them by name. On first use, LDAPConnection::BindToServer
 * loads settings from the "LDAPLookup" view, then opens and binds. Search uses the bound handle,
 * so it must follow a successful bind. A time-out or a down server makes the connection give up,
 * after which BindToServer returns false at once without reading settings again.
 */
#include "template/ldap_lookup.h"

#include <cmath>
#include <string>

#include "base/log.h"
#include "base/note_text.h"
#include "base/translate.h"
#include "base/zodo_db.h"
#include "platform/ini.h"
#include "platform/nsf_item.h"
#include "platform/status.h"
#include "template/expansion_values.h"
#include "template/view_lookup.h"

namespace zodo {

namespace {

constexpr notes::DWORD kDefaultTimeoutMs = 5000;

// A time-out in milliseconds: the document's number of seconds when it
// gives a positive one, else notes.ini's, else the default.
notes::DWORD TimeoutMs(notes::NOTEHANDLE doc, const char* item, const char* ini_variable) {
    double seconds = 0;
    // A document value between 0 and 3600 seconds wins and may be fractional; 2.5 gives 2500 ms.
    // The notes.ini fallback is in whole seconds.
    if (notes::NSFItemGetNumber(doc, item, &seconds) && seconds > 0 && seconds < 3600) {
        return static_cast<notes::DWORD>(std::lround(seconds * 1000));
    }
    const long ini = notes::OSGetEnvironmentLong(ini_variable);
    if (ini > 0 && ini < 3600) {
        return static_cast<notes::DWORD>(ini * 1000);
    }
    return kDefaultTimeoutMs;
}

LDAPSettings ReadSettings(notes::NOTEHANDLE doc) {
    LDAPSettings settings;
    ReadItemText(doc, "LDAPServer", settings.server);
    ReadItemText(doc, "LDAPUser", settings.user);
    ReadItemText(doc, "LDAPPassword", settings.password);
    ReadItemText(doc, "LDAPBase", settings.base);
    double port = 0;
    // A port outside 1..65535 leaves the LDAPSettings default.
    if (notes::NSFItemGetNumber(doc, "LDAPPort", &port) && port > 0 && port < 65536) {
        settings.port = static_cast<std::int32_t>(port);
    }
    icu::UnicodeString security;
    ReadItemText(doc, "LDAPSecurity", security);
    // Case and surrounding blanks are ignored. Any other value leaves the default security.
    security.trim().toLower();
    if (security == u"starttls") {
        settings.security = notes::LDAP_SECURITY_STARTTLS;
    } else if (security == u"ldaps") {
        settings.security = notes::LDAP_SECURITY_LDAPS;
    }
    settings.server.trim();
    icu::UnicodeString lower(settings.server);
    lower.toLower();
    if (lower.startsWith(u"ldaps://")) {
        settings.security = notes::LDAP_SECURITY_LDAPS;
        settings.server.remove(0, 8);
    } else if (lower.startsWith(u"ldap://")) {
        settings.server.remove(0, 7);
    }
    // Only one trailing slash is removed.
    if (settings.server.endsWith(u"/")) {
        settings.server.truncate(settings.server.length() - 1);
    }
    ReadItemText(doc, "LDAPCACertFile", settings.ca_file);
    settings.connect_timeout_ms = TimeoutMs(doc, "LDAPConnectTimeout", "LKLDAPConnectTimeout");
    settings.search_timeout_ms = TimeoutMs(doc, "LDAPSearchTimeout", "LKLDAPSearchTimeout");
    return settings;
}

std::string ErrorText(int ldap_error) {
    // Zero-filled, so the result is terminated even if nothing is written into it.
    char text[256] = {};
    notes::LDAPErrorText(ldap_error, text, sizeof text);
    return text;
}

// A server that did not answer in time, or went away: waiting for it again
// within the same message would hold the router thread once more.
bool IsUnreachable(int ldap_error) {
    return ldap_error == notes::LDAP_RESULT_TIMEOUT || ldap_error == notes::LDAP_RESULT_SERVER_DOWN;
}

}  // namespace

// Looks up name_ in the "LDAPLookup" view of the product database. Each lookup failure is logged
// and returns false. Every matching document is opened and overwrites settings_. It returns true
// when at least one of them opened.
bool LDAPConnection::GetLDAPConfig() {
    const std::string key = ToLmbcs(name_);
    notes::DatabaseGuard database;
    ViewLookupResult found =
        LookupByKey(ZodoDatabasePath().c_str(), "LDAPLookup", key.c_str(), database);
    switch (found.failed) {
        case ViewLookupStep::kNone:
            break;
        case ViewLookupStep::kOpenDatabase:
            LogLine(0, "GetLDAPConfig-LookupDB Opened FAILED.", 0, found.status);
            return false;
        case ViewLookupStep::kFindView:
            LogLine(1, "GetLDAPConfig-Lookup View Opened FAILED.", 0, found.status);
            return false;
        case ViewLookupStep::kOpenCollection:
            LogLine(1, "GetLDAPConfig-Lookup View Collection Opened FAILED.", 0, found.status);
            return false;
        case ViewLookupStep::kFindKey:
            LogLine(1, "GetLDAPConfig-LDAPKEY '%s' NOT FOUND.", 0, 0, ToNative(name_).c_str());
            return false;
        case ViewLookupStep::kReadEntries:
            LogLine(1, "GetLDAPConfig-NIF READ ENTRIES FAILED.", 0, found.status);
            return false;
    }
    bool read_any = false;
    for (notes::NOTEID id : found.note_ids) {
        notes::NoteGuard doc;
        notes::STATUS status = notes::NSFNoteOpen(database.get(), id, 0, doc.out());
        if (status != notes::NOERROR) {
            LogLine(1, "GetLDAPConfig-CommandDocFound-Open Doc FAILED.", 0, status);
            continue;
        }
        settings_ = ReadSettings(doc.get());  // the last document read wins
        read_any = true;
    }
    return read_any;
}

void LDAPConnection::GiveUp() {
    handle_.reset();
    bound_ = false;
    given_up_ = true;
}

// Called for each "!ldap" tag. Until a bind succeeds, every attempt reads the configuration again,
// so a corrected document takes effect on the next tag.
bool LDAPConnection::BindToServer() {
    if (bound_) {
        return true;
    }
    if (given_up_) {
        LogLine(0, "LDAPConnection::BindToServer-Server did not answer earlier - skipped %s:%d", 0,
                0, ToUtf8(settings_.server).c_str(), int(settings_.port));
        return false;
    }
    if (!GetLDAPConfig()) {
        return false;
    }
    const std::string server = ToUtf8(settings_.server);
    const std::string ca_file = ToUtf8(settings_.ca_file);
    notes::LDAP_CONNECT_OPTIONS options;
    options.connect_timeout_ms = settings_.connect_timeout_ms;
    options.operation_timeout_ms = settings_.search_timeout_ms;
    options.security = settings_.security;
    options.ca_file = ca_file.c_str();
    int ldap_error = 0;
    notes::STATUS status =
        notes::LDAPOpen(server.c_str(), static_cast<notes::DWORD>(settings_.port), &options,
                        handle_.out(), &ldap_error);
    if (status != notes::NOERROR) {
        LogLine(1, "LDAPConnection::BindToServer-Connection failed - %s:%d", 0, status,
                server.c_str(), int(settings_.port));
        LogLine(0, "LDAPConnection::BindToServer-Connection error - '%s'", 0, 0,
                ErrorText(ldap_error).c_str());
        // Only a time-out or a down server gives up. Other errors, such as rejected credentials,
        // leave the next tag free to retry.
        if (IsUnreachable(ldap_error)) {
            GiveUp();
        }
        return false;
    }
    std::string user = ToUtf8(settings_.user);
    std::string password = ToUtf8(settings_.password);
    status = notes::LDAPSimpleBind(handle_.get(), user.c_str(), password.c_str(), &ldap_error);
    // After the bind, the local copy holds zeros rather than the password.
    password.assign(password.size(), '\0');
    if (status != notes::NOERROR) {
        LogLine(1, "LDAPConnection::BindToServer-Bind failed - Error:'%s' HOST:%s:%d", 0, 0,
                ErrorText(ldap_error).c_str(), server.c_str(), int(settings_.port));
        // With the handle gone and bound_ still false, the next attempt opens a fresh connection.
        handle_.reset();  // unbinds and closes
        if (IsUnreachable(ldap_error)) {
            GiveUp();
        }
        return false;
    }
    bound_ = true;
    return true;
}

bool LDAPConnection::Search(const icu::UnicodeString& attribute, const icu::UnicodeString& filter,
                            const icu::UnicodeString& separator, icu::UnicodeString& result) {
    result.remove();
    // At most three UTF-8 bytes per UTF-16 unit.
    std::string filter_utf8(static_cast<size_t>(filter.length()) * 3 + 1, '\0');
    if (!Translate::ConvertToCharset(filter, filter_utf8.data(), filter_utf8.size())) {
        return false;
    }
    filter_utf8.resize(std::char_traits<char>::length(filter_utf8.c_str()));
    const std::string base = ToUtf8(settings_.base);
    const std::string wanted = ToUtf8(attribute);
    const std::string server = ToUtf8(settings_.server);
    const int port = settings_.port;
    // The list ends with null and asks the server for just this one attribute.
    const char* attributes[] = {wanted.c_str(), nullptr};
    notes::LDAPResultGuard found;
    int ldap_error = 0;
    notes::STATUS status =
        notes::LDAPSearch(handle_.get(), base.c_str(), notes::LDAP_SEARCH_SUBTREE,
                          filter_utf8.c_str(), attributes, false, found.out(), &ldap_error);
    if (status != notes::NOERROR) {
        LogLine(1,
                "DoLDAPLookup-Search failed -error:'%s' base:'%s' filter:'%s' attrib:'%s' "
                "HOST:%s:%d",
                0, 0, ErrorText(ldap_error).c_str(), base.c_str(), filter_utf8.c_str(),
                wanted.c_str(), server.c_str(), port);
        if (IsUnreachable(ldap_error)) {
            GiveUp();
        }
        return false;
    }
    if (!found) {
        return false;
    }
    const notes::DWORD entries = notes::LDAPCountEntries(found.get());
    if (entries == 0) {
        LogLine(0, "DoLDAPLookup-Search zero results -%s:%d", 0, 0, server.c_str(), port);
        return false;
    }
    // Only entry 0 is read below.
    if (entries > 1) {
        LogLine(1, "DoLDAPLookup-more that one result returned - using 1st one only -%s %s:%d", 0,
                0, filter_utf8.c_str(), server.c_str(), port);
    }
    char name[1024] = {};
    // The attribute name exactly as the server returned it is used to read the values. Its absence
    // means the entry lacks the attribute.
    if (notes::LDAPGetAttributeName(found.get(), 0, 0, name, sizeof name) != notes::NOERROR) {
        LogLine(0, "DoLDAPLookup-no attributes returned '%s' query '%s' on server %s:%d", 0, 0,
                wanted.c_str(), filter_utf8.c_str(), server.c_str(), port);
        return false;
    }
    bool any = false;
    // Values are read by index until LDAPGetValue fails. With separator ", ", the values "a" and
    // "b" give "a, b".
    for (notes::DWORD n = 0;; ++n) {
        const char* bytes = nullptr;
        notes::DWORD length = 0;
        if (notes::LDAPGetValue(found.get(), 0, name, n, &bytes, &length) != notes::NOERROR) {
            break;
        }
        icu::UnicodeString value;
        Translate::ConvertFromUTF8(value, bytes, length);
        if (any) {
            result += separator;
        }
        // A line break inside a value becomes the separator as well; the
        // lines themselves are data.
        for (int32_t from = 0;;) {
            // With separator "; ", "x\r\ny" gives "x; y", and each piece is passed through
            // DataValue.
            const int32_t eol = value.indexOf(u"\r\n", 2, from);
            result +=
                DataValue(icu::UnicodeString(value, from, (eol < 0 ? value.length() : eol) - from));
            if (eol < 0) {
                break;
            }
            result += separator;
            from = eol + 2;
        }
        any = true;
    }
    // False when the attribute had no values.
    return any;
}

LDAPLookup::~LDAPLookup() {
    LogLine(0, "LDAPLookup::~LDAPLookup-Start", 0, 0);
    connections_.clear();  // each connection's guard unbinds it
    LogLine(0, "LDAPLookup::~LDAPLookup-End", 0, 0);
}

LDAPConnection* LDAPLookup::Find(const icu::UnicodeString& name) {
    for (auto& connection : connections_) {
        if (connection->name() == name) {
            return connection.get();
        }
    }
    return nullptr;
}

LDAPConnection* LDAPLookup::Add(const icu::UnicodeString& name) {
    // Past 0xFFFF connections, Add returns null, and DoLDAPLookup treats that as a failed tag.
    if (connections_.size() >= 0xFFFF) {
        return nullptr;
    }
    // No duplicate check is made here, so callers use Find first.
    connections_.push_back(std::make_unique<LDAPConnection>(name));
    return connections_.back().get();
}

}  // namespace zodo
