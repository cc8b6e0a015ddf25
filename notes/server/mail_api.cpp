// The mail operations of platform/mail.h: the message file, header and
// recipient items, name lists and the local transfer. The body lives in
// mail_body.cpp.
#include <cstring>
#include <string>
#include <vector>

#include "notes/store/database.h"
#include "platform/guards.h"
#include "platform/item_values.h"
#include "platform/mail.h"
#include "platform/nsf_db.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/osmem.h"
#include "platform/status.h"
#include "platform/time.h"

namespace notes {

namespace {

enum class Kind { Text, List, Time };

struct HeaderItem {
    const char* name;
    Kind kind;
};

const HeaderItem* FindHeaderItem(WORD item) {
    static const HeaderItem kItems[] = {
        {"SendTo", Kind::List},        {"CopyTo", Kind::List},
        {"From", Kind::Text},          {"Subject", Kind::Text},
        {"ComposedDate", Kind::Time},  {"PostedDate", Kind::Time},
        {"Body", Kind::Text},          {"IntendedRecipient", Kind::Text},
        {"FailureReason", Kind::Text}, {"Recipients", Kind::List},
        {"RoutingState", Kind::Text},  {"Form", Kind::Text},
        {"BlindCopyTo", Kind::List},
    };
    return item < std::size(kItems) ? &kItems[item] : nullptr;
}

STATUS ReplaceItem(NOTEHANDLE message, const char* name, const RawValue& value) {
    if (value.size() - 2 > 0xFFFF) {
        return ERR_BAD_PARAM;
    }
    const WORD name_length = static_cast<WORD>(std::strlen(name));
    const STATUS deleted = NSFItemDelete(message, name, name_length);
    if (deleted != NOERROR && deleted != ERR_ITEM_NOT_FOUND) {
        return deleted;
    }
    return NSFItemAppend(message, ITEM_SUMMARY, name, name_length,
                         value_detail::GetWord(value.data()), value.data() + 2,
                         static_cast<DWORD>(value.size() - 2));
}

// The raw value a handle holds, checked against the handle's size.
STATUS ReadHandle(MEMHANDLE handle, DWORD length, RawValue* value) {
    DWORD size = 0;
    const STATUS s = OSMemGetSize(handle, &size);
    if (s != NOERROR) {
        return s;
    }
    if (length < 2 || length > size) {
        return ERR_ODS;
    }
    LockedObject locked(handle);
    if (locked.get() == nullptr) {
        return ERR_INVALID_HANDLE;
    }
    value->assign(locked.bytes(), locked.bytes() + length);
    return NOERROR;
}

STATUS ReadList(MEMHANDLE list, WORD list_length, std::vector<std::string>* entries) {
    RawValue value;
    const STATUS s = ReadHandle(list, list_length, &value);
    if (s != NOERROR) {
        return s;
    }
    if (ValueType(value.data(), value.size()) != TYPE_TEXT_LIST ||
        !ReadTextListValue(value.data(), value.size(), entries)) {
        return ERR_ODS;
    }
    return NOERROR;
}

STATUS WriteList(MEMHANDLE list, const RawValue& value, WORD* list_length) {
    const STATUS s = OSMemRealloc(list, static_cast<DWORD>(value.size()));
    if (s != NOERROR) {
        return s;
    }
    LockedObject locked(list);
    if (locked.get() == nullptr) {
        return ERR_INVALID_HANDLE;
    }
    std::memcpy(locked.get(), value.data(), value.size());
    *list_length = static_cast<WORD>(value.size());
    return NOERROR;
}

std::size_t ListBytes(const std::vector<std::string>& entries) {
    std::size_t n = 4;
    for (const std::string& e : entries) {
        n += 2 + e.size();
    }
    return n;
}

bool HasRecipient(NOTEHANDLE message) {
    const WORD count = NSFItemGetTextListEntries(message, "Recipients");
    for (WORD i = 0; i < count; ++i) {
        char entry[8];
        if (NSFItemGetTextListEntry(message, "Recipients", i, entry, sizeof entry) > 0) {
            return true;
        }
    }
    return false;
}

struct CopyContext {
    NOTEHANDLE target;
    std::shared_ptr<store::Database> from;  // null when its handle is closed
    std::shared_ptr<store::Database> to;
    STATUS status = NOERROR;
};

STATUS CopyItem(WORD, WORD flags, const char* name, WORD name_length, const void* value,
                DWORD value_length, void* context) {
    auto* copy = static_cast<CopyContext*>(context);
    const BYTE* raw = static_cast<const BYTE*>(value);
    if (value_length < 2) {
        return NOERROR;
    }
    const WORD type = value_detail::GetWord(raw);
    if (type != TYPE_OBJECT) {
        copy->status =
            NSFItemAppend(copy->target, flags, name, name_length, type, raw + 2, value_length - 2);
        return copy->status;
    }
    // The attachment's object moves into the mailbox with a new id.
    RawValue carried(raw, raw + value_length);
    copy->status = copy->from && copy->to ? store::CarryObject(*copy->from, *copy->to, &carried)
                                          : ERR_INVALID_HANDLE;
    if (copy->status == NOERROR) {
        copy->status = NSFItemAppend(copy->target, flags, name, name_length, type,
                                     carried.data() + 2, value_length - 2);
    }
    return copy->status;
}

}  // namespace

STATUS MailOpenMessageFile(const char* /*server*/, DBHANDLE* file) {
    if (file == nullptr) {
        return ERR_BAD_PARAM;
    }
    *file = DBHANDLE::Null;
    STATUS s = NSFDbOpen(MAILBOX_NAME, file);
    if (ERR(s) == ERR_NOEXIST) {
        // Two first senders may race to create it; the loser opens the winner's.
        s = NSFDbCreate(MAILBOX_NAME, DBCLASS_NOTEFILE, false);
        if (s == NOERROR || s == ERR_DB_EXISTS) {
            s = NSFDbOpen(MAILBOX_NAME, file);
        }
    }
    return s;
}

STATUS MailCloseMessageFile(DBHANDLE file) {
    return NSFDbClose(file);
}

STATUS MailCreateMessage(DBHANDLE file, NOTEHANDLE* message) {
    return NSFNoteCreate(file, message);
}

STATUS MailCloseMessage(NOTEHANDLE message) {
    return NSFNoteClose(message);
}

STATUS MailAddHeaderItem(NOTEHANDLE message, WORD item, const void* value, WORD length) {
    const HeaderItem* header = FindHeaderItem(item);
    if (header == nullptr || (value == nullptr && length != 0)) {
        return ERR_BAD_PARAM;
    }
    const std::string text(static_cast<const char*>(value), value == nullptr ? 0 : length);
    switch (header->kind) {
        case Kind::Text:
            return ReplaceItem(message, header->name, MakeTextValue(text));
        case Kind::List:
            return ReplaceItem(message, header->name, MakeTextListValue({text}));
        case Kind::Time: {
            if (length != sizeof(TIMEDATE)) {
                return ERR_BAD_PARAM;
            }
            TIMEDATE time;
            std::memcpy(&time, value, sizeof time);
            return ReplaceItem(message, header->name, MakeTimeValue(time));
        }
    }
    return ERR_BAD_PARAM;
}

STATUS MailAddHeaderItemByHandle(NOTEHANDLE message, WORD item, MEMHANDLE value, WORD length) {
    const HeaderItem* header = FindHeaderItem(item);
    if (header == nullptr) {
        return ERR_BAD_PARAM;
    }
    RawValue raw;
    const STATUS s = ReadHandle(value, length, &raw);
    if (s != NOERROR) {
        return s;
    }
    const WORD type = ValueType(raw.data(), raw.size());
    std::vector<std::string> entries;
    TIMEDATE time;
    switch (type) {
        case TYPE_TEXT:
        case TYPE_TEXT_LIST:
            if (header->kind == Kind::Time) {
                return ERR_WRONG_TYPE;
            }
            if (!ReadTextListValue(raw.data(), raw.size(), &entries)) {
                return ERR_ODS;
            }
            break;
        case TYPE_TIME:
            if (header->kind != Kind::Time) {
                return ERR_WRONG_TYPE;
            }
            if (!ReadTimeValue(raw.data(), raw.size(), &time)) {
                return ERR_ODS;
            }
            break;
        default:
            return ERR_WRONG_TYPE;
    }
    // Stored in the item's own shape, whatever the handle held.
    switch (header->kind) {
        case Kind::Text: {
            std::string joined;
            for (const std::string& e : entries) {
                joined += (joined.empty() ? "" : ", ") + e;
            }
            return ReplaceItem(message, header->name, MakeTextValue(joined));
        }
        case Kind::List:
            return ReplaceItem(message, header->name, MakeTextListValue(entries));
        case Kind::Time:
            return ReplaceItem(message, header->name, MakeTimeValue(time));
    }
    return ERR_BAD_PARAM;
}

STATUS MailAddRecipientsItem(NOTEHANDLE message, MEMHANDLE list, WORD list_length) {
    std::vector<std::string> entries;
    const STATUS s = ReadList(list, list_length, &entries);
    if (s != NOERROR) {
        return s;
    }
    return ReplaceItem(message, "Recipients", MakeTextListValue(entries));
}

STATUS ListAllocate(WORD entries, WORD /*text_size*/, MEMHANDLE* list, WORD* list_length) {
    if (list == nullptr || list_length == nullptr) {
        return ERR_BAD_PARAM;
    }
    *list = MEMHANDLE::Null;
    *list_length = 0;
    const std::vector<std::string> empty(entries);
    if (ListBytes(empty) > 0xFFFF) {
        return ERR_BAD_PARAM;
    }
    const RawValue value = MakeTextListValue(empty);
    MemoryGuard handle;
    STATUS s = OSMemAlloc(0, static_cast<DWORD>(value.size()), handle.out());
    if (s == NOERROR) {
        s = WriteList(handle.get(), value, list_length);
    }
    if (s == NOERROR) {
        *list = handle.release();
    }
    return s;
}

STATUS ListAddEntry(MEMHANDLE list, WORD* list_length, WORD index, const char* text,
                    WORD text_length) {
    if (list_length == nullptr || (text == nullptr && text_length != 0)) {
        return ERR_BAD_PARAM;
    }
    std::vector<std::string> entries;
    const STATUS s = ReadList(list, *list_length, &entries);
    if (s != NOERROR) {
        return s;
    }
    if (index > entries.size() || entries.size() >= 0xFFFF) {
        return ERR_BAD_PARAM;
    }
    entries.insert(entries.begin() + index, std::string(text == nullptr ? "" : text, text_length));
    if (ListBytes(entries) > 0xFFFF) {
        return ERR_BAD_PARAM;
    }
    return WriteList(list, MakeTextListValue(entries), list_length);
}

WORD ListGetNumEntries(MEMHANDLE list, WORD list_length) {
    std::vector<std::string> entries;
    return ReadList(list, list_length, &entries) == NOERROR ? static_cast<WORD>(entries.size()) : 0;
}

STATUS MailTransferMessageLocal(NOTEHANDLE message) {
    NOTE_INFO info;
    STATUS s = NSFNoteGetInfo(message, &info);
    if (s != NOERROR) {
        return s;
    }
    if (!HasRecipient(message)) {
        return ERR_MAIL_NO_RECIPIENTS;
    }
    if (!NSFItemIsPresent(message, "PostedDate", 10)) {
        TIMEDATE now;
        OSCurrentTIMEDATE(&now);
        s = NSFItemSetTime(message, "PostedDate", &now);
        if (s != NOERROR) {
            return s;
        }
    }
    auto database = store::FindDatabase(info.Db);
    if (database && database->is_mailbox) {
        return NSFNoteUpdate(message, 0);
    }
    // Built elsewhere: a copy goes into the mailbox, with copies of its
    // database objects (attachments, large MIME parts).
    DatabaseGuard mailbox;
    s = MailOpenMessageFile(nullptr, mailbox.out());
    if (s != NOERROR) {
        return s;
    }
    NoteGuard copy;
    s = NSFNoteCreate(mailbox.get(), copy.out());
    if (s != NOERROR) {
        return s;
    }
    CopyContext context{copy.get(), database, store::FindDatabase(mailbox.get())};
    s = NSFItemScan(message, CopyItem, &context);
    if (s != NOERROR) {
        return s;
    }
    return NSFNoteUpdate(copy.get(), 0);
}

}  // namespace notes
