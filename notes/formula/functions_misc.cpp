// Truth values, type tests, errors, fields, the server and names.
#include "codec/lmbcs.h"
#include "notes/formula/function_util.h"
#include "notes/formula/value_codec.h"
#include "notes/names/distinguished_name.h"
#include "notes/names/mail_address.h"

namespace notes::formula::fn {

Value True(Call&) {
    return Value::Bool(true);
}
Value False(Call&) {
    return Value::Bool(false);
}
Value IsText(Call& c) {
    return Value::Bool(c.args[0].IsText());
}
Value IsNumber(Call& c) {
    return Value::Bool(c.args[0].IsNumber());
}
Value IsTime(Call& c) {
    return Value::Bool(c.args[0].IsTime());
}

Value Error(Call&) {
    // Produces a user-made error value, which IsError reports as an error.
    return Value::UserError("@Error");
}
Value IsError(Call& c) {
    return Value::Bool(c.args[0].IsError());
}

Value Domain(Call& c) {
    return Value::Text(c.ctx.env().domain);
}

// @GetField(name): the note's field, never a temporary variable.
Value GetField(Call& c) {
    FORMULA_WANT(c, 0, Text);
    // Only the first entry of the name list is used as the field name.
    return ReadField(c.ctx, c.args[0].texts.front());
}

Value SetField(Call& c) {
    FORMULA_WANT(c, 0, Text);
    std::string raw;
    // The value is encoded before anything is written, so a value too large for a field leaves the
    // note untouched.
    if (!EncodeResult(c.args[1], raw)) {
        return Value::Fault("the value is too large for a field");
    }
    // The field name is passed to the note in LMBCS. Any nonzero status becomes a fault that names
    // the field.
    if (c.ctx.source().SetField(codec::Utf8ToLmbcs(c.args[0].texts.front()), raw) != 0) {
        return Value::Fault("the field " + c.args[0].texts.front() + " could not be written");
    }
    // The context is marked as modified only after a successful write, and the written value is
    // returned as the result.
    c.ctx.modified = true;
    return c.args[1];
}

Value DeleteDocument(Call& c) {
    // This only sets the context flag; nothing is removed here.
    c.ctx.should_delete = true;
    return Value::Bool(true);
}

namespace {

// Whether the text is an Internet-style address rather than a directory
// name: it has "<" or an "@" with no "/" before it.
bool LooksLikeAddress(const std::string& s) {
    // Any text holding "<" counts as an address. "x@y" and "x@y/z" also count, but "A/B@C" does
    // not, because its "/" comes before the "@".
    if (s.find('<') != std::string::npos)
        return true;
    const std::size_t at = s.find('@');
    if (at == std::string::npos)
        return false;
    const std::size_t slash = s.find('/');
    return slash == std::string::npos || slash > at;
}

std::string NamePart(const std::string& keyword, const std::string& s) {
    // [ADDRESS821] always parses the text as an address and returns its AddrSpec part.
    if (keyword == "[ADDRESS821]") {
        return names::ParseAddress(s).AddrSpec();
    }
    std::string name = s;
    // For an address, [CN] takes the phrase and falls back to the local part. [ABBREVIATE] and
    // [CANONICALIZE] return the text unchanged. Every other keyword works on the local part as if
    // it were a name.
    if (LooksLikeAddress(s)) {
        const names::MailAddress a = names::ParseAddress(s);
        if (keyword == "[CN]") {
            return a.phrase.empty() ? a.local : a.phrase;
        }
        if (keyword == "[ABBREVIATE]" || keyword == "[CANONICALIZE]") {
            return s;
        }
        name = a.local;
    }
    if (keyword == "[ABBREVIATE]")
        return names::Abbreviate(name);
    if (keyword == "[CANONICALIZE]")
        return names::Canonicalize(name);
    names::DistinguishedName dn;
    const bool hierarchical = names::ParseName(name, dn);
    if (keyword == "[CN]")
        return dn.Get("CN");
    // Drops the first component and joins the rest as label=value, separated by "/". A name that
    // is not hierarchical gives the empty text.
    if (keyword == "[HIERARCHYONLY]") {
        if (!hierarchical)
            return {};
        std::string out;
        for (std::size_t i = 1; i < dn.components.size(); ++i) {
            if (!out.empty())
                out.push_back('/');
            out += dn.components[i].label + "=" + dn.components[i].value;
        }
        return out;
    }
    if (!hierarchical)
        return {};
    // Five-character keywords starting with "[OU" pick the org unit by the digit that follows, so
    // "[OU2]" passes 2 to OrgUnit.
    if (keyword.size() == 5 && keyword.compare(0, 3, "[OU") == 0) {
        return dn.OrgUnit(keyword[3] - '0');
    }
    // [O], [C], [G], [S], [I], [Q], [P], [A]: the component of that label.
    return dn.Get(keyword.substr(1, keyword.size() - 2));
}

}  // namespace

// @Name([keyword]; names): the part of each name the keyword asks for.
Value Name(Call& c) {
    FORMULA_WANT(c, 0, Text);
    FORMULA_WANT(c, 1, Text);
    const std::string& keyword = c.args[0].texts.front();
    // Only the first keyword entry is used, and each name in the list is mapped on its own.
    return MapTexts(c.args[1], [&](const std::string& s) { return NamePart(keyword, s); });
}

}  // namespace notes::formula::fn
