#include "host/delivery.h"

#include <cctype>
#include <chrono>
#include <memory>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include <functional>

#include "codec/lmbcs.h"
#include "notes/mime/mail_export.h"
#include "notes/mime/note_mail.h"
#include "notes/store/json_database.h"
#include "platform/guards.h"
#include "platform/nsf_db.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/status.h"

namespace zodo::host {

namespace {

constexpr const char* kMailbox = "mail.box";

notes::STATUS OpenMailbox(notes::DatabaseGuard& db) {
    notes::STATUS s = notes::NSFDbOpen(kMailbox, db.out());
    if (notes::ERR(s) == notes::ERR_NOEXIST) {
        // Two threads may both find it missing: the second create fails
        // with "exists" and opens what the first made.
        s = notes::NSFDbCreate(kMailbox, notes::DBCLASS_NOTEFILE, false);
        if (s == notes::NOERROR || s == notes::ERR_DB_EXISTS) {
            s = notes::NSFDbOpen(kMailbox, db.out());
        }
    }
    return s;
}

}  // namespace

void AddMarkerHeader(std::string& message, const std::string& value) {
    const auto named = [](std::string_view line, std::string_view lower_name) {
        if (line.size() <= lower_name.size() || line[lower_name.size()] != ':') {
            return false;
        }
        for (std::size_t i = 0; i < lower_name.size(); ++i) {
            if (std::tolower(static_cast<unsigned char>(line[i])) != lower_name[i]) {
                return false;
            }
        }
        return true;
    };
    // The header ends at the first empty line. A marker field already there
    // (with its continuation lines) gives way to the note's own.
    std::string head;
    std::size_t pos = 0;
    bool dropping = false;
    while (pos < message.size()) {
        std::size_t eol = message.find('\n', pos);
        eol = eol == std::string::npos ? message.size() : eol + 1;
        std::string_view line(message.data() + pos, eol - pos);
        std::string_view bare = line;
        while (!bare.empty() && (bare.back() == '\n' || bare.back() == '\r')) {
            bare.remove_suffix(1);
        }
        if (bare.empty()) {
            break;
        }
        const bool continuation = bare.front() == ' ' || bare.front() == '\t';
        if (!continuation) {
            dropping = named(bare, "x-lkesigprocessed") || named(bare, "x_lkzodoprocessed");
        }
        if (!dropping) {
            head.append(line);
        }
        pos = eol;
    }
    const std::size_t first = message.find('\n');
    const bool crlf = first != std::string::npos && first > 0 && message[first - 1] == '\r';
    message.replace(0, pos, "X-LKeSigProcessed: " + value + (crlf ? "\r\n" : "\n") + head);
}

namespace {

// Fills a new note of mail.box with the message; the status, and in
// `error` what went wrong when the status does not say it.
using NoteFiller = std::function<notes::STATUS(notes::DBHANDLE, notes::NOTEHANDLE, std::string*)>;

// `release` (may be null) is freed once the note is stored: from then on
// no retry fills a note again.
Delivery DepositOnce(const NoteFiller& fill, const std::string& item_name,
                     const std::string& item_value, const Envelope* envelope, std::string* release);

Delivery DepositWithRetries(const NoteFiller& fill, const std::string& item_name,
                            const std::string& item_value, const Envelope* envelope,
                            std::string* release = nullptr);

}  // namespace

Delivery DepositAndExport(std::string_view rfc822, const std::string& item_name,
                          const std::string& item_value, const Envelope* envelope) {
    return DepositWithRetries(
        [rfc822](notes::DBHANDLE db, notes::NOTEHANDLE note, std::string*) {
            return notes::mime::ImportMessage(db, note, rfc822);
        },
        item_name, item_value, envelope);
}

Delivery DepositAndExport(std::string&& rfc822, const std::string& item_name,
                          const std::string& item_value, const Envelope* envelope) {
    const std::string_view text(rfc822);
    return DepositWithRetries(
        [text](notes::DBHANDLE db, notes::NOTEHANDLE note, std::string*) {
            return notes::mime::ImportMessage(db, note, text);
        },
        item_name, item_value, envelope, &rfc822);
}

Delivery DepositJsonAndExport(const std::string& json_text, const std::filesystem::path& base_dir) {
    return DepositWithRetries(
        [&json_text, &base_dir](notes::DBHANDLE db, notes::NOTEHANDLE note, std::string* error) {
            const auto document = nlohmann::ordered_json::parse(json_text, nullptr, false);
            if (document.is_discarded()) {
                *error = "not JSON";
                return notes::ERR_BAD_PARAM;
            }
            return notes::store::json::ImportNoteItems(db, note, document, base_dir, error)
                       ? notes::NOERROR
                       : notes::ERR_BAD_PARAM;
        },
        {}, {}, nullptr);
}

namespace {

Delivery DepositWithRetries(const NoteFiller& fill, const std::string& item_name,
                            const std::string& item_value, const Envelope* envelope,
                            std::string* release) {
    // A database busy with another thread's or process's write is no
    // reason to give a message up: try again a few times, backing off.
    Delivery d;
    for (int attempt = 0; attempt < 6; ++attempt) {
        if (attempt > 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(5 << attempt));
        }
        d = DepositOnce(fill, item_name, item_value, envelope, release);
        const bool transient = d.status == notes::ERR_DB_IO && d.step != "export";
        if (!transient) {
            break;
        }
        if (d.note_id != 0) {
            RemoveFromMailbox(d.note_id);
            d.note_id = 0;
        }
    }
    return d;
}

// The whole text of an item (LMBCS), "" when absent.
std::string ItemText(notes::NOTEHANDLE note, const char* item) {
    // Not cleared first: the call writes what it returns, and clearing
    // 64 KB twice a message cost more than the rest of reading the item.
    const auto text = std::make_unique_for_overwrite<char[]>(notes::MAXWORD);
    const notes::WORD n = notes::NSFItemGetText(note, item, text.get(), notes::MAXWORD);
    return std::string(text.get(), n);
}

// Longer addresses than SMTP allows (and than ReadRecipients reads back
// whole): such an envelope leaves the note's recipients as imported and
// its routing is reported unknown, so that nobody re-addresses the message
// from a cut-off entry.
constexpr std::size_t kMaxRecipientBytes = 1000;

// True when the envelope's recipients are the note's routing recipients.
bool SetEnvelope(notes::NOTEHANDLE note, const Envelope& envelope, notes::STATUS* status) {
    *status = notes::NOERROR;
    if (!envelope.sender.empty() && envelope.sender.size() <= kMaxRecipientBytes) {
        *status = notes::NSFItemSetText(note, "SMTPOriginator", envelope.sender.data(),
                                        static_cast<notes::WORD>(envelope.sender.size()));
    }
    if (*status != notes::NOERROR || envelope.recipients.empty()) {
        return false;
    }
    for (const std::string& rcpt : envelope.recipients) {
        if (rcpt.empty() || rcpt.size() > kMaxRecipientBytes) {
            return false;
        }
    }
    notes::NSFItemDelete(note, "Recipients", 10);
    for (const std::string& rcpt : envelope.recipients) {
        *status = notes::NSFItemAppendTextList(note, "Recipients", rcpt.data(),
                                               static_cast<notes::WORD>(rcpt.size()), false);
        if (*status != notes::NOERROR) {
            return false;
        }
    }
    return true;
}

// The note's routing recipients; empty when one is too long to be read
// back whole.
std::vector<std::string> ReadRecipients(notes::NOTEHANDLE note) {
    std::vector<std::string> list;
    const notes::WORD count = notes::NSFItemGetTextListEntries(note, "Recipients");
    for (notes::WORD i = 0; i < count; ++i) {
        char entry[kMaxRecipientBytes + 2];
        const notes::WORD n =
            notes::NSFItemGetTextListEntry(note, "Recipients", i, entry, sizeof entry);
        if (n > kMaxRecipientBytes) {
            return {};
        }
        list.emplace_back(entry, n);
    }
    return list;
}

// After the deposit (or for a note an earlier attempt left in mail.box):
// the hook's report, the note's id and recipients, and the text it leaves
// as. The report is taken off the copy in memory only.
void ReadBack(notes::DBHANDLE db, notes::NOTEHANDLE note, bool routed, Delivery& d) {
    d.reported = codec::DecodeMessageReport(
        codec::LmbcsToUtf8(ItemText(note, codec::kMessageReportItem)), &d.report);
    d.outcome = d.reported ? d.report.outcome : "NotCounted";
    notes::NSFItemDelete(note, codec::kMessageReportItem, 0);
    notes::NOTE_INFO info;
    notes::NSFNoteGetInfo(note, &info);
    d.note_id = info.NoteID;
    if (routed) {
        d.recipients = ReadRecipients(note);
    }
    d.status = notes::mime::ExportMailNote(db, note, d.text);
    if (d.status != notes::NOERROR) {
        d.text.clear();
        d.step = "export";
        return;
    }
    char marker[1024] = {};
    if (notes::NSFItemGetText(note, "LKeSigProcessed", marker, sizeof marker) > 0) {
        AddMarkerHeader(d.text, marker);
    }
}

Delivery DepositOnce(const NoteFiller& fill, const std::string& item_name,
                     const std::string& item_value, const Envelope* envelope,
                     std::string* release) {
    Delivery d;
    // The message's import, the hook and the export read the same
    // databases many times: one state each, one set of file locks.
    notes::ReadSnapshot snapshot;
    notes::DatabaseGuard db;
    d.status = OpenMailbox(db);
    if (d.status != notes::NOERROR) {
        d.step = "open mail.box";
        return d;
    }
    notes::NoteGuard note;
    d.status = notes::NSFNoteCreate(db.get(), note.out());
    std::string fill_error;
    if (d.status == notes::NOERROR) {
        d.status = fill(db.get(), note.get(), &fill_error);
    }
    if (d.status == notes::NOERROR && !item_name.empty()) {
        d.status = notes::NSFItemSetText(note.get(), item_name.c_str(), item_value.c_str(),
                                         notes::MAXWORD);
    }
    bool routed = false;
    if (d.status == notes::NOERROR && envelope != nullptr) {
        routed = SetEnvelope(note.get(), *envelope, &d.status);
    }
    if (d.status == notes::NOERROR) {
        // The request replaces whatever item of that name the message
        // brought: only the hook writes a report over it.
        d.status = notes::NSFItemSetText(note.get(), codec::kMessageReportItem, "", 0);
    }
    if (d.status != notes::NOERROR) {
        d.step = fill_error.empty() ? "import" : "import: " + fill_error;
        return d;
    }
    d.from = ItemText(note.get(), "INetFrom");
    d.status = notes::NSFNoteUpdate(note.get(), 0);
    if (d.status != notes::NOERROR) {
        d.step = "deposit";
        return d;
    }
    if (release != nullptr) {
        std::string().swap(*release);
    }
    ReadBack(db.get(), note.get(), routed, d);
    return d;
}

}  // namespace

