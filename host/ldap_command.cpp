// `zodo ldap test CONFIGKEY [FILTER ATTRIBUTE]`: checks an LDAP
// configuration document before signatures use it.
//
// Reads the document of key CONFIGKEY (view "LDAPLookup" of the
// configuration database), prints what it says (never the password),
// connects and binds as an "!ldap" tag would, and with FILTER and ATTRIBUTE
// searches as the tag
//
//   (!ldap config=CONFIGKEY ldapattrib=ATTRIBUTE key=FILTER !)
//
// would, printing each value on a line of its own:
//
//   configuration "Corp": ldap://ldap.example.com:389, StartTLS
//     base "dc=example,dc=com", bind as "cn=reader,dc=example,dc=com" (password set)
//     time-outs: connect 5 s, search 5 s
//   bound
//   (!ldap config=Corp ldapattrib=title key=(uid=ann) !) gives:
//   Engineer
//   Team lead
//
// The add-in's console lines (why a bind failed) go to standard error.
// Exit codes: 0 bound (and, with a search, at least one value), 1 the
// search found no value (the tag would be removed), 2 the configuration
// could not be read or the server not reached or bound.
#include <iostream>
#include <string>

#include "base/task_state.h"
#include "host/command_registry.h"
#include "host/text_output.h"
#include "notes/core/runtime.h"
#include "template/expansion_values.h"
#include "template/ldap_lookup.h"

namespace zodo::host {
namespace {

struct LdapTestOptions {
    std::string config;
    std::string filter;
    std::string attribute;
};

const char* SecurityName(notes::WORD security) {
    switch (security) {
        case notes::LDAP_SECURITY_STARTTLS:
            return "StartTLS";
        case notes::LDAP_SECURITY_LDAPS:
            return "LDAPS";
        default:
            return "no TLS";
    }
}

int RunLdapTest(const LdapTestOptions& options, Context& context) {
    notes::server::SetConsoleEcho(stderr);
    context.OpenDataDirectory();
    SetNotInitialised(false);  // the add-in's messages go to the console

    LDAPLookup ldap;
    LDAPConnection* connection = ldap.Add(icu::UnicodeString::fromUTF8(options.config));
    if (!connection->GetLDAPConfig()) {
        std::cerr << "zodo ldap: no LDAP configuration document \"" << options.config
                  << "\" could be read (view LDAPLookup of the configuration database)\n";
        return 2;
    }
    const LDAPSettings& s = connection->settings();
    const bool ldaps = s.security == notes::LDAP_SECURITY_LDAPS;
    const int port = s.port != 0 ? s.port : (ldaps ? 636 : 389);
    std::cout << "configuration \"" << options.config << "\": " << (ldaps ? "ldaps://" : "ldap://")
              << Utf8(s.server) << ':' << port << ", " << SecurityName(s.security) << '\n'
              << "  base \"" << Utf8(s.base) << "\", "
              << (s.user.isEmpty() ? std::string("anonymous bind")
                                   : "bind as \"" + Utf8(s.user) + "\"")
              << (s.password.isEmpty() ? " (no password)" : " (password set)") << '\n'
              << "  time-outs: connect " << s.connect_timeout_ms / 1000.0 << " s, search "
              << s.search_timeout_ms / 1000.0 << " s\n";
    if (!s.ca_file.isEmpty()) {
        std::cout << "  trusted authorities: " << Utf8(s.ca_file) << '\n';
    }
    std::cout.flush();
    if (!connection->BindToServer()) {
        std::cout << "not bound: see the console lines above\n";
        return 2;
    }
    std::cout << "bound\n";
    if (options.filter.empty()) {
        return 0;
    }
    icu::UnicodeString result;
    const bool found =
        connection->Search(icu::UnicodeString::fromUTF8(options.attribute),
                           icu::UnicodeString::fromUTF8(options.filter), u"\n", result);
    std::cout << "(!ldap config=" << options.config << " ldapattrib=" << options.attribute
              << " key=" << options.filter << " !) ";
    if (!found) {
        std::cout << "gives nothing: the tag would be removed\n";
        return 1;
    }
    std::cout << "gives:\n" << Utf8(RenderFlat(result, ValueContext::kText)) << '\n';
    return 0;
}

void AddLdapCommand(CLI::App& app, Context& context) {
    auto* ldap = app.add_subcommand("ldap", "LDAP configurations of the \"!ldap\" tag");
    ldap->require_subcommand(1);
    auto options = std::make_shared<LdapTestOptions>();
    auto* test = ldap->add_subcommand(
        "test",
        "connect and bind with a configuration; with FILTER and ATTRIBUTE, search as a tag");
    test->add_option("CONFIGKEY", options->config, "key of the LDAP configuration document")
        ->required();
    test->add_option("FILTER", options->filter, "LDAP search filter, as in the tag's key=");
    test->add_option("ATTRIBUTE", options->attribute, "attribute, as in the tag's ldapattrib=");
    test->callback([options, &context] {
        if (options->filter.empty() != options->attribute.empty()) {
            std::cerr << "zodo ldap test: give both FILTER and ATTRIBUTE, or neither\n";
            context.exit_code = 2;
            return;
        }
        context.exit_code = RunLdapTest(*options, context);
    });
}

const bool ldap_registered = RegisterCommand(AddLdapCommand);

}  // namespace
}  // namespace zodo::host
