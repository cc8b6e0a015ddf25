// The fields of one MIME part's header, read as RFC 2045 reads them: field
// names, types, subtypes, parameter names and transfer encodings are
// tokens compared without regard to letter case; a field may be folded
// over several lines and spaced any way around its colon; a parameter
// value may be quoted.
//
// Two forms of the same header: the Unicode text the rest of the MIME
// code classifies parts by, and the item's raw bytes, which a rewrite
// keeps byte for byte wherever it does not change a field (8-bit junk in
// a file name, a folding that a client relies on).
//
// Defaults (RFC 2045 section 5.2): a part without a Content-Type field, or
// with one that is not "type/subtype" ("Content-Type: text"), is text/plain
// in us-ascii; a part without a Content-Transfer-Encoding field is 7bit.
//
// BUGS. RFC 2231 continuations and charset-tagged parameter values
// (name*0*=...) are not joined: such a parameter reads as absent. A part of
// a multipart/digest without a Content-Type is message/rfc822 by RFC 2046;
// read alone, its header says text/plain.
#pragma once

#include <unicode/unistr.h>

#include <array>
#include <cstddef>
#include <string>
#include <string_view>

namespace zodo {

// The unfolded value of the first field called `name` (any letter case),
// blanks around it removed; false when the header has no such field.
bool FieldValue(const icu::UnicodeString& header, const icu::UnicodeString& name,
                icu::UnicodeString& value);

// The value of parameter `name` (any letter case) of a field value such as
// "text/plain; charset=\"utf-8\"", unquoted; false when it is not there.
bool ParameterValue(const icu::UnicodeString& fieldValue, const icu::UnicodeString& name,
                    icu::UnicodeString& value);

// What `Compute(header)` answers, kept per thread for the last few headers
// by their text: the checks of one message ask the same few headers the
// same questions dozens of times. For pure functions of the text only, so
// nothing goes stale; one memo per function.
template <auto Compute>
auto RememberedForHeader(const icu::UnicodeString& header) {
    using Answer = decltype(Compute(header));
    struct Kept {
        icu::UnicodeString header;
        Answer answer{};
        bool filled = false;
    };
    constexpr std::size_t kKept = 8;
    thread_local std::array<Kept, kKept> kept;
    thread_local std::size_t next = 0;
    for (const Kept& k : kept) {
        if (k.filled && k.header == header) {
            return k.answer;
        }
    }
    Kept& k = kept[next];
    next = (next + 1) % kKept;
    k.answer = Compute(header);
    k.header = header;
    k.filled = true;
    return k.answer;
}

// The part's content type, lower case ("text/plain"), with the RFC 2045
// default for a missing or malformed field.
icu::UnicodeString ContentTypeOf(const icu::UnicodeString& header);

// Whether the header names a content type at all (a well-formed one).
bool HasContentType(const icu::UnicodeString& header);

// A raw header (field lines and the blank line after them) rewritten for a
// text part the add-in re-encoded: its Content-Type becomes `type` with
// charset `charset` (none when empty) and the parameters of the old field
// other than charset (and, when the type changes, other than the plain-text
// only "format" and "delsp"); its Content-Transfer-Encoding becomes
// `encoding` (none when empty). Both stay where they were (a missing one
// goes after the other, or first). Every other field, and whatever follows
// the fields, stays byte for byte.
std::string RewriteTextHeader(std::string_view raw, std::string_view type, std::string_view charset,
                              std::string_view encoding);

}  // namespace zodo