notes::STATUS KeepCopy(notes::NOTEID note_id, const std::string& path) {
    notes::DatabaseGuard mailbox;
    notes::STATUS s = notes::NSFDbOpen(kMailbox, mailbox.out());
    notes::NoteGuard note;
    if (s == notes::NOERROR) {
        s = notes::NSFNoteOpen(mailbox.get(), note_id, 0, note.out());
    }
    notes::DatabaseGuard target;
    if (s == notes::NOERROR) {
        s = notes::NSFDbOpen(path.c_str(), target.out());
        if (notes::ERR(s) == notes::ERR_NOEXIST) {
            s = notes::NSFDbCreate(path.c_str(), notes::DBCLASS_NOTEFILE, false);
            if (s == notes::NOERROR || s == notes::ERR_DB_EXISTS) {
                s = notes::NSFDbOpen(path.c_str(), target.out());
            }
        }
    }
    notes::NoteGuard copy;
    if (s == notes::NOERROR) {
        s = notes::NSFNoteCreate(target.get(), copy.out());
    }
    if (s != notes::NOERROR) {
        return s;
    }
    struct Scan {
        notes::NOTEHANDLE copy;
        notes::STATUS status = notes::NOERROR;
    } scan{copy.get()};
    notes::NSFItemScan(
        note.get(),
        [](notes::WORD, notes::WORD flags, const char* name, notes::WORD name_length,
           const void* value, notes::DWORD value_length, void* context) -> notes::STATUS {
            auto* state = static_cast<Scan*>(context);
            const auto* bytes = static_cast<const notes::BYTE*>(value);
            const std::string_view item(name, name_length);
            if (value_length < 2 || item == "$FILE" || item == codec::kMessageReportItem) {
                return notes::NOERROR;
            }
            const notes::WORD type = static_cast<notes::WORD>(bytes[0] | (bytes[1] << 8));
            state->status = notes::NSFItemAppend(state->copy, flags, name, name_length, type,
                                                 bytes + 2, value_length - 2);
            return state->status;
        },
        &scan);
    if (scan.status != notes::NOERROR) {
        return scan.status;
    }
    return notes::NSFNoteUpdate(copy.get(), 0);
}

