/*
 * Checks every signature template in the configuration notes of `db` by expanding it and reporting
 * what went wrong. Run walks the erizaVavLookupALL view (erizaVavLookup when that one is empty)
 * and gathers each note's templates from text-list and MIME fields. It expands each template with
 * FINDCOMMAND against a mail note, then moves on to the sub-signature notes, each reusing the
 * sample sender chosen for a configuration it answers. The mail is the file given to UseMail, or
 * else one made for the sample sender in a scratch file and kept while the sender stays the same.
 * Tag failures, caught by a failure observer set around each expansion, and any "(!" left in the
 * result go to `report`.
 */
#include "host/template_check.h"

#include <map>
#include <optional>
#include <vector>

#include "base/cached_lookups.h"
#include "base/config_fields.h"
#include "base/config_views.h"
#include "base/note_text.h"
#include "base/unicode_conversion.h"
#include "host/sample_sender.h"
#include "host/scratch_mail.h"
#include "host/text_output.h"
#include "mime/mime_parts.h"
#include "platform/guards.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/ods.h"
#include "template/image_collection.h"
#include "template/ldap_lookup.h"
#include "template/parser.h"
#include "template/trace.h"

namespace zodo::host {
namespace {

constexpr const char* kScratch = "preview.tmp";

struct Template {
    const char* field;
    icu::UnicodeString text;
    OutputFormat format;
};

// The text parts of the MIME signature field `field`, decoded, each with
// the format of its kind.
void ReadMimeField(notes::NOTEHANDLE note, const char* field, std::vector<Template>& out) {
    notes::BLOCKID item{};
    notes::BLOCKID value{};
    notes::WORD type = 0;
    notes::DWORD length = 0;
    // A MIME field is stored as several items of one name; NSFItemInfo and NSFItemInfoNext visit
    // them in turn until a status other than NOERROR.
    notes::STATUS status = notes::NSFItemInfo(note, field, 0, &item, &type, &value, &length);
    for (; status == notes::NOERROR;
         status = notes::NSFItemInfoNext(note, item, field, 0, &item, &type, &value, &length)) {
        if (type != notes::TYPE_MIME_PART || length < 2) {
            continue;
        }
        notes::LockedBlock block(value);
        if (block.get() == nullptr) {
            continue;
        }
        // `length` counts two bytes ahead of the MIME_PART header (hence the length < 2 skip), and
        // `end` bounds every read that follows.
        const notes::BYTE* start = block.bytes() + 2;
        const notes::BYTE* end = block.bytes() + length;
        const notes::BYTE* src = start;
        notes::MIME_PART header;
        // These checks keep reads inside the block: the part must fit in the bytes after the
        // header, and boundary plus headers must fit in the part. Only body parts held in the item
        // itself are read.
        if (notes::ODSRead(src, end, header) != notes::NOERROR ||
            static_cast<std::size_t>(end - src) < header.wByteCount ||
            header.wBoundaryLen + header.wHeadersLen > header.wByteCount ||
            header.cPartType != notes::MIME_PART_BODY ||
            (header.dwFlags & notes::MIME_PART_BODY_IN_DBOBJECT) != 0) {
            continue;
        }
        // Boundary, headers and content follow the header in that order: with wBoundaryLen 10,
        // wHeadersLen 30 and wByteCount 100, the content is the 60 bytes from offset 40.
        const auto* data = reinterpret_cast<const char*>(src);
        icu::UnicodeString part_header;
        LMBCSToUnicode(part_header, data + header.wBoundaryLen, header.wHeadersLen);
        // A part that IsUserText accepts is taken as HTML; one that only IsUserTextPlain accepts
        // is taken as plain text.
        const bool html = IsUserText(part_header);
        if (!html && !IsUserTextPlain(part_header)) {
            continue;  // a picture of the signature
        }
        icu::UnicodeString text;
        // A part whose content cannot be decoded is left out without a report.
        if (DecodeMimeContent(part_header, data + header.wBoundaryLen + header.wHeadersLen,
                              header.wByteCount - header.wBoundaryLen - header.wHeadersLen, text)) {
            out.push_back({field, text, html ? kOutputHtml : kOutputPlainText});
        }
    }
}

std::vector<Template> SignatureTemplates(notes::NOTEHANDLE note) {
    std::vector<Template> templates;
    // Lines of a text list are joined with CRLF, and an empty field yields no template; these come
    // before the MIME parts, so findings keep that order.
    for (const auto& [field, format] : {std::pair{"ErizaVavHTMLFile", kOutputHtml},
                                        {"ErizaVavPlainTextFile", kOutputPlainText}}) {
        icu::UnicodeString text;
        for (const icu::UnicodeString& line : ReadItemTextList(note, field)) {
            if (!text.isEmpty()) {
                text += u"\r\n";
            }
            text += line;
        }
        if (!text.isEmpty()) {
            templates.push_back({field, text, format});
        }
    }
    for (const char* field : {"ErizaVavMimeCopy", "ErizaVavMimeText", "ErizaVavMimePlain"}) {
        ReadMimeField(note, field, templates);
    }
    return templates;
}

// A short, one-line excerpt of `text` from `at`.
std::string Excerpt(const icu::UnicodeString& text, std::int32_t at) {
    // Takes up to 40 characters from `at` and cuts them at the first line break. "..." is added
    // whenever the text goes on past those 40, even when a line break made the cut: with length
    // 100 and at 70 there are 30 characters and no "...".
    icu::UnicodeString piece(text, at, 40);
    for (std::int32_t i = 0; i < piece.length(); ++i) {
        if (piece[i] == u'\r' || piece[i] == u'\n') {
            piece.truncate(i);
            break;
        }
    }
    return Utf8(piece) + (at + 40 < text.length() ? "..." : "");
}

struct Document {
    std::string label;
    notes::NOTEID id = 0;
    std::optional<SampleSender> sender;
    bool sender_wanted = true;  // a group whose members could not stand as sender
};

class TemplateChecker {
  public:
    TemplateChecker(notes::DBHANDLE db, const TemplateFindingSink& report, std::ostream& notes)
        : db_(db), report_(report), notes_(notes) {}

