#include "template/tags.h"

#include <unicode/uchar.h>
#include <unicode/utf16.h>

#include <algorithm>
#include <array>
#include <string>

#include "base/log.h"
#include "template/expansion_dependence.h"
#include "template/expansion_values.h"

namespace zodo {

namespace {

struct CommandRow {
    const char16_t* word;
    const char* word8;
};

// Order matters: recognition takes the first row whose word occurs in the
// tag, so "!formula" must stay ahead of "!format". Row 14 ("!time") is
// never recognised; such tags go to the user-defined commands.
constexpr std::array<CommandRow, 15> kCommandTable = {{
    {u"!dblookup", "!dblookup"},
    {u"!namelookup", "!namelookup"},
    {u"!field", "!field"},
    {u"!formula", "!formula"},
    {u"!crlf", "!crlf"},
    {u"!format", "!format"},
    {u"!space", "!space"},
    {u"!ldap", "!ldap"},
    {u"!intext", "!intext"},
    {u"!username", "!username"},
    {u"!image", "!image"},
    {u"!rule", "!rule"},
    {u"!groupmember", "!groupmember"},
    {u"!md5hash", "!md5hash"},
    {u"!time", "!time"},
}};

std::string Native(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// Lower-cases code point by code point, so that every index into the
// result is the same index into the input (full case mapping may change
// lengths, e.g. for U+0130, and would misplace the value that is cut out of
// the original text).
icu::UnicodeString LowerKeepingIndexes(const icu::UnicodeString& text) {
    // In place in a copy: ASCII directly, other letters by their simple
    // lower case when it keeps the length.
    icu::UnicodeString out(text);
    const int32_t length = out.length();
    char16_t* units = out.getBuffer(length);
    if (units == nullptr) {
        return out;
    }
    for (int32_t i = 0; i < length;) {
        const char16_t unit = units[i];
        if (unit < 0x80) {
            if (unit >= u'A' && unit <= u'Z') {
                units[i] = static_cast<char16_t>(unit + (u'a' - u'A'));
            }
            ++i;
            continue;
        }
        UChar32 c = unit;
        if (U16_IS_LEAD(unit) && i + 1 < length && U16_IS_TRAIL(units[i + 1])) {
            c = U16_GET_SUPPLEMENTARY(unit, units[i + 1]);
        }
        const UChar32 lower = u_tolower(c);
        if (U16_LENGTH(lower) == U16_LENGTH(c)) {
            if (U16_LENGTH(c) == 1) {
                units[i] = static_cast<char16_t>(lower);
            } else {
                units[i] = U16_LEAD(lower);
                units[i + 1] = U16_TRAIL(lower);
            }
        }
        i += U16_LENGTH(c);
    }
    out.releaseBuffer(length);
    return out;
}

void StripTrailingNuls(icu::UnicodeString& text) {
    int32_t n = text.length();
    while (n > 0 && text.charAt(n - 1) == 0) {
        --n;
    }
    text.truncate(n);
}

bool IsUnquotedTerminator(char16_t c) {
    return c == u' ' || c == u'\r' || c == u'\n' || c == u';';
}

}  // namespace

const char16_t* LineBreakFor(OutputFormat format) {
    switch (format) {
        case kOutputHtml:
            return u"<br>";
        case kOutputValue:
            return u"";
        default:
            return u"\r\n";
    }
}

const char* CommandWord(int command) {
    if (command < 0 || command >= static_cast<int>(kCommandTable.size())) {
        return "";
    }
    return kCommandTable[static_cast<size_t>(command)].word8;
}

bool GETTAGS(const icu::UnicodeString& text, int32_t& start, int32_t& end, int32_t before) {
    const int32_t open = text.lastIndexOf(u"(!", 2, 0, std::min(before, text.length()));
    if (open < 0) {
        return false;
    }
    int32_t close = text.indexOf(u"!)", 2, open);
    if (close < 0) {
        return false;
    }
    start = open;
    end = close + 2;
    return true;
}

int GETCOMMAND(const icu::UnicodeString& tag) {
    for (int row = 0; row < kRecognisedCommands; ++row) {
        if (tag.indexOf(icu::UnicodeString(kCommandTable[static_cast<size_t>(row)].word)) >= 0) {
            return row;
        }
    }
    LogLine(0, "GETCOMMAND-Command NOT FOUND= %s", 0, 0, Native(tag).c_str());
    return kCmdNone;
}

namespace {

// The tag without trailing NULs, and lower-cased keeping indexes. A
// command asks its tag for one parameter after another: the last tag's
// forms are kept (per thread) instead of being made for each.
struct TagForms {
    icu::UnicodeString tag;
    icu::UnicodeString original;
    icu::UnicodeString lower;
};

const TagForms& FormsOf(const icu::UnicodeString& tag) {
    thread_local TagForms last;
    if (last.tag != tag) {
        last.tag = tag;
        last.original = tag;
        StripTrailingNuls(last.original);
        last.lower = LowerKeepingIndexes(last.original);
    }
    return last;
}

// The parameter's text as it stands in the tag (references included).
bool FindNamedParam(const icu::UnicodeString& name, const icu::UnicodeString& tag,
                    icu::UnicodeString& value) {
    icu::UnicodeString lower_name = LowerKeepingIndexes(name);
    StripTrailingNuls(lower_name);
    const TagForms& forms = FormsOf(tag);
    const icu::UnicodeString& original = forms.original;
    const icu::UnicodeString& lower_tag = forms.lower;

    int32_t at = lower_name.isEmpty() ? -1 : lower_tag.indexOf(lower_name);
    if (at < 0) {
        LogLine(0, "GETNAMEDPARAM-Param Not Found pParam=%s.", 0, 0, Native(name).c_str());
        return false;
    }
    const int32_t start = at + lower_name.length();
    const int32_t length = original.length();

    if (start < length && original.charAt(start) == u'"') {
        int32_t from = start + 1;
        int32_t quote = -1;
        while (from <= length) {
            quote = original.indexOf(u'"', from);
            if (quote < 0 || original.charAt(quote - 1) != u'\\') {
                break;
            }
            // An escaped quote belongs to the value; look on right after it.
            from = quote + 1;
        }
        if (quote < 0) {
            LogLine(0, "GETNAMEDPARAM-Param pParam=%s. NO END QUOTE", 0, 0, Native(name).c_str());
            return false;
        }
        if (quote == start + 1) {
            LogLine(0, "GETNAMEDPARAM-Param pParam=%s. IS EMPTY STRING", 0, 0,
                    Native(name).c_str());
            return false;
        }
        value.setTo(original, start + 1, quote - start - 1);
        StripTrailingNuls(value);
        return true;
    }

    int32_t stop = -1;
    for (int32_t i = start + 1; i < length; ++i) {
        if (IsUnquotedTerminator(original.charAt(i))) {
            stop = i;
            break;
        }
    }
    if (stop < 0) {
        LogLine(0, "GETNAMEDPARAM-Param pParam=%s. IS EMPTY STRING(2)", 0, 0, Native(name).c_str());
        return false;
    }
    value.setTo(original, start, stop - start);
    StripTrailingNuls(value);
    return true;
}

// A value that a tag inside the parameter made empty counts as absent, as
// an empty quoted value does.
bool NotEmpty(const icu::UnicodeString& name, const icu::UnicodeString& value) {
    if (value.isEmpty()) {
        LogLine(0, "GETNAMEDPARAM-Param pParam=%s. IS EMPTY STRING", 0, 0, Native(name).c_str());
        return false;
    }
    return true;
}

}  // namespace

bool GETNAMEDPARAM(const icu::UnicodeString& name, const icu::UnicodeString& tag,
                   icu::UnicodeString& value) {
    if (!FindNamedParam(name, tag, value)) {
        return false;
    }
    if (ValueScope::Current() == nullptr) {
        return true;
    }
    value = RenderFlat(FlattenReferences(value), ValueContext::kText);
    return NotEmpty(name, value);
}

bool GetParamFlat(const icu::UnicodeString& name, const icu::UnicodeString& tag,
                  icu::UnicodeString& value) {
    if (!FindNamedParam(name, tag, value)) {
        return false;
    }
    value = FlattenReferences(value);
    return NotEmpty(name, value);
}

void GetListSeperator(icu::UnicodeString& separator, OutputFormat format) {
    if (separator.indexOf(u"crlf", 4, 0) >= 0) {
        RecordDependence(ExpansionDependence::kFormat);
        separator = icu::UnicodeString(LineBreakFor(format));
        return;
    }
    separator = UnescapeFlat(separator);
}

}  // namespace zodo
