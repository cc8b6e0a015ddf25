/*
 * Renders a user's signature the way the mail hook would stamp it, by building a scratch mail
 * around a fixed sample text. The mail has a MIME multipart/alternative body or a rich-text body.
 * The configuration search and the body step (CONVERTRTFIELD) are then run on it, and the
 * signature is cut out around the sample. RenderSignature drives the steps in order:
 * GetSignatureInDummyDocument builds and processes the mail held by a ScratchMail. Then either
 * GetTextPlainOrHTMLSignature takes the text and the pictures from a MIME part, or
 * TakeRichTextSignature takes the rich-text records. InlinePictures, the two checksum functions
 * and CorrectHTML work on the results afterwards.
 */
#include "localsig/signature_render.h"

#include <cstring>

#include "base/cached_lookups.h"
#include "base/configuration_collection.h"
#include "base/ds_unicode_string.h"
#include "base/log.h"
#include "base/note_text.h"
#include "body/body_processing.h"
#include "body/default_rich_text.h"
#include "body/note_copy.h"
#include "codec/base64.h"
#include "config/configuration_search.h"
#include "filter/filter.h"
#include "localsig/note_parts.h"
#include "localsig/rich_text_signature.h"
#include "localsig/texts.h"
#include "mime/header_fields.h"
#include "mime/mime_driver_steps.h"
#include "mime/mime_parts.h"
#include "platform/item_values.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/nsf_object.h"
#include "platform/ods.h"
#include "platform/status.h"
#include "settings/config_checksum.h"

