// MimeParts: the `body` MIME_PART items of one mail note, in item order,
// as the MIME processing reads, changes and finally writes them back.
//
// A part (MIMESTRUCT) keeps its MIME_PART header in host form followed by
// exactly byte-count bytes of variable data: boundary, headers, inline
// content. When the part's content lives in a database object (flag
// MIME_PART_BODY_IN_DBOBJECT) the inline content is only the item's
// reference text and the real content is `pObjectData`.
//
// Indexes are 1-based and run to GetNumberOfParts(); index 0 is not a part.
// Every failure logs at level 1 and sets the error flag, which never clears:
// the driver abandons the message once it is set.
//
// Ownership: MimeParts owns its parts and their buffers. Pointers it hands
// out (GetMimeStruct, GetMimePart) stay valid until that part is replaced
// (ReallocMimePart*) or parts are inserted, or the list is destroyed.
//
// Limits: a part's variable data is at most 65535 bytes (16-bit byte
// count); content in a database object is not bound by it. A MimeParts
// belongs to one message on one thread; it is not locked.
#pragma once

#include <unicode/unistr.h>

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/cached_lookups.h"
#include "base/ds_unicode_string.h"
#include "platform/ods.h"
#include "platform/types.h"

namespace zodo {

class EmailModifier;

// What the decoding of a text part's content found.
enum class TextDecoding {
    kOk,
    kUnknownEncoding,  // a transfer encoding other than the five of RFC 2045
    kUnknownCharset,   // a charset no converter knows
    kBadBytes,         // bytes that the declared charset does not define
    kUndeclared8Bit,   // 8-bit bytes, no charset declared, not UTF-8
};

struct MIMESTRUCT {
    notes::DWORD nSize = 0;       // the header's byte count
    notes::DWORD dwObjectID = 0;  // database object holding the content, 0 when inline
    notes::DWORD nObjectSize = 0;
    std::vector<notes::BYTE> pObjectData;  // the object's content (nObjectSize bytes)
    std::vector<notes::BYTE> pMimePart;    // host MIME_PART, then nSize bytes of data
    // A part made here whose content (pObjectData) goes into a new `$FILE`
    // attachment of that name (LMBCS) when the parts are written back; its
    // inline content is the same name. Empty for every other part.
    std::string sNewAttachment;

    // The content as GetText decoded it last, so that the checks, the merge
    // and the rewrite of one part decode it once. Cleared whenever the
    // part's bytes change (CopyMimePart, ReallocMimePart, SetObjectData).
    struct Decoded {
        TextDecoding verdict = TextDecoding::kOk;
        icu::UnicodeString text;
        std::string charset;
    };
    std::shared_ptr<const Decoded> decoded;

    // Copies a host MIME_PART and its byte-count bytes of data from
    // `mimePart` and takes `objectData` as the object content. False (and
    // logged) when `mimePart` is null.
    bool CopyMimePart(const notes::BYTE* mimePart, notes::DWORD objectID,
                      std::vector<notes::BYTE> objectData);
    // Replaces the buffer with the `length` bytes at `buffer` (host header
    // and data) and sets nSize from the new header. False (and logged) when
    // `length` cannot hold the header and its byte count.
    bool ReallocMimePart(const notes::BYTE* buffer, std::size_t length);
    // Takes `objectData` as the object content (nObjectSize follows).
    void SetObjectData(std::vector<notes::BYTE> objectData);

