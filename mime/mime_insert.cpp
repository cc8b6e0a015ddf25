#include "mime/mime_insert.h"

#include <unicode/uchar.h>

#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "base/ds_unicode_string.h"
#include "base/log.h"
#include "base/note_text.h"
#include "base/unicode_conversion.h"
#include "mime/header_fields.h"
#include "mime/mime_structure.h"
#include "mime/signature_placement.h"
#include "mime/text_encoding.h"
#include "platform/nsf_item.h"

namespace zodo {
namespace {

// The header bytes of part `i` as stored (raw: a rewrite keeps the
// fields it does not change byte for byte).
std::string RawHeader(MimeParts& parts, std::size_t i) {
    const MIMESTRUCT* part = parts.GetMimeStruct(i);
    if (part == nullptr) {
        return {};
    }
    const notes::MIME_PART header = part->Header();
    return std::string(reinterpret_cast<const char*>(part->Data()) + header.wBoundaryLen,
                       header.wHeadersLen);
}

// The first "</body>" of `text` in any letter case, -1 when none. Compared
// letter by letter in ASCII: no character outside ASCII is a letter of the
// tag in any case, and no copy of a large text is made to fold it.
std::int32_t BodyEndTag(const icu::UnicodeString& text) {
    static constexpr std::u16string_view kTag = u"</body>";
    const std::u16string_view units(text.getBuffer(), static_cast<std::size_t>(text.length()));
    for (std::size_t at = units.find(u'<'); at != std::u16string_view::npos;
         at = units.find(u'<', at + 1)) {
        if (units.size() - at < kTag.size()) {
            return -1;
        }
        bool same = true;
        for (std::size_t k = 1; k < kTag.size() && same; ++k) {
            char16_t c = units[at + k];
            if (c >= u'A' && c <= u'Z') {
                c = static_cast<char16_t>(c + (u'a' - u'A'));
            }
            same = c == kTag[k];
        }
        if (same) {
            return static_cast<std::int32_t>(at);
        }
    }
    return -1;
}

bool EndsWithLineBreak(const icu::UnicodeString& text) {
    return text.isEmpty() || text.endsWith(u"\n") || text.endsWith(u"\r");
}

// A plain-text signature as a block of whole lines.
icu::UnicodeString PlainBlock(const icu::UnicodeString& signature) {
    icu::UnicodeString block(signature);
    if (!EndsWithLineBreak(block)) {
        block += u"\r\n";
    }
    return block;
}

// An HTML signature as a block of its own: one that does not open with a
// block element is put into a <div>, so that it never runs into the text
// beside it.
icu::UnicodeString HtmlBlock(const icu::UnicodeString& signature) {
    std::int32_t at = 0;
    while (at < signature.length() && u_isspace(signature.charAt(at))) {
        ++at;
    }
    icu::UnicodeString lower(signature, at, 12);
    lower.toLower();
    for (const char16_t* tag :
         {u"<div", u"<p>", u"<p ", u"<table", u"<ul", u"<ol", u"<h1", u"<h2", u"<h3", u"<h4",
          u"<h5", u"<h6", u"<blockquote", u"<pre", u"<hr", u"<center", u"<address"}) {
        if (lower.startsWith(icu::UnicodeString(tag))) {
            return signature;
        }
    }
    return icu::UnicodeString(u"<div>") + signature + u"</div>";
}

// `text` with `block` inserted at `at` (plain text: on lines of its own).
void InsertAt(MergedText& out, const icu::UnicodeString& text, std::int32_t at,
              const icu::UnicodeString& block, bool html) {
    out.Reset(text);
    out.AppendText(0, at);
    if (!html && at > 0 && text.charAt(at - 1) != u'\n' && text.charAt(at - 1) != u'\r') {
        out.Append(u"\r\n");
    }
    out.Append(block);
    out.AppendText(at, text.length() - at);
}

bool IsQuotedLine(const icu::UnicodeString& text, std::int32_t start) {
    while (start < text.length() && (text.charAt(start) == u' ' || text.charAt(start) == u'\t')) {
        ++start;
    }
    return start < text.length() && text.charAt(start) == u'>';
}

// The start of the line before the one starting at `start`, or -1.
std::int32_t PreviousLineStart(const icu::UnicodeString& text, std::int32_t start) {
    if (start <= 0) {
        return -1;
    }
    std::int32_t end = start - 1;  // the LF (or CR) ending the previous line
    if (end > 0 && text.charAt(end) == u'\n' && text.charAt(end - 1) == u'\r') {
        --end;
    }
    std::int32_t at = end;
    while (at > 0 && text.charAt(at - 1) != u'\n' && text.charAt(at - 1) != u'\r') {
        --at;
    }
    return at;
}

icu::UnicodeString LineAt(const icu::UnicodeString& text, std::int32_t start) {
    std::int32_t end = start;
    while (end < text.length() && text.charAt(end) != u'\r' && text.charAt(end) != u'\n') {
        ++end;
    }
    return icu::UnicodeString(text, start, end - start);
}

// Where a plain-text signature goes for a reply marker found at `marker`:
// at the start of the line that opens the quoted history. A marker inside
// a quoted block ("> On ... wrote:") moves up to the first line of that
// block, and above the line that introduces it ("Bob wrote:").
std::int32_t PlainInsertionPoint(const icu::UnicodeString& text, std::int32_t marker) {
    std::int32_t at = marker;
    // Markers that begin with the line breaks before them belong to the
    // line after those.
    while (at < text.length() && (text.charAt(at) == u'\r' || text.charAt(at) == u'\n')) {
        ++at;
    }
    while (at > 0 && text.charAt(at - 1) != u'\n' && text.charAt(at - 1) != u'\r') {
        --at;
    }
    if (!IsQuotedLine(text, at)) {
        return at;
    }
    for (std::int32_t up = PreviousLineStart(text, at); up >= 0 && IsQuotedLine(text, up);
         up = PreviousLineStart(text, at)) {
        at = up;
    }
    const std::int32_t intro = PreviousLineStart(text, at);
    if (intro >= 0) {
        icu::UnicodeString line = LineAt(text, intro);
        line.trim();
        if (!line.isEmpty() && line.endsWith(u":")) {
            at = intro;
        }
    }
    return at;
}

// Where an HTML signature goes for a reply marker found at `marker`: there,
// unless the marker lies inside a quoted block (<blockquote>), in which
// case before the outermost such block.
std::int32_t HtmlInsertionPoint(const icu::UnicodeString& text, std::int32_t marker) {
    icu::UnicodeString lower(text, 0, marker);
    lower.toLower();
    if (lower.length() != marker) {
        return marker;  // case mapping changed the length: keep the marker
    }
    std::vector<std::int32_t> open;
    std::int32_t at = 0;
    while ((at = lower.indexOf(u'<', at)) >= 0) {
        if (lower.compare(at, 11, icu::UnicodeString(u"<blockquote")) == 0) {
            open.push_back(at);
        } else if (lower.compare(at, 12, icu::UnicodeString(u"</blockquote")) == 0 &&
                   !open.empty()) {
            open.pop_back();
        }
        ++at;
    }
    return open.empty() ? marker : open.front();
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

void InsertBeforeBodyEnd(MergedText& out, const icu::UnicodeString& signature,
                         const icu::UnicodeString& text, const icu::UnicodeString& tail) {
    const std::int32_t at = BodyEndTag(text);
    out.Reset(text);
    if (at >= 0) {
        out.AppendText(0, at);
        out.Append(signature);
        out.AppendText(at, text.length() - at);
        out.Append(tail);
    } else {
        out.AppendText();
        out.Append(tail);
        out.Append(signature);
    }
}

void InsertBeforeBodyEnd(icu::UnicodeString& out, const icu::UnicodeString& signature,
                         const icu::UnicodeString& text, const icu::UnicodeString& tail) {
    MergedText merged;
    InsertBeforeBodyEnd(merged, signature, text, tail);
    out = merged.Joined();
}

bool MergeData(MimeParts& parts, const MergeContext& context, std::size_t index, MergedText& out,
               const icu::UnicodeString& signature, std::uint32_t mode, bool insertAsHeader,
               bool insertAsFooter, bool notLast, bool html) {
    icu::UnicodeString text;
    if (!parts.GetData(index, text)) {
        return false;
    }
    parts.ApplyModifier(text);
    out.Reset(text);
    // The signature stands on lines of its own in plain text, as a block of
    // its own in HTML.
    const icu::UnicodeString block = html ? HtmlBlock(signature) : PlainBlock(signature);
    const icu::UnicodeString tail =
        html || EndsWithLineBreak(text) ? icu::UnicodeString() : icu::UnicodeString(u"\r\n");
    if (insertAsFooter && !notLast) {
        InsertBeforeBodyEnd(out, block, text, tail);
        LogLine(0, "MimeParts::MergeData:Inserted as footer - returning", 0, 0);
        RecordPlacement(context, text, SignaturePlacement::kFooter, kMarkerNotSearched);
        return true;
    }
    if (insertAsHeader) {
        out.Append(block);
        out.AppendText();
        LogLine(0, "MimeParts::MergeData:Inserted as header - returning", 0, 0);
        RecordPlacement(context, text, SignaturePlacement::kTop, kMarkerNotSearched);
        return true;
    }
    static const ReplyMarkerLists kNoLists;
    const std::int32_t marker = FindReplyMarker(
        context.markers != nullptr ? *context.markers : kNoLists, context.mail, text);
    if (marker != kNoReplyMarker) {
        if (mode == 1) {
            parts.SetReplyNoCopy();
            LogLine(0, "MimeParts::MergeData:Found a reply but New Only signature", 0, 0);
            RecordPlacement(context, text, SignaturePlacement::kNotPlaced, marker,
                            "new mail only, and this mail is a reply");
            return false;
        }
        const std::int32_t at =
            html ? HtmlInsertionPoint(text, marker) : PlainInsertionPoint(text, marker);
        InsertAt(out, text, at, block, html);
        RecordPlacement(context, text, SignaturePlacement::kAboveReplyMarker, marker);
        return true;
    }
    if (notLast) {
        LogLine(0, "MimeParts::MergeData:we have the bReplyOnly set for multiple mimeparts", 0, 0);
        return false;
    }
    if (mode == 2) {
        parts.SetReplyNoCopy();
        LogLine(0, "MimeParts::MergeData:Not a reply but reply only sub signature", 0, 0);
        RecordPlacement(context, text, SignaturePlacement::kNotPlaced, marker,
                        "replies only, and this mail is new");
        return false;
    }
    InsertBeforeBodyEnd(out, block, text, tail);
    RecordPlacement(context, text, SignaturePlacement::kEnd, marker);
    return true;
}

namespace {

// `mergedText` in the part's own charset and transfer encoding where they
// carry it, else in the configuration's, else in UTF-8 and base64 (the
// ones used are left in `charset` and `encoding`). The merged text and the
// part's decoded text are let go once it is encoded: a large part's text
// in UTF-16 is twice its size, and the part's new content is made next.
bool EncodeMergedText(MimeParts& parts, std::size_t index, const MergeContext& context,
                      ConfigurationCollection& collection, MergedText& mergedText,
                      icu::UnicodeString& charset, icu::UnicodeString& encoding,
                      std::string& encoded) {
    const MergedText canonical = mergedText.WithCanonicalLineBreaks();
    mergedText.Reset(icu::UnicodeString());
    const std::vector<std::u16string_view> merged = canonical.Pieces();
    icu::UnicodeString oldHeader;
    parts.GetHeader(index, oldHeader);
    // The part's own charset (as its bytes were read) and transfer encoding.
    {
        icu::UnicodeString unused;
        std::string own;
        parts.GetText(index, unused, &own);
        charset = icu::UnicodeString::fromUTF8(own);
    }
    parts.ForgetText(index);
    encoding = TransferEncodingOf(oldHeader);
    // The part keeps its own charset and transfer encoding when they carry
    // the signature too: the user's text is then not re-encoded for
    // nothing (an ASCII signature into a 7bit us-ascii part stays 7bit).
    bool ok = !charset.isEmpty() && EncodeMimeText(merged, charset, encoding, true, encoded);
    if (collection.use_email_charset) {
        LogLine(0, "MimeParts::CopyHTMLField-bUseEmailCharset set", 0, 0);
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
            return false;
        }
    }
    return true;
}

}  // namespace

bool RewriteTextPart(MimeParts& parts, std::size_t index, const MergeContext& context,
                     MimeStructureInfo& /*info*/, ConfigurationCollection& collection,
                     MergedText& mergedText, bool html) {
    icu::UnicodeString charset;
    icu::UnicodeString encoding;
    std::string encoded;
    if (!EncodeMergedText(parts, index, context, collection, mergedText, charset, encoding,
                          encoded)) {
        parts.SetError();
        return false;
    }
    const std::string header =
        RewriteTextHeader(RawHeader(parts, index), html ? "text/html" : "text/plain",
                          ToNative(charset), ToNative(encoding));
    // The line break before the next delimiter line belongs to the
    // delimiter; the root of a one-part message needs none beyond its own.
    if (index != parts.GetNumberOfParts() || !encoded.ends_with("\r\n")) {
        encoded += "\r\n";
    }
    if (!ReplaceHeaderAndContent(parts, index, header, std::move(encoded),
                                 "MimeParts::CopyHTMLField(2) The encoded data is now larger "
                                 "that the NotesBuffer- unable to append signature")) {
        return false;
    }
    (html ? parts.signed_html : parts.signed_plain) = index;
    parts.SetChanged();
    return true;
}

void CopyHTMLField(MimeParts& parts, const MergeContext& context, MimeStructureInfo& info,
                   ConfigurationCollection& collection, const icu::UnicodeString& signature,
                   const icu::UnicodeString& /*signatureHeader*/, bool html) {
    const CollectionDocumentOptions& options = collection.CurrentOptions();
    const std::uint32_t total = html ? parts.html_parts : parts.plain_parts;
    std::uint32_t seen = 0;
    icu::UnicodeString header;
    if (SignaturePlacement* placement = context.placement) {
        placement->parts = total;
        placement->why = "no text part of the mail of its kind takes it";
    }
    for (std::size_t i = 1; i <= parts.GetNumberOfParts(); ++i) {
        const MIMESTRUCT* part = parts.GetMimeStruct(i);
        const bool qualifies = part != nullptr && IsUserTextPart(parts, i, html) &&
                               TextPartProblem(parts, i) == nullptr;
        if (!qualifies) {
            LogLine(0, "MimeParts::CopyHTMLField-NotUserText %lu", 0, 0,
                    static_cast<unsigned long>(i));
            continue;
        }
        ++seen;
        MergedText merged;
        if (MergeData(parts, context, i, merged, signature, options.insert_mode,
                      options.insert_as_header, options.insert_as_footer, seen != total, html)) {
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
    if (charset.isEmpty() || !EncodeMimeText(html, charset, encoding, true, encoded)) {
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
    const std::string newHeader = RewriteTextHeader(RawHeader(parts, index), "text/html",
                                                    ToNative(charset), ToNative(encoding));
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
    --parts.plain_parts;
    ++parts.html_parts;
    parts.SetChanged();
    return true;
}

bool CreateNewRelatedItem(MimeParts& parts, MimeStructureInfo& info,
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

    // A picture goes beside the HTML part that took the signature; a file
    // into the message's mixed container.
    std::size_t closing = 0;
    if (attachment) {
        closing = MixedContainerFor(parts, info);
    } else if (parts.signed_html != 0) {
        closing = RelatedContainerFor(parts, info, parts.signed_html);
    }
    if (closing == 0) {
        LogLine(0, "MimeParts::CreateNewRelatedItem-End- NOT FOUND", 0, 0);
        return false;
    }
    const icu::UnicodeString boundary = attachment ? info.MixedBoundary : info.RelatedBoundary;
    const std::vector<notes::BYTE> copy = BuildHostMimePart(
        header, {data, header.wBoundaryLen}, {data + header.wBoundaryLen, header.wHeadersLen},
        {data + header.wBoundaryLen + header.wHeadersLen,
         static_cast<std::size_t>(header.wByteCount - header.wBoundaryLen - header.wHeadersLen)});
    return parts.InsertMimePart(closing, copy.data(), 0, {}) &&
           AddBoundaryToElement(parts, closing, boundary);
}

}  // namespace zodo
