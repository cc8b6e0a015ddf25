#include "mime/mime_insert.h"

#include <cstring>
#include <string>
#include <vector>

#include "base/ds_unicode_string.h"
#include "base/log.h"
#include "base/note_text.h"
#include "base/unicode_conversion.h"
#include "mime/mime_structure.h"
#include "mime/signature_placement.h"
#include "mime/text_encoding.h"
#include "platform/nsf_item.h"

namespace zodo {
namespace {

// Room kept free in the item beyond the part's bytes.
constexpr std::size_t kTextItemReserve = 24;

// The root part of a single-part message holds the message's
// "MIME-Version" field: it stays when the part's header is replaced.
icu::UnicodeString KeptHeaderLines(const icu::UnicodeString& header) {
    icu::UnicodeString lower(header);
    lower.toLower();
    static const icu::UnicodeString kField(u"mime-version:");
    for (std::int32_t at = lower.indexOf(kField); at >= 0; at = lower.indexOf(kField, at + 1)) {
        if (at == 0 || lower.charAt(at - 1) == u'\n') {
            std::int32_t end = header.indexOf(u"\r\n", 2, at);
            end = end < 0 ? header.length() : end;
            return icu::UnicodeString(header, at, end - at) + u"\r\n";
        }
    }
    return {};
}

icu::UnicodeString TextPartHeader(const icu::UnicodeString& kept, bool html,
                                  const icu::UnicodeString& charset,
                                  const icu::UnicodeString& encoding) {
    icu::UnicodeString header(kept);
    header += html ? u"Content-Type: text/html;" : u"Content-Type: text/plain;";
    if (!charset.isEmpty()) {
        header += icu::UnicodeString(u" charset=\"") + charset + u"\"";
    }
    if (!encoding.isEmpty()) {
        header += icu::UnicodeString(u"\r\nContent-Transfer-Encoding: ") + encoding;
    }
    header += u"\r\n\r\n";
    return header;
}

std::string ConfigurationName(notes::NOTEHANDLE config) {
    char name[256] = {};
    for (const char* item : {"GroupName", "SubSigName"}) {
        if (config != notes::NOTEHANDLE::Null &&
            notes::NSFItemGetText(config, item, name, sizeof name) > 0) {
            DSUnicodeString text;
            text.setLMBCSString(name);
            return text.getNativeString();
        }
    }
    return "Unknown";
}

// Replaces part `index`'s header and content, keeping its boundary line
// (and, for content in a database object, its reference text).
bool ReplaceHeaderAndContent(MimeParts& parts, std::size_t index, const std::string& header,
                             std::string content, const char* tooLarge) {
    const MIMESTRUCT* part = parts.GetMimeStruct(index);
    if (part == nullptr) {
        return false;
    }
    const notes::MIME_PART old = part->Header();
    const auto* data = reinterpret_cast<const char*>(part->Data());
    const std::string_view boundary(data, old.wBoundaryLen);
    if ((old.dwFlags & notes::MIME_PART_BODY_IN_DBOBJECT) != 0) {
        const std::string_view reference(data + old.wBoundaryLen + old.wHeadersLen,
                                         old.wByteCount - old.wBoundaryLen - old.wHeadersLen);
        const std::vector<notes::BYTE> rebuilt =
            BuildHostMimePart(old, boundary, header, reference);
        return !rebuilt.empty() && parts.ReallocMimePartDBObject(
                                       index, rebuilt.data(), rebuilt.size(),
                                       std::vector<notes::BYTE>(content.begin(), content.end()));
    }
    if (boundary.size() + header.size() + content.size() + kTextItemReserve > 0xFFFF) {
        LogLine(1, "%s", 0, 0, tooLarge);
        parts.SetError();
        return false;
    }
    const std::vector<notes::BYTE> rebuilt = BuildHostMimePart(old, boundary, header, content);
    return parts.ReallocMimePart(index, rebuilt.data(), rebuilt.size());
}

}  // namespace

void InsertBeforeBodyEnd(icu::UnicodeString& out, const icu::UnicodeString& signature,
                         const icu::UnicodeString& text) {
    icu::UnicodeString upper(text);
    upper.toUpper();
    const std::int32_t at = upper.indexOf(u"</BODY>", 7, 0);
    // Upper-casing can change a text's length (ß -> SS): only trust the
    // position when it did not.
    if (at >= 0 && upper.length() == text.length()) {
        out = icu::UnicodeString(text, 0, at) + signature + icu::UnicodeString(text, at);
    } else {
        out = text + signature;
    }
}

bool MergeData(MimeParts& parts, const MergeContext& context, std::size_t index,
               icu::UnicodeString& out, const icu::UnicodeString& signature, std::uint32_t mode,
               bool insertAsHeader, bool insertAsFooter, bool notLast) {
    icu::UnicodeString text;
    if (!parts.GetData(index, text)) {
        return false;
    }
    parts.ApplyModifier(text);
    out.remove();
    if (insertAsFooter && !notLast) {
        InsertBeforeBodyEnd(out, signature, text);
        LogLine(0, "MimeParts::MergeData:Inserted as footer - returning", 0, 0);
        RecordPlacement(context, text, SignaturePlacement::kFooter, kMarkerNotSearched);
        return true;
    }
    if (insertAsHeader) {
        out = signature + text;
        LogLine(0, "MimeParts::MergeData:Inserted as header - returning", 0, 0);
        RecordPlacement(context, text, SignaturePlacement::kTop, kMarkerNotSearched);
        return true;
    }
    static const ReplyMarkerLists kNoLists;
    const std::int32_t marker = FindReplyMarker(
        context.markers != nullptr ? *context.markers : kNoLists, context.mail, text);
    if (marker != kNoReplyMarker) {
        if (mode == 1) {
            out = text;
            parts.SetReplyNoCopy();
            LogLine(0, "MimeParts::MergeData:Found a reply but New Only signature", 0, 0);
            RecordPlacement(context, text, SignaturePlacement::kNotPlaced, marker,
                            "new mail only, and this mail is a reply");
            return false;
        }
        out = icu::UnicodeString(text, 0, marker) + signature + icu::UnicodeString(text, marker);
        RecordPlacement(context, text, SignaturePlacement::kAboveReplyMarker, marker);
        return true;
    }
    if (notLast) {
        LogLine(0, "MimeParts::MergeData:we have the bReplyOnly set for multiple mimeparts", 0, 0);
        return false;
    }
    if (mode == 2) {
        out = text;
        parts.SetReplyNoCopy();
        LogLine(0, "MimeParts::MergeData:Not a reply but reply only sub signature", 0, 0);
        RecordPlacement(context, text, SignaturePlacement::kNotPlaced, marker,
                        "replies only, and this mail is new");
        return false;
    }
    InsertBeforeBodyEnd(out, signature, text);
    RecordPlacement(context, text, SignaturePlacement::kEnd, marker);
    return true;
}

bool RewriteTextPart(MimeParts& parts, std::size_t index, const MergeContext& context,
                     MimeStructureInfo& info, ConfigurationCollection& collection,
                     const icu::UnicodeString& merged, bool html) {
    icu::UnicodeString charset;
    icu::UnicodeString encoding;
    std::string encoded;
    bool ok = false;
    if (collection.use_email_charset) {
        LogLine(0, "MimeParts::CopyHTMLField-bUseEmailCharset set", 0, 0);
        charset = html ? info.HtmlCharset : info.PlainCharset;
        encoding = html ? info.HtmlTransferEncoding : info.PlainTransferEncoding;
        ok = EncodeMimeText(merged, charset, encoding, true, encoded);
        if (ok) {
            collection.charset = charset;
            collection.transfer_encoding = encoding;
        } else {
            LogLine(0,
                    "MimeParts::CopyHTMLField-bUseEmailCharset set-failed on email trying confi "
                    "setting",
                    0, 0);
        }
    } else {
        LogLine(0, "MimeParts::CopyHTMLField-bUseEmailCharset NOT set", 0, 0);
    }
    if (!ok) {
        // Strict as well: a substituted character would be text the user
        // never wrote, and the fall-back below keeps every character.
        charset = collection.charset;
        encoding = collection.transfer_encoding;
        ok = EncodeMimeText(merged, charset, encoding, true, encoded);
    }
    if (!ok) {
        const std::string name = ConfigurationName(context.config_note);
        LogLine(1,
                "Failed to convert the email for signature '%s' to the specified charset, "
                "converting to UTF-8 and base64",
                0, 0, name.c_str());
        collection.charset = icu::UnicodeString(u"UTF-8");
        collection.transfer_encoding = icu::UnicodeString(u"base64");
        charset = collection.charset;
        encoding = collection.transfer_encoding;
        if (!EncodeMimeText(merged, charset, encoding, false, encoded)) {
            LogLine(1, "Failed to convert the email for signature '%s' to UTF-8 and base64", 0, 0,
                    name.c_str());
            parts.SetError();
            return false;
        }
    }
    icu::UnicodeString oldHeader;
    parts.GetHeader(index, oldHeader);
    const std::string header =
        ToLmbcs(TextPartHeader(KeptHeaderLines(oldHeader), html, charset, encoding));
    encoded += "\r\n";
    return ReplaceHeaderAndContent(parts, index, header, std::move(encoded),
                                   "MimeParts::CopyHTMLField(2) The encoded data is now larger "
                                   "that the NotesBuffer- unable to append signature");
}

void CopyHTMLField(MimeParts& parts, const MergeContext& context, MimeStructureInfo& info,
                   ConfigurationCollection& collection, const icu::UnicodeString& signature,
                   const icu::UnicodeString& /*signatureHeader*/, bool html) {
    const CollectionDocumentOptions& options = collection.CurrentOptions();
    const std::uint32_t total = html ? parts.m_nHtmlParts : parts.m_nPlainParts;
    std::uint32_t seen = 0;
    icu::UnicodeString header;
    if (SignaturePlacement* placement = context.placement) {
        placement->parts = total;
        placement->why = "no text part of the mail of its kind takes it";
    }
    for (std::size_t i = 1; i <= parts.GetNumberOfParts(); ++i) {
        const MIMESTRUCT* part = parts.GetMimeStruct(i);
        const bool qualifies =
            part != nullptr && part->Header().cPartType == notes::MIME_PART_BODY &&
            parts.GetHeader(i, header) && (html ? IsUserText(header) : IsUserTextPlain(header));
        if (!qualifies) {
            LogLine(0, "MimeParts::CopyHTMLField-NotUserText %lu", 0, 0,
                    static_cast<unsigned long>(i));
            continue;
        }
        ++seen;
        icu::UnicodeString merged;
        if (MergeData(parts, context, i, merged, signature, options.insert_mode,
                      options.insert_as_header, options.insert_as_footer, seen != total)) {
            const bool written = RewriteTextPart(parts, i, context, info, collection, merged, html);
            if (SignaturePlacement* placement = context.placement) {
                placement->part = written ? seen : 0;
                if (!written) {
                    placement->where = SignaturePlacement::kNotPlaced;
                    placement->why = "the part could not be written with the signature";
                }
            }
            return;
        }
        if (parts.HasError()) {
            return;
        }
        LogLine(0, "MimeParts::CopyHTMLField-Not added Text %lu", 0, 0,
                static_cast<unsigned long>(i));
    }
}

bool ConvertPlainTextToHTML(MimeParts& parts, MimeStructureInfo& info) {
    const std::size_t index = info.PlainIndex;
    icu::UnicodeString text;
    icu::UnicodeString header;
    if (!parts.GetData(index, text) || !parts.GetHeader(index, header)) {
        LogLine(1, "MimeParts::ConvertPlainTextToHTML null buffer", 0, 0);
        parts.SetError();
        return false;
    }
    text.findAndReplace(u"&", u"&amp;");
    text.findAndReplace(u"<", u"&lt;");
    text.findAndReplace(u">", u"&gt;");
    text.findAndReplace(u"\"", u"&quot;");
    text.findAndReplace(u"\r\n", u"<br>");
    text.findAndReplace(u"\r", u"<br>");
    text.findAndReplace(u"\n", u"<br>");
    const icu::UnicodeString html =
        icu::UnicodeString(u"<font size=2 face=\"sans-serif\">") + text + u"</font>";

    // The text came in its own charset; the HTML goes out in it when it can
    // (an escaped text holds the same characters), else in UTF-8.
    icu::UnicodeString charset = info.PlainCharset;
    icu::UnicodeString encoding = info.PlainTransferEncoding;
    std::string encoded;
    if (!EncodeMimeText(html, charset, encoding, true, encoded)) {
        charset = u"UTF-8";
        encoding = u"base64";
        if (!EncodeMimeText(html, charset, encoding, false, encoded)) {
            LogLine(
                1,
                "MimeParts::ConvertPlainTextToHTML(2) INTERNAL ERROR - Failed to allocate buffer",
                0, 0);
            parts.SetError();
            return false;
        }
    }
    const std::string newHeader =
        ToLmbcs(TextPartHeader(KeptHeaderLines(header), true, charset, encoding));
    if (!ReplaceHeaderAndContent(parts, index, newHeader, std::move(encoded),
                                 "MimeParts::ConvertPlainTextToHTML(3) INTERNAL ERROR - Failed to "
                                 "allocate buffer")) {
        parts.SetError();
        return false;
    }
    info.bHtml = true;
    info.bPlain = false;
    info.HtmlCharset = charset;
    info.HtmlTransferEncoding = encoding;
    info.PlainCharset.remove();
    info.PlainTransferEncoding.remove();
    info.HtmlIndex = index;
    info.PlainIndex = 0;
    --parts.m_nPlainParts;
    ++parts.m_nHtmlParts;
    return true;
}

bool CreateNewRelatedItem(MimeParts& parts, const MimeStructureInfo& info,
                          const notes::BYTE* canonicalPart, std::size_t length) {
    if (parts.ReplyNoCopy()) {
        return true;
    }
    notes::MIME_PART header;
    const notes::BYTE* src = nullptr;
    if (!ReadCanonicalMimePart(canonicalPart, length, header, &src)) {
        LogLine(1, "MimeParts::CreateNewRelatedItem-malformed signature part", 0, 0);
        return false;
    }
    if ((header.dwFlags & notes::MIME_PART_BODY_IN_DBOBJECT) != 0) {
        // Its content is an object of the configuration database, which the
        // mail cannot refer to.
        LogLine(1, "MimeParts::CreateNewRelatedItem-signature part kept in a database object", 0,
                0);
        return false;
    }
    const auto* data = reinterpret_cast<const char*>(src);
    icu::UnicodeString headerText;
    LMBCSToUnicode(headerText, data + header.wBoundaryLen, header.wHeadersLen);
    headerText.toLower();
    const bool attachment = HasAttachmentDisposition(headerText);

    icu::UnicodeString boundary;
    for (std::size_t i = 1; i <= parts.GetNumberOfParts(); ++i) {
        const MIMESTRUCT* part = parts.GetMimeStruct(i);
        if (part == nullptr || part->Header().cPartType != notes::MIME_PART_EPILOG ||
            !parts.GetBoundary(i, boundary)) {
            continue;
        }
        const icu::UnicodeString* container = nullptr;
        const bool inRelated =
            !info.RelatedBoundary.isEmpty() && boundary.indexOf(info.RelatedBoundary) >= 0;
        const bool inMixed =
            !info.MixedBoundary.isEmpty() && boundary.indexOf(info.MixedBoundary) >= 0;
        if (inRelated && !attachment) {
            container = &info.RelatedBoundary;
        } else if (inMixed && (attachment || info.bAlternativeBeforeMixed)) {
            container = &info.MixedBoundary;
        }
        if (container == nullptr) {
            continue;
        }
        const std::vector<notes::BYTE> copy = BuildHostMimePart(
            header, {data, header.wBoundaryLen}, {data + header.wBoundaryLen, header.wHeadersLen},
            {data + header.wBoundaryLen + header.wHeadersLen,
             static_cast<std::size_t>(header.wByteCount - header.wBoundaryLen -
                                      header.wHeadersLen)});
        return parts.InsertMimePart(i, copy.data(), 0, {}) &&
               AddBoundaryToElement(parts, i, *container);
    }
    LogLine(0, "MimeParts::CreateNewRelatedItem-End- NOT FOUND", 0, 0);
    return false;
}

}  // namespace zodo
