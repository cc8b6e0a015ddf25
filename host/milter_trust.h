// Which messages `zodo milter --sign-only` signs: those the organisation's
// own people submit. An MTA hands the milter every message its SMTP server
// receives, mail from the Internet too, and any of those may claim a
// colleague's address in From; signing it would give a stranger's text the
// colleague's official signature and the company's disclaimer.
//
// A trust list holds the word "authenticated" (the SMTP session logged in:
// the MTA's {auth_authen} macro is not empty) and networks, "ADDRESS" or
// "ADDRESS/BITS", IPv4 or IPv6 (the client address the MTA reports when
// the connection opens; an IPv4 address the MTA shows as IPv6-mapped is
// matched as IPv4). A message is trusted when one of them holds.
//
// Limits: a list has at most 256 entries.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zodo::host {

struct TrustedNetwork {
    bool v6 = false;
    std::array<std::uint8_t, 16> address{};  // network bytes; IPv4 in the first four
    int bits = 0;
};

struct TrustList {
    bool authenticated = false;
    std::vector<TrustedNetwork> networks;
};

// Parses "authenticated,127.0.0.1/32,10.1.0.0/16,::1" (blanks around the
// commas allowed). False with `*error` naming the entry that is neither the
// word nor a network, or a prefix longer than its address.
bool ParseTrustList(const std::string& text, TrustList* list, std::string* error);

// True when the message may be signed: `authenticated_as` (the session's
// {auth_authen}) is not empty and the list trusts authentication, or
// `client_address` (numeric, as the MTA gave it; empty when unknown) lies
// in one of its networks.
bool IsTrustedSubmission(const TrustList& list, const std::string& authenticated_as,
                         const std::string& client_address);

}  // namespace zodo::host
