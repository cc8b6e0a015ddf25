#include "mime/mime_structure.h"

#include <cstdio>
#include <string>

#include "base/ds_unicode_string.h"
#include "base/log.h"
#include "base/note_text.h"
#include "mime/header_fields.h"
#include "mime/mime_insert.h"

namespace zodo {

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
    const bool html = IsUserTextPart(parts, i, true);
    if (!html && !IsUserTextPart(parts, i, false)) {
        return;
    }
    if (const char* problem = TextPartProblem(parts, i)) {
        parts.RefuseText(i, problem);
        return;
    }
    // The charset the bytes were read in: a part without one that holds
    // UTF-8 is UTF-8.
    icu::UnicodeString text;
    std::string charset;
    parts.GetText(i, text, &charset);
    if (html) {
        info.bHtml = true;
        info.HtmlIndex = i;
        ++parts.html_parts;
        info.HtmlCharset = icu::UnicodeString::fromUTF8(charset);
        info.HtmlTransferEncoding = TransferEncodingOf(header);
    } else {
        info.bPlain = true;
        info.PlainIndex = i;
        ++parts.plain_parts;
        info.PlainCharset = icu::UnicodeString::fromUTF8(charset);
        info.PlainTransferEncoding = TransferEncodingOf(header);
    }
}

void ReadProlog(MimeStructureInfo& info, const icu::UnicodeString& header) {
    const icu::UnicodeString type = ContentTypeOf(header);
    if (type == u"multipart/related") {
        info.bRelated = true;
        info.RelatedBoundary = BoundaryOf(header);
    } else if (type == u"multipart/mixed") {
        info.bMixed = true;
        info.MixedBoundary = BoundaryOf(header);
        if (info.bAlternative) {
            LogLine(0,
                    "MimeParts::Configure-Found alternative before a mixed boundary - unable to "
                    "continue",
                    0, 0);
            info.bAlternativeBeforeMixed = true;
        }
    } else if (type == u"multipart/alternative") {
        info.bAlternative = true;
        info.AlternativeBoundary = BoundaryOf(header);
    }
}

bool InsertContainerPart(MimeParts& parts, std::size_t at, notes::BYTE type,
                         const icu::UnicodeString& boundaryLine, const icu::UnicodeString& headers,
                         const char* failure) {
    const std::vector<notes::BYTE> part = ContainerPart(type, boundaryLine, headers);
    if (part.empty()) {
        LogLine(1, "%s", 0, 0, failure);
        parts.SetError();
        return false;
    }
    return parts.InsertMimePart(at, part.data(), 0, {});
}

void AddMixedContainer(MimeParts& parts, MimeStructureInfo& info) {
    LogLine(0, "MimeParts::Configure-Added Mixed Boundary", 0, 0);
    info.MixedBoundary = NewBoundary(parts, "mixed");
    if (!AddMixedBoundary(parts, info, true) || !AddMixedBoundary(parts, info, false)) {
        return;
    }
    // The former root (now part 2) is the container's one child.
    LogLine(0, "MimeParts::Configure-Added Mixed Boundary To HTMLPlaintextItem", 0, 0);
    AddBoundaryToElement(parts, 2, info.MixedBoundary);
    info.bMixed = true;
}

// The 64-bit FNV-1a hash of every byte of the message's parts: what makes
// new boundaries differ from message to message.
std::uint64_t MessageHash(MimeParts& parts) {
    std::uint64_t hash = 14695981039346656037ull;
    auto add = [&hash](std::string_view bytes) {
        for (const char c : bytes) {
            hash = (hash ^ static_cast<unsigned char>(c)) * 1099511628211ull;
        }
    };
    for (std::size_t i = 1; i <= parts.GetNumberOfParts(); ++i) {
        const MIMESTRUCT* part = parts.GetMimeStruct(i);
        if (part == nullptr) {
            continue;
        }
        add({reinterpret_cast<const char*>(part->Data()), part->nSize});
        add({reinterpret_cast<const char*>(part->pObjectData.data()), part->pObjectData.size()});
    }
    return hash;
}

bool OccursIn(MimeParts& parts, const std::string& text) {
    for (std::size_t i = 1; i <= parts.GetNumberOfParts(); ++i) {
        const MIMESTRUCT* part = parts.GetMimeStruct(i);
        if (part == nullptr) {
            continue;
        }
        const std::string_view data(reinterpret_cast<const char*>(part->Data()), part->nSize);
        const std::string_view object(reinterpret_cast<const char*>(part->pObjectData.data()),
                                      part->pObjectData.size());
        if (data.find(text) != std::string_view::npos ||
            object.find(text) != std::string_view::npos) {
            return true;
        }
    }
    return false;
}

// The container that part `i` belongs to, looking through
// multipart/alternative containers; 0 at the top.
std::size_t ContainerAbove(MimeParts& parts, std::size_t i, icu::UnicodeString& type) {
    icu::UnicodeString header;
    for (std::size_t at = ParentOf(parts, i); at != 0; at = ParentOf(parts, at)) {
        if (!parts.GetHeader(at, header)) {
            return 0;
        }
        type = ContentTypeOf(header);
        if (type != u"multipart/alternative") {
            return at;
        }
    }
    return 0;
}

}  // namespace

