// The two sources of a MIME signature in a configuration document: MIME
// items (the HTML editor's result, with its pictures as further parts) and
// a text item (HTML or plain source typed by the administrator). Both are
// expanded by the template engine against the mail and merged. A signature
// the mail brings itself (LKUseEmbedded) is merged as it is.
//
// An HTML signature collects the pictures of its "!image" tags; they become
// inline parts of the related container (mime_images.h). A plain-text
// signature cannot carry pictures: its "!image" tags vanish.
#include <string>
#include <vector>

#include "base/log.h"
#include "base/unicode_conversion.h"
#include "mime/mime_driver_steps.h"
#include "mime/mime_images.h"
#include "platform/guards.h"
#include "platform/nsf_item.h"
#include "platform/ods.h"
#include "template/image_collection.h"
#include "template/parser.h"

namespace zodo {
namespace {

void NoSignatureField(const SignatureInsert& insert) {
    if (SignaturePlacement* placement = insert.merge.placement) {
        placement->configured = false;
        placement->why = placement->kind == SignaturePlacement::kHtml
                             ? "the configuration has no HTML signature"
                             : "the configuration has no plain-text signature";
    }
}

// Expands the signature and merges it; an HTML signature's pictures go
// into the message once the merge took it.
void ExpandAndMerge(const SignatureInsert& insert, MimeStructureInfo& info, MimeParts& parts,
                    icu::UnicodeString& text, const icu::UnicodeString& partHeader, bool html) {
    BinaryData images;
    // A signature the mail carries itself (LKUseEmbedded) is the sender's
    // text, not a template: its tags are not run.
    if (insert.config_note != insert.mail) {
        FINDCOMMAND(insert.state->lookups, insert.mail, text, html ? kOutputHtml : kOutputPlainText,
                    html ? &images : nullptr, insert.state->ldap);
    }
    PlacedImages placed;
    if (html) {
        ParseHTMLImages(insert.mail, parts, info, *insert.collection, text, images, placed);
    }
    CopyHTMLField(parts, insert.merge, info, *insert.collection, text, partHeader, html);
    if (html) {
        AddImageParts(insert.mail, parts, info, *insert.collection, images, placed);
    }
}

// One item value of the signature field (after its type word).
void InsertOnePart(const SignatureInsert& insert, MimeStructureInfo& info, MimeParts& parts,
                   const notes::BYTE* value, std::size_t length, bool html,
                   std::vector<std::vector<notes::BYTE>>& pictures) {
    notes::MIME_PART header;
    const notes::BYTE* src = value;
    if (notes::ODSRead(src, value + length, header) != notes::NOERROR ||
        static_cast<std::size_t>(value + length - src) < header.wByteCount ||
        header.wBoundaryLen + header.wHeadersLen > header.wByteCount) {
        LogLine(1, "DOMIMEFIELD-DoLoop-malformed MIME part in the configuration", 0, 0);
        return;
    }
    if (header.cPartType != notes::MIME_PART_BODY) {
        LogLine(0, "DOMIMEFIELD-DoLoop-MIME OTHER", 0, 0);
        return;
    }
    const auto* data = reinterpret_cast<const char*>(src);
    icu::UnicodeString partHeader;
    LMBCSToUnicode(partHeader, data + header.wBoundaryLen, header.wHeadersLen);
    icu::UnicodeString text;
    if ((header.dwFlags & notes::MIME_PART_BODY_IN_DBOBJECT) == 0 &&
        !DecodeMimeContent(partHeader, data + header.wBoundaryLen + header.wHeadersLen,
                           header.wByteCount - header.wBoundaryLen - header.wHeadersLen, text)) {
        LogLine(1, "DOMIMEFIELD-DoLoop-unable to decode the signature", 0, 0);
        parts.SetError();
        return;
    }
    LogLine(0, "HTMLInsert HTML Header Read from config:", 0, 0);
    UnicodeDump(partHeader);
    LogLine(0, "HTMLInsert HTML Read from config:", 0, 0);
    UnicodeDump(text);

    const bool isHtml = IsUserText(partHeader);
    const bool isPlain = IsUserTextPlain(partHeader);
    if (html ? !isHtml : !isPlain) {
        // The text of the other kind belongs to the other signature; only
        // what is not text (pictures) goes into the mail, once the text has
        // found its part.
        if (!isHtml && !isPlain) {
            pictures.emplace_back(value, value + length);
        }
        return;
    }
    if (html && !info.bHtml) {
        LogLine(0, "DOMIMEFIELD-DoLoop-MIME_PART_BODY-IsUSerText-no html to insert to", 0, 0);
        return;
    }
    if (!html && !info.bPlain) {
        LogLine(0, "DOMIMEFIELD-DoLoop-MIME_PART_BODY-IsUSerTextPlain Not found -", 0, 0);
        return;
    }
    ExpandAndMerge(insert, info, parts, text, partHeader, html);
}

}  // namespace

void DoNotesHTMLInsert(const SignatureInsert& insert, MimeStructureInfo& info, MimeParts& parts,
                       const SignatureItemLocation& location, const char* field, bool html) {
    if (!location.found || location.value.IsNull()) {
        LogLine(1,
                "DoNotesHTMLInsert:INTERNAL-ERROR-Null BLOCKID-you may need to resave your "
                "configuration documents",
                0, 0);
        NoSignatureField(insert);
        return;
    }
    if (location.value_type != notes::TYPE_MIME_PART) {
        LogLine(1, "DoNotesHTMLInsert:TYPE_MIME_PART not detected:%d", 0, 0,
                static_cast<int>(location.value_type));
        return;
    }
    notes::BLOCKID item = location.item;
    notes::BLOCKID value = location.value;
    notes::WORD type = location.value_type;
    notes::DWORD length = location.value_length;
    std::vector<std::vector<notes::BYTE>> pictures;
    for (;;) {
        {
            notes::LockedBlock block(value);
            if (block.get() == nullptr || length < 2) {
                LogLine(1, "DOMIMEFIELD-DoLoop-NULL POINTER TO BLOCKID", 0, 0);
                break;
            }
            InsertOnePart(insert, info, parts, block.bytes() + 2, length - 2, html, pictures);
        }
        if (parts.HasError() ||
            notes::NSFItemInfoNext(insert.config_note, item, field, 0, &item, &type, &value,
                                   &length) != notes::NOERROR ||
            type != notes::TYPE_MIME_PART) {
            break;
        }
    }
    if (!parts.HasError()) {
        for (const std::vector<notes::BYTE>& picture : pictures) {
            CreateNewRelatedItem(parts, info, picture.data(), picture.size());
        }
    }
}

void DDoHtmlFileInsert(const SignatureInsert& insert, MimeStructureInfo& info, MimeParts& parts,
                       const SignatureItemLocation& location, bool html) {
    if (!location.found || location.value.IsNull()) {
        LogLine(1,
                "DDoHtmlFileInsert:INTERNAL-ERROR-Null BLOCKID-you may need to resave your "
                "configuration documents",
                0, 0);
        NoSignatureField(insert);
        return;
    }
    notes::LockedBlock block(location.value);
    if (block.get() == nullptr || location.value_length < 2) {
        LogLine(1,
                "DDoHtmlFileInsert:INTERNAL-ERROR-Null BLOCKID-you may need to resave your "
                "configuration documents",
                0, 0);
        return;
    }
    const std::size_t length = location.value_length - 2;
    std::vector<char> lines(2 * length + 2);
    const std::size_t converted = CONVERTNULLSTOCRLF(
        reinterpret_cast<const char*>(block.bytes() + 2), length, lines.data(), lines.size());
    icu::UnicodeString text;
    LMBCSToUnicode(text, lines.data(), converted);
    ExpandAndMerge(insert, info, parts, text, {}, html);
}

}  // namespace zodo
