/*
 * Reads configuration-note items through the platform's text and number getters and turns them
 * into flags, numbers and Unicode text. The flag, number-text and Unicode readers all build on
 * ReadTextFieldLMBCS.
 */
#include "base/config_fields.h"

#include <cctype>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/unicode_conversion.h"
#include "platform/nsf_item.h"

namespace zodo {

std::string ReadTextFieldLMBCS(notes::NOTEHANDLE note, const char* item, notes::WORD size) {
    // The buffer is zero-filled, and the string is built from the count the getter returns rather
    // than by searching for a NUL.
    std::vector<char> buffer(size, '\0');
    const notes::WORD n = notes::NSFItemGetText(note, item, buffer.data(), size);
    return std::string(buffer.data(), n);
}

icu::UnicodeString ReadTextField(notes::NOTEHANDLE note, const char* item, notes::WORD size) {
    const std::string text = ReadTextFieldLMBCS(note, item, size);
    // Each NUL may become two bytes (CR LF), so twice the length plus one always fits.
    std::string lines(2 * text.size() + 1, '\0');
    const size_t n = CONVERTNULLSTOCRLF(text.data(), text.size(), lines.data(), lines.size());
    icu::UnicodeString out;
    LMBCSToUnicode(out, lines.data(), n);
    return out;
}

bool IsFlagText(const std::string& text) {
    return text == "Y";
}

bool LooksLikeMeantFlag(const std::string& text) {
    if (text.empty() || IsFlagText(text)) {
        return false;
    }
    std::string lower;
    // Spaces are dropped anywhere and letters lowered, so "Y es" and " TRUE " both match. An exact
    // "Y" was already excluded above as a real flag.
    for (char c : text) {
        if (c != ' ') {
            lower += static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
    }
    return lower == "y" || lower == "yes" || lower == "true" || lower == "on" || lower == "1" ||
           lower == "ja" || lower == "oui";
}

bool ReadFlagField(notes::NOTEHANDLE note, const char* item) {
    return IsFlagText(ReadTextFieldLMBCS(note, item, kFlagBuffer));
}

bool ReadUseHTMLFileField(notes::NOTEHANDLE note) {
    return ReadTextFieldLMBCS(note, "UseHTMLFile", kFlagBuffer) == "1";
}

bool ReadHasRelatedField(notes::NOTEHANDLE note) {
    const std::string text = ReadTextFieldLMBCS(note, "HasRelated", kFlagBuffer);
    // Empty text, which includes an absent item, counts as set.
    return text.empty() || IsFlagText(text);
}

long ReadNumberTextField(notes::NOTEHANDLE note, const char* item) {
    return std::atol(ReadTextFieldLMBCS(note, item, kNameBuffer).c_str());
}

double ReadNumberField(notes::NOTEHANDLE note, const char* item, double missing) {
    double number = 0;
    return notes::NSFItemGetNumber(note, item, &number) ? number : missing;
}

unsigned ReadEmailInsertType(notes::NOTEHANDLE note) {
    const std::string text = ReadTextFieldLMBCS(note, "EmailInsertType", kNameBuffer);
    return text == "1" ? 1u : text == "2" ? 2u : 0u;
}

}  // namespace zodo
