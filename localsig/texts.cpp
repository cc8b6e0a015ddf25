#include "localsig/texts.h"

#include "base/note_text.h"

namespace zodo {

icu::UnicodeString FromLmbcs(const std::string& lmbcs) {
    return LmbcsLinesToUnicode(lmbcs.data(), lmbcs.size());
}

std::string LmbcsToNative(const std::string& lmbcs) {
    return ToNative(FromLmbcs(lmbcs));
}

std::string Utf8ToLmbcs(const std::string& utf8) {
    return ToLmbcs(icu::UnicodeString::fromUTF8(utf8));
}

}  // namespace zodo
