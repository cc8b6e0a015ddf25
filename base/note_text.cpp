/*
 * Reads note items as LMBCS text through the platform's item calls and turns them into ICU Unicode
 * strings, with the platform's NUL line breaks expanded to CR LF before conversion. The reverse
 * helpers give LMBCS for platform calls and UTF-8 for logs and other text. Buffers are sized so
 * that an item value up to the 65535-byte item limit is read whole.
 */
#include "base/note_text.h"

#include <cstring>
#include <memory>
#include <string>

#include "base/ds_unicode_string.h"
#include "base/unicode_conversion.h"
#include "platform/item_values.h"
#include "platform/nsf_item.h"
#include "platform/status.h"

namespace zodo {

icu::UnicodeString LmbcsLinesToUnicode(const char* bytes, size_t length) {
    // Each NUL may grow to two bytes (CR LF), so twice the input plus a terminator holds the worst
    // case; only the n bytes written are converted.
    std::string lines(2 * length + 1, '\0');
    size_t n = CONVERTNULLSTOCRLF(bytes, length, lines.data(), lines.size());
    icu::UnicodeString out;
    LMBCSToUnicode(out, lines.data(), n);
    return out;
}

bool ReadItemText(notes::NOTEHANDLE note, const char* name, icu::UnicodeString& out) {
    notes::BLOCKID item;
    notes::BLOCKID value;
    notes::WORD type = 0;
    notes::DWORD length = 0;
    if (notes::NSFItemInfo(note, name, static_cast<notes::WORD>(std::strlen(name)), &item, &type,
                           &value, &length) != notes::NOERROR) {
        return false;
    }
    // Large enough for the whole value in any of its text forms.
    const size_t size = std::min<size_t>(std::max<size_t>(length, 64) + 1, notes::MAXWORD);
    // A 10-byte value gets a 65-byte buffer; the cap at MAXWORD keeps the size within the WORD the
    // call takes.
    std::string buffer(size, '\0');
    notes::WORD n =
        notes::NSFItemGetText(note, name, buffer.data(), static_cast<notes::WORD>(size));
    out = LmbcsLinesToUnicode(buffer.data(), n);
    return true;
}

std::vector<icu::UnicodeString> ReadItemTextList(notes::NOTEHANDLE note, const char* name) {
    std::vector<icu::UnicodeString> entries;
    const notes::WORD count = notes::NSFItemGetTextListEntries(note, name);
    if (count == 0) {
        return entries;
    }
    // Only the bytes each entry fills are read: no need to clear 64 KB.
    const auto buffer = std::make_unique_for_overwrite<char[]>(notes::MAXWORD);
    for (notes::WORD i = 0; i < count; ++i) {
        notes::WORD n = notes::NSFItemGetTextListEntry(note, name, i, buffer.get(), notes::MAXWORD);
        entries.push_back(LmbcsLinesToUnicode(buffer.get(), n));
    }
    return entries;
}

std::string ToLmbcs(const icu::UnicodeString& text) {
    DSUnicodeString copy(text);
    return copy.getLMBCSString();
}

std::string ToUtf8(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// The server's native character set is UTF-8.
std::string ToNative(const icu::UnicodeString& text) {
    return ToUtf8(text);
}

}  // namespace zodo