Delivery ExportFromMailbox(notes::NOTEID note_id) {
    Delivery d;
    notes::DatabaseGuard db;
    d.status = OpenMailbox(db);
    if (d.status != notes::NOERROR) {
        d.step = "open mail.box";
        return d;
    }
    notes::NoteGuard note;
    d.status = notes::NSFNoteOpen(db.get(), note_id, 0, note.out());
    if (d.status != notes::NOERROR) {
        d.step = "open the note in mail.box";
        return d;
    }
    d.from = ItemText(note.get(), "INetFrom");
    ReadBack(db.get(), note.get(), false, d);
    return d;
}

notes::STATUS RemoveFromMailbox(notes::NOTEID note_id) {
    notes::DatabaseGuard db;
    notes::STATUS s = notes::NSFDbOpen(kMailbox, db.out());
    if (s != notes::NOERROR) {
        return s;
    }
    s = notes::NSFNoteDelete(db.get(), note_id, 0);
    if (s == notes::ERR_NOTE_NOT_FOUND || s == notes::ERR_NOTE_DELETED) {
        return notes::NOERROR;
    }
    return s;
}

notes::STATUS OpenMailboxForService(notes::DatabaseGuard& mailbox) {
    notes::STATUS status = notes::NSFDbOpen("mail.box", mailbox.out());
    if (notes::ERR(status) == notes::ERR_NOEXIST) {
        status = notes::NSFDbCreate("mail.box", notes::DBCLASS_NOTEFILE, false);
        if (status == notes::NOERROR) {
            status = notes::NSFDbOpen("mail.box", mailbox.out());
        }
    }
    return status;
}

}  // namespace zodo::host
