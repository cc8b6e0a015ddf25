// The cost of an "!ldap" tag against a local slapd: with the message's
// connection already bound (every tag after a message's first), and with a
// connection made, bound and closed for the tag (a message's first tag, or
// a caller that passes no LDAPLookup).
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "notes/store/json_database.h"
#include "template/ldap_lookup.h"
#include "template/parser.h"
#include "tests/support/scratch_dir.h"
#include "tests/support/slapd_server.h"

namespace {

using zodo::test::SlapdServer;

constexpr const char* kTag = "(!ldap config=Corp ldapattrib=telephoneNumber key=(uid=ann) !)";

struct Fixture {
    SlapdServer slapd;
    std::unique_ptr<zodo::test::ScratchDir> scratch;
    bool ready = false;

    Fixture() {
        std::string error;
        if (!slapd.Start(false, error) ||
            !slapd.Add({"uid=ann,dc=example,dc=com",
                        {{"objectClass", {"inetOrgPerson"}},
                         {"uid", {"ann"}},
                         {"cn", {"Ann Lee"}},
                         {"sn", {"Lee"}},
                         {"telephoneNumber", {"+64 9 111", "+64 21 222"}}}},
                       error)) {
            std::fprintf(stderr, "bench_ldap: %s\n", error.c_str());
            return;
        }
        scratch = std::make_unique<zodo::test::ScratchDir>("bench-ldap");
        const std::string json =
            R"({"database": "zodo.nsf",
              "views": [{"name": "LDAPLookup", "selection": {"forms": ["LDAPConfig"]},
                         "columns": [{"item": "LDAPKey", "sort": "ascending"}]}],
              "documents": [{"items": [
                {"name": "Form", "type": "text", "value": "LDAPConfig"},
                {"name": "LDAPKey", "type": "text", "value": "Corp"},
                {"name": "LDAPServer", "type": "text", "value": "127.0.0.1"},
                {"name": "LDAPPort", "type": "number", "value": )" +
            std::to_string(slapd.port()) + R"(},
                {"name": "LDAPUser", "type": "text", "value": ")" +
            SlapdServer::kRootDn + R"("},
                {"name": "LDAPPassword", "type": "text", "value": ")" +
            SlapdServer::kRootPassword + R"("},
                {"name": "LDAPBase", "type": "text", "value": "dc=example,dc=com"}]}]})";
        notes::store::json::ImportSummary summary;
        ready = notes::store::json::ImportDatabase(json, scratch->path(), &summary, &error);
        if (!ready) {
            std::fprintf(stderr, "bench_ldap: %s\n", error.c_str());
        }
    }
};

Fixture& Shared() {
    static Fixture fixture;
    return fixture;
}

void Expand(zodo::LDAPLookup* ldap, benchmark::State& state) {
    icu::UnicodeString text(kTag);
    zodo::FINDCOMMAND(nullptr, notes::NOTEHANDLE::Null, text, zodo::kOutputHtml, nullptr, ldap);
    if (text.length() < 10) {
        state.SkipWithError("the tag gave no value");
    }
    benchmark::DoNotOptimize(text);
}

void BM_LdapTagWarmConnection(benchmark::State& state) {
    if (!Shared().ready) {
        state.SkipWithError("slapd could not be started");
        return;
    }
    zodo::LDAPLookup ldap;
    Expand(&ldap, state);  // connect and bind once
    for (auto _ : state) {
        Expand(&ldap, state);
    }
}
BENCHMARK(BM_LdapTagWarmConnection)->Unit(benchmark::kMicrosecond);

void BM_LdapTagNewConnection(benchmark::State& state) {
    if (!Shared().ready) {
        state.SkipWithError("slapd could not be started");
        return;
    }
    for (auto _ : state) {
        zodo::LDAPLookup ldap;
        Expand(&ldap, state);
    }
}
BENCHMARK(BM_LdapTagNewConnection)->Unit(benchmark::kMicrosecond);

}  // namespace
