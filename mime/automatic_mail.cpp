/*
 * Decides whether a note is mail a program wrote by testing, in a fixed order, the Auto_Submitted
 * text, the X_Autoreply and X_Autorespond items, the Precedence text and the first body part's
 * content type. It returns the static reason of the first test that matches. The body is locked
 * and parsed only when none of the item tests matched.
 */
#include "mime/automatic_mail.h"

#include <cstring>
#include <string>

#include "mime/header_fields.h"
#include "mime/mime_parts.h"
#include "platform/nsf_item.h"
#include "platform/osmem.h"

namespace zodo {

namespace {

// The item's text, lower case, blanks around it removed.
std::string LowerText(notes::NOTEHANDLE note, const char* item) {
    char raw[256] = {};
    const notes::WORD length = notes::NSFItemGetText(note, item, raw, sizeof raw);
    // The string is built from the length the call returns, not from a terminating zero.
    std::string text(raw, length);
    for (char& c : text) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c - 'A' + 'a');
        }
    }
    // Only blanks and tabs are trimmed, so " Auto-Replied " gives "auto-replied", and an absent or
    // all-blank item gives "".
    const auto first = text.find_first_not_of(" \t");
    const auto last = text.find_last_not_of(" \t");
    return first == std::string::npos ? std::string() : text.substr(first, last - first + 1);
}

// The content type of the message's first MIME part (its top level).
icu::UnicodeString TopContentType(notes::NOTEHANDLE note) {
    notes::BLOCKID item;
    notes::BLOCKID value;
    notes::WORD type = 0;
    notes::DWORD length = 0;
    // A missing body, one that is not a MIME part, or one shorter than its type word gives an
    // empty type, which matches no test.
    if (notes::NSFItemInfo(note, "body", 0, &item, &type, &value, &length) != notes::NOERROR ||
        type != notes::TYPE_MIME_PART || length < 2) {
        return {};
    }
    MimeParts parts;
    const auto* raw = static_cast<const notes::BYTE*>(notes::OSLockBlock(value));
    // The value starts with its type word.
    const bool added = raw != nullptr && parts.AddMimePartEndODS(raw + 2, length - 2, 0, {});
    notes::OSUnlockBlock(value);
    const MIMESTRUCT* part = added ? parts.GetMimeStruct(1) : nullptr;
    if (part == nullptr) {
        return {};
    }
    const notes::MIME_PART header = part->Header();
    // Nothing is read from the data when the part has no headers or when boundary plus headers
    // would run past its byte count.
    if ((header.dwFlags & notes::MIME_PART_HAS_HEADERS) == 0 ||
        static_cast<std::size_t>(header.wBoundaryLen) + header.wHeadersLen > header.wByteCount) {
        return {};
    }
    const char* text = reinterpret_cast<const char*>(part->Data()) + header.wBoundaryLen;
    // The header bytes follow the boundary; ISO-8859-1 maps each byte to one character, so no byte
    // fails to convert.
    return ContentTypeOf(icu::UnicodeString(text, header.wHeadersLen, "ISO-8859-1"));
}

}  // namespace

const char* AutomaticMailReason(notes::NOTEHANDLE note) {
    const std::string auto_submitted = LowerText(note, "Auto_Submitted");
    // Any non-empty value not beginning with "no" counts: "auto-replied" matches, "no" does not.
    if (!auto_submitted.empty() && auto_submitted.rfind("no", 0) != 0) {
        return "automatic mail (Auto-Submitted) is left unsigned (SignAutomaticMail)";
    }
    if (notes::NSFItemIsPresent(note, "X_Autoreply", 0) ||
        notes::NSFItemIsPresent(note, "X_Autorespond", 0)) {
        return "automatic mail (X-Autoreply) is left unsigned (SignAutomaticMail)";
    }
    if (LowerText(note, "Precedence") == "auto_reply") {
        return "automatic mail (Precedence: auto_reply) is left unsigned (SignAutomaticMail)";
    }
    if (TopContentType(note) == u"multipart/report") {
        return "a delivery report or read receipt (multipart/report) is left unsigned "
               "(SignAutomaticMail)";
    }
    return nullptr;
}

}  // namespace zodo
