/*
 * Reads the fields of a MIME header in two forms. On Unicode text, FieldValue finds a field line
 * by line and unfolds it, and ParameterValue splits parameters at unquoted semicolons. FactsOf,
 * which sits behind ContentTypeOf and HasContentType, runs through RememberedForHeader, so both
 * queries share one thread-local memo. On raw bytes, SplitRawFields and RawParameters take the old
 * header apart and ContentTypeField builds the new field. RewriteTextHeader then copies every
 * field in order, swapping in the new Content-Type and Content-Transfer-Encoding.
 */
#include "mime/header_fields.h"

#include <algorithm>
#include <vector>

namespace zodo {
namespace {

bool IsBlank(char16_t c) {
    return c == u' ' || c == u'\t';
}

bool IsSpace(char16_t c) {
    return IsBlank(c) || c == u'\r' || c == u'\n';
}

// CR and LF are removed along with blanks, so a value at the end of a folded line loses its line
// break too.
icu::UnicodeString Trimmed(const icu::UnicodeString& text) {
    std::int32_t begin = 0;
    std::int32_t end = text.length();
    while (begin < end && IsSpace(text.charAt(begin))) {
        ++begin;
    }
    while (end > begin && IsSpace(text.charAt(end - 1))) {
        --end;
    }
    return icu::UnicodeString(text, begin, end - begin);
}

// The end of the line starting at `at` (the index after its LF, or the
// text's end).
std::int32_t LineEnd(const icu::UnicodeString& text, std::int32_t at) {
    const std::int32_t lf = text.indexOf(u'\n', at);
    return lf < 0 ? text.length() : lf + 1;
}

// The position of the colon when the line at `at` starts a field ("Name:"
// or the old form "Name :"), else -1.
std::int32_t FieldColon(const icu::UnicodeString& text, std::int32_t at, std::int32_t end) {
    // The name is scanned over printable ASCII up to the colon. For "Subject : x" the scan stops
    // at the blank at 7, and the colon is found at 8.
    std::int32_t i = at;
    while (i < end) {
        const char16_t c = text.charAt(i);
        if (c == u':') {
            break;
        }
        if (c <= 32 || c >= 127) {
            break;
        }
        ++i;
    }
    // A line starting with a blank (a continuation) or with a colon has an empty name and is not a
    // field.
    if (i == at) {
        return -1;
    }
    std::int32_t colon = i;
    while (colon < end && IsBlank(text.charAt(colon))) {
        ++colon;
    }
    return colon < end && text.charAt(colon) == u':' ? colon : -1;
}

// Splits a field value at the semicolons that are not quoted.
std::vector<icu::UnicodeString> SplitParameters(const icu::UnicodeString& value) {
    std::vector<icu::UnicodeString> pieces;
    icu::UnicodeString piece;
    bool quoted = false;
    for (std::int32_t i = 0; i < value.length(); ++i) {
        const char16_t c = value.charAt(i);
        // Inside quotes, a backslash and the character after it are copied together, so an escaped
        // quote does not end the quoting; quote marks stay in the piece for ParameterValue to
        // strip.
        if (quoted && c == u'\\' && i + 1 < value.length()) {
            piece += c;
            piece += value.charAt(++i);
            continue;
        }
        if (c == u'"') {
            quoted = !quoted;
        }
        if (c == u';' && !quoted) {
            pieces.push_back(piece);
            piece.remove();
            continue;
        }
        piece += c;
    }
    // The last piece is always pushed, so even an empty value gives one piece: the type.
    pieces.push_back(piece);
    return pieces;
}

// --- raw bytes ---

bool EqualsIgnoreCase(std::string_view a, std::string_view b) {
    if (a.size() != b.size()) {
        return false;
    }
    for (std::size_t i = 0; i < a.size(); ++i) {
        char x = a[i];
        char y = b[i];
        if (x >= 'A' && x <= 'Z') {
            x = static_cast<char>(x - 'A' + 'a');
        }
        if (y >= 'A' && y <= 'Z') {
            y = static_cast<char>(y - 'A' + 'a');
        }
        if (x != y) {
            return false;
        }
    }
    return true;
}

struct RawField {
    std::string name;   // as written, without blanks before the colon
    std::string value;  // everything after the colon, folding included
    std::string raw;    // the whole field with its final line break
};

// The fields of a raw header, and where the bytes after them begin.
std::vector<RawField> SplitRawFields(std::string_view raw, std::size_t& rest) {
    std::vector<RawField> fields;
    std::size_t p = 0;
    auto lineEnd = [&raw](std::size_t from) {
        const std::size_t lf = raw.find('\n', from);
        return lf == std::string_view::npos ? raw.size() : lf + 1;
    };
    // The loop stops at the first line that does not start a field, normally the blank line ending
    // the header. For "A: 1\r\n\tx\r\nB: 2\r\n\r\nbody" it finds A, with value " 1\r\n\tx\r\n",
    // and B, and rest points at "\r\nbody".
    while (p < raw.size()) {
        const std::size_t end = lineEnd(p);
        std::size_t i = p;
        while (i < end && raw[i] != ':' && static_cast<unsigned char>(raw[i]) > 32 &&
               static_cast<unsigned char>(raw[i]) < 127) {
            ++i;
        }
        std::size_t colon = i;
        while (colon < end && (raw[colon] == ' ' || raw[colon] == '\t')) {
            ++colon;
        }
        if (i == p || colon >= end || raw[colon] != ':') {
            break;
        }
        // Lines that begin with a blank belong to this field, so value and raw keep the folding
        // byte for byte.
        std::size_t next = end;
        while (next < raw.size() && (raw[next] == ' ' || raw[next] == '\t')) {
            next = lineEnd(next);
        }
        RawField field;
        field.name.assign(raw.substr(p, i - p));
        field.value.assign(raw.substr(colon + 1, next - colon - 1));
        field.raw.assign(raw.substr(p, next - p));
        fields.push_back(std::move(field));
        p = next;
    }
    rest = p;
    return fields;
}

std::string TrimmedBytes(std::string_view text) {
    std::size_t begin = 0;
    std::size_t end = text.size();
    auto space = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    while (begin < end && space(text[begin])) {
        ++begin;
    }
    while (end > begin && space(text[end - 1])) {
        --end;
    }
    return std::string(text.substr(begin, end - begin));
}

// The parameters of a raw Content-Type value, unfolded and trimmed, as
// written ("format=flowed"); the type itself is left out.
std::vector<std::string> RawParameters(std::string_view value) {
    // Line breaks are dropped, but the blank that began each continuation line stays until each
    // piece is trimmed.
    std::string unfolded;
    for (const char c : value) {
        if (c != '\r' && c != '\n') {
            unfolded += c;
        }
    }
    std::vector<std::string> pieces;
    std::string piece;
    bool quoted = false;
    for (std::size_t i = 0; i < unfolded.size(); ++i) {
        const char c = unfolded[i];
        if (quoted && c == '\\' && i + 1 < unfolded.size()) {
            piece += c;
            piece += unfolded[++i];
            continue;
        }
        if (c == '"') {
            quoted = !quoted;
        }
        if (c == ';' && !quoted) {
            pieces.push_back(TrimmedBytes(piece));
            piece.clear();
            continue;
        }
        piece += c;
    }
    pieces.push_back(TrimmedBytes(piece));
    // The split always gives at least one piece, so this erase never touches an empty vector.
    // Empty pieces from doubled semicolons are dropped below, so "text/plain;\r\n\tformat=flowed"
    // gives just "format=flowed".
    pieces.erase(pieces.begin());  // the type
    std::vector<std::string> out;
    for (std::string& p : pieces) {
        if (!p.empty()) {
            out.push_back(std::move(p));
        }
    }
    return out;
}

std::string ParameterName(std::string_view parameter) {
    const std::size_t equals = parameter.find('=');
    // Without "=", find gives npos and the whole parameter, trimmed, is the name.
    return TrimmedBytes(parameter.substr(0, equals));
}

std::string LowerType(std::string_view value) {
    std::string type = TrimmedBytes(value.substr(0, value.find(';')));
    for (char& c : type) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    return type;
}

std::string ContentTypeField(std::string_view type, std::string_view charset,
                             const std::vector<std::string>& parameters) {
    std::vector<std::string> pieces;
    pieces.emplace_back(type);
    if (!charset.empty()) {
        pieces.push_back("charset=\"" + std::string(charset) + "\"");
    }
    pieces.insert(pieces.end(), parameters.begin(), parameters.end());
    // line counts the characters on the current output line.
    std::string field = "Content-Type: " + pieces.front();
    std::size_t line = field.size();
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        // Fold before a parameter that would take the line past 76.
        if (line + 2 + pieces[i].size() > 76) {
            field += ";\r\n\t" + pieces[i];
            // After a fold, the line holds the tab and the parameter. With "Content-Type:
            // text/plain" (24) and charset="utf-8" (15), 24 + 2 + 15 = 41, so no fold happens.
            line = 1 + pieces[i].size();
        } else {
            field += "; " + pieces[i];
            line += 2 + pieces[i].size();
        }
    }
    return field + "\r\n";
}

}  // namespace

