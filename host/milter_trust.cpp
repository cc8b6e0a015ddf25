/*
 * Parses a comma-separated trust list into a TrustList and decides whether a submission falls
 * under it. ParseTrustList trims each entry, then either sets the authenticated flag or parses the
 * entry as an address with an optional prefix length into a TrustedNetwork. IsTrustedSubmission
 * accepts an authenticated session first when the list allows that, then parses the client address
 * with the same parser and compares it with each network. IPv4-mapped IPv6 addresses are stored as
 * IPv4, so they compare with IPv4 networks.
 */
#include "host/milter_trust.h"

#include <arpa/inet.h>

#include <cstring>

namespace zodo::host {

namespace {

// Only networks are counted: once 256 are held, any further non-empty entry fails, the word
// "authenticated" included.
constexpr std::size_t kMaxEntries = 256;

std::string Trimmed(const std::string& text) {
    const std::size_t first = text.find_first_not_of(" \t");
    if (first == std::string::npos) {
        return {};
    }
    // Cuts blanks and tabs from both ends; an all-blank entry comes back empty and the caller
    // skips it.
    return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

// A numeric address; an IPv4-mapped IPv6 address counts as its IPv4 one.
bool ParseAddress(const std::string& text, TrustedNetwork* out) {
    in_addr v4{};
    if (inet_pton(AF_INET, text.c_str(), &v4) == 1) {
        out->v6 = false;
        std::memcpy(out->address.data(), &v4, 4);
        return true;
    }
    in6_addr v6{};
    if (inet_pton(AF_INET6, text.c_str(), &v6) != 1) {
        return false;
    }
    // The ::ffff:0:0/96 prefix: ten zero bytes, then two 0xFF bytes, with the IPv4 address in the
    // last four.
    static constexpr std::uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    if (std::memcmp(v6.s6_addr, kMapped, sizeof kMapped) == 0) {
        out->v6 = false;
        std::memcpy(out->address.data(), v6.s6_addr + 12, 4);
        return true;
    }
    out->v6 = true;
    std::memcpy(out->address.data(), v6.s6_addr, 16);
    return true;
}

bool Contains(const TrustedNetwork& network, const TrustedNetwork& address) {
    if (network.v6 != address.v6) {
        return false;
    }
    int bits = network.bits;
    for (std::size_t i = 0; bits > 0; ++i, bits -= 8) {
        const std::uint8_t mask = bits >= 8 ? 0xFF : static_cast<std::uint8_t>(0xFF << (8 - bits));
        if ((network.address[i] & mask) != (address.address[i] & mask)) {
            return false;
        }
    }
    return true;
}

}  // namespace

bool ParseTrustList(const std::string& text, TrustList* list, std::string* error) {
    *list = TrustList{};
    std::size_t from = 0;
    // Using <= lets the text after the last comma be read as an entry; empty text yields one empty
    // entry and then fails the emptiness check below.
    while (from <= text.size()) {
        std::size_t comma = text.find(',', from);
        if (comma == std::string::npos) {
            comma = text.size();
        }
        const std::string entry = Trimmed(text.substr(from, comma - from));
        from = comma + 1;
        if (entry.empty()) {
            continue;
        }
        if (list->networks.size() >= kMaxEntries) {
            *error = "more than 256 entries";
            return false;
        }
        if (entry == "authenticated") {
            list->authenticated = true;
            continue;
        }
        TrustedNetwork network;
        const std::size_t slash = entry.find('/');
        // With no slash, substr(0, npos) hands over the whole entry.
        if (!ParseAddress(entry.substr(0, slash), &network)) {
            *error = "\"" + entry + "\" is neither \"authenticated\" nor an address or network";
            return false;
        }
        const int width = network.v6 ? 128 : 32;
        network.bits = width;
        if (slash != std::string::npos) {
            const std::string bits = entry.substr(slash + 1);
            if (bits.empty() || bits.size() > 3 ||
                bits.find_first_not_of("0123456789") != std::string::npos ||
                std::stoi(bits) > width) {
                *error =
                    "\"" + entry + "\": the prefix length must be 0 to " + std::to_string(width);
                return false;
            }
            network.bits = std::stoi(bits);
        }
        list->networks.push_back(network);
    }
    // A list made only of blanks and commas ends up here.
    if (!list->authenticated && list->networks.empty()) {
        *error = "empty: name \"authenticated\" or at least one network";
        return false;
    }
    return true;
}

bool IsTrustedSubmission(const TrustList& list, const std::string& authenticated_as,
                         const std::string& client_address) {
    if (list.authenticated && !authenticated_as.empty()) {
        return true;
    }
    TrustedNetwork address;
    // An empty or unparseable client address is not trusted.
    if (client_address.empty() || !ParseAddress(client_address, &address)) {
        return false;
    }
    for (const TrustedNetwork& network : list.networks) {
        if (Contains(network, address)) {
            return true;
        }
    }
    return false;
}

}  // namespace zodo::host
