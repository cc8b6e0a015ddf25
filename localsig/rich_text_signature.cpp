#include "localsig/rich_text_signature.h"

#include <string>

#include "platform/richtext.h"

namespace zodo {

bool TakeRichTextSignature(notes::NOTEHANDLE /*scratch*/, std::vector<notes::BYTE>& records) {
    // Rich text comes with the rich-text body path: the body step does not
    // sign a rich-text body yet, so there is nothing to take.
    records.clear();
    return false;
}

notes::STATUS RichTextFromHtml(notes::NOTEHANDLE note, const char* item,
                               const icu::UnicodeString& html) {
    std::string utf8;
    html.toUTF8String(utf8);
    return notes::MIMEConvertHTMLToCD(note, item, utf8.data(),
                                      static_cast<notes::DWORD>(utf8.size()));
}

}  // namespace zodo
