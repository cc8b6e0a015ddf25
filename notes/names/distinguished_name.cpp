#include "notes/names/distinguished_name.h"

#include "codec/text_trim.h"

namespace notes::names {

namespace {

std::string Upper(std::string_view s) {
    std::string out(s);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    }
    return out;
}

bool KnownLabel(const std::string& label) {
    static const char* const kLabels[] = {"CN", "OU", "O", "C", "G", "S", "I", "Q", "P", "A"};
    for (const char* l : kLabels) {
        if (label == l)
            return true;
    }
    return false;
}

// Splits "label=value" when the label is one we know.
bool SplitLabel(std::string_view part, std::string& label, std::string& value) {
    const std::size_t eq = part.find('=');
    if (eq == std::string_view::npos) {
        return false;
    }
    label = Upper(codec::TrimBlanks(part.substr(0, eq)));
    if (!KnownLabel(label)) {
        return false;
    }
    value = std::string(codec::TrimBlanks(part.substr(eq + 1)));
    return true;
}

bool IsCountry(std::string_view v) {
    return v.size() == 2 && ((v[0] >= 'A' && v[0] <= 'Z') || (v[0] >= 'a' && v[0] <= 'z')) &&
           ((v[1] >= 'A' && v[1] <= 'Z') || (v[1] >= 'a' && v[1] <= 'z'));
}

DistinguishedName Flat(std::string_view name) {
    DistinguishedName dn;
    dn.flat = true;
    dn.components.push_back({"CN", std::string(name)});
    return dn;
}

}  // namespace

std::string DistinguishedName::Get(std::string_view label) const {
    for (const auto& c : components) {
        if (c.label == label)
            return c.value;
    }
    return {};
}

std::string DistinguishedName::OrgUnit(int n) const {
    int seen = 0;
    for (const auto& c : components) {
        if (c.label == "OU" && ++seen == n)
            return c.value;
    }
    return {};
}

bool ParseName(std::string_view name, DistinguishedName& out) {
    name = codec::TrimBlanks(name);
    out = DistinguishedName{};
    if (name.size() > kMaxNameBytes) {
        out = Flat(name);
        return false;
    }
    // A Notes domain follows the last "@" (an Internet address is not a
    // hierarchical name and has no "/" before its "@").
    std::string_view body = name;
    std::string domain;
    const std::size_t at = name.rfind('@');
    if (at != std::string_view::npos && name.find('/') != std::string_view::npos &&
        name.find('/') < at) {
        domain = std::string(codec::TrimBlanks(name.substr(at + 1)));
        body = codec::TrimBlanks(name.substr(0, at));
    }
    std::vector<std::string_view> parts;
    std::size_t from = 0;
    while (true) {
        const std::size_t slash = body.find('/', from);
        parts.push_back(codec::TrimBlanks(
            body.substr(from, slash == std::string_view::npos ? slash : slash - from)));
        if (slash == std::string_view::npos)
            break;
        from = slash + 1;
    }
    std::string label, value;
    const bool canonical = SplitLabel(parts.front(), label, value);
    if (parts.size() == 1 && !canonical) {
        out = Flat(name);
        return false;
    }
    for (auto p : parts) {
        if (p.empty()) {
            out = Flat(name);  // "Ann//Acme" or a trailing "/" is no name
            return false;
        }
    }
    if (canonical) {
        for (auto p : parts) {
            if (!SplitLabel(p, label, value) || value.empty()) {
                out = Flat(name);
                return false;
            }
            out.components.push_back({label, value});
        }
    } else {
        const std::size_t n = parts.size();
        std::size_t org = n - 1;
        bool has_country = n >= 3 && IsCountry(parts[n - 1]);
        if (has_country)
            org = n - 2;
        out.components.push_back({"CN", std::string(parts[0])});
        for (std::size_t i = 1; i < org; ++i) {
            out.components.push_back({"OU", std::string(parts[i])});
        }
        out.components.push_back({"O", std::string(parts[org])});
        if (has_country) {
            out.components.push_back({"C", std::string(parts[n - 1])});
        }
    }
    std::size_t units = 0;
    for (const auto& c : out.components) {
        if (c.label == "OU")
            ++units;
    }
    if (units > kMaxOrgUnits) {
        out = Flat(name);
        return false;
    }
    out.domain = std::move(domain);
    return true;
}

namespace {

std::string Render(std::string_view name, bool with_labels) {
    DistinguishedName dn;
    if (!ParseName(name, dn)) {
        return std::string(codec::TrimBlanks(name));
    }
    std::string out;
    for (const auto& c : dn.components) {
        if (!out.empty())
            out.push_back('/');
        // Labels the abbreviated form cannot imply stay written.
        const bool implied = c.label == "CN" || c.label == "OU" || c.label == "O" || c.label == "C";
        if (with_labels || !implied) {
            out += c.label;
            out.push_back('=');
        }
        out += c.value;
    }
    if (!dn.domain.empty()) {
        out.push_back('@');
        out += dn.domain;
    }
    return out;
}

}  // namespace

std::string Canonicalize(std::string_view name) {
    return Render(name, true);
}
std::string Abbreviate(std::string_view name) {
    return Render(name, false);
}

std::string CommonName(std::string_view name) {
    DistinguishedName dn;
    ParseName(name, dn);
    return dn.Get("CN");
}

}  // namespace notes::names
