// "!ldap config= ldapattrib= key= [list=]": one attribute of a directory
// entry from an LDAP server.
#include "base/log.h"
#include "template/commands.h"
#include "template/expansion_values.h"
#include "template/ldap_lookup.h"
#include "template/tags.h"

namespace zodo {

bool DoLDAPLookup(LDAPLookup& ldap, icu::UnicodeString& tag, OutputFormat format) {
    icu::UnicodeString config, attribute, filter, separator;
    if (!GETNAMEDPARAM(u"config=", tag, config)) {
        LogLine(0, "DoLDAPLookup-Param-db-FAILED", 0, 0);
        return false;
    }
    if (!GETNAMEDPARAM(u"ldapattrib=", tag, attribute) || !GetParamFlat(u"key=", tag, filter)) {
        LogLine(0, "DoLDAPLookup-Param-key-FAILED", 0, 0);
        return false;
    }
    // The administrator writes the filter; a value from the mail or a
    // look-up inside it is searched for, never read as filter syntax.
    filter = RenderFlat(filter, ValueContext::kLdapFilter);
    if (GetParamFlat(u"list=", tag, separator)) {
        GetListSeperator(separator, format);
    } else {
        separator = u"\r\n";
    }

    LDAPConnection* connection = ldap.Find(config);
    if (connection == nullptr) {
        connection = ldap.Add(config);
        if (connection == nullptr) {
            return false;
        }
    }
    // A connection that fails to bind stays in the set, unbound; the next
    // tag naming it tries again (re-reading its configuration document).
    if (!connection->BindToServer()) {
        return false;
    }
    icu::UnicodeString result;
    if (!connection->Search(attribute, filter, separator, result)) {
        return false;
    }
    tag = result;
    return true;
}

}  // namespace zodo
