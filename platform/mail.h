// The mail operations: build a message in the server's outgoing mailbox
// (`mail.box`) and hand it to the router.
//
//   DatabaseGuard file;   MailOpenMessageFile(nullptr, file.out())  -> NSFDbClose
//   NoteGuard message;    MailCreateMessage(file.get(), message.out())
//   MemoryGuard list;     ListAllocate(0, 0, list.out(), &length);
//                         ListAddEntry(list.get(), &length, 0, text, n);
//                         MailAddRecipientsItem(message.get(), list.get(), length);
//                         MailAddHeaderItemByHandle(message.get(), MAIL_SENDTO_ITEM, list.get(),
//                         length); MailAddHeaderItem(message.get(), MAIL_SUBJECT_ITEM, subject, n);
//   MemoryGuard body;     MailCreateBodyItem(body.out(), &body_length);
//                         MailAppendBodyItemLine(body.get(), &body_length, line, n);
//                         MailAddBodyItem(message.get(), body.get(), body_length, nullptr);
//                         MailTransferMessageLocal(message.get());
//
// Ownership: the message file is a database handle and the message a note
// handle; their receivers close them (MailCloseMessageFile / MailCloseMessage
// or the guards). Name lists and bodies are memory handles that stay with the
// caller: the Add operations copy them, the caller frees them with OSMemFree
// (MemoryGuard) whether the Add succeeded or not.
//
// A name list handle holds a raw TYPE_TEXT_LIST value (platform/item_values.h)
// from its first byte; `list_length` counts those bytes, type word included,
// and is kept up to date by ListAddEntry. A body handle holds a rich-text
// record stream (paragraph definition, then per line a paragraph, its
// reference and a text run), without a type word; `body_length` counts it.
//
// Limits against careless or hostile callers: a name list holds at most
// 65535 bytes (type word, counts and texts); an entry that would pass that is
// refused with ERR_BAD_PARAM and the list is left as it was. A body line is
// stored in text runs of at most kMailBodyRunBytes; a body is at most
// kMailBodyMaxBytes in all (ERR_BAD_PARAM beyond, body unchanged).
// MailAddBodyItem splits the stream at record boundaries into several `Body`
// items (rich-text segments) that each fit an item. Texts are LMBCS; CR and
// LF inside a header value are stored as given (the router never lets them
// start a header line of its own).
//
// BUGS: there is no mail server but this one: the server argument of
// MailOpenMessageFile is accepted and ignored.
#pragma once

#include "platform/types.h"

namespace notes {

// Header items of MailAddHeaderItem / MailAddHeaderItemByHandle, with the
// item each one writes. Dates take a TIMEDATE as their value; SendTo,
// CopyTo, BlindCopyTo and Recipients a text list (by value: one entry).
enum : WORD {
    MAIL_SENDTO_ITEM = 0,         // SendTo (text list)
    MAIL_COPYTO_ITEM = 1,         // CopyTo (text list)
    MAIL_FROM_ITEM = 2,           // From
    MAIL_SUBJECT_ITEM = 3,        // Subject
    MAIL_COMPOSEDDATE_ITEM = 4,   // ComposedDate (time)
    MAIL_POSTEDDATE_ITEM = 5,     // PostedDate (time)
    MAIL_BODY_ITEM = 6,           // Body (plain text by value)
    MAIL_INTENDEDRECIP_ITEM = 7,  // IntendedRecipient
    MAIL_FAILUREREASON_ITEM = 8,  // FailureReason
    MAIL_RECIPIENTS_ITEM = 9,     // Recipients (text list)
    MAIL_ROUTINGSTATE_ITEM = 10,  // RoutingState
    MAIL_FORM_ITEM = 11,          // Form
    MAIL_BLINDCOPYTO_ITEM = 12,   // BlindCopyTo (text list)
};

// The outgoing mailbox's path in the data directory.
constexpr const char* MAILBOX_NAME = "mail.box";

// Bytes of one text run of a body line, and of a whole body.
constexpr DWORD kMailBodyRunBytes = 60000;
constexpr DWORD kMailBodyMaxBytes = 16u << 20;

// Opens the outgoing message file (mail.box, created when the server has
// none yet). `server` may be null. The receiver closes the handle.
STATUS MailOpenMessageFile(const char* server, DBHANDLE* file);
STATUS MailCloseMessageFile(DBHANDLE file);

// A new, empty message in `file`; nothing is stored until
// MailTransferMessageLocal. The receiver closes it.
STATUS MailCreateMessage(DBHANDLE file, NOTEHANDLE* message);
STATUS MailCloseMessage(NOTEHANDLE message);

// Sets header item `item` (MAIL_*_ITEM) from `value` (`length` bytes):
// LMBCS text, or a TIMEDATE (sizeof(TIMEDATE) bytes) for the date items.
// The item replaces any earlier one of the same name. ERR_BAD_PARAM for
// an unknown item, a null value with a non-zero length or a date of the
// wrong size.
STATUS MailAddHeaderItem(NOTEHANDLE message, WORD item, const void* value, WORD length);
// The same from a raw value (type word first, `length` bytes) in a memory
// handle, such as a name list; the value's type must suit the item (text
// or text list; time for the dates). ERR_WRONG_TYPE when it does not,
// ERR_ODS when the value is damaged or longer than the handle.
STATUS MailAddHeaderItemByHandle(NOTEHANDLE message, WORD item, MEMHANDLE value, WORD length);

// Sets the `Recipients` item (the envelope the router delivers to) from
// a name list.
STATUS MailAddRecipientsItem(NOTEHANDLE message, MEMHANDLE list, WORD list_length);

// A new name list of `entries` empty entries. `text_size` is a hint of the
// texts to come and allocates nothing by itself. The receiver frees it.
STATUS ListAllocate(WORD entries, WORD text_size, MEMHANDLE* list, WORD* list_length);
// Inserts `text` as entry `index` (0 .. the entry count; later entries
// move up) and updates *list_length. ERR_BAD_PARAM for an index past the
// end or a list that would pass 65535 bytes; ERR_ODS for a damaged list.
STATUS ListAddEntry(MEMHANDLE list, WORD* list_length, WORD index, const char* text,
                    WORD text_length);
// The number of entries of a name list; 0 for a damaged one.
WORD ListGetNumEntries(MEMHANDLE list, WORD list_length);

// A new, empty body (its paragraph definition only). The receiver frees it.
STATUS MailCreateBodyItem(MEMHANDLE* body, DWORD* body_length);
// Appends one line of LMBCS text as a paragraph.
STATUS MailAppendBodyItemLine(MEMHANDLE body, DWORD* body_length, const char* line,
                              WORD line_length);
// Writes the body into the message as rich text: items named `item_name`
// (null: "Body"), replacing any earlier ones.
STATUS MailAddBodyItem(NOTEHANDLE message, MEMHANDLE body, DWORD body_length,
                       const char* item_name);

// Hands the message to the router: stores it in mail.box (which runs the
// mailbox notification like any other deposit) and stamps `PostedDate`
// when the message has none. A message of another database is copied into
// mail.box with copies of its database objects (attachments, large MIME
// parts; nsf_object.h), so the copy does not depend on the original; the
// handle keeps naming the original. ERR_MAIL_NO_RECIPIENTS
// when `Recipients` is absent or holds no non-empty entry: such mail could
// never leave and is refused before it is stored.
STATUS MailTransferMessageLocal(NOTEHANDLE message);

}  // namespace notes