    // The host header (a copy; the buffer holds it unaligned).
    notes::MIME_PART Header() const;
    // The variable data after the header: boundary, headers, content.
    const notes::BYTE* Data() const { return pMimePart.data() + sizeof(notes::MIME_PART); }
};

// The size of a host buffer for `header`: the header and its data.
std::size_t HostMimePartSize(const notes::MIME_PART& header);

// A host part buffer: `header` with its lengths and byte count set from
// the three byte texts, followed by them. Empty when they exceed the
// 16-bit byte count (65535 bytes).
std::vector<notes::BYTE> BuildHostMimePart(notes::MIME_PART header, std::string_view boundary,
                                           std::string_view headers, std::string_view content);

// What the structure analysis (Configure) found in a message's parts.
struct MimeStructureInfo {
    bool bAttachment = false;  // a body part is an attachment (and no inline picture)
    bool bMixed = false;
    bool bRelated = false;
    bool bAlternative = false;
    bool bHtml = false;   // a user HTML part exists
    bool bPlain = false;  // a user plain-text part exists
    bool bAlternativeBeforeMixed = false;
    icu::UnicodeString MixedBoundary;
    icu::UnicodeString RelatedBoundary;
    icu::UnicodeString AlternativeBoundary;
    icu::UnicodeString HtmlTransferEncoding;  // of the last user HTML part
    icu::UnicodeString HtmlCharset;
    icu::UnicodeString PlainTransferEncoding;  // of the last user plain part
    icu::UnicodeString PlainCharset;
    std::size_t HtmlIndex = 0;  // the last user HTML / plain part, 0 when none
    std::size_t PlainIndex = 0;
    // The user's mail file, when a part's object had to be read from it.
    DSUnicodeString MailFilePath;
};

class MimeParts {
  public:
    MimeParts() = default;
    MimeParts(const MimeParts&) = delete;
    MimeParts& operator=(const MimeParts&) = delete;

    notes::WORD GetNumberOfParts() const { return static_cast<notes::WORD>(parts_.size()); }
    bool HasError() const { return error_; }
    void SetError() { error_ = true; }

    // The configuration's modifier, applied to the user's text and to
    // calendar parts, and the message's look-up context it runs with.
    // Neither is owned; either may be null.
    void SetModifier(const EmailModifier* modifier, LookupContext* context = nullptr) {
        modifier_ = modifier;
        lookups_ = context;
    }
    const EmailModifier* Modifier() const { return modifier_; }
    LookupContext* Lookups() const { return lookups_; }
    // Runs the modifier over `text`; true when it changed it.
    bool ApplyModifier(icu::UnicodeString& text) const;

    // Set when a new-only or reply-only signature did not apply to this
    // message: the signature's pictures are not copied either.
    bool ReplyNoCopy() const { return reply_no_copy_; }
    void SetReplyNoCopy() { reply_no_copy_ = true; }

    // Set once anything of the message changed (a text part rewritten, a
    // calendar part modified): only then is the note written back.
    bool Changed() const { return changed_; }
    void SetChanged() { changed_ = true; }

    // Why a text part of the user could not take a signature (the first
    // such reason met: a static text), null when none was refused.
    const char* RefusedReason() const { return refused_; }
    void RefuseText(std::size_t i, const char* reason);

    // The index of the user part of each kind the signature went into, 0
    // before it did.
    std::size_t signed_html = 0;
    std::size_t signed_plain = 0;
    // The user text parts counted by Configure.
    std::uint32_t plain_parts = 0;
    std::uint32_t html_parts = 0;

    // Applies the modifier to every calendar part, re-encoded in its own
    // charset and transfer encoding. A part whose new text no longer fits
    // its item sets the error flag and stays as it was.
    void ApplyRegularExpressionToAllParts();

    // Applies the modifier's body rules to every text part of the user that
    // no signature was merged into (signed_html, signed_plain: the merge
    // ran them on those already), each re-encoded in its own charset and
    // transfer encoding; a part that cannot carry its new text stays as it
    // was. So the rules run whatever was inserted: a reply that takes no
    // signature, a document that has none of the part's kind.
    void ApplyModifierToUnsignedText();

    // Writes every part's boundary and header (line breaks removed) to the
    // server console, between "-----------START------------------" and
    // "-----------END------------------".
    void ShowMime();

    // Part `i`; an index past the end gives the last part. Null (error set)
    // when the list is empty or `i` is 0.
    MIMESTRUCT* GetMimeStruct(std::size_t i);
    // The part's host header and data, or null as GetMimeStruct.
    const notes::BYTE* GetMimePart(std::size_t i);
    // The part's byte count; 0 when there is no such part.
    notes::DWORD GetMimeSize(std::size_t i);

    // The boundary / header bytes (LMBCS) as Unicode; `out` is emptied when
    // the part has none. False when there is no such part.
    bool GetBoundary(std::size_t i, icu::UnicodeString& out);
    bool GetHeader(std::size_t i, icu::UnicodeString& out);

