/*
 * Keeps a message's MIME parts as a 1-based list of records. Each record holds the host-form part
 * header, followed by the boundary line, the header text and the content (wByteCount bytes in
 * all), plus any database-object data. LoadMimeParts fills the list from the note's "body" items.
 * Accessors then return a part's boundary, header text, raw content or decoded text. Decoded text
 * is cached per part until the part's bytes or object data are replaced. Nesting is read from
 * delimiter lines: ParentOf matches a part to the earlier prolog with its boundary, and the
 * user-text checks use that to skip signed, encrypted or digest content.
 */
#include "mime/mime_parts.h"

#include <unicode/ucnv.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <utility>

#include "base/charset_converter.h"
#include "base/charset_fast_path.h"

#include "base/log.h"
#include "base/translate.h"
#include "base/unicode_conversion.h"
#include "codec/base64.h"
#include "codec/quoted_printable.h"
#include "codec/seven_bit.h"
#include "mime/header_fields.h"
#include "mime/text_encoding.h"
#include "platform/console.h"
#include "platform/nsf_item.h"
#include "platform/osmem.h"

namespace zodo {
namespace {

// Size of the in-memory part header that starts every stored record; the boundary bytes follow
// right after it.
constexpr std::size_t kHostHeader = sizeof(notes::MIME_PART);

// Copies the header out with memcpy rather than casting, so a record buffer with any alignment can
// be read.
notes::MIME_PART ReadHostHeader(const notes::BYTE* buffer) {
    notes::MIME_PART header;
    std::memcpy(&header, buffer, kHostHeader);
    return header;
}

// Lowercased copy for case-insensitive searches; the argument is left untouched.
icu::UnicodeString Lower(const icu::UnicodeString& text) {
    icu::UnicodeString lower(text);
    lower.toLower();
    return lower;
}

bool IsSpaceOrLineEnd(char16_t c) {
    return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n';
}

// A part that names a file is a file, whatever its disposition: clients
// attach text files inline with a name.
bool HasFileName(const icu::UnicodeString& header) {
    // Checks both RFC 2231 forms (extended "*" and continued "*0") as well as the plain parameter,
    // in Content-Disposition first and then in Content-Type's "name".
    icu::UnicodeString value;
    icu::UnicodeString name;
    return (FieldValue(header, u"Content-Disposition", value) &&
            (ParameterValue(value, u"filename", name) ||
             ParameterValue(value, u"filename*", name) ||
             ParameterValue(value, u"filename*0", name) ||
             ParameterValue(value, u"filename*0*", name))) ||
           (FieldValue(header, u"Content-Type", value) &&
            (ParameterValue(value, u"name", name) || ParameterValue(value, u"name*", name) ||
             ParameterValue(value, u"name*0", name) || ParameterValue(value, u"name*0*", name)));
}

// Whether the header makes its part a file (an attachment disposition or a
// file name).
bool NamesAFile(const icu::UnicodeString& header) {
    // HasAttachmentDisposition expects lowercased text, so the header is lowered for it;
    // HasFileName gets the original.
    return HasAttachmentDisposition(Lower(header)) || HasFileName(header);
}

// The type must match exactly, and the file check is memoized per header text, because the same
// headers are asked about many times per message.
bool IsUserContent(const icu::UnicodeString& header, const char16_t* type) {
    return ContentTypeOf(header) == icu::UnicodeString(type) &&
           !RememberedForHeader<NamesAFile>(header);
}

// Reads `bytes` in `charset`, failing on any byte sequence it does not
// define instead of substituting U+FFFD.
TextDecoding ReadStrictly(const char* charset, std::string_view bytes, icu::UnicodeString& out) {
    // The fast path handles charsets it knows without opening an ICU converter; only when it
    // declines does the converter path below run.
    if (DecodeWithoutConverter(charset, bytes, out)) {
        return TextDecoding::kOk;
    }
    UErrorCode error = U_ZERO_ERROR;
    ConverterPtr converter = OpenConverter(charset, &error);
    if (!converter) {
        return TextDecoding::kUnknownCharset;
    }
    error = U_ZERO_ERROR;
    // The STOP callback makes the first undefined byte sequence abort the conversion with an
    // error, where the default would substitute U+FFFD.
    ucnv_setToUCallBack(converter.get(), UCNV_TO_U_CALLBACK_STOP, nullptr, nullptr, nullptr,
                        &error);
    icu::UnicodeString text(bytes.data(), static_cast<int32_t>(bytes.size()), converter.get(),
                            error);
    // Any rejected sequence fails the whole decode and leaves `out` unchanged; a partial result is
    // never returned.
    if (U_FAILURE(error)) {
        return TextDecoding::kBadBytes;
    }
    out = std::move(text);
    return TextDecoding::kOk;
}

// The index of the prolog before `i` whose boundary is `boundary`, 0 if
// none.
std::size_t PrologWithBoundary(MimeParts& parts, std::size_t before,
                               const icu::UnicodeString& boundary) {
    // Walks backwards from `before` down to 1 inclusive, so the nearest enclosing prolog with that
    // boundary wins over an earlier one that reuses the same string.
    icu::UnicodeString header;
    for (std::size_t j = before; j >= 1; --j) {
        const MIMESTRUCT* part = parts.GetMimeStruct(j);
        if (part != nullptr && part->Header().cPartType == notes::MIME_PART_PROLOG &&
            parts.GetHeader(j, header) && BoundaryOf(header) == boundary) {
            return j;
        }
    }
    return 0;
}

// What follows "--" on a delimiter line, without its padding: the
// boundary, and "--" after it on a close delimiter.
icu::UnicodeString DelimiterBoundary(const icu::UnicodeString& line) {
    // Trailing spaces, tabs and line ends are dropped first. For example, "--abc  " gives "abc",
    // and "--abc--" gives "abc--"; a line that does not start with "--" gives an empty result.
    std::int32_t end = line.length();
    while (end > 0 && IsSpaceOrLineEnd(line.charAt(end - 1))) {
        --end;
    }
    icu::UnicodeString value;
    if (end >= 2 && line.startsWith(icu::UnicodeString(u"--"))) {
        value.setTo(line, 2, end - 2);
    }
    return value;
}

}  // namespace

// Expects an already lowercased header. A match needs "content-disposition:" at the start of the
// header or of a line, then optional whitespace, then "attachment" ending at the end of the text,
// at ';' or at whitespace.
bool HasAttachmentDisposition(const icu::UnicodeString& lowerHeader) {
    // Clients write "attachment", "attachment;" or "attachment; filename=..."
    // with any spacing; every form is a file, never text to sign.
    static const icu::UnicodeString kField(u"content-disposition:");
    static const icu::UnicodeString kAttachment(u"attachment");
    for (std::int32_t at = lowerHeader.indexOf(kField); at >= 0;
         at = lowerHeader.indexOf(kField, at + 1)) {
        // A match not preceded by '\n' sits in the middle of some other line, such as a quoted
        // value, and is skipped.
        if (at > 0 && lowerHeader.charAt(at - 1) != u'\n') {
            continue;  // inside another field's value
        }
        std::int32_t value = at + kField.length();
        while (value < lowerHeader.length() && IsSpaceOrLineEnd(lowerHeader.charAt(value))) {
            ++value;
        }
        if (lowerHeader.compare(value, kAttachment.length(), kAttachment) != 0) {
            continue;
        }
        // The character after the word is checked so that a longer token is not taken for the
        // word: "attachments" has 's' there and does not count.
        const std::int32_t after = value + kAttachment.length();
        if (after >= lowerHeader.length() || lowerHeader.charAt(after) == u';' ||
            IsSpaceOrLineEnd(lowerHeader.charAt(after))) {
            return true;
        }
    }
    return false;
}

// Builds a record in the stored layout: the header, then boundary, headers and content back to
// back. The lengths must fit the header's 16-bit fields. For example, 20+80+400 = 500 bytes gives
// a vector of kHostHeader+500, while a total above 65535 returns an empty vector to signal
// failure.
std::vector<notes::BYTE> BuildHostMimePart(notes::MIME_PART header, std::string_view boundary,
                                           std::string_view headers, std::string_view content) {
    const std::size_t total = boundary.size() + headers.size() + content.size();
    if (total > 0xFFFF) {
        return {};
    }
    header.wBoundaryLen = static_cast<notes::WORD>(boundary.size());
    header.wHeadersLen = static_cast<notes::WORD>(headers.size());
    header.wByteCount = static_cast<notes::WORD>(total);
    // Keeps the HAS_HEADERS and HAS_BOUNDARY flags consistent with the lengths just written.
    CorrectMimeFlags(header);
    std::vector<notes::BYTE> out(kHostHeader + total);
    std::memcpy(out.data(), &header, kHostHeader);
    notes::BYTE* at = out.data() + kHostHeader;
    // Empty pieces are skipped, so memcpy is never handed the data pointer of an empty view.
    for (std::string_view piece : {boundary, headers, content}) {
        if (!piece.empty()) {
            std::memcpy(at, piece.data(), piece.size());
            at += piece.size();
        }
    }
    return out;
}

std::size_t HostMimePartSize(const notes::MIME_PART& header) {
    return kHostHeader + header.wByteCount;
}

notes::MIME_PART MIMESTRUCT::Header() const {
    return ReadHostHeader(pMimePart.data());
}

// Copies as many bytes as the part's own header declares (header plus wByteCount), so `mimePart`
// must be at least that long. nSize mirrors wByteCount, and storing the object data also drops any
// cached decoded text.
bool MIMESTRUCT::CopyMimePart(const notes::BYTE* mimePart, notes::DWORD objectID,
                              std::vector<notes::BYTE> objectData) {
    if (mimePart == nullptr) {
        LogLine(1, "MIMESTRUCT::CopyMimePart-NULL pMimePatt", 0, 0);
        return false;
    }
    const notes::MIME_PART header = ReadHostHeader(mimePart);
    pMimePart.assign(mimePart, mimePart + HostMimePartSize(header));
    nSize = header.wByteCount;
    dwObjectID = objectID;
    SetObjectData(std::move(objectData));
    return true;
}

void MIMESTRUCT::SetObjectData(std::vector<notes::BYTE> objectData) {
    nObjectSize = static_cast<notes::DWORD>(objectData.size());
    pObjectData = std::move(objectData);
    // Any change of content invalidates the cached decoded text, which was derived from the old
    // bytes.
    decoded.reset();
}

// Replaces the record with `length` bytes. The buffer must be at least a header long and hold
// everything that header declares; otherwise nothing changes and false is returned.
bool MIMESTRUCT::ReallocMimePart(const notes::BYTE* buffer, std::size_t length) {
    // A buffer shorter than its own header says would leave nSize pointing
    // past the data.
    if (buffer == nullptr || length < kHostHeader ||
        length < HostMimePartSize(ReadHostHeader(buffer))) {
        LogLine(1, "MIMESTRUCT::ReallocMimePart-NULL BUFFER", 0, 0);
        return false;
    }
    // When the caller passes the record's own data back, e.g. after editing it in place, assign
    // could read freed memory as it reallocates; resize keeps the bytes and only changes the
    // length.
    if (buffer != pMimePart.data()) {  // assign must not read from its own vector
        pMimePart.assign(buffer, buffer + length);
    } else {
        pMimePart.resize(length);
    }
    // Taken from the new header, so nSize always matches the bytes now stored.
    nSize = ReadHostHeader(pMimePart.data()).wByteCount;
    decoded.reset();
    return true;
}

// Indices run from 1. Index 0 or an empty list sets the error flag and returns null. An index past
// the end is clamped to the last part and logged at level 0, so callers get the last part instead
// of null.
MIMESTRUCT* MimeParts::GetMimeStruct(std::size_t i) {
    if (parts_.empty() || i == 0) {
        LogLine(1, "MimeParts::GetMimeStruct Attempt to get structute of unitialised memory", 0, 0);
        error_ = true;
        return nullptr;
    }
    if (i > parts_.size()) {
        LogLine(0,
                "MimeParts::GetMimeStruct Request is greater than actual returning last position "
                "%lu-End",
                0, 0, static_cast<unsigned long>(i));
        i = parts_.size();
    }
    MIMESTRUCT* part = parts_[i - 1].get();
    // A record shorter than a header cannot be read and is treated like a missing part.
    if (part->pMimePart.size() < kHostHeader) {
        LogLine(1, "MimeParts::GetMimeStruct Attempt to get structute of unitialised memory(Body)",
                0, 0);
        error_ = true;
        return nullptr;
    }
    return part;
}

const notes::BYTE* MimeParts::GetMimePart(std::size_t i) {
    MIMESTRUCT* part = GetMimeStruct(i);
    return part == nullptr ? nullptr : part->pMimePart.data();
}

notes::DWORD MimeParts::GetMimeSize(std::size_t i) {
    MIMESTRUCT* part = GetMimeStruct(i);
    return part == nullptr ? 0 : part->nSize;
}

// Converts the stored LMBCS boundary bytes to Unicode. A part without a boundary yields an empty
// string and true; a conversion failure sets the error flag.
bool MimeParts::GetBoundary(std::size_t i, icu::UnicodeString& out) {
    MIMESTRUCT* part = GetMimeStruct(i);
    if (part == nullptr) {
        return false;
    }
    const notes::MIME_PART header = part->Header();
    out.remove();
    if (header.wBoundaryLen == 0) {
        return true;
    }
    if (!LMBCSToUnicode(out, reinterpret_cast<const char*>(part->Data()), header.wBoundaryLen)) {
        error_ = true;
        return false;
    }
    return true;
}

// Reads the header bytes that follow the boundary bytes. An empty header block gives an empty
// string and true, not a failure.
bool MimeParts::GetHeader(std::size_t i, icu::UnicodeString& out) {
    MIMESTRUCT* part = GetMimeStruct(i);
    if (part == nullptr) {
        return false;
    }
    const notes::MIME_PART header = part->Header();
    out.remove();
    if (header.wHeadersLen == 0) {
        return true;
    }
    if (!LMBCSToUnicode(out, reinterpret_cast<const char*>(part->Data() + header.wBoundaryLen),
                        header.wHeadersLen)) {
        error_ = true;
        return false;
    }
    return true;
}

// Returns raw, still transfer-encoded bytes without copying; the view is valid only until the part
// is changed.
std::string_view MimeParts::Content(std::size_t i) {
    const MIMESTRUCT* part = GetMimeStruct(i);
    if (part == nullptr) {
        return {};
    }
    const notes::MIME_PART mime = part->Header();
    // With the body held in a database object, the content is the loaded object data and not the
    // record's inline bytes.
    if ((mime.dwFlags & notes::MIME_PART_BODY_IN_DBOBJECT) != 0) {
        return {reinterpret_cast<const char*>(part->pObjectData.data()), part->pObjectData.size()};
    }
    // Inline content is what follows boundary and headers. For example, wByteCount 100, boundary
    // 10 and headers 30 give 60 content bytes starting 40 bytes past the boundary's start.
    return {reinterpret_cast<const char*>(part->Data()) + mime.wBoundaryLen + mime.wHeadersLen,
            static_cast<std::size_t>(mime.wByteCount - mime.wBoundaryLen - mime.wHeadersLen)};
}

// Like GetText, but it turns every verdict except kOk into false and logs the reason at level 0.
bool MimeParts::GetData(std::size_t i, icu::UnicodeString& out) {
    if (GetMimeStruct(i) == nullptr) {
        return false;
    }
    const TextDecoding verdict = GetText(i, out, nullptr);
    if (verdict != TextDecoding::kOk) {
        LogLine(0, "MimeParts::GetData-part %lu not decoded: %s", 0, 0,
                static_cast<unsigned long>(i), TextDecodingReason(verdict));
        return false;
    }
    return true;
}

// Decodes once per part and caches both the text and the verdict, so a failing part keeps failing
// without being decoded again. `out` and `charset` are set only on kOk.
TextDecoding MimeParts::GetText(std::size_t i, icu::UnicodeString& out, std::string* charset) {
    MIMESTRUCT* part = GetMimeStruct(i);
    if (part == nullptr) {
        return TextDecoding::kBadBytes;
    }
    if (part->decoded == nullptr) {
        icu::UnicodeString header;
        if (!GetHeader(i, header)) {
            return TextDecoding::kBadBytes;
        }
        // A database-object body whose data was never loaded reports kOk without caching anything
        // and leaves `out` as it was.
        if ((part->Header().dwFlags & notes::MIME_PART_BODY_IN_DBOBJECT) != 0 &&
            part->pObjectData.empty()) {
            return TextDecoding::kOk;
        }
        auto decoded = std::make_shared<MIMESTRUCT::Decoded>();
        decoded->verdict = DecodeMimeText(header, Content(i), decoded->text, &decoded->charset);
        part->decoded = std::move(decoded);
    }
    const MIMESTRUCT::Decoded& decoded = *part->decoded;
    if (decoded.verdict == TextDecoding::kOk) {
        out = decoded.text;  // shares the buffer until either is changed
        if (charset != nullptr) {
            *charset = decoded.charset;
        }
    }
    return decoded.verdict;
}

void MimeParts::ForgetText(std::size_t i) {
    if (MIMESTRUCT* part = GetMimeStruct(i)) {
        part->decoded.reset();
    }
}

// Keeps only the first reason given, so the reported cause is the earliest refusal; every refusal
// is still logged.
void MimeParts::RefuseText(std::size_t i, const char* reason) {
    LogLine(0, "MimeParts::part %lu cannot take a signature: %s", 0, 0,
            static_cast<unsigned long>(i), reason);
    if (refused_ == nullptr) {
        refused_ = reason;
    }
}

// First undoes the transfer encoding (base64 is decoded leniently), then reads the bytes strictly
// in the charset. An empty encoding and 7bit, 8bit and binary pass the bytes through unchanged;
// any other encoding fails with kUnknownEncoding.
TextDecoding DecodeMimeText(const icu::UnicodeString& header, std::string_view bytes,
                            icu::UnicodeString& out, std::string* charset) {
    const icu::UnicodeString encoding = TransferEncodingOf(header);
    std::string decoded;
    if (encoding == u"base64") {
        decoded = codec::Base64DecodeLenient(bytes);
        bytes = decoded;
    } else if (encoding == u"quoted-printable") {
        decoded = codec::QuotedPrintableDecode(bytes);
        bytes = decoded;
    } else if (!encoding.isEmpty() && encoding != u"7bit" && encoding != u"8bit" &&
               encoding != u"binary") {
        return TextDecoding::kUnknownEncoding;
    }
    icu::UnicodeString declared = CharsetOf(header);
    declared.toLower();
    std::string name;
    // An undeclared or ASCII charset is chosen by content. For example, "hello" stays us-ascii,
    // while bytes C3 A9 are read as UTF-8 and give "é".
    if (declared.isEmpty() || declared == u"us-ascii" || declared == u"ascii") {
        // Undeclared 8-bit text: UTF-8 is the one charset whose bytes show
        // themselves; any other guess could turn the text into other
        // characters.
        name = codec::IsSevenBit(bytes) ? "us-ascii" : "UTF-8";
    } else {
        // A declared charset is passed to the converter with its original spelling; only the
        // comparison above uses the lowercased copy.
        CharsetOf(header).toUTF8String(name);
    }
    icu::UnicodeString text;
    TextDecoding verdict = ReadStrictly(name.c_str(), bytes, text);
    // When the UTF-8 guess fails, the report becomes "8-bit text without a charset" rather than
    // bad bytes. For example, a lone byte E9 in a part marked us-ascii is not valid UTF-8, so it
    // gets this verdict.
    if (verdict == TextDecoding::kBadBytes && name == "UTF-8" &&
        (declared.isEmpty() || declared == u"us-ascii" || declared == u"ascii")) {
        verdict = TextDecoding::kUndeclared8Bit;
    }
    if (verdict != TextDecoding::kOk) {
        return verdict;
    }
    out = std::move(text);
    if (charset != nullptr) {
        *charset = name;
    }
    return TextDecoding::kOk;
}

// Text for log lines and refusal reasons; kOk maps to an empty string.
const char* TextDecodingReason(TextDecoding verdict) {
    switch (verdict) {
        case TextDecoding::kOk:
            return "";
        case TextDecoding::kUnknownEncoding:
            return "unknown transfer encoding";
        case TextDecoding::kUnknownCharset:
            return "unknown charset";
        case TextDecoding::kBadBytes:
            return "bytes not in the declared charset";
        case TextDecoding::kUndeclared8Bit:
            return "8-bit text without a charset";
    }
    return "";
}

// Wrapper for a raw pointer: a null pointer is read as an empty string, so `length` should be 0
// then.
bool DecodeMimeContent(const icu::UnicodeString& header, const char* bytes, std::size_t length,
                       icu::UnicodeString& out) {
    return DecodeMimeText(header, std::string_view(bytes != nullptr ? bytes : "", length), out,
                          nullptr) == TextDecoding::kOk;
}

namespace {

// Read once per header text (RememberedForHeader): a message's checks ask
// each header for these again and again.
icu::UnicodeString ReadTransferEncoding(const icu::UnicodeString& header) {
    // An absent field gives an empty string, which DecodeMimeText treats as no transfer encoding.
    icu::UnicodeString encoding;
    FieldValue(header, u"Content-Transfer-Encoding", encoding);
    encoding.toLower();
    return encoding;
}

// Empty when the header has no Content-Type field or the field lacks the parameter.
icu::UnicodeString ReadContentTypeParameter(const icu::UnicodeString& header,
                                            const char16_t* name) {
    icu::UnicodeString value;
    icu::UnicodeString parameter;
    if (FieldValue(header, u"Content-Type", value)) {
        ParameterValue(value, name, parameter);
    }
    return parameter;
}

icu::UnicodeString ReadCharset(const icu::UnicodeString& header) {
    return ReadContentTypeParameter(header, u"charset");
}

icu::UnicodeString ReadBoundary(const icu::UnicodeString& header) {
    return ReadContentTypeParameter(header, u"boundary");
}

}  // namespace

icu::UnicodeString TransferEncodingOf(const icu::UnicodeString& header) {
    return RememberedForHeader<ReadTransferEncoding>(header);
}

icu::UnicodeString CharsetOf(const icu::UnicodeString& header) {
    return RememberedForHeader<ReadCharset>(header);
}

// Returns the first part, counting from 1, whose lowercased header contains `text`, so `text` must
// itself be lowercase. Returns 0 when no part matches.
std::size_t MimeParts::FindTypeIndex(const icu::UnicodeString& text) {
    icu::UnicodeString header;
    for (std::size_t i = 1; i <= parts_.size(); ++i) {
        if (GetHeader(i, header) && Lower(header).indexOf(text) >= 0) {
            return i;
        }
    }
    return 0;
}

// `pos` may be 1 to size+1, the last meaning append. A failed copy clears the whole list along
// with the error, so callers must not keep using earlier indices.
bool MimeParts::InsertMimePart(std::size_t pos, const notes::BYTE* mimePart, notes::DWORD objectID,
                               std::vector<notes::BYTE> objectData) {
    if (pos < 1 || pos > parts_.size() + 1) {
        LogLine(1, "MimeParts::InsertMimePart:invalid position %lu", 0, 0,
                static_cast<unsigned long>(pos));
        error_ = true;
        return false;
    }
    auto part = std::make_unique<MIMESTRUCT>();
    if (!part->CopyMimePart(mimePart, objectID, std::move(objectData))) {
        parts_.clear();
        LogLine(1, "MimeParts::InsertMimePart:Failed to CopyMimePart", 0, 0);
        error_ = true;
        return false;
    }
    // Parts at `pos` and after move up by one index.
    parts_.insert(parts_.begin() + static_cast<std::ptrdiff_t>(pos - 1), std::move(part));
    // The parts that took a signature moved on with the others.
    for (std::size_t* signed_ : {&signed_html, &signed_plain}) {
        // A signed index of 0, meaning none, never changes here, because `pos` is at least 1.
        if (*signed_ >= pos) {
            ++*signed_;
        }
    }
    return true;
}

bool MimeParts::AddMimePartStart(const notes::BYTE* mimePart) {
    return InsertMimePart(1, mimePart, 0, {});
}

bool MimeParts::AddMimePartEnd(const notes::BYTE* mimePart) {
    return InsertMimePart(parts_.size() + 1, mimePart, 0, {});
}

// Converts the stored (canonical) header into host form and leaves `*data` at the bytes after it.
// Rejects input whose remaining length is shorter than wByteCount, or whose boundary and header
// lengths exceed wByteCount.
bool ReadCanonicalMimePart(const notes::BYTE* canonicalPart, std::size_t length,
                           notes::MIME_PART& header, const notes::BYTE** data) {
    const notes::BYTE* src = canonicalPart;
    const notes::BYTE* end = canonicalPart + length;
    if (canonicalPart == nullptr || notes::ODSRead(src, end, header) != notes::NOERROR ||
        static_cast<std::size_t>(end - src) < header.wByteCount ||
        header.wBoundaryLen + header.wHeadersLen > header.wByteCount) {
        return false;
    }
    *data = src;
    return true;
}

bool MimeParts::AddMimePartEndODS(const notes::BYTE* canonicalPart, std::size_t length,
                                  notes::DWORD objectID, std::vector<notes::BYTE> objectData) {
    notes::MIME_PART header;
    const notes::BYTE* src = nullptr;
    if (!ReadCanonicalMimePart(canonicalPart, length, header, &src)) {
        LogLine(1, "MimeParts::AddMimePartEndODS malformed MIME part", 0, 0);
        error_ = true;
        return false;
    }
    // Re-assembles a host-form record so that InsertMimePart and CopyMimePart can read the header
    // with a plain memcpy.
    std::vector<notes::BYTE> host(HostMimePartSize(header));
    std::memcpy(host.data(), &header, kHostHeader);
    std::memcpy(host.data() + kHostHeader, src, header.wByteCount);
    return InsertMimePart(parts_.size() + 1, host.data(), objectID, std::move(objectData));
}

bool MimeParts::ReallocMimePart(std::size_t i, const notes::BYTE* buffer, std::size_t length) {
    MIMESTRUCT* part = GetMimeStruct(i);
    if (part == nullptr || !part->ReallocMimePart(buffer, length)) {
        error_ = true;
        return false;
    }
    return true;
}

bool MimeParts::ReallocMimePartDBObject(std::size_t i, const notes::BYTE* buffer,
                                        std::size_t length, std::vector<notes::BYTE> objectData) {
    if (!ReallocMimePart(i, buffer, length)) {
        return false;
    }
    // The part exists, since ReallocMimePart just found it; replacing the object data also drops
    // the cached text a second time.
    GetMimeStruct(i)->SetObjectData(std::move(objectData));
    return true;
}

void MimeParts::ShowMime() {
    // Line ends are removed so each part fits on one console line.
    auto oneLine = [](icu::UnicodeString text) {
        text.findAndReplace(u"\r", u"");
        text.findAndReplace(u"\n", u"");
        std::string out;
        text.toUTF8String(out);
        return out;
    };
    notes::AddInLogMessageText("-----------START------------------", 0);
    icu::UnicodeString boundary;
    icu::UnicodeString header;
    for (std::size_t i = 1; i <= parts_.size(); ++i) {
        GetBoundary(i, boundary);
        GetHeader(i, header);
        notes::AddInLogMessageText("Part %lu type %u boundary '%s' header '%s'", 0,
                                   static_cast<unsigned long>(i),
                                   static_cast<unsigned>(parts_[i - 1]->Header().cPartType),
                                   oneLine(boundary).c_str(), oneLine(header).c_str());
    }
    notes::AddInLogMessageText("-----------END------------------", 0);
}

namespace {

// Container and content types whose inner text must not be altered.
bool IsSecureType(const icu::UnicodeString& type) {
    for (const char16_t* secure : {u"multipart/signed", u"multipart/encrypted",
                                   u"application/pkcs7-mime", u"application/x-pkcs7-mime"}) {
        if (type == icu::UnicodeString(secure)) {
            return true;
        }
    }
    return false;
}

}  // namespace

// Looks only at the root part's type: a message that is signed or encrypted as a whole.
bool HasSignedOrEncryptedContent(MimeParts& parts) {
    icu::UnicodeString header;
    return parts.GetNumberOfParts() >= 1 && parts.GetHeader(1, header) && HasContentType(header) &&
           IsSecureType(ContentTypeOf(header));
}

// Climbs the chain of enclosing prologs until ParentOf returns 0 at the top, so a part nested at
// any depth under a signed container is found.
bool IsInsideSignedContent(MimeParts& parts, std::size_t i) {
    icu::UnicodeString header;
    for (std::size_t at = ParentOf(parts, i); at != 0; at = ParentOf(parts, at)) {
        if (parts.GetHeader(at, header) && HasContentType(header) &&
            IsSecureType(ContentTypeOf(header))) {
            return true;
        }
    }
    return false;
}

// Only body parts of the requested kind that do not name a file qualify. A part with an explicit
// Content-Type is accepted at once.
bool IsUserTextPart(MimeParts& parts, std::size_t i, bool html) {
    const MIMESTRUCT* part = parts.GetMimeStruct(i);
    icu::UnicodeString header;
    if (part == nullptr || part->Header().cPartType != notes::MIME_PART_BODY ||
        !parts.GetHeader(i, header) || !(html ? IsUserText(header) : IsUserTextPlain(header))) {
        return false;
    }
    if (HasContentType(header)) {
        return true;
    }
    // Text only by default: not where the default is another type (a
    // digest's entries are messages), and not an empty part between two
    // delimiter lines, which readers do not even show.
    icu::UnicodeString parent;
    // Without Content-Type, the MIME default type applies, except in a digest, where the default
    // is a message.
    const std::size_t above = ParentOf(parts, i);
    if (above != 0 && parts.GetHeader(above, parent) &&
        ContentTypeOf(parent) == u"multipart/digest") {
        return false;
    }
    // The root part is the message text itself, even when it is empty.
    if (i == 1) {
        return true;
    }
    icu::UnicodeString unused;
    // Any other untyped part counts only when it declares a transfer encoding or holds something
    // besides whitespace.
    const std::string_view content = parts.Content(i);
    return FieldValue(header, u"Content-Transfer-Encoding", unused) ||
           content.find_first_not_of(" \t\r\n") != std::string_view::npos;
}

// Returns null when the part can take a signature; otherwise it returns the reason. Nesting in
// secure content is checked first, then the header's end, then whether the text decodes.
const char* TextPartProblem(MimeParts& parts, std::size_t i) {
    if (IsInsideSignedContent(parts, i)) {
        return "text inside signed or encrypted content";
    }
    // A header block that ended without its blank line, at a line that
    // other readers still take for a header (":..." without a name,
    // "From ...", a folded line), or at the end of the message: readers
    // disagree where the text begins, or there is no line end to put the
    // new fields after.
    const MIMESTRUCT* part = parts.GetMimeStruct(i);
    const notes::MIME_PART mime = part->Header();
    const std::string_view headerBytes(
        reinterpret_cast<const char*>(part->Data()) + mime.wBoundaryLen, mime.wHeadersLen);
    // A well-ended header block is exactly "\r\n" (no fields) or ends in a blank line; only other
    // blocks have their content's first bytes checked.
    if (!(headerBytes == "\r\n" || headerBytes.ends_with("\r\n\r\n") ||
          headerBytes.ends_with("\n\n"))) {
        const std::string_view content = parts.Content(i);
        if (content.empty() || content.front() == ':' || content.front() == ' ' ||
            content.front() == '\t' || content.starts_with("From ")) {
            return "malformed header";
        }
    }
    // Decoding here also fills the part's text cache for the merge that follows.
    icu::UnicodeString text;
    const TextDecoding verdict = parts.GetText(i, text, nullptr);
    return verdict == TextDecoding::kOk ? nullptr : TextDecodingReason(verdict);
}

// The parent is found from the part's own delimiter line. For example, "\r\n--abc\r\n" becomes
// "--abc", then "abc", and the nearest earlier prolog declaring boundary "abc" is returned. The
// root and parts without a usable line give 0.
std::size_t ParentOf(MimeParts& parts, std::size_t i) {
    icu::UnicodeString line;
    if (i <= 1 || !parts.GetBoundary(i, line)) {
        return 0;
    }
    line.findAndReplace(u"\r", u"");
    line.findAndReplace(u"\n", u"");
    const icu::UnicodeString boundary = DelimiterBoundary(line);
    if (boundary.isEmpty()) {
        return 0;
    }
    std::size_t prolog = PrologWithBoundary(parts, i - 1, boundary);
    // A close delimiter "--abc--" leaves "abc--", which matches no prolog, so the trailing "--" is
    // removed and the search runs again.
    if (prolog == 0 && boundary.endsWith(u"--")) {
        // A close delimiter: "--B--".
        prolog = PrologWithBoundary(parts, i - 1,
                                    icu::UnicodeString(boundary, 0, boundary.length() - 2));
    }
    return prolog;
}

// Returns the first epilog after `prolog` whose trimmed boundary line is exactly "--B--" for that
// prolog's boundary B, or 0 when there is none.
std::size_t ClosingPartOf(MimeParts& parts, std::size_t prolog) {
    icu::UnicodeString header;
    if (!parts.GetHeader(prolog, header)) {
        return 0;
    }
    const icu::UnicodeString close = icu::UnicodeString(u"--") + BoundaryOf(header) + u"--";
    icu::UnicodeString line;
    for (std::size_t i = prolog + 1; i <= parts.GetNumberOfParts(); ++i) {
        const MIMESTRUCT* part = parts.GetMimeStruct(i);
        if (part != nullptr && part->Header().cPartType == notes::MIME_PART_EPILOG &&
            parts.GetBoundary(i, line)) {
            line.findAndReplace(u"\r", u"");
            line.findAndReplace(u"\n", u"");
            // Trailing padding is allowed on a delimiter line and is cut before the exact
            // comparison.
            std::int32_t end = line.length();
            while (end > 0 && IsSpaceOrLineEnd(line.charAt(end - 1))) {
                --end;
            }
            line.truncate(end);
            if (line == close) {
                return i;
            }
        }
    }
    return 0;
}

icu::UnicodeString BoundaryOf(const icu::UnicodeString& header) {
    return RememberedForHeader<ReadBoundary>(header);
}

bool IsUserText(const icu::UnicodeString& header) {
    return IsUserContent(header, u"text/html");
}

bool IsUserTextPlain(const icu::UnicodeString& header) {
    return IsUserContent(header, u"text/plain");
}

bool IsCalendarPart(const icu::UnicodeString& header) {
    return ContentTypeOf(header) == u"text/calendar";
}

// `lowerHeader` is used to find "boundary=" in any case. The value is then cut from `header` at
// the same position, so both must be the same text differing only in case.
bool GetBoundaryFromHeader(const icu::UnicodeString& header, const icu::UnicodeString& lowerHeader,
                           icu::UnicodeString& out) {
    static const icu::UnicodeString kBoundary(u"boundary=");
    const std::int32_t at = lowerHeader.indexOf(kBoundary);
    if (at < 0) {
        LogLine(0, "GETMIMEBOUNDARY-MIME_PART_PROGLOG-HasHeaders-boundary not found", 0, 0);
        return false;
    }
    const std::int32_t valueAt = at + kBoundary.length();
    // The first quote at or after the match decides: found, the value lies between it and the next
    // quote; missing, the value runs from after "=" to the line end or the header's end.
    const std::int32_t quote = header.indexOf(u'"', at);
    if (quote < 0) {
        std::int32_t lineEnd = header.indexOf(icu::UnicodeString(u"\r\n"), valueAt);
        if (lineEnd < 0) {
            lineEnd = header.length();
        }
        out.setTo(header, valueAt, lineEnd - valueAt);
        return true;
    }
    const std::int32_t close = header.indexOf(u'"', quote + 1);
    if (close < 0) {
        LogLine(0, "MimeParts::GetBoundaryFromHeader-StartFound-End quote not found", 0, 0);
        return false;
    }
    out.setTo(header, quote + 1, close - quote - 1);
    return true;
}

// Only sets flags, never clears them: a flag set on a zero length stays set.
void CorrectMimeFlags(notes::MIME_PART& header) {
    if (header.wHeadersLen != 0 && (header.dwFlags & notes::MIME_PART_HAS_HEADERS) == 0) {
        LogLine(0, "MimeParts::CorrectMimeFlags- setting header", 0, 0);
        header.dwFlags |= notes::MIME_PART_HAS_HEADERS;
    }
    if (header.wBoundaryLen != 0 && (header.dwFlags & notes::MIME_PART_HAS_BOUNDARY) == 0) {
        header.dwFlags |= notes::MIME_PART_HAS_BOUNDARY;
    }
}

// Appends every TYPE_MIME_PART value of all the note's "body" items in item order; items of other
// types are skipped. The first value that cannot be read sets the error flag and returns false,
// keeping the parts added before it.
bool LoadMimeParts(notes::NOTEHANDLE note, MimeParts& parts) {
    notes::BLOCKID item;
    notes::BLOCKID value;
    notes::WORD type = 0;
    notes::DWORD length = 0;
    notes::STATUS status = notes::NSFItemInfo(note, "body", 0, &item, &type, &value, &length);
    while (status == notes::NOERROR) {
        if (type == notes::TYPE_MIME_PART) {
            const auto* raw = static_cast<const notes::BYTE*>(notes::OSLockBlock(value));
            // The value starts with its type word.
            const bool added = raw != nullptr && length >= 2 &&
                               parts.AddMimePartEndODS(raw + 2, length - 2, 0, {});
            notes::OSUnlockBlock(value);
            // The block is unlocked before the failure return, so an early exit leaves no lock
            // held.
            if (!added) {
                parts.SetError();
                return false;
            }
        }
        // Ends when no further "body" item exists; a note with none gives true and an empty list.
        status = notes::NSFItemInfoNext(note, item, "body", 0, &item, &type, &value, &length);
    }
    return true;
}

}  // namespace zodo
