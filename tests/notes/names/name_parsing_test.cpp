// Distinguished names and mail addresses: the pure parsers and the
// platform operations over them.
#include <gtest/gtest.h>

#include <string>

#include "notes/names/distinguished_name.h"
#include "notes/names/mail_address.h"
#include "platform/names.h"
#include "platform/status.h"

namespace nn = notes::names;

namespace {

// Drives the distinguished-name helpers and the mail address parser from two tables, then checks
// that the platform calls DNCanonicalize, DNAbbreviate, DNParse and MailParseAddress follow the
// same rules. A name row gives the expected canonical, abbreviated and common forms plus the O,
// first OU and C components, and hierarchical rows must also survive conversion in both
// directions. An address row gives the phrase, local part, domain and rejoined address. Flat and
// broken names come back as written, and buffers that are too small are refused and left empty
// rather than holding a cut value.
struct NameCase {
    const char* input;
    const char* canonical;
    const char* abbreviated;
    const char* common;
    const char* org;
    const char* unit1;
    const char* country;
};

class Names : public ::testing::TestWithParam<NameCase> {};

// OrgUnit(1) is the first unit, the one nearest the common name: for Ann Lee/East/Sales/Acme/NZ
// that is East.
TEST_P(Names, ParseAndRender) {
    const NameCase& c = GetParam();
    EXPECT_EQ(nn::Canonicalize(c.input), c.canonical) << c.input;
    EXPECT_EQ(nn::Abbreviate(c.input), c.abbreviated) << c.input;
    EXPECT_EQ(nn::CommonName(c.input), c.common) << c.input;
    nn::DistinguishedName dn;
    nn::ParseName(c.input, dn);
    EXPECT_EQ(dn.Get("O"), c.org) << c.input;
    EXPECT_EQ(dn.OrgUnit(1), c.unit1) << c.input;
    EXPECT_EQ(dn.Get("C"), c.country) << c.input;
    // Both renderings read back to the same name (a lone common name has
    // no hierarchy left once abbreviated).
    if (std::string(c.input).find('/') == std::string::npos) {
        return;
    }
    // For Ann Lee/Acme, abbreviating gives Ann Lee/Acme, which canonicalizes to CN=Ann Lee/O=Acme,
    // matching the row's canonical form.
    EXPECT_EQ(nn::Canonicalize(nn::Abbreviate(c.input)), c.canonical) << c.input;
    EXPECT_EQ(nn::Abbreviate(nn::Canonicalize(c.input)), c.abbreviated) << c.input;
}

// With two untyped parts the last is O, so NZ in Ann Lee/NZ becomes O; with three parts there is
// no C, and with four or five parts the last is C. Typed keys are upper-cased while values keep
// their case, spaces around parts and equals signs are dropped, and an @domain suffix stays on the
// O value. An empty part, CN= followed by untyped parts, and the seven-part Ann/A/B/C/D/E/Acme are
// all returned unchanged.
const NameCase kNames[] = {
    {"CN=Ann Lee/OU=Sales/O=Acme/C=NZ", "CN=Ann Lee/OU=Sales/O=Acme/C=NZ", "Ann Lee/Sales/Acme/NZ",
     "Ann Lee", "Acme", "Sales", "NZ"},
    {"Ann Lee/Sales/Acme/NZ", "CN=Ann Lee/OU=Sales/O=Acme/C=NZ", "Ann Lee/Sales/Acme/NZ", "Ann Lee",
     "Acme", "Sales", "NZ"},
    {"Ann Lee/Acme", "CN=Ann Lee/O=Acme", "Ann Lee/Acme", "Ann Lee", "Acme", "", ""},
    {"Ann Lee/Sales/Acme", "CN=Ann Lee/OU=Sales/O=Acme", "Ann Lee/Sales/Acme", "Ann Lee", "Acme",
     "Sales", ""},
    {"Ann Lee/East/Sales/Acme/NZ", "CN=Ann Lee/OU=East/OU=Sales/O=Acme/C=NZ",
     "Ann Lee/East/Sales/Acme/NZ", "Ann Lee", "Acme", "East", "NZ"},
    {"cn=ann lee/o=acme", "CN=ann lee/O=acme", "ann lee/acme", "ann lee", "acme", "", ""},
    {" CN = Ann Lee / O = Acme ", "CN=Ann Lee/O=Acme", "Ann Lee/Acme", "Ann Lee", "Acme", "", ""},
    {"CN=Ann Lee", "CN=Ann Lee", "Ann Lee", "Ann Lee", "", "", ""},
    {"Ann Lee/NZ", "CN=Ann Lee/O=NZ", "Ann Lee/NZ", "Ann Lee", "NZ", "", ""},
    {"Ann Lee/Acme@AcmeDomain", "CN=Ann Lee/O=Acme@AcmeDomain", "Ann Lee/Acme@AcmeDomain",
     "Ann Lee", "Acme", "", ""},
    // Flat names keep their form.
    {"Sales Team", "Sales Team", "Sales Team", "Sales Team", "", "", ""},
    {"LocalDomainServers", "LocalDomainServers", "LocalDomainServers", "LocalDomainServers", "", "",
     ""},
    {"ann@acme.com", "ann@acme.com", "ann@acme.com", "ann@acme.com", "", "", ""},
    // Broken hierarchies are not names: given back as written.
    {"Ann//Acme", "Ann//Acme", "Ann//Acme", "Ann//Acme", "", "", ""},
    {"CN=Ann/Acme", "CN=Ann/Acme", "CN=Ann/Acme", "CN=Ann/Acme", "", "", ""},
    {"Ann/A/B/C/D/E/Acme", "Ann/A/B/C/D/E/Acme", "Ann/A/B/C/D/E/Acme", "Ann/A/B/C/D/E/Acme", "", "",
     ""},
};

INSTANTIATE_TEST_SUITE_P(Table, Names, ::testing::ValuesIn(kNames));

TEST(NamesLimits, OverlongNameIsFlat) {
    // A 5000-character common name makes ParseName return false, and Abbreviate then hands the
    // input back unchanged rather than shortening it.
    const std::string huge = "CN=" + std::string(5000, 'a') + "/O=Acme";
    nn::DistinguishedName dn;
    EXPECT_FALSE(nn::ParseName(huge, dn));
    EXPECT_EQ(nn::Abbreviate(huge), huge);
}

struct AddressCase {
    const char* input;
    const char* phrase;
    const char* local;
    const char* domain;
    const char* addr_spec;
};

class Addresses : public ::testing::TestWithParam<AddressCase> {};

TEST_P(Addresses, Split) {
    const AddressCase& c = GetParam();
    // AddrSpec joins local and domain with @, or gives the local part alone when domain is empty,
    // as the Ann Lee/Acme and unterminated rows show.
    const nn::MailAddress a = nn::ParseAddress(c.input);
    EXPECT_EQ(a.phrase, c.phrase) << c.input;
    EXPECT_EQ(a.local, c.local) << c.input;
    EXPECT_EQ(a.domain, c.domain) << c.input;
    EXPECT_EQ(a.AddrSpec(), c.addr_spec) << c.input;
}

// A comment becomes the phrase only when no phrase is present, and keeps its inner parentheses. A
// quoted local part keeps its quotes, and a source route before the colon is dropped. Hierarchical
// names split at the last @. A missing closing angle bracket is tolerated, but an unterminated
// quote leaves the whole input as the local part.
const AddressCase kAddresses[] = {
    {"ann@acme.com", "", "ann", "acme.com", "ann@acme.com"},
    {"  ann@acme.com  ", "", "ann", "acme.com", "ann@acme.com"},
    {"Ann Lee <ann@acme.com>", "Ann Lee", "ann", "acme.com", "ann@acme.com"},
    {"\"Lee, Ann\" <ann@acme.com>", "Lee, Ann", "ann", "acme.com", "ann@acme.com"},
    {"\"Ann \\\"Q\\\" Lee\" <ann@acme.com>", "Ann \"Q\" Lee", "ann", "acme.com", "ann@acme.com"},
    {"ann@acme.com (Ann Lee)", "Ann Lee", "ann", "acme.com", "ann@acme.com"},
    {"Ann (the boss) Lee <ann@acme.com>", "Ann Lee", "ann", "acme.com", "ann@acme.com"},
    {"(a (nested) comment) ann@acme.com", "a (nested) comment", "ann", "acme.com", "ann@acme.com"},
    {"\"a@b\"@acme.com", "", "\"a@b\"", "acme.com", "\"a@b\"@acme.com"},
    {"<ann@acme.com>", "", "ann", "acme.com", "ann@acme.com"},
    {"<@relay.net:ann@acme.com>", "", "ann", "acme.com", "ann@acme.com"},
    {"Ann Lee/Sales/Acme@AcmeDomain", "", "Ann Lee/Sales/Acme", "AcmeDomain",
     "Ann Lee/Sales/Acme@AcmeDomain"},
    {"CN=Ann Lee/O=Acme@AcmeDomain", "", "CN=Ann Lee/O=Acme", "AcmeDomain",
     "CN=Ann Lee/O=Acme@AcmeDomain"},
    {"Ann Lee/Acme@Inner@Outer", "", "Ann Lee/Acme@Inner", "Outer", "Ann Lee/Acme@Inner@Outer"},
    {"Ann Lee/Acme", "", "Ann Lee/Acme", "", "Ann Lee/Acme"},
    {"Ann Lee <ann@acme.com", "Ann Lee", "ann", "acme.com", "ann@acme.com"},
    {"\"unterminated <x@y>", "", "\"unterminated <x@y>", "", "\"unterminated <x@y>"},
    {"", "", "", "", ""},
};

INSTANTIATE_TEST_SUITE_P(Table, Addresses, ::testing::ValuesIn(kAddresses));

TEST(PlatformNames, CanonicalizeAbbreviateAndParse) {
    char out[notes::MAXUSERNAME];
    notes::WORD length = 0;
    // The length out-parameter gets the written length without the terminator, and DNAbbreviate
    // accepts nullptr in its place.
    ASSERT_EQ(notes::DNCanonicalize("Ann Lee/Sales/Acme", out, sizeof out, &length),
              notes::NOERROR);
    EXPECT_STREQ(out, "CN=Ann Lee/OU=Sales/O=Acme");
    EXPECT_EQ(length, std::string(out).size());
    ASSERT_EQ(notes::DNAbbreviate("CN=Ann Lee/OU=Sales/O=Acme", out, sizeof out, nullptr),
              notes::NOERROR);
    EXPECT_STREQ(out, "Ann Lee/Sales/Acme");

    char small[8];
    // CN=Ann Lee/O=Acme needs 18 bytes with its terminator, more than the 8 given.
    EXPECT_EQ(notes::DNCanonicalize("Ann Lee/Acme", small, sizeof small, nullptr),
              notes::ERR_BUFFER_TOO_SMALL);
    EXPECT_STREQ(small, "") << "a cut name would be another name";

    notes::DN_COMPONENTS dn;
    // OU entries run outward from the unit nearest the common name, and OUCount says how many are
    // filled; a flat name sets flat and puts the whole text in CN.
    ASSERT_EQ(notes::DNParse("Ann Lee/East/Sales/Acme/NZ", &dn), notes::NOERROR);
    EXPECT_STREQ(dn.CN, "Ann Lee");
    EXPECT_STREQ(dn.OU[0], "East");
    EXPECT_STREQ(dn.OU[1], "Sales");
    EXPECT_EQ(dn.OUCount, 2);
    EXPECT_STREQ(dn.O, "Acme");
    EXPECT_STREQ(dn.C, "NZ");
    EXPECT_FALSE(dn.flat);
    ASSERT_EQ(notes::DNParse("Sales Team", &dn), notes::NOERROR);
    EXPECT_TRUE(dn.flat);
    EXPECT_STREQ(dn.CN, "Sales Team");
}

TEST(PlatformNames, MailParseAddressHonoursTheDomainBuffer) {
    char name[256], domain[32];
    // name receives the local part, not the phrase Ann Lee, and acme.com fits the 32-byte domain
    // buffer.
    ASSERT_EQ(
        notes::MailParseAddress("Ann Lee <ann@acme.com>", name, sizeof name, domain, sizeof domain),
        notes::NOERROR);
    EXPECT_STREQ(name, "ann");
    EXPECT_STREQ(domain, "acme.com");
    ASSERT_EQ(notes::MailParseAddress("Ann Lee/Acme@AcmeDomain", name, sizeof name, domain,
                                      sizeof domain),
              notes::NOERROR);
    EXPECT_STREQ(name, "Ann Lee/Acme");
    EXPECT_STREQ(domain, "AcmeDomain");
    // A domain longer than the buffer is refused, not cut: a cut domain
    // could equal the server's own and make an outsider internal.
    EXPECT_EQ(notes::MailParseAddress("x@mail.department.example-company.co.uk", name, sizeof name,
                                      domain, sizeof domain),
              notes::ERR_BUFFER_TOO_SMALL);
    // mail.department.example-company.co.uk is 37 characters and needs 38 bytes with its
    // terminator, more than the 32 given, so the buffer is left empty.
    EXPECT_STREQ(domain, "");
    ASSERT_EQ(notes::MailParseAddress("local", name, sizeof name, domain, sizeof domain),
              notes::NOERROR);
    // An address with no @ gives an empty domain without error.
    EXPECT_STREQ(domain, "");
}

}  // namespace
