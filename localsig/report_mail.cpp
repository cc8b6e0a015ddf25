/*
 * Builds an HTML report mail and hands it to MailTransferMessageLocal. SendCopyInEmail creates the
 * message, fills its header items, and passes the addresses from SplitAddresses to AddList for
 * both the SendTo and recipients items. It then writes the body as one US-ASCII HTML part, or as
 * an attachment when the caller asks for one, when the text is too long, or when that part fails.
 * The attachment path has a fixed order: WriteReport stores the page in a database object named by
 * a $FILE item, and only if that works does LWriteReport add the MIME parts that refer to that
 * file by name. AsciiHtml turns the text into the ASCII that the parts declare.
 */
#include "localsig/report_mail.h"

#include <cstdio>
#include <cstring>
#include <vector>

#include "base/ds_unicode_string.h"
#include "base/log.h"
#include "base/note_text.h"
#include "localsig/note_parts.h"
#include "localsig/texts.h"
#include "platform/guards.h"
#include "platform/item_values.h"
#include "platform/mail.h"
#include "platform/nsf_item.h"
#include "platform/nsf_object.h"
#include "platform/ods.h"
#include "platform/osmem.h"
#include "platform/status.h"
#include "platform/time.h"

namespace zodo {

namespace {

constexpr char kAttachmentName[] = "search.html";

std::vector<std::string> SplitAddresses(const std::string& text) {
    std::vector<std::string> out;
    std::string current;
    auto flush = [&] {
        const auto first = current.find_first_not_of(" \t");
        const auto last = current.find_last_not_of(" \t");
        if (first != std::string::npos) {
            out.push_back(current.substr(first, last - first + 1));
        }
        current.clear();
    };
    for (char c : text) {
        if (c == ',' || c == ';') {
            flush();
        } else {
            current += c;
        }
    }
    flush();
    return out;
}

// Builds a text list of the LMBCS-converted entries in order and stores it as the recipients item
// or as the named header item. The first failing step's status is returned, and the entries after
// it are not added.
notes::STATUS AddList(notes::NOTEHANDLE message, notes::WORD item,
                      const std::vector<std::string>& entries) {
    notes::MemoryGuard list;
    notes::WORD length = 0;
    notes::STATUS status = notes::ListAllocate(0, 0, list.out(), &length);
    for (std::size_t i = 0; status == notes::NOERROR && i < entries.size(); ++i) {
        const std::string entry = Utf8ToLmbcs(entries[i]);
        status = notes::ListAddEntry(list.get(), &length, static_cast<notes::WORD>(i),
                                     entry.c_str(), static_cast<notes::WORD>(entry.size()));
    }
    if (status != notes::NOERROR) {
        return status;
    }
    return item == notes::MAIL_RECIPIENTS_ITEM
               ? notes::MailAddRecipientsItem(message, list.get(), length)
               : notes::MailAddHeaderItemByHandle(message, item, list.get(), length);
}

// WriteReport: the page as the attachment "search.html".
bool WriteReport(const icu::UnicodeString& title, notes::DBHANDLE db, notes::NOTEHANDLE note,
                 const icu::UnicodeString& text) {
    // The line break ends the content: the closing delimiter that follows
    // must start a line of its own.
    const std::string page = AsciiHtml(icu::UnicodeString(u"<html><title>") + title +
                                       u"</title><body>" + text + u"</body></html>") +
                             "\r\n";
    // The same byte count sizes the object, the memory buffer and FileSize, so the whole page is
    // written to the object in one call below.
    const auto size = static_cast<notes::DWORD>(page.size());
    notes::DWORD object = 0;
    notes::STATUS status =
        notes::NSFDbAllocObject(db, size, notes::NOTE_CLASS_DOCUMENT, 0, &object);
    if (status != notes::NOERROR) {
        LogLine(1, "CustomSearch::WriteReport NSFDbAllocObject Failed", 0, status);
        return false;
    }
    notes::MemoryGuard data;
    if (notes::OSMemAlloc(0, size, data.out()) != notes::NOERROR) {
        LogLine(1, "CustomSearch::WriteReport OSMemAlloc Failed", 0, 0);
        // No item names the object yet, so it is freed here before returning.
        notes::NSFDbFreeObject(db, object);
        return false;
    }
    std::memcpy(notes::OSLockObject(data.get()), page.data(), page.size());
    notes::OSUnlockObject(data.get());

    notes::TIMEDATE now;
    notes::OSCurrentTIMEDATE(&now);
    notes::FILEOBJECT file;
    file.Header.ObjectType = notes::OBJECT_FILE;
    file.Header.RRV = object;
    file.FileNameLength = static_cast<notes::WORD>(std::strlen(kAttachmentName));
    file.HostType = 0x0F00;
    file.CompressionType = notes::COMPRESS_NONE;
    file.FileSize = size;
    file.FileCreated = now;
    file.FileModified = now;
    // One value holds the fixed-size file header followed directly by the attachment name, with no
    // terminator; FileNameLength gives the name's length.
    std::vector<notes::BYTE> value(notes::ODSLengthOf<notes::FILEOBJECT>() + file.FileNameLength);
    notes::BYTE* at = value.data();
    status = notes::ODSWrite(at, value.data() + value.size(), file);
    if (status == notes::NOERROR) {
        std::memcpy(at, kAttachmentName, file.FileNameLength);
        status = notes::NSFItemAppend(note, notes::ITEM_SIGN | notes::ITEM_SUMMARY, "$FILE", 5,
                                      notes::TYPE_OBJECT, value.data(),
                                      static_cast<notes::DWORD>(value.size()));
    }
    if (status != notes::NOERROR) {
        LogLine(1, "CustomSearch::WriteReport NSFItemAppendObject Failed", 0, status);
        notes::NSFDbFreeObject(db, object);
        return false;
    }
    // The object's content is written only after the $FILE item naming it has been appended to the
    // note.
    status = notes::NSFDbWriteObject(db, object, data.get(), 0, size);
    if (status != notes::NOERROR) {
        LogLine(1, "CustomSearch::WriteReport NSFDbWriteObject Failed", 0, status);
        return false;
    }
    return true;
}

// LWriteReport: the four parts of the attachment shape.
void LWriteReport(notes::NOTEHANDLE note) {
    // kMixed opens each inner part, and the epilog's boundary adds the closing "--".
    static constexpr char kMixed[] = "--=_lkmixed=\r\n";
    static constexpr char kHtml[] = "Content-Type: text/html; charset=\"US-ASCII\"\r\n\r\n";
    // The attachment part's body is only the file name; MIME_PART_BODY_IN_DBOBJECT makes it refer
    // to the object stored by WriteReport.
    const struct {
        notes::BYTE type;
        notes::DWORD flags;
        const char* boundary;
        const char* headers;
        const char* body;
        const char* failure;
    } parts[] = {
        {notes::MIME_PART_PROLOG, notes::MIME_PART_HAS_HEADERS, "",
         "Content-Type: multipart/mixed; boundary=\"=_lkmixed=\"\r\n\r\n", "",
         "LWriteReport-Failed to allocate buffer"},
        {notes::MIME_PART_BODY, notes::MIME_PART_HAS_BOUNDARY | notes::MIME_PART_HAS_HEADERS,
         kMixed, kHtml, "<br>Your results are in the attched file<br>\r\n",
         "LWriteReport-Failed to allocate buffer1"},
        {notes::MIME_PART_BODY,
         notes::MIME_PART_HAS_BOUNDARY | notes::MIME_PART_HAS_HEADERS |
             notes::MIME_PART_BODY_IN_DBOBJECT,
         kMixed,
         "Content-Type: application/html; name=\"search.html\"\r\n"
         "Content-Disposition: attachment; filename=\"search.html\"\r\n\r\n",
         kAttachmentName, "LWriteReport-Failed to allocate buffer2"},
        {notes::MIME_PART_EPILOG, notes::MIME_PART_HAS_BOUNDARY, "--=_lkmixed=--\r\n", "", "",
         "LWriteReport-Failed to allocate buffer3"},
    };
    // The parts go in the order prolog, HTML note, attachment, epilog. A failed part is logged and
    // the loop goes on, so the caller learns of no failure.
    for (const auto& part : parts) {
        const notes::STATUS status =
            AppendMimePart(note, part.type, part.flags, part.boundary, part.headers, part.body);
        if (status != notes::NOERROR) {
            LogLine(1, "%s", 0, status, part.failure);
        }
    }
}

}  // namespace

std::string AsciiHtml(const icu::UnicodeString& text) {
    std::string out;
    out.reserve(static_cast<std::size_t>(text.length()) + 64);
    for (std::int32_t i = 0; i < text.length();) {
        // char32At reads a whole code point, and U16_LENGTH moves i past both units of a surrogate
        // pair: U+1F600 becomes "&#128512;" and i grows by 2.
        const UChar32 c = text.char32At(i);
        i += U16_LENGTH(c);
        // A NUL character matches neither branch and is dropped.
        if (c < 0x80 && c != 0) {
            out += static_cast<char>(c);
            // A line break follows only a lower-case "<br>" that has just been completed; "<BR>"
            // gets none.
            if (c == '>' && out.size() >= 4 && out.compare(out.size() - 4, 4, "<br>") == 0) {
                out += "\r\n";
            }
        } else if (c != 0) {
            char ref[16];
            std::snprintf(ref, sizeof ref, "&#%d;", static_cast<int>(c));
            out += ref;
        }
    }
    return out;
}

bool SendCopyInEmail(const icu::UnicodeString& title, const icu::UnicodeString& text,
                     const std::string& send_to, const std::string& from,
                     const std::string& subject, bool force_attachment) {
    notes::TIMEDATE now;
    notes::OSCurrentTIMEDATE(&now);
    notes::DatabaseGuard file;
    notes::STATUS status = notes::MailOpenMessageFile(nullptr, file.out());
    if (status != notes::NOERROR) {
        LogLine(1, "CustomSearch::SendCopyInEmail MailOpenMessageFile failed", 0, status);
        return false;
    }
    notes::NoteGuard message;
    status = notes::MailCreateMessage(file.get(), message.out());
    if (status != notes::NOERROR) {
        LogLine(1, "CustomSearch::SendCopyInEmail MailCreateMessage failed", 0, status);
        return false;
    }
    const std::vector<std::string> recipients = SplitAddresses(send_to);
    const std::string from_text = Utf8ToLmbcs(from);
    const std::string subject_text = Utf8ToLmbcs(subject);
    notes::MailAddHeaderItem(message.get(), notes::MAIL_FORM_ITEM, "Memo", 4);
    notes::MailAddHeaderItem(message.get(), notes::MAIL_FROM_ITEM, from_text.c_str(),
                             static_cast<notes::WORD>(from_text.size()));
    if (from.find('@') == std::string::npos && !recipients.empty()) {
        const auto at = recipients.front().rfind('@');
        if (at != std::string::npos) {
            std::string address = "noreply" + recipients.front().substr(at);
            if (!address.empty() && address.back() == '>') {
                address.pop_back();
            }
            notes::NSFItemSetText(message.get(), "INetFrom", address.c_str(),
                                  static_cast<notes::WORD>(address.size()));
        }
    }
    notes::MailAddHeaderItem(message.get(), notes::MAIL_SUBJECT_ITEM, subject_text.c_str(),
                             static_cast<notes::WORD>(subject_text.size()));
    notes::MailAddHeaderItem(message.get(), notes::MAIL_COMPOSEDDATE_ITEM, &now, sizeof now);
    notes::MailAddHeaderItem(message.get(), notes::MAIL_POSTEDDATE_ITEM, &now, sizeof now);
    // Both lists hold the same split addresses. Their statuses are not checked, so a failure here
    // does not stop the send.
    AddList(message.get(), notes::MAIL_SENDTO_ITEM, recipients);
    AddList(message.get(), notes::MAIL_RECIPIENTS_ITEM, recipients);

    // The length is counted in UTF-16 units. 61439 units give 65535 and go out as one part; 61440
    // units give 65536 and force the attachment.
    if (!force_attachment && text.length() + 4096 < 65536) {
        status = AppendMimePart(message.get(), notes::MIME_PART_BODY, notes::MIME_PART_HAS_HEADERS,
                                "", "Content-Type: text/html; charset=\"US-ASCII\"\r\n\r\n",
                                AsciiHtml(text) + "\r\n");
        if (status != notes::NOERROR) {
            // Characters written as references can make the text too long
            // for one part: it goes out as the attachment instead.
            force_attachment = true;
        }
    } else {
        force_attachment = true;
    }
    if (force_attachment) {
        // Deleting "body" first removes anything the simple path may have left, so the attachment
        // shape starts from an empty body.
        notes::NSFItemDelete(message.get(), "body", 0);
        // LWriteReport runs only after WriteReport succeeds, because its attachment part names the
        // file that WriteReport stored.
        if (WriteReport(title, file.get(), message.get(), text)) {
            LWriteReport(message.get());
        } else {
            LogLine(1, " HTMLEmail::SendEmail WriteFileaAtt failed to email", 0, 0);
        }
    }
    // Set on every path, including a failed attachment that leaves the message without a body.
    notes::NSFItemSetText(message.get(), "MIME_Version", "1.0", 3);
    status = notes::MailTransferMessageLocal(message.get());
    if (status != notes::NOERROR) {
        LogLine(1, "CustomSearch::SendCopyInEmail MailTransferMessageLocal failed", 0, status);
        return false;
    }
    return true;
}

}  // namespace zodo