namespace zodo {

namespace {

// The scratch mail's scaffold: what GetTextPlainOrHTMLSignature removes
// again around the sample text.
constexpr char kBoundary[] = "=_zodo_local_signature_=";
constexpr char16_t kHtmlOpen[] = u"<html><body>";
constexpr char16_t kHtmlClose[] = u"</body></html>";
// Content ids of pictures: the same on every run, so that the same
// signature always has the same checksum.
constexpr char kDummyUnid[] = "local.signature";

// A multipart/alternative body: the sample text as plain text and as HTML.
notes::STATUS WriteMimeBody(notes::NOTEHANDLE note) {
    // The parts are appended in the order prolog, plain text, HTML, epilog; each step runs only
    // when the one before it succeeded, and the first failing status is returned.
    const std::string sample = ToUtf8(kSampleText);
    const std::string open = std::string("--") + kBoundary + "\r\n";
    // The prolog carries the multipart header that names the boundary used by the delimiters of
    // the later parts.
    notes::STATUS status = AppendMimePart(
        note, notes::MIME_PART_PROLOG, notes::MIME_PART_HAS_HEADERS, "",
        std::string("MIME-Version: 1.0\r\nContent-Type: multipart/alternative; boundary=\"") +
            kBoundary + "\"\r\n\r\n",
        "");
    if (status == notes::NOERROR) {
        status = AppendMimePart(note, notes::MIME_PART_BODY,
                                notes::MIME_PART_HAS_BOUNDARY | notes::MIME_PART_HAS_HEADERS, open,
                                "Content-Type: text/plain; charset=\"UTF-8\"\r\n"
                                "Content-Transfer-Encoding: 8bit\r\n\r\n",
                                sample + "\r\n");
    }
    if (status == notes::NOERROR) {
        // The HTML part wraps the sample in kHtmlOpen and kHtmlClose, which CutOutSignature strips
        // again.
        status = AppendMimePart(note, notes::MIME_PART_BODY,
                                notes::MIME_PART_HAS_BOUNDARY | notes::MIME_PART_HAS_HEADERS, open,
                                "Content-Type: text/html; charset=\"UTF-8\"\r\n"
                                "Content-Transfer-Encoding: 8bit\r\n\r\n",
                                ToUtf8(kHtmlOpen) + sample + ToUtf8(kHtmlClose) + "\r\n");
    }
    if (status == notes::NOERROR) {
        status = AppendMimePart(note, notes::MIME_PART_EPILOG, notes::MIME_PART_HAS_BOUNDARY,
                                std::string("--") + kBoundary + "--\r\n", "", "");
    }
    if (status == notes::NOERROR) {
        status = notes::NSFItemSetText(note, "MIME_Version", "1.0", 3);
    }
    return status;
}

// The scratch mail's rich-text body: the sample text as one paragraph.
// False when memory runs out.
bool RichTextSample(std::vector<notes::BYTE>& records) {
    // RenderSignature calls this again to produce the `original` stream for TakeRichTextSignature,
    // so both streams come from the same code and the same sample.
    DSUnicodeString sample(kSampleText);
    const char* text = sample.getLMBCSString();
    return WriteDefaultRTField(text, static_cast<notes::DWORD>(std::strlen(text)), records);
}

notes::STATUS WriteRichTextBody(notes::NOTEHANDLE note) {
    std::vector<notes::BYTE> records;
    if (!RichTextSample(records)) {
        return notes::ERR_NO_MEMORY;
    }
    // The records are stored as a composite (rich-text) Body item.
    return notes::NSFItemAppend(note, 0, "Body", 4, notes::TYPE_COMPOSITE, records.data(),
                                static_cast<notes::DWORD>(records.size()));
}

void SetText(notes::NOTEHANDLE note, const char* item, const std::string& value) {
    notes::NSFItemSetText(note, item, value.c_str(), static_cast<notes::WORD>(value.size()));
}

// SetUpSignatureCacheEmail: the scratch mail from `user` asking for
// `signature`, with the body of `mode`.
notes::STATUS SetUpSignatureCacheEmail(notes::NOTEHANDLE note, const std::string& user,
                                       const std::string& signature, RenderMode mode) {
    SetText(note, "Form", "Memo");
    SetText(note, "From", user);
    SetText(note, "Principal", user);
    SetText(note, "Subject", "Local signature");
    if (!signature.empty()) {
        SetText(note, "LKUseSignature", signature);  // else the selection chooses
    }
    SetText(note, "LocalSignatureEmail", "Y");
    SetText(note, "LKDummyUNID", kDummyUnid);
    // Only the rich-text mode gets a rich-text body; the HTML and plain modes both use the MIME
    // body.
    return mode == kRenderRichText ? WriteRichTextBody(note) : WriteMimeBody(note);
}

// Removes the first `open` in `text`, if any.
void RemoveFirst(icu::UnicodeString& text, const char16_t* piece) {
    // Only the first occurrence is removed; CutOutSignature applies it to the text before the
    // sample, where the opening scaffold stands first.
    const std::int32_t at = text.indexOf(piece);
    if (at >= 0) {
        text.remove(at, static_cast<std::int32_t>(std::char_traits<char16_t>::length(piece)));
    }
}

void RemoveLast(icu::UnicodeString& text, const char16_t* piece) {
    // Only the last occurrence is removed, so a closing tag inside the signature after the sample
    // survives, and only the scaffold's own closing tag goes.
    const std::int32_t at = text.lastIndexOf(piece);
    if (at >= 0) {
        text.remove(at, static_cast<std::int32_t>(std::char_traits<char16_t>::length(piece)));
    }
}

// Only spaces, CR, LF and tabs at both ends are stripped; text made only of these becomes empty.
void TrimLineSpace(icu::UnicodeString& text) {
    std::int32_t start = 0;
    std::int32_t end = text.length();
    auto space = [](char16_t c) { return c == u' ' || c == u'\r' || c == u'\n' || c == u'\t'; };
    while (start < end && space(text.charAt(start))) {
        ++start;
    }
    while (end > start && space(text.charAt(end - 1))) {
        --end;
    }
    text = icu::UnicodeString(text, start, end - start);
}

// The signature in the signed text of the scratch mail's part: what stands
// around the sample, the scaffold removed. False when the sample is gone.
bool CutOutSignature(const icu::UnicodeString& signed_text, bool html, icu::UnicodeString& out) {
    // The sample must occur exactly once, since a second copy would make the split ambiguous.
    // Example: plain "Sig\r\nSAMPLE\r\nBye" gives before "Sig" and after "Bye", so `out` is
    // "Sig\r\nBye".
    const icu::UnicodeString sample(kSampleText);
    const std::int32_t at = signed_text.indexOf(sample);
    if (at < 0 || signed_text.indexOf(sample, at + sample.length()) >= 0) {
        return false;
    }
    icu::UnicodeString before(signed_text, 0, at);
    icu::UnicodeString after(signed_text, at + sample.length());
    if (html) {
        RemoveFirst(before, kHtmlOpen);
        RemoveLast(after, kHtmlClose);
    }
    TrimLineSpace(before);
    TrimLineSpace(after);
    out = before;
    // Plain halves are joined by one CRLF only when both are non-empty; HTML halves are joined
    // directly. Both empty gives an empty signature, which still counts as found.
    if (!before.isEmpty() && !after.isEmpty() && !html) {
        out += u"\r\n";
    }
    out += after;
    return true;
}

// The pictures of the scratch mail: every part with a Content-ID.
void CollectPictures(MimeParts& parts, std::vector<SignaturePicture>& pictures) {
    // Parts are numbered from 1; a part without a readable header or without a Content-ID is not a
    // picture.
    for (std::size_t i = 1; i <= parts.GetNumberOfParts(); ++i) {
        icu::UnicodeString header;
        icu::UnicodeString id;
        if (!parts.GetHeader(i, header) || !FieldValue(header, u"Content-ID", id)) {
            continue;
        }
        // Angle brackets are stripped, e.g. "<img1@x>" becomes "img1@x", so the id matches a
        // "cid:img1@x" reference in the HTML.
        if (id.startsWith(u"<") && id.endsWith(u">")) {
            id = icu::UnicodeString(id, 1, id.length() - 2);
        }
        SignaturePicture picture;
        picture.content_id = ToUtf8(id);
        picture.content_type = ToUtf8(ContentTypeOf(header));
        const std::string_view content = parts.Content(i);
        icu::UnicodeString encoding;
        FieldValue(header, u"Content-Transfer-Encoding", encoding);
        encoding.toLower();
        // Base64 content is decoded, and a part that does not decode is dropped; any other
        // encoding is kept as it is, minus the trailing CRLF.
        if (encoding == u"base64") {
            std::vector<notes::BYTE> bytes;
            if (!codec::Base64Decode(content, bytes)) {
                continue;
            }
            picture.bytes.assign(bytes.begin(), bytes.end());
        } else {
            picture.bytes.assign(content);
            // The line break before the next delimiter belongs to it.
            if (picture.bytes.size() >= 2 &&
                picture.bytes.compare(picture.bytes.size() - 2, 2, "\r\n") == 0) {
                picture.bytes.resize(picture.bytes.size() - 2);
            }
        }
        pictures.push_back(std::move(picture));
    }
}

}  // namespace

// Attachment objects are freed while the note is still open; the note's guard member is destroyed
// after this body runs.
ScratchMail::~ScratchMail() {
    FreeAttachmentObjects(note_.get());
}

// Every failure returns false with `why` set through `fail`; the flags tell exclusion and a
// missing configuration apart from other failures.
bool GetSignatureInDummyDocument(LocalRun& run, const std::string& user,
                                 const std::string& signature, RenderMode mode, ScratchMail& mail,
                                 std::string* why, bool* excluded, bool* no_configuration,
                                 std::uint32_t* rich_source) {
    auto fail = [why](const char* reason) {
        if (why != nullptr) {
            *why = reason;
        }
        return false;
    };
    // The scratch note is created in the run's database and owned by `mail`, which frees it.
    notes::STATUS status = notes::NSFNoteCreate(run.db, mail.note().out());
    if (status != notes::NOERROR) {
        LogLine(1,
                mode == kRenderRichText ? "Add85RichTextSignature:Failed to create dummy document"
                : mode == kRenderHtml
                    ? "AddSignatureToHTML85Profile:Failed to create dummy document(1)"
                    : "AddSignatureToMailFileProfileDocument:Failed to create dummy document(1)",
                0, status);
        return fail("the scratch mail could not be made");
    }
    notes::NOTEHANDLE note = mail.note().get();
    status = SetUpSignatureCacheEmail(note, user, signature, mode);
    if (status != notes::NOERROR) {
        LogLine(1, "GetSignatureInDummyDocument:Failed to set up the scratch mail", 0, status);
        return fail("the scratch mail could not be made");
    }
    LookupContext context;
    context.ldap = run.ldap;
    icu::UnicodeString sender;
    // The sender has to resolve as a directory user, with LDAP available through the context,
    // before any configuration is searched.
    if (!ISINTERNALUSER(note, sender, &context)) {
        LogLine(1, "GetSignatureInDummyDocument:User is not in the address book", 0, 0);
        return fail("not a user of the directory");
    }
    DSUnicodeString sender_name(sender);
    ConfigurationCollection collection;
    collection.sender = &sender_name;
    collection.ldap = run.ldap;
    collection.from_database = true;
    // A named signature is found in the local view; without one the
    // selection chooses as it does for the user's mail.
    collection.view_mode = signature.empty() ? 1 : 2;
    // Without a signature cache no search runs, and the result is treated as "no configuration"
    // unless MAIL_SIG_CONFIGNAME is present.
    const int found =
        run.cache != nullptr
            ? GETCONFIGURATIONDOCUMENTS(SearchScope{run.db, note, collection, *run.cache, nullptr})
            : 0;
    if (found == 0 && notes::NSFItemIsPresent(note, "MAIL_SIG_CONFIGNAME", 0)) {
        // A configuration was taken, and its exclusion group emptied the
        // collection again: the user's mail gets no signature.
        if (excluded != nullptr) {
            *excluded = true;
        }
        return fail("excluded by the configuration's ExclusionGroup");
    }
    // The reason differs by whether a named signature was asked for or the selection found
    // nothing.
    if (found == 0) {
        DSUnicodeString name;
        name.setLMBCSString(signature.c_str());
        LogLine(1, "GetSignatureInDummyDocument:Failed to find configuration document:%s", 0, 0,
                name.getNativeString());
        if (no_configuration != nullptr) {
            *no_configuration = true;
        }
        return fail(signature.empty() ? "no signature configuration applies to the user"
                                      : "the signature configuration does not exist");
    }
    // The checksum reads the collection's documents, so it must run before
    // RELEASECONFIGURATIONDOCUMENTS.
    if (rich_source != nullptr) {
        std::vector<notes::NOTEHANDLE> documents;
        for (std::size_t i = 1; i <= collection.Count(); ++i) {
            documents.push_back(collection.Document(i));
        }
        *rich_source = RichTextSourceChecksum(documents.data(), documents.size());
    }
    // The body step stamps the signature into the scratch mail; the collection is released on
    // every path after it, and only kBodyError counts as failure.
    const int result = CONVERTRTFIELD(run.db, note, collection, &context, run.cache);
    RELEASECONFIGURATIONDOCUMENTS(collection);
    if (result == kBodyError) {
        return fail("the body processing failed (console log)");
    }
    return true;
}

// The MIME structure of the scratch mail is copied into `parts`, and only body parts that are user
// text of the wanted kind (HTML or plain) are cut.
bool GetTextPlainOrHTMLSignature(notes::NOTEHANDLE scratch, bool want_html,
                                 RenderedSignature& out) {
    LogLine(0, "GetTextPlainOrHTMLSignature: Start", 0, 0);
    MimeStructureInfo info;
    MimeParts parts;
    CopyEmailDetails(scratch, info, parts);
    if (parts.GetNumberOfParts() == 0) {
        LogLine(1, "GetTextPlainSignature:There is no MIME data.", 0, 0);
        return false;
    }
    bool taken = false;
    for (std::size_t i = 1; i <= parts.GetNumberOfParts(); ++i) {
        LogLine(0, "GetTextPlainOrHTMLSignature: Start Look %d", 0, 0, static_cast<int>(i));
        const MIMESTRUCT* part = parts.GetMimeStruct(i);
        if (part == nullptr || part->Header().cPartType != notes::MIME_PART_BODY) {
            LogLine(0, "GetTextPlainOrHTMLSignature: Start Look %d - non body", 0, 0,
                    static_cast<int>(i));
            continue;
        }
        if (!IsUserTextPart(parts, i, want_html)) {
            LogLine(0, "GetTextPlainOrHTMLSignature: Start Look %d - non data", 0, 0,
                    static_cast<int>(i));
            continue;
        }
        icu::UnicodeString text;
        // CutOutSignature writes `out.text` only on success, so a later part that fails keeps the
        // text of an earlier one.
        if (parts.GetData(i, text) && CutOutSignature(text, want_html, out.text)) {
            taken = true;  // the last part taken wins
        }
    }
    if (!taken) {
        LogLine(1, "GetTextPlainSignature:No data extracted.", 0, 0);
        return false;
    }
    // The pictures are cleared first, so an `out` that is reused does not keep pictures from an
    // earlier rendering.
    if (want_html) {
        out.pictures.clear();
        CollectPictures(parts, out.pictures);
    }
    LogLine(0, "GetTextPlainOrHTMLSignature: End", 0, 0);
    return true;
}

bool RenderSignature(LocalRun& run, const std::string& user, const std::string& signature,
                     RenderMode mode, RenderedSignature& out, std::string* why) {
    ScratchMail mail;
    // The flags are reset before each rendering, because GetSignatureInDummyDocument only ever
    // sets them to true.
    out.excluded = false;
    out.no_configuration = false;
    if (!GetSignatureInDummyDocument(run, user, signature, mode, mail, why, &out.excluded,
                                     &out.no_configuration, &out.rich_source)) {
        return false;
    }
    // In rich-text mode the result is true even when the body holds no signature: `rich_text`
    // stays empty and `rich_text_why` gives the reason when there is one.
    if (mode == kRenderRichText) {
        out.rich_text.clear();
        out.rich_text_why.clear();
        std::vector<notes::BYTE> sample;
        if (!RichTextSample(sample)) {
            out.rich_text_why = "out of memory";
            return true;
        }
        TakeRichTextSignature(mail.note().get(), sample, out.rich_text, &out.rich_text_why);
        return true;
    }
    if (!GetTextPlainOrHTMLSignature(mail.note().get(), mode == kRenderHtml, out)) {
        if (why != nullptr) {
            *why = "the signature could not be taken out of the scratch mail";
        }
        return false;
    }
    return true;
}

// Pictures are taken in order; each "cid:" reference is replaced by a data URL only when the whole
// HTML then stays under `limit` UTF-8 bytes. Example: with a limit of 1000, HTML of 600 bytes and
// a 500-byte URL, the picture is skipped, but a later smaller one may still fit.
std::size_t InlinePictures(icu::UnicodeString& html, const std::vector<SignaturePicture>& pictures,
                           std::size_t limit) {
    std::size_t inlined = 0;
    for (const SignaturePicture& picture : pictures) {
        const icu::UnicodeString reference =
            icu::UnicodeString::fromUTF8("cid:" + picture.content_id);
        if (html.indexOf(reference) < 0) {
            continue;
        }
        const std::string url =
            "data:" + picture.content_type + ";base64," +
            codec::Base64Encode(reinterpret_cast<const notes::BYTE*>(picture.bytes.data()),
                                picture.bytes.size());
        // The replacement is tried on a copy, so `html` is untouched when the result is too long.
        icu::UnicodeString candidate(html);
        candidate.findAndReplace(reference, icu::UnicodeString::fromUTF8(url));
        if (ToUtf8(candidate).size() >= limit) {
            continue;
        }
        html = candidate;
        ++inlined;
    }
    return inlined;
}

// For each document, the values of every item named "ErizaVavMime" and then "$Fonts" are
// concatenated, and a CRC32 is taken over the result. A value whose block cannot be locked adds no
// bytes.
std::uint32_t RichTextSourceChecksum(const notes::NOTEHANDLE* documents, std::size_t count) {
    std::string bytes;
    for (std::size_t i = 0; i < count; ++i) {
        for (const char* name : {"ErizaVavMime", "$Fonts"}) {
            notes::BLOCKID item;
            notes::BLOCKID value;
            notes::WORD type = 0;
            notes::DWORD length = 0;
            notes::STATUS s =
                notes::NSFItemInfo(documents[i], name, 0, &item, &type, &value, &length);
            while (s == notes::NOERROR) {
                notes::LockedBlock locked(value);
                if (locked.get() != nullptr) {
                    bytes.append(reinterpret_cast<const char*>(locked.bytes()), length);
                }
                s = notes::NSFItemInfoNext(documents[i], item, name, 0, &item, &type, &value,
                                           &length);
            }
            bytes.push_back('\n');  // an item that moves to another name is a change
        }
    }
    return Crc32(bytes.data(), bytes.size());
}

std::uint32_t SignatureChecksum(const icu::UnicodeString& text) {
    // CR and LF are removed, so a change in line endings alone gives the same checksum; the CRC32
    // is taken over the LMBCS bytes up to the first NUL.
    icu::UnicodeString flat(text);
    flat.findAndReplace(u"\r", u"");
    flat.findAndReplace(u"\n", u"");
    DSUnicodeString lmbcs(flat);
    const char* bytes = lmbcs.getLMBCSString();
    return Crc32(bytes, std::strlen(bytes));
}

// Each "src=cid:_" match, with up to two characters after it, becomes "src="; then
// "src=cid:image1@", "src=cid:image2@", ... are replaced once each, and image(n+1)@ is looked for
// only when image n@ was found.
void CorrectHTML(icu::UnicodeString& html) {
    const icu::UnicodeString plain_cid(u"src=cid:_");
    for (std::int32_t at = html.indexOf(plain_cid); at > 0; at = html.indexOf(plain_cid)) {
        // The min keeps the replaced range inside the string when the match lies near its end.
        html.replace(at, std::min<std::int32_t>(11, html.length() - at), u"src=");
        LogLine(0, "CorrectHTML: Corrected", 0, 0);
    }
    for (int n = 1;; ++n) {
        char piece[40];
        std::snprintf(piece, sizeof piece, "src=cid:image%d@", n);
        const icu::UnicodeString numbered(piece, -1, US_INV);
        const std::int32_t at = html.indexOf(numbered);
        if (at <= 0) {
            break;
        }
        html.replace(at, numbered.length(), u"src=");
        LogLine(0, "CorrectHTML: Corrected", 0, 0);
    }
    LogLine(0, "CorrectHTML: End", 0, 0);
}

}  // namespace zodo
