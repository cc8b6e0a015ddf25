// "!crlf", "!space" and "!format": text whose form depends on where the
// result lands, which is why the engine never caches them.
#include "template/commands.h"

#include <string>

namespace zodo {

bool DoCrlf(icu::UnicodeString& tag, OutputFormat format) {
    tag = LineBreakFor(format);
    return true;
}

bool DoSpace(icu::UnicodeString& tag, OutputFormat format) {
    tag = format == kOutputHtml ? u"&nbsp;" : u" ";
    return true;
}

bool DoFormat(icu::UnicodeString& tag, OutputFormat format) {
    tag = icu::UnicodeString::fromUTF8(std::to_string(static_cast<unsigned>(format)));
    return true;
}

}  // namespace zodo
