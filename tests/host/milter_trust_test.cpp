// `zodo milter --sign-only`: which submissions are the organisation's own.
#include <gtest/gtest.h>

#include <string>

#include "host/milter_trust.h"

namespace zodo::host {
namespace {

// The list mixes the keyword authenticated with IPv4 and IPv6 networks, and blanks around the
// entries are accepted. Because authenticated is listed, a client with a non-empty login is
// trusted from any address.
TEST(MilterTrust, SignsOnlyLoggedInOrListedClients) {
    TrustList list;
    std::string error;
    ASSERT_TRUE(
        ParseTrustList(" authenticated, 127.0.0.1/32,10.1.0.0/16 ,2001:db8::/32", &list, &error))
        << error;
    struct Case {
        const char* login;
        const char* client;
        bool trusted;
    } cases[] = {
        {"ann", "203.0.113.5", true},  // logged in, from anywhere
        {"", "127.0.0.1", true},
        {"", "::ffff:127.0.0.1", true},  // IPv4 as the MTA may show it
        {"", "10.1.200.3", true},
        {"", "10.2.0.1", false},
        {"", "127.0.0.2", false},
        {"", "2001:db8:5::1", true},
        {"", "2001:db9::1", false},
        {"", "203.0.113.5", false},  // port 25 from the Internet, claiming anything
        {"", "", false},             // the MTA gave no address
        {"", "not an address", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(IsTrustedSubmission(list, c.login, c.client), c.trusted)
            << "'" << c.login << "' " << c.client;
    }
    // Without the authenticated keyword a login no longer counts, so "ann" from outside the listed
    // network is refused.
    TrustList networks_only;
    ASSERT_TRUE(ParseTrustList("127.0.0.0/8", &networks_only, &error));
    EXPECT_FALSE(IsTrustedSubmission(networks_only, "ann", "203.0.113.5"));
    EXPECT_TRUE(IsTrustedSubmission(networks_only, "", "127.9.9.9"));
    TrustList everyone;
    // A /0 prefix matches every IPv4 client.
    ASSERT_TRUE(ParseTrustList("0.0.0.0/0", &everyone, &error));
    EXPECT_TRUE(IsTrustedSubmission(everyone, "", "198.51.100.1"));
}

TEST(MilterTrust, RefusesListsItCannotRead) {
    // These lists are refused: an empty list, one of separators only, a misspelled keyword, a
    // prefix longer than the address (33 or 129 bits), a missing or non-numeric prefix, a host
    // name, and two slashes.
    for (const char* text : {"", " , ", "authenticatd", "10.0.0.0/33", "::/129", "10.0.0.0/",
                             "10.0.0.0/x", "example.org", "10.0.0.0/8/8"}) {
        TrustList list;
        std::string error;
        EXPECT_FALSE(ParseTrustList(text, &list, &error)) << text;
        // Each refusal must also explain itself in error.
        EXPECT_FALSE(error.empty()) << text;
    }
}

}  // namespace
}  // namespace zodo::host