icu::UnicodeString NewBoundary(MimeParts& parts, const char* kind) {
    const std::uint64_t hash = MessageHash(parts);
    for (unsigned n = 0;; ++n) {
        char text[80];
        std::snprintf(text, sizeof text, "=_zodo_%s_%016llx_%u", kind,
                      static_cast<unsigned long long>(hash), n);
        // A part's bytes may hold the boundary only as something other than
        // a delimiter line; checking for the text itself keeps it simple.
        if (!OccursIn(parts, text)) {
            return icu::UnicodeString(text, -1, US_INV);
        }
    }
}

std::size_t MixedContainerFor(MimeParts& parts, MimeStructureInfo& info) {
    icu::UnicodeString header;
    if (parts.GetNumberOfParts() >= 1 && PartType(parts, 1) == notes::MIME_PART_PROLOG &&
        parts.GetHeader(1, header) && ContentTypeOf(header) == u"multipart/mixed") {
        if (const std::size_t closing = ClosingPartOf(parts, 1)) {
            info.MixedBoundary = BoundaryOf(header);
            info.bMixed = true;
            return closing;
        }
    }
    AddMixedContainer(parts, info);
    return info.bMixed && !parts.HasError() ? parts.GetNumberOfParts() : 0;
}

std::size_t RelatedContainerFor(MimeParts& parts, MimeStructureInfo& info, std::size_t html) {
    icu::UnicodeString type;
    const std::size_t above = ContainerAbove(parts, html, type);
    if (above != 0 && type == u"multipart/related") {
        const std::size_t closing = ClosingPartOf(parts, above);
        icu::UnicodeString header;
        if (closing != 0 && parts.GetHeader(above, header)) {
            info.RelatedBoundary = BoundaryOf(header);
            info.bRelated = true;
            return closing;
        }
    }
    // A new container around the HTML part alone: its prolog takes the
    // part's place (and delimiter line) in its parent.
    LogLine(0, "MimeParts::Configure-Added Related Boundary", 0, 0);
    icu::UnicodeString line;
    if (!parts.GetBoundary(html, line)) {
        return 0;
    }
    const icu::UnicodeString boundary = NewBoundary(parts, "related");
    LogLine(0, "MimeParts::AddRelatedBoundary-Addingepilog-Start", 0, 0);
    if (!InsertContainerPart(parts, html + 1, notes::MIME_PART_EPILOG, CloseDelimiter(boundary), {},
                             "MimeParts::AddRelatedBoundary-pBuffer not allocated")) {
        return 0;
    }
    LogLine(0, "MimeParts::AddRelatedBoundary-Addingepilog-End", 0, 0);
    LogLine(0, "MimeParts::AddRelatedBoundary-AddinfProlog-Start", 0, 0);
    if (!InsertContainerPart(parts, html, notes::MIME_PART_PROLOG, line,
                             icu::UnicodeString(u"Content-Type: multipart/related; boundary=\"") +
                                 boundary + u"\"\r\n\r\n",
                             "MimeParts::AddRelatedBoundary-pBuffer not allocated")) {
        return 0;
    }
    LogLine(0, "MimeParts::AddRelatedBoundary-AddingProlog-End", 0, 0);
    LogLine(0, "MimeParts::Configure-Added Related Boundary To HTMLPlain Item", 0, 0);
    if (!AddBoundaryToElement(parts, html + 1, boundary)) {
        return 0;
    }
    info.RelatedBoundary = boundary;
    info.bRelated = true;
    return html + 2;
}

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
    parts.plain_parts = 0;
    parts.html_parts = 0;

    icu::UnicodeString header;
    for (std::size_t i = 1; i <= parts.GetNumberOfParts(); ++i) {
        const MIMESTRUCT* part = parts.GetMimeStruct(i);
        if (part == nullptr || !parts.GetHeader(i, header)) {
            LogLine(1, "MimeParts::Configure GetMimeStrucct return null buffer", 0, 0);
            return false;
        }
        const notes::BYTE type = part->Header().cPartType;
        if (type == notes::MIME_PART_PROLOG) {
            ReadProlog(info, header);
        } else if (type == notes::MIME_PART_BODY) {
            ReadBodyPart(parts, info, i, header, LowerCopy(header));
        }
    }

    if (!info.bHtml && info.bPlain && convertPlainToHtml) {
        ConvertPlainTextToHTML(parts, info);
    }
    if (addMixed && !info.bMixed && info.bHtml && !parts.HasError()) {
        AddMixedContainer(parts, info);
        // Every part moved one place on.
        info.HtmlIndex += info.HtmlIndex != 0 ? 1 : 0;
        info.PlainIndex += info.PlainIndex != 0 ? 1 : 0;
    }
    if (addRelated && info.bHtml && info.HtmlIndex != 0 && !parts.HasError()) {
        RelatedContainerFor(parts, info, info.HtmlIndex);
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
