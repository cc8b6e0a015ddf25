// A user's signature exactly as the mail hook would stamp it: a scratch
// mail from the user, run through the hook's own selection and body
// processing, and the signature taken back out of it.
//
// The scratch mail (a note of the configuration database, never saved)
// comes from the user (`From`, `Principal`), names the user configuration's
// signature in `LKUseSignature` (so the selection takes that
// configuration), carries `LocalSignatureEmail` "Y" (UTF-8 signatures) and
// a fixed `LKDummyUNID` (so that pictures get the same content ids on every
// run, and an unchanged signature gives the same checksum), and holds the
// sample text "They cannot see the forest for the trees." as its body:
//   kRenderRichText  a one-paragraph rich-text body (the body a plain-text
//     mail gets when it is converted to rich text), whose signature comes
//     out through localsig/rich_text_signature.h;
//   kRenderHtml, kRenderPlain  multipart/alternative, a text/plain and a
//     text/html part, so that a configuration that turns plain mail into
//     HTML leaves the plain part alone and both kinds are signed as in a
//     mail written by a client.
// The user must pass the sender check (a user of the directory); the
// selection reads view erizaVavLookupLOCAL; the body step is CONVERTRTFIELD
// with a fresh look-up context.
//
// What is taken out is the signature alone: the text the body step put
// around the sample text, with the scaffold of the scratch mail removed
// (the signature itself, not a mail holding the sample sentence). A
// signature the body step placed at the top and another at the end come
// back one after the other. When the sample text cannot be found any more
// (a modifier rewrote it) the rendering fails rather than hand out a
// signature holding the sample.
//
// Pictures stay `cid:` references in the text and come back beside it with
// their bytes (InlinePictures makes them data: URLs).
//
// Objects: a picture or attachment the body step stored as a database
// object for the scratch mail is freed with it: the scratch mail is never
// saved, so nothing else refers to them.
#pragma once

#include <unicode/unistr.h>

#include <cstdint>
#include <string>
#include <vector>

#include "localsig/local_run.h"
#include "platform/guards.h"
#include "platform/types.h"

namespace zodo {

enum RenderMode { kRenderRichText = 1, kRenderHtml = 2, kRenderPlain = 3 };

// The sample text of the scratch mail.
constexpr const char16_t* kSampleText = u"They cannot see the forest for the trees.";

struct SignaturePicture {
    std::string content_id;    // without the angle brackets
    std::string content_type;  // "image/png"
    std::string bytes;
};

struct RenderedSignature {
    icu::UnicodeString text;  // HTML or plain text
    std::vector<SignaturePicture> pictures;
    // kRenderRichText: the rich-text signature as item values (records
    // only, each within one item; a font table record first when the
    // signature has fonts of its own); empty when the body step put no
    // signature into the rich-text body.
    std::vector<std::vector<notes::BYTE>> rich_text;
    // kRenderRichText with `rich_text` empty: why the body could not be
    // used although it was signed (empty when it simply held no signature).
    std::string rich_text_why;
    // The checksum of what the rich-text signature is made from: the
    // rich-text signature items and font tables of the configurations that
    // applied (RichTextSourceChecksum). Set whenever rendering got as far
    // as the body step, in every mode.
    std::uint32_t rich_source = 0;
    // The configuration was found but excludes the user (its
    // ExclusionGroup): the user's mail gets no signature, so neither does
    // the mail file. Set when rendering answered false for that reason.
    bool excluded = false;
    // No configuration applies (none of that name, or the selection found
    // none for the user). Set when rendering answered false for that reason.
    bool no_configuration = false;
};

// A scratch mail that frees its objects and closes itself.
class ScratchMail {
  public:
    ScratchMail() = default;
    ~ScratchMail();
    ScratchMail(const ScratchMail&) = delete;
    ScratchMail& operator=(const ScratchMail&) = delete;
    notes::NoteGuard& note() { return note_; }

  private:
    notes::NoteGuard note_;
};

// Fills a new scratch mail of `run.db` for `user` (LMBCS) and configuration
// `signature` (UserSignature, LMBCS) in `mode`, and runs the selection and
// the body step on it. False (logged at level 1 with the texts
// "GetSignatureInDummyDocument:User is not in the address book",
// "GetSignatureInDummyDocument:Failed to find configuration document:%s")
// when the user is no user of the directory, no configuration applies, or
// the body step failed; a configuration that excludes the user gives false
// with `*excluded` set (no log line: the user simply has no signature), no
// configuration at all with `*no_configuration` set.
// `*why` (may be null) receives the reason in words; `*rich_source` (may
// be null) the checksum of what the rich-text signature is made from.
bool GetSignatureInDummyDocument(LocalRun& run, const std::string& user,
                                 const std::string& signature, RenderMode mode, ScratchMail& mail,
                                 std::string* why = nullptr, bool* excluded = nullptr,
                                 bool* no_configuration = nullptr,
                                 std::uint32_t* rich_source = nullptr);

// Takes the signature of one kind (HTML when `want_html`) out of a
// scratch mail's MIME body. False (level 1 "GetTextPlainSignature:There is
// no MIME data." or "GetTextPlainSignature:No data extracted.") when there
// is no such part or the signature cannot be told from the sample.
bool GetTextPlainOrHTMLSignature(notes::NOTEHANDLE scratch, bool want_html, RenderedSignature& out);

// GetSignatureInDummyDocument and the taking out, in one: the user's
// signature in `mode`.
bool RenderSignature(LocalRun& run, const std::string& user, const std::string& signature,
                     RenderMode mode, RenderedSignature& out, std::string* why = nullptr);

// `html` with every "cid:ID" of `pictures` replaced by a data: URL of the
// picture, as long as the result stays below `limit` bytes of UTF-8;
// pictures that would pass it stay references. Returns how many were
// inlined.
std::size_t InlinePictures(icu::UnicodeString& html, const std::vector<SignaturePicture>& pictures,
                           std::size_t limit);

// The checksum of the rich-text signatures (items ErizaVavMime) and font
// tables (`$Fonts`) of documents 1 .. `count` of `documents`, their bytes
// as stored, in that order. The change check compares it besides the HTML
// checksum: the Notes client's signature is made from these items, which
// an administrator may change without touching the HTML signature.
std::uint32_t RichTextSourceChecksum(const notes::NOTEHANDLE* documents, std::size_t count);

// The checksum the change check compares: CRC-32 of the text in LMBCS
// with every CR and LF removed.
std::uint32_t SignatureChecksum(const icu::UnicodeString& text);

// For clients before 8.5: "src=cid:_" and "src=cid:imageN@" lose their
// "cid:" prefix (those clients read pictures by file name).
void CorrectHTML(icu::UnicodeString& html);

}  // namespace zodo