bool FieldValue(const icu::UnicodeString& header, const icu::UnicodeString& name,
                icu::UnicodeString& value) {
    // Each field is stepped over together with its continuation lines, so a folded line is never
    // read as a field of its own.
    std::int32_t at = 0;
    while (at < header.length()) {
        const std::int32_t end = LineEnd(header, at);
        const std::int32_t colon = FieldColon(header, at, end);
        if (colon < 0) {
            at = end;
            continue;
        }
        std::int32_t nameEnd = colon;
        // The name ends before any blanks ahead of the colon, so "Subject :" matches "Subject".
        while (nameEnd > at && IsBlank(header.charAt(nameEnd - 1))) {
            --nameEnd;
        }
        std::int32_t next = end;
        while (next < header.length() && IsBlank(header.charAt(next))) {
            next = LineEnd(header, next);
        }
        // Only the first field with a matching name, compared without letter case, is returned.
        if (header.caseCompare(at, nameEnd - at, name, 0) == 0) {
            icu::UnicodeString raw(header, colon + 1, next - colon - 1);
            // Unfolding deletes only CR and LF; the blank that began each continuation line stays
            // between the joined parts.
            raw.findAndReplace(u"\r", u"");
            raw.findAndReplace(u"\n", u"");
            value = Trimmed(raw);
            return true;
        }
        at = next;
    }
    return false;
}