    bool UseMail(const std::string& file, std::string* error) {
        // An empty file name means no given mail and always succeeds; otherwise `error` must not
        // be null, since the load writes through it.
        given_mail_ = !file.empty();
        return !given_mail_ || mail_.Load(file, *error, kScratch);
    }

    void Run() {
        std::map<std::string, std::optional<SampleSender>> sub_senders;
        std::vector<notes::NOTEID> ids = ReadWholeView(db_, "erizaVavLookupALL").note_ids;
        if (ids.empty()) {
            ids = ReadWholeView(db_, "erizaVavLookup").note_ids;
        }
        for (const notes::NOTEID id : ids) {
            notes::NoteGuard note;
            if (notes::NSFNoteOpen(db_, id, 0, note.out()) != notes::NOERROR) {
                continue;
            }
            const std::string name = Utf8(ReadTextField(note.get(), "ConfigName", kNameBuffer));
            const std::string type = Utf8(ReadTextField(note.get(), "SignatureType", kNameBuffer));
            const std::string group = Utf8(ReadTextField(note.get(), "GroupName", kNameBuffer));
            std::optional<SampleSender> sender;
            if (!given_mail_) {
                // A Group configuration takes a member of its group; when there is none, or for
                // any other type, any sample sender is used, which may still be empty.
                sender = type == "Group" ? SampleMemberOf(group) : std::nullopt;
                if (!sender) {
                    sender = AnySampleSender();
                }
            }
            const std::string label =
                "Configuration \"" + name + "\" (note " + std::to_string(id) + ")";
            Expand(label, note.get(), sender);
            for (const std::string& sub : SubSignatureNames(id)) {
                // emplace keeps the first sender recorded for a sub-signature name, so when
                // several configurations share one, the first in view order wins.
                sub_senders.emplace(sub, sender);
            }
        }
        for (const notes::NOTEID id : ReadWholeView(db_, "SubSignature").note_ids) {
            notes::NoteGuard note;
            if (notes::NSFNoteOpen(db_, id, 0, note.out()) != notes::NOERROR) {
                continue;
            }
            const std::string name = Utf8(ReadTextField(note.get(), "SubSigName", kNameBuffer));
            std::optional<SampleSender> sender;
            if (!given_mail_) {
                const auto found = sub_senders.find(name);
                // A sub-signature that no configuration names, or whose configuration found no
                // sender, gets any sample sender.
                sender =
                    found != sub_senders.end() && found->second ? found->second : AnySampleSender();
            }
            Expand("Sub-signature \"" + name + "\" (note " + std::to_string(id) + ")", note.get(),
                   sender);
        }
    }

  private:
    // The SubSigName of each response of configuration `parent`.
    std::vector<std::string> SubSignatureNames(notes::NOTEID parent) {
        std::vector<std::string> names;
        notes::DWORD count = 0;
        notes::MemoryGuard table;
        if (notes::NSFNoteGetResponses(db_, parent, &count, table.out()) != notes::NOERROR ||
            count == 0 || !table) {
            return names;
        }
        notes::LockedObject ids(table.get());
        // The response table is read as a DWORD followed by `count` note ids; responses that
        // cannot be opened are skipped.
        const auto* id = reinterpret_cast<const notes::NOTEID*>(ids.bytes() + sizeof(notes::DWORD));
        for (notes::DWORD i = 0; i < count; ++i) {
            notes::NoteGuard note;
            if (notes::NSFNoteOpen(db_, id[i], 0, note.out()) == notes::NOERROR) {
                names.push_back(Utf8(ReadTextField(note.get(), "SubSigName", kNameBuffer)));
            }
        }
        return names;
    }