    // The part's content decoded to Unicode (DecodeMimeText). Content in a
    // database object is read from the object data; a part without object
    // data leaves `out` as it was. False when there is no such part (error
    // set) or the content does not decode (no error: the part is only left
    // as it is).
    bool GetData(std::size_t i, icu::UnicodeString& out);
    // The same with the decoding's verdict and the charset the bytes were
    // read in (`charset`, may be null).
    TextDecoding GetText(std::size_t i, icu::UnicodeString& out, std::string* charset);
    // Drops the decoded text kept for part `i` (a large part's text in
    // UTF-16 is twice its size), once it is no longer needed.
    void ForgetText(std::size_t i);

    // The first part whose lower-cased header contains `text` (lower case,
    // one blank after the colon: "content-type: multipart/mixed"); 0 if
    // none.
    std::size_t FindTypeIndex(const icu::UnicodeString& text);
    std::size_t FindMixedIndex() { return FindTypeIndex(u"content-type: multipart/mixed"); }

    // Inserts a copy of the host part `mimePart` at `pos` (1 .. count + 1),
    // the parts from `pos` on moving one place back. False (error set) for
    // another position or a null part; a failed copy empties the list.
    bool InsertMimePart(std::size_t pos, const notes::BYTE* mimePart, notes::DWORD objectID,
                        std::vector<notes::BYTE> objectData);
    bool AddMimePartStart(const notes::BYTE* mimePart);
    bool AddMimePartEnd(const notes::BYTE* mimePart);
    // Appends an item's MIME_PART in canonical form (`length` bytes after
    // the type word). False (error set) when the structure or its byte count
    // does not fit `length`, or boundary and headers exceed the byte count.
    bool AddMimePartEndODS(const notes::BYTE* canonicalPart, std::size_t length,
                           notes::DWORD objectID, std::vector<notes::BYTE> objectData);

    // Replaces part `i` with the `length` bytes at `buffer`; the second
    // also replaces the object content. False (error set) on failure.
    bool ReallocMimePart(std::size_t i, const notes::BYTE* buffer, std::size_t length);
    bool ReallocMimePartDBObject(std::size_t i, const notes::BYTE* buffer, std::size_t length,
                                 std::vector<notes::BYTE> objectData);

    // The bytes of part `i`'s content: the object data when the content
    // lives in a database object, else the inline content. Empty when there
    // is no such part.
    std::string_view Content(std::size_t i);

  private:
    std::vector<std::unique_ptr<MIMESTRUCT>> parts_;
    bool error_ = false;
    // Part `i` with `text` as its content, its header (`header`, as read)
    // kept: the text is encoded as the header declares. False, and the
    // part as it was, when it cannot be.
    bool RewriteInOwnEncoding(std::size_t i, const icu::UnicodeString& header,
                              const icu::UnicodeString& text, std::size_t reserve);

