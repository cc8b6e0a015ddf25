#include "mime/mime_structure.h"

#include <string>

#include "base/ds_unicode_string.h"
#include "base/log.h"
#include "base/note_text.h"
#include "mime/mime_insert.h"

namespace zodo {

const char16_t* const kMixedBoundary = u"ThisIsAMixedBoundary";
const char16_t* const kRelatedBoundary = u"RelBound12345678901234567890";

namespace {

icu::UnicodeString LowerCopy(const icu::UnicodeString& text) {
    icu::UnicodeString lower(text);
    lower.toLower();
    return lower;
}

// An added container part: version 2, no content.
std::vector<notes::BYTE> ContainerPart(notes::BYTE type, const icu::UnicodeString& boundary,
                                       const icu::UnicodeString& headers) {
    notes::MIME_PART header;
    header.wVersion = notes::MIME_PART_VERSION;
    header.cPartType = type;
    header.dwFlags = notes::MIME_PART_HAS_HEADERS;
    return BuildHostMimePart(header, ToLmbcs(boundary), ToLmbcs(headers), {});
}

icu::UnicodeString Delimiter(const icu::UnicodeString& boundary) {
    return icu::UnicodeString(u"--") + boundary + u"\r\n";
}

icu::UnicodeString CloseDelimiter(const icu::UnicodeString& boundary) {
    return icu::UnicodeString(u"--") + boundary + u"--\r\n";
}

notes::BYTE PartType(MimeParts& parts, std::size_t i) {
    const MIMESTRUCT* part = parts.GetMimeStruct(i);
    return part == nullptr ? 0 : part->Header().cPartType;
}

void ReadBodyPart(MimeParts& parts, MimeStructureInfo& info, std::size_t i,
                  const icu::UnicodeString& header, const icu::UnicodeString& lower) {
    if (HasAttachmentDisposition(lower)) {
        if (lower.indexOf(u"content-id") >= 0) {
            LogLine(0, "MimeParts::Configure-ForLoop %lu - Body - Found inotes imageattachment", 0,
                    0, static_cast<unsigned long>(i));
        } else {
            info.bAttachment = true;
        }
    }
    if (IsUserText(header)) {
        info.bHtml = true;
        info.HtmlIndex = i;
        ++parts.m_nHtmlParts;
        info.HtmlCharset = CharsetOf(header);
        info.HtmlTransferEncoding = TransferEncodingOf(header);
    } else if (IsUserTextPlain(header)) {
        info.bPlain = true;
        info.PlainIndex = i;
        ++parts.m_nPlainParts;
        info.PlainCharset = CharsetOf(header);
        info.PlainTransferEncoding = TransferEncodingOf(header);
    }
}

void ReadProlog(MimeStructureInfo& info, const icu::UnicodeString& header,
                const icu::UnicodeString& lower) {
    if (lower.indexOf(u"content-type: multipart/related") >= 0) {
        info.bRelated = true;
        GetBoundaryFromHeader(header, lower, info.RelatedBoundary);
    }
    if (lower.indexOf(u"content-type: multipart/mixed") >= 0) {
        info.bMixed = true;
        GetBoundaryFromHeader(header, lower, info.MixedBoundary);
        if (info.bAlternative) {
            LogLine(0,
                    "MimeParts::Configure-Found alternative before a mixed boundary - unable to "
                    "continue",
                    0, 0);
            info.bAlternativeBeforeMixed = true;
        }
    }
    if (lower.indexOf(u"content-type: multipart/alternative") >= 0) {
        info.bAlternative = true;
        GetBoundaryFromHeader(header, lower, info.AlternativeBoundary);
    }
}

bool IsAttachmentPart(MimeParts& parts, std::size_t i) {
    icu::UnicodeString header;
    return parts.GetHeader(i, header) && HasAttachmentDisposition(LowerCopy(header));
}

void AddMixedContainer(MimeParts& parts, MimeStructureInfo& info) {
    LogLine(0, "MimeParts::Configure-Added Mixed Boundary", 0, 0);
    info.MixedBoundary = kMixedBoundary;
    if (!AddMixedBoundary(parts, info, true) || !AddMixedBoundary(parts, info, false)) {
        return;
    }
    // The former root (now part 2) is the container's one child.
    LogLine(0, "MimeParts::Configure-Added Mixed Boundary To HTMLPlaintextItem", 0, 0);
    AddBoundaryToElement(parts, 2, info.MixedBoundary);
    info.bMixed = true;
}

void AddRelatedContainer(MimeParts& parts, MimeStructureInfo& info) {
    LogLine(0, "MimeParts::Configure-Added Related Boundary", 0, 0);
    info.RelatedBoundary = kRelatedBoundary;
    const std::size_t mixed = info.bMixed ? parts.FindMixedIndex() : 0;
    const std::size_t position = mixed != 0 ? mixed + 1 : 1;
    if (info.bAlternativeBeforeMixed) {
        return;
    }
    // The children that will move into the container: from `position`,
    // sibling by sibling, up to the first attachment or the parent's end.
    std::vector<std::size_t> children;
    std::size_t next = position;
    while (next <= parts.GetNumberOfParts() && PartType(parts, next) != notes::MIME_PART_EPILOG &&
           !IsAttachmentPart(parts, next)) {
        children.push_back(next);
        next = SubtreeEnd(parts, next) + 1;
        if (mixed == 0) {
            break;  // without a mixed container the root is the only child
        }
    }
    if (children.empty()) {
        LogLine(0, "MimeParts::Configure-Added Related Boundary-nothing to wrap", 0, 0);
        return;
    }
    // Epilog first: the indexes in `children` stay valid until the prolog.
    if (!AddRelatedBoundary(parts, info, false, next) ||
        !AddRelatedBoundary(parts, info, true, position)) {
        return;
    }
    LogLine(0, "MimeParts::Configure-Added Related Boundary To HTMLPlain Item", 0, 0);
    for (const std::size_t child : children) {
        AddBoundaryToElement(parts, child + 1, info.RelatedBoundary);
    }
}

}  // namespace

std::size_t SubtreeEnd(MimeParts& parts, std::size_t root) {
    const std::size_t count = parts.GetNumberOfParts();
    if (PartType(parts, root) != notes::MIME_PART_PROLOG) {
        return root;
    }
    std::size_t depth = 0;
    for (std::size_t i = root; i <= count; ++i) {
        const notes::BYTE type = PartType(parts, i);
        if (type == notes::MIME_PART_PROLOG) {
            ++depth;
        } else if (type == notes::MIME_PART_EPILOG && --depth == 0) {
            return i;
        }
    }
    return count;
}

bool Configure(MimeParts& parts, MimeStructureInfo& info, bool addRelated, bool addMixed,
               bool convertPlainToHtml) {
    const DSUnicodeString mailFile = info.MailFilePath;
    info = MimeStructureInfo{};
    info.MailFilePath = mailFile;
    parts.m_nPlainParts = 0;
    parts.m_nHtmlParts = 0;

    icu::UnicodeString header;
    for (std::size_t i = 1; i <= parts.GetNumberOfParts(); ++i) {
        const MIMESTRUCT* part = parts.GetMimeStruct(i);
        if (part == nullptr || !parts.GetHeader(i, header)) {
            LogLine(1, "MimeParts::Configure GetMimeStrucct return null buffer", 0, 0);
            return false;
        }
        const icu::UnicodeString lower = LowerCopy(header);
        const notes::BYTE type = part->Header().cPartType;
        if (type == notes::MIME_PART_PROLOG) {
            ReadProlog(info, header, lower);
        } else if (type == notes::MIME_PART_BODY) {
            ReadBodyPart(parts, info, i, header, lower);
        }
    }

    if (!info.bHtml && info.bPlain && convertPlainToHtml) {
        ConvertPlainTextToHTML(parts, info);
    }
    if (addMixed && !info.bMixed && info.bHtml && !parts.HasError()) {
        AddMixedContainer(parts, info);
    }
    if (addRelated && !info.bRelated && info.bHtml && !parts.HasError()) {
        AddRelatedContainer(parts, info);
    }
    LogLine(0, "MimeParts::Configure-End", 0, 0);
    return true;
}

bool AddMixedBoundary(MimeParts& parts, const MimeStructureInfo& info, bool prolog) {
    if (prolog) {
        const std::vector<notes::BYTE> part =
            ContainerPart(notes::MIME_PART_PROLOG, {},
                          icu::UnicodeString(u"Content-Type: multipart/mixed;boundary=\"") +
                              info.MixedBoundary + u"\"\r\n\r\n");
        if (part.empty()) {
            LogLine(1, "MimeParts::AddMixedBoundary(1) INTERNAL ERROR - Failed to allocate buffer",
                    0, 0);
            parts.SetError();
            return false;
        }
        return parts.AddMimePartStart(part.data());
    }
    const std::vector<notes::BYTE> part =
        ContainerPart(notes::MIME_PART_EPILOG, CloseDelimiter(info.MixedBoundary), {});
    if (part.empty()) {
        LogLine(1, "MimeParts::AddMixedBoundary(3) INTERNAL ERROR - Failed to allocate buffer", 0,
                0);
        parts.SetError();
        return false;
    }
    return parts.AddMimePartEnd(part.data());
}

bool AddRelatedBoundary(MimeParts& parts, const MimeStructureInfo& info, bool prolog,
                        std::size_t position) {
    std::vector<notes::BYTE> part;
    if (prolog) {
        LogLine(0, "MimeParts::AddRelatedBoundary-AddinfProlog-Start", 0, 0);
        part = ContainerPart(notes::MIME_PART_PROLOG,
                             info.bMixed ? Delimiter(info.MixedBoundary) : icu::UnicodeString(),
                             icu::UnicodeString(u"Content-Type: multipart/related; boundary=\"") +
                                 info.RelatedBoundary + u"\"\r\n\r\n");
    } else {
        LogLine(0, "MimeParts::AddRelatedBoundary-Addingepilog-Start", 0, 0);
        part = ContainerPart(notes::MIME_PART_EPILOG, CloseDelimiter(info.RelatedBoundary), {});
    }
    if (part.empty()) {
        LogLine(1, "MimeParts::AddRelatedBoundary-pBuffer not allocated", 0, 0);
        parts.SetError();
        return false;
    }
    const bool ok = parts.InsertMimePart(position, part.data(), 0, {});
    LogLine(0,
            prolog ? "MimeParts::AddRelatedBoundary-AddingProlog-End"
                   : "MimeParts::AddRelatedBoundary-Addingepilog-End",
            0, 0);
    return ok;
}

bool AddBoundaryToElement(MimeParts& parts, std::size_t index, const icu::UnicodeString& boundary) {
    const icu::UnicodeString line = Delimiter(boundary);
    icu::UnicodeString current;
    if (!parts.GetBoundary(index, current)) {
        return false;
    }
    if (current == line) {
        return true;
    }
    const MIMESTRUCT* part = parts.GetMimeStruct(index);
    const notes::MIME_PART old = part->Header();
    const auto* data = reinterpret_cast<const char*>(part->Data());
    const std::vector<notes::BYTE> rebuilt = BuildHostMimePart(
        old, ToLmbcs(line), {data + old.wBoundaryLen, old.wHeadersLen},
        {data + old.wBoundaryLen + old.wHeadersLen,
         static_cast<std::size_t>(old.wByteCount - old.wBoundaryLen - old.wHeadersLen)});
    if (rebuilt.empty()) {
        LogLine(1, "MimeParts::AddBoundaryToElement(2) INTERNAL ERROR - Failed to allocate buffer",
                0, 0);
        parts.SetError();
        return false;
    }
    LogLine(0, "MimeParts::AddBoundaryToElement - Added", 0, 0);
    return parts.ReallocMimePart(index, rebuilt.data(), rebuilt.size());
}

}  // namespace zodo
