// Hierarchical names of the directory: "CN=Ann Lee/OU=Sales/O=Acme/C=NZ"
// (canonical) and "Ann Lee/Sales/Acme/NZ" (abbreviated).
//
// ParseName reads either form into its components. In the canonical form
// every component carries its label ("CN=", "OU=", "O=", "C=", and the
// rarer "G=", "S=", "I=", "Q=", "P=", "A="), labels in any case. An
// abbreviated name is read by position: the first component is the common
// name, the last the organisation, the ones between organisational units,
// except that with three components or more a last component of two
// letters is the country and the one before it the organisation. A name
// with no "/" and no label is flat ("Sales Team", a group): it has only a
// common name and keeps its form in both renderings.
//
// A Notes domain after the name ("Ann Lee/Acme@AcmeDomain") is kept aside
// and written back after the converted name.
//
// Spaces around "/" and "=" are dropped; the case of the values is kept.
//
// Limits: a name longer than kMaxNameBytes, or with more than
// kMaxOrgUnits organisational units, is read as flat (ParseName answers
// false, and the renderings give the text back as it came).
//
// BUGS: no escaping: a "/" or "=" inside a value cannot be written. Labels
// other than those above are kept in their position but not interpreted.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace notes::names {

constexpr std::size_t kMaxNameBytes = 1024;
constexpr std::size_t kMaxOrgUnits = 4;

struct NameComponent {
    std::string label;  // upper case: "CN", "OU", "O", "C", ...
    std::string value;
};

struct DistinguishedName {
    std::vector<NameComponent> components;  // in written order, common name first
    std::string domain;                     // after "@", without it; empty when none
    bool flat = false;                      // no hierarchy: the text as written

    // The first value with that label (upper case), or empty.
    std::string Get(std::string_view label) const;
    // Organisational unit n (1 is the one next to the common name), or empty.
    std::string OrgUnit(int n) const;
};

// Reads `name`. Returns false, with a flat result holding the text as
// written, when the text is not a hierarchical name (or is too long).
bool ParseName(std::string_view name, DistinguishedName& out);

// "CN=Ann Lee/OU=Sales/O=Acme/C=NZ". A flat name comes back unchanged.
std::string Canonicalize(std::string_view name);
// "Ann Lee/Sales/Acme/NZ". A flat name comes back unchanged.
std::string Abbreviate(std::string_view name);
// The common name alone ("Ann Lee"); for a flat name, the name.
std::string CommonName(std::string_view name);

}  // namespace notes::names