    const EmailModifier* modifier_ = nullptr;
    LookupContext* lookups_ = nullptr;
    bool reply_no_copy_ = false;
    bool changed_ = false;
    const char* refused_ = nullptr;
};

// Decodes MIME text content by its header: the transfer encoding undone
// (base64, quoted-printable; 7bit, 8bit, binary or none as they are; any
// other is kUnknownEncoding), then the bytes read in the declared charset,
// strictly: bytes the charset does not define fail (kBadBytes), an unknown
// charset fails (kUnknownCharset). Without a charset (or with us-ascii)
// 7-bit bytes are us-ascii, and 8-bit bytes are read as UTF-8 when they are
// valid UTF-8, else they fail (kUndeclared8Bit): guessing would turn the
// user's text into other characters. On kOk `out` holds the text and
// `charset` (may be null) the charset the bytes were read in ("us-ascii",
// "UTF-8" when detected, else the declared name); otherwise both are left
// as they were.
TextDecoding DecodeMimeText(const icu::UnicodeString& header, std::string_view bytes,
                            icu::UnicodeString& out, std::string* charset);
// DecodeMimeText's verdict in words, for a log line ("" for kOk).
const char* TextDecodingReason(TextDecoding verdict);

// DecodeMimeText for a caller that only needs the text. False when it does
// not decode.
bool DecodeMimeContent(const icu::UnicodeString& header, const char* bytes, std::size_t length,
                       icu::UnicodeString& out);

// The value of the Content-Transfer-Encoding field of `header`, lower
// case (transfer encodings are case-insensitive tokens; "Base64" is base64);
// empty when there is none.
icu::UnicodeString TransferEncodingOf(const icu::UnicodeString& header);
// The value of the charset parameter of the Content-Type field of
// `header`, empty when none.
icu::UnicodeString CharsetOf(const icu::UnicodeString& header);

// Whether the message's own body (its root part) is signed or encrypted
// (multipart/signed, multipart/encrypted, S/MIME): its bytes must not
// change. An attached signed file or message is only an attachment.
bool HasSignedOrEncryptedContent(MimeParts& parts);
// Whether part `i` lies inside signed or encrypted content (a
// multipart/signed or multipart/encrypted container encloses it).
bool IsInsideSignedContent(MimeParts& parts, std::size_t i);

// Header classification of a body part, by its fields (header_fields.h):
// HTML / plain text the user wrote is that content type (text/plain also
// by default, for a part without a well-formed Content-Type) that is not a
// file: no attachment disposition and no file name (a "filename" or
// "name" parameter).
bool IsUserText(const icu::UnicodeString& header);
// Whether the lower-cased header has an attachment disposition (a
// "Content-Disposition:" field whose value is "attachment", with or
// without parameters, any letter case and spacing).
bool HasAttachmentDisposition(const icu::UnicodeString& lowerHeader);
bool IsUserTextPlain(const icu::UnicodeString& header);
bool IsCalendarPart(const icu::UnicodeString& header);

// Whether part `i` is a body part of HTML (`html`) or plain text the user
// wrote: IsUserText / IsUserTextPlain, where a part without a Content-Type
// counts only when text is its default (not inside a multipart/digest) and
// it holds something (an empty part between two delimiter lines does not).
bool IsUserTextPart(MimeParts& parts, std::size_t i, bool html);

// Why user text part `i` cannot take a signature: inside signed or
// encrypted content, a header block cut short by a line that is no field,
// or content that does not decode (TextDecodingReason).
// Null when it can.
const char* TextPartProblem(MimeParts& parts, std::size_t i);

// The boundary value of a prolog header: quoted, or up to the CR LF (or the
// header's end) when the value after "boundary=" has no quote. `out` is
// left as it was when there is no "boundary=" or the closing quote is
// missing; returns whether `out` was set. `lowerHeader` is the header
// lower-cased (same length as `header`).
bool GetBoundaryFromHeader(const icu::UnicodeString& header, const icu::UnicodeString& lowerHeader,
                           icu::UnicodeString& out);

// Reads a MIME_PART in canonical form (`length` bytes of an item value
// after its type word) into `header`; `*data` points at its variable data.
// False when the structure or its byte count does not fit `length`, or
// boundary and headers exceed the byte count: a stored item is outside
// input.
bool ReadCanonicalMimePart(const notes::BYTE* canonicalPart, std::size_t length,
                           notes::MIME_PART& header, const notes::BYTE** data);

// The container that part `i` belongs to: the index of the prolog whose
// boundary parameter its delimiter line names; 0 for the root part and for
// a part whose delimiter names no container before it.
std::size_t ParentOf(MimeParts& parts, std::size_t i);
// The close delimiter part (epilog) of the container opened by prolog
// `prolog`; 0 when the container is never closed.
std::size_t ClosingPartOf(MimeParts& parts, std::size_t prolog);
// The boundary parameter of a prolog's header, empty when none.
icu::UnicodeString BoundaryOf(const icu::UnicodeString& header);

// Sets the has-headers / has-boundary flags of a rebuilt part whose
// lengths say it has them.
void CorrectMimeFlags(notes::MIME_PART& header);

// Appends every `body` MIME_PART item of `note` to `parts`, in item order.
// Object content (flag MIME_PART_BODY_IN_DBOBJECT) is not read here: the
// part keeps its reference text and no object data. False (error set) on a
// malformed item.
bool LoadMimeParts(notes::NOTEHANDLE note, MimeParts& parts);

}  // namespace zodo