bool ParameterValue(const icu::UnicodeString& fieldValue, const icu::UnicodeString& name,
                    icu::UnicodeString& value) {
    const std::vector<icu::UnicodeString> pieces = SplitParameters(fieldValue);
    // Piece 0 is the type and is never taken as a parameter; pieces without "=" are skipped.
    for (std::size_t i = 1; i < pieces.size(); ++i) {
        const std::int32_t equals = pieces[i].indexOf(u'=');
        if (equals < 0) {
            continue;
        }
        const icu::UnicodeString key = Trimmed(icu::UnicodeString(pieces[i], 0, equals));
        if (key.caseCompare(name, 0) != 0) {
            continue;
        }
        icu::UnicodeString raw = Trimmed(icu::UnicodeString(pieces[i], equals + 1));
        // A quoted value ends at its first unescaped quote, and text after that quote is dropped;
        // an unclosed quote takes the rest. Asked for charset, "text/plain; Charset=\"utf-8\""
        // gives utf-8.
        if (raw.length() >= 1 && raw.charAt(0) == u'"') {
            icu::UnicodeString unquoted;
            for (std::int32_t k = 1; k < raw.length(); ++k) {
                const char16_t c = raw.charAt(k);
                if (c == u'\\' && k + 1 < raw.length()) {
                    unquoted += raw.charAt(++k);
                } else if (c == u'"') {
                    break;
                } else {
                    unquoted += c;
                }
            }
            raw = unquoted;
        }
        value = raw;
        return true;
    }
    return false;
}