    // The mail note to expand against for `sender` (the given mail, else
    // one made for the sender, else an empty document).
    notes::NOTEHANDLE MailFor(const std::optional<SampleSender>& sender) {
        if (given_mail_) {
            return mail_.note();
        }
        const std::string key = sender ? sender->address : std::string();
        // The mail is reloaded only when the sender's address changes, so notes with one sender
        // share one mail. A failed load leaves loaded_ false, so the next call tries again, and
        // this call returns a null handle.
        if (!loaded_ || key != loaded_for_) {
            std::string error;
            loaded_ =
                mail_.LoadText(sender ? SampleMailFrom(*sender) : std::string(), error, kScratch);
            loaded_for_ = key;
        }
        return loaded_ ? mail_.note() : notes::NOTEHANDLE{};
    }

    void Expand(const std::string& label, notes::NOTEHANDLE document,
                const std::optional<SampleSender>& sender) {
        // A note without templates reports nothing, not even the missing-sender note.
        const std::vector<Template> templates = SignatureTemplates(document);
        if (templates.empty()) {
            return;
        }
        if (!given_mail_ && !sender) {
            notes_ << "note: " << label
                   << ": no person of the directory with an Internet address to stand as the "
                      "sender: expanded against an empty mail\n";
        }
        const notes::NOTEHANDLE mail = MailFor(sender);
        const std::string whose =
            given_mail_ ? std::string(" (with the given mail)")
            : sender    ? " (for a mail from " + sender->full_name + " <" + sender->address + ">)"
                        : std::string();
        for (const Template& t : templates) {
            std::vector<std::string> failures;
            // Failures gather in a list local to this template, and the observer is cleared right
            // after FINDCOMMAND, so no failure is charged to another template.
            SetFailureObserver([&failures](const TagFailure& f) {
                failures.push_back(
                    Utf8(f.tag) + ": " +
                    std::string(f.parameter.empty() ? std::string_view("tag") : f.parameter) +
                    ": " + std::string(f.reason));
            });
            // Each template gets a fresh LDAP lookup and cache, so one template's lookups do not
            // feed the next.
            LDAPLookup ldap;
            CachedLookups cache;
            cache.ldap = &ldap;
            icu::UnicodeString text = t.text;
            BinaryData images;
            FINDCOMMAND(&cache, mail, text, t.format, t.format == kOutputHtml ? &images : nullptr,
                        &ldap);
            SetFailureObserver({});
            for (const std::string& failure : failures) {
                report_(label, t.field, failure + whose);
            }
            // Only the last "(!" is tested for a closing "!)": "Hi (!Name!) (!Tel" has none after
            // "(!Tel" and is reported as stray. Otherwise any "(!" still present means a tag
            // survived, quoted from the first one.
            const std::int32_t last = text.lastIndexOf(u"(!");
            if (last >= 0 && text.indexOf(u"!)", last) < 0) {
                report_(label, t.field,
                        "a stray \"" + Excerpt(text, last) +
                            "\" (a \"(!\" without its \"!)\") keeps every tag before it from "
                            "running: customers see the tags");
            } else if (last >= 0) {
                report_(label, t.field,
                        "the signature still holds \"" + Excerpt(text, text.indexOf(u"(!")) +
                            "\" after expansion: customers see the tag");
            }
        }
    }

    notes::DBHANDLE db_;
    // A reference: the sink must outlive the checker.
    const TemplateFindingSink& report_;
    std::ostream& notes_;
    ScratchMail mail_;
    bool given_mail_ = false;
    // loaded_ and loaded_for_ cache MailFor's sample mail by sender address; neither is used when
    // a mail was given.
    bool loaded_ = false;
    std::string loaded_for_;
};

}  // namespace

bool CheckTemplates(notes::DBHANDLE db, const std::string& mail_file,
                    const TemplateFindingSink& report, std::ostream& notes, std::string* error) {
    TemplateChecker checker(db, report, notes);
    // false only when a mail file was given and could not be loaded; Run reports through the sink
    // and returns nothing.
    if (!checker.UseMail(mail_file, error)) {
        return false;
    }
    checker.Run();
    return true;
}

}  // namespace zodo::host
