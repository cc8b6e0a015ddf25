// The modifier on the message's own text: MimeParts::ApplyModifier for the
// user's text parts, ApplyModifierToUnsignedText for those no signature
// went into, ApplyRegularExpressionToAllParts for calendar parts (meeting
// invitations carry the same addresses and phrases the modifier rewrites
// in the body).
#include <string>

#include "base/log.h"
#include "mime/mime_parts.h"
#include "mime/text_encoding.h"
#include "modifiers/apply_modifiers.h"

namespace zodo {
namespace {

// Room kept free in a calendar part's item beyond the part's bytes.
constexpr std::size_t kCalendarItemReserve = 4120;

}  // namespace

bool MimeParts::ApplyModifier(icu::UnicodeString& text) const {
    if (modifier_ == nullptr) {
        return false;
    }
    return ApplyRegularExpressionToUncodeString(modifier_, text, lookups_);
}

bool MimeParts::RewriteInOwnEncoding(std::size_t i, const icu::UnicodeString& header,
                                     const icu::UnicodeString& text, std::size_t reserve) {
    // The part keeps its headers, so the new bytes must be what they
    // declare: a character the charset lacks, or bytes its transfer
    // encoding cannot carry, leave the part as it was.
    icu::UnicodeString encoding = TransferEncodingOf(header);
    const icu::UnicodeString declared = encoding;
    std::string encoded;
    if (!EncodeMimeText(text, CharsetOf(header), encoding, true, encoded) || encoding != declared) {
        LogLine(0, "MimeParts::ApplyRegularExpressionToAllParts-unable to re-encode part %lu", 0, 0,
                static_cast<unsigned long>(i));
        return false;
    }
    MIMESTRUCT* part = GetMimeStruct(i);
    const notes::MIME_PART old = part->Header();
    if ((old.dwFlags & notes::MIME_PART_BODY_IN_DBOBJECT) != 0) {
        if (ReallocMimePartDBObject(i, part->pMimePart.data(), part->pMimePart.size(),
                                    std::vector<notes::BYTE>(encoded.begin(), encoded.end()))) {
            changed_ = true;
            return true;
        }
        return false;
    }
    if (old.wBoundaryLen + old.wHeadersLen + encoded.size() + reserve > 0xFFFF) {
        LogLine(1,
                "MimeParts::ApplyRegularExpressionToAllParts The encoded data is now larger "
                "that the NotesBuffer- unable to apply regular expression",
                0, 0);
        error_ = true;
        return false;
    }
    const auto* data = reinterpret_cast<const char*>(part->Data());
    const std::vector<notes::BYTE> rebuilt = BuildHostMimePart(
        old, {data, old.wBoundaryLen}, {data + old.wBoundaryLen, old.wHeadersLen}, encoded);
    if (ReallocMimePart(i, rebuilt.data(), rebuilt.size())) {
        changed_ = true;
        return true;
    }
    return false;
}

void MimeParts::ApplyRegularExpressionToAllParts() {
    if (modifier_ == nullptr) {
        return;
    }
    icu::UnicodeString header;
    for (std::size_t i = 1; i <= GetNumberOfParts(); ++i) {
        if (!GetHeader(i, header) || !IsCalendarPart(header)) {
            continue;
        }
        icu::UnicodeString text;
        if (!GetData(i, text) || text.isEmpty() || !ApplyModifier(text)) {
            continue;
        }
        RewriteInOwnEncoding(i, header, text, kCalendarItemReserve);
    }
}

void MimeParts::ApplyModifierToUnsignedText() {
    if (modifier_ == nullptr) {
        return;
    }
    for (std::size_t i = 1; i <= GetNumberOfParts(); ++i) {
        if (i == signed_html || i == signed_plain) {
            continue;
        }
        const bool html = IsUserTextPart(*this, i, true);
        if ((!html && !IsUserTextPart(*this, i, false)) || TextPartProblem(*this, i) != nullptr) {
            continue;
        }
        icu::UnicodeString header;
        icu::UnicodeString text;
        if (!GetHeader(i, header) || !GetData(i, text) || text.isEmpty() || !ApplyModifier(text)) {
            continue;
        }
        RewriteInOwnEncoding(i, header, text, kTextItemReserve);
    }
}

}  // namespace zodo