namespace {

// What the Content-Type of a header says (kept per header text by
// RememberedForHeader).
struct ContentTypeFacts {
    bool declared = false;    // HasContentType
    icu::UnicodeString type;  // ContentTypeOf
};

// A type is declared when it reads "a/b" without blanks; anything else
// (no field, "text", "text/ html") counts as none: text/plain.
ContentTypeFacts FactsOf(const icu::UnicodeString& header) {
    ContentTypeFacts facts;
    facts.type = icu::UnicodeString(u"text/plain");
    icu::UnicodeString value;
    if (!FieldValue(header, u"Content-Type", value)) {
        return facts;
    }
    // "Text/HTML; charset=x" gives the type "Text/HTML", which is declared and then lower-cased to
    // text/html.
    const std::int32_t end = value.indexOf(u';');
    icu::UnicodeString type = Trimmed(icu::UnicodeString(value, 0, end < 0 ? value.length() : end));
    const std::int32_t slash = type.indexOf(u'/');
    if (slash <= 0 || slash + 1 >= type.length()) {
        return facts;
    }
    // Outer blanks were already trimmed, so a blank found here is inside the type, as in "text/
    // html".
    for (std::int32_t i = 0; i < type.length(); ++i) {
        if (IsSpace(type.charAt(i))) {
            return facts;
        }
    }
    facts.declared = true;
    facts.type = type.toLower();
    return facts;
}

}  // namespace

bool HasContentType(const icu::UnicodeString& header) {
    // Both queries use the memo with FactsOf, so one computation answers both for the same header
    // text.
    return RememberedForHeader<FactsOf>(header).declared;
}

icu::UnicodeString ContentTypeOf(const icu::UnicodeString& header) {
    return RememberedForHeader<FactsOf>(header).type;
}

std::string RewriteTextHeader(std::string_view raw, std::string_view type, std::string_view charset,
                              std::string_view encoding) {
    std::size_t restAt = 0;
    const std::vector<RawField> fields = SplitRawFields(raw, restAt);
    std::string rest(raw.substr(restAt));
    // A header with nothing after its fields, or with no fields at all, gets the blank line that
    // ends it.
    if (rest.empty()) {
        rest = "\r\n";  // the blank line that ends the header
    }

    std::vector<std::string> parameters;
    // This stays true when there is no Content-Type field; then there are no old parameters to
    // filter.
    bool typeChanges = true;
    for (const RawField& f : fields) {
        if (EqualsIgnoreCase(f.name, "Content-Type")) {
            const std::string old = LowerType(f.value);
            // An old type without a slash counts as text/plain, so rewriting it to text/plain is
            // no change, and format and delsp are kept.
            typeChanges =
                old != type && !(old.find('/') == std::string::npos && type == "text/plain");
            for (std::string& p : RawParameters(f.value)) {
                const std::string name = ParameterName(p);
                if (EqualsIgnoreCase(name, "charset") ||
                    (typeChanges &&
                     (EqualsIgnoreCase(name, "format") || EqualsIgnoreCase(name, "delsp")))) {
                    continue;
                }
                parameters.push_back(std::move(p));
            }
            // Only the first Content-Type field supplies parameters.
            break;
        }
    }
    const std::string typeField = ContentTypeField(type, charset, parameters);
    const std::string encodingField =
        encoding.empty() ? std::string()
                         : "Content-Transfer-Encoding: " + std::string(encoding) + "\r\n";

    std::string out;
    bool typeDone = false;
    bool encodingDone = false;
    // The second pass keeps field order. The first Content-Type and the first
    // Content-Transfer-Encoding are replaced and any later ones are dropped, so an empty encoding
    // removes that field.
    for (const RawField& f : fields) {
        if (EqualsIgnoreCase(f.name, "Content-Type")) {
            if (!typeDone) {
                out += typeField;
                typeDone = true;
                // When the header has no Content-Transfer-Encoding at all, the new one goes right
                // after the Content-Type.
                if (!encodingDone && !encodingField.empty() &&
                    std::none_of(fields.begin(), fields.end(), [](const RawField& g) {
                        return EqualsIgnoreCase(g.name, "Content-Transfer-Encoding");
                    })) {
                    out += encodingField;
                    encodingDone = true;
                }
            }
            continue;
        }
        if (EqualsIgnoreCase(f.name, "Content-Transfer-Encoding")) {
            if (!encodingDone) {
                out += encodingField;
                encodingDone = true;
            }
            continue;
        }
        out += f.raw;
        // A last field at the very end of raw may lack a line break and gets CR LF here. out is
        // never empty at this point, because each raw field holds at least its name.
        if (out.back() != '\n') {
            out += "\r\n";
        }
    }
    if (!typeDone) {
        // Without a Content-Type field, the new one goes first. The encoding field goes with it
        // unless an existing one was already replaced in place.
        out.insert(0, typeField + (encodingDone ? std::string() : encodingField));
    }
    return out + rest;
}

}  // namespace zodo
