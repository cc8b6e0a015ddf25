/*
 * Handles the two destinations a log line can have beyond the console: error mail to
 * administrators and log documents. Mail flows from MailLevelOneMessage through HeldBack, a cheap
 * check of cached state, then opens the configuration database and calls EmailLogMessage. There
 * ShouldMail refreshes stale recipients, applies a per-cause quiet period, and lets the memo be
 * built and sent. All mail state lives in one mutex-guarded ErrorMailState; for log documents, two
 * atomics decide when TrimLogDatabase deletes documents beyond the configured limit, taken from
 * the front of the document ID table.
 */
#include "base/log_store.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <mutex>
#include <string>
#include <unordered_map>
#include <vector>

#include "base/zodo_db.h"
#include "platform/console.h"
#include "platform/guards.h"
#include "platform/ini.h"
#include "platform/mail.h"
#include "platform/nsf_db.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/osmem.h"
#include "platform/profile.h"
#include "platform/status.h"
#include "platform/time.h"
#include "platform/translate.h"

namespace zodo {

namespace {

using Clock = std::chrono::steady_clock;

// Log documents written by this process since the retention last looked.
std::atomic<unsigned long> g_logs_since_trim{0};
// Set by the first document written, so the first write in each process always trims.
std::atomic<bool> g_trimmed_once{false};

// Holds, per cause, the last mail time and the count held back since, plus the cached recipient
// text with when it was read and the time of the last database open failure. All fields are
// touched only under mutex.
struct ErrorMailState {
    std::mutex mutex;
    struct Cause {
        Clock::time_point last_sent{};
        unsigned held_back = 0;  // messages not mailed since last_sent
    };
    // Keyed by ErrorMailCause strings, or by the message text itself when a caller's cause is
    // empty.
    std::unordered_map<std::string, Cause> causes;
    std::string recipients;
    bool recipients_known = false;
    bool open_failed = false;
    Clock::time_point open_failure{};
    Clock::time_point recipients_read{};
};

ErrorMailState& State() {
    // A function-local static, built on first use; since C++11 that construction is thread-safe.
    static ErrorMailState state;
    return state;
}

void Internal(const char* text) {
    std::fputs(text, stdout);
    std::fflush(stdout);
}

// ErrorRecipients of the administration profile; false to stop silently.
bool ReadRecipients(notes::DBHANDLE db, std::string* recipients) {
    notes::WORD type = 0;
    notes::BLOCKID value{};
    notes::DWORD length = 0;
    // Any failure to read the profile field returns false quietly. The recipient text then stays
    // empty, which turns mail off.
    if (notes::NSFProfileGetField(db, kAdminProfile, 0, nullptr, 0, "ErrorRecipients", 0, &type,
                                  &value, &length) != notes::NOERROR) {
        return false;
    }
    // Frees the value memory on every return below.
    notes::MemoryGuard pool(value.pool);
    if (type != notes::TYPE_TEXT) {
        Internal("RIZAVAV-INTERNALERROR-EmailLogMessage-Failed ErrorRecipients not TEXT.\n");
        return false;
    }
    notes::LockedBlock block(value);
    if (block.get() == nullptr || length < 2) {
        return false;
    }
    // Skips the leading two-byte type word and takes the rest as raw bytes; the text is not
    // zero-terminated.
    recipients->assign(reinterpret_cast<const char*>(block.bytes()) + 2, length - 2);
    return true;
}

// Applies the storm guard and the recipients cache; false when no mail
// goes out for this message. `*held_back` is how many messages of the same
// cause were not mailed since its last mail.
bool ShouldMail(notes::DBHANDLE db, const std::string& cause, std::string* recipients,
                unsigned* held_back) {
    ErrorMailState& state = State();
    std::lock_guard lock(state.mutex);
    const auto now = Clock::now();
    // Recipients are read on the first call and again once the cache is older than
    // kRecipientsCacheSeconds. A failed read still counts as a read, so the profile is not tried
    // again until the cache expires.
    if (!state.recipients_known ||
        now - state.recipients_read > std::chrono::seconds(kRecipientsCacheSeconds)) {
        state.recipients.clear();
        ReadRecipients(db, &state.recipients);
        state.recipients_known = true;
        state.recipients_read = now;
    }
    if (state.recipients.empty()) {
        return false;
    }
    auto it = state.causes.find(cause);
    // Within the quiet period a message is only counted; the count is reported on the console
    // before this cause's next mail.
    if (it != state.causes.end() &&
        now - it->second.last_sent < std::chrono::seconds(kErrorMailQuietSeconds)) {
        ++it->second.held_back;
        return false;
    }
    // Past 1000 causes the whole map is dropped, which forgets every quiet period and held-back
    // count.
    if (state.causes.size() > 1000) {
        state.causes.clear();  // bounded memory; at worst one more mail
    }
    // operator[] creates a zeroed entry for a new cause. The count is handed out, then reset, and
    // last_sent restarts the quiet period.
    ErrorMailState::Cause& entry = state.causes[cause];
    *held_back = entry.held_back;
    entry = {now, 0};
    *recipients = state.recipients;
    return true;
}

notes::STATUS AddList(notes::NOTEHANDLE message, const std::string& recipients, bool routing) {
    notes::MemoryGuard list;
    notes::WORD list_length = 0;
    // Allocates an empty list, then adds the whole recipient text as its single entry.
    notes::STATUS s = notes::ListAllocate(0, 0, list.out(), &list_length);
    if (s != notes::NOERROR) {
        std::printf(routing ? "RIZAVAV-INTERNALERROR-EmailLogMessage-Failed ListAllocate "
                              "Recipients %d.\n"
                            : "RIZAVAV-INTERNALERROR-EmailLogMessage-Failed ListAllocate "
                              "SendTo %d.\n",
                    s);
        std::fflush(stdout);
        return s;
    }
    s = notes::ListAddEntry(
        list.get(), &list_length, 0, recipients.c_str(),
        static_cast<notes::WORD>(std::min<std::size_t>(recipients.size(), 0xFFFF)));
    if (s != notes::NOERROR) {
        return s;
    }
    // Called twice with the same text: once for the routing Recipients item and once for the
    // SendTo header.
    return routing ? notes::MailAddRecipientsItem(message, list.get(), list_length)
                   : notes::MailAddHeaderItemByHandle(message, notes::MAIL_SENDTO_ITEM, list.get(),
                                                      list_length);
}

// true when the cached state already says no mail goes out for `cause`,
// so that the database need not even be opened; a message held back by the
// storm guard is counted for its cause.
bool HeldBack(const std::string& cause) {
    ErrorMailState& state = State();
    std::lock_guard lock(state.mutex);
    const auto now = Clock::now();
    // Unlike ShouldMail, this never reads the profile. With no cache, or a stale one, it answers
    // false, so the caller opens the database and ShouldMail refreshes the cache.
    if (!state.recipients_known ||
        now - state.recipients_read > std::chrono::seconds(kRecipientsCacheSeconds)) {
        return false;
    }
    if (state.recipients.empty()) {
        return true;
    }
    auto it = state.causes.find(cause);
    if (it != state.causes.end() &&
        now - it->second.last_sent < std::chrono::seconds(kErrorMailQuietSeconds)) {
        ++it->second.held_back;
        return true;
    }
    return false;
}

// true at most once per quiet period.
bool FirstOpenFailureInAWhile() {
    ErrorMailState& state = State();
    std::lock_guard lock(state.mutex);
    const auto now = Clock::now();
    // Gives false within the quiet period after the last recorded failure; otherwise it records
    // now and gives true.
    if (state.open_failed &&
        now - state.open_failure < std::chrono::seconds(kErrorMailQuietSeconds)) {
        return false;
    }
    state.open_failed = true;
    state.open_failure = now;
    return true;
}

std::string ToLmbcs(const std::string& native) {
    // Twice the input plus one byte. The platform is offered one byte less, and the result is cut
    // back to written, so no terminator lies within its length. If translation fails, the native
    // bytes come back unchanged.
    std::string out(native.size() * 2 + 1, '\0');
    notes::DWORD written = 0;
    if (notes::OSTranslate(notes::OS_TRANSLATE_UTF8_TO_LMBCS, native.data(),
                           static_cast<notes::DWORD>(native.size()), out.data(),
                           static_cast<notes::DWORD>(out.size() - 1), &written) != notes::NOERROR) {
        return native;
    }
    out.resize(written);
    return out;
}

}  // namespace

// Mail state and trim state are reset together: recipients are reread, every quiet period ends,
// and the next log document trims.
void ResetErrorMailState() {
    ErrorMailState& state = State();
    std::lock_guard lock(state.mutex);
    state.causes.clear();
    state.recipients.clear();
    state.recipients_known = false;
    state.open_failed = false;
    g_logs_since_trim = 0;
    g_trimmed_once = false;
}

std::string ErrorMailCause(const char* format, notes::STATUS status) {
    std::string cause = format != nullptr ? format : "";
    // A zero byte, which no C format string can contain, separates the format from the status. So
    // "a1" with status 2 and "a" with status 12 give different causes.
    cause += '\0';
    cause += std::to_string(status);
    return cause;
}

void EndErrorMailQuietPeriod(const std::string& cause) {
    ErrorMailState& state = State();
    std::lock_guard lock(state.mutex);
    const auto it = state.causes.find(cause);
    if (it != state.causes.end()) {
        // Moves last_sent back past the quiet period, so the next message of this cause is mailed
        // at once; an unknown cause is left alone.
        it->second.last_sent = Clock::now() - std::chrono::seconds(kErrorMailQuietSeconds + 1);
    }
}

void EmailLogMessage(notes::DBHANDLE db, const char* server_name, const char* message,
                     notes::STATUS status, const std::string& cause) {
    try {
        std::string recipients;
        unsigned held_back = 0;
        // An empty cause falls back to the message text as the key.
        if (!ShouldMail(db, cause.empty() ? std::string(message) : cause, &recipients,
                        &held_back)) {
            return;
        }
        // The held-back count is reported on the console only; the mail body below does not
        // include it.
        if (held_back > 0) {
            // Said before the mail, so that the console shows why the
            // administrators saw fewer mails than lines.
            notes::AddInLogMessageText(
                "Error mail: %u more message(s) of this kind were not mailed in the last %d "
                "minutes (one mail per kind at most every %d minutes); the console has each one",
                0, held_back, kErrorMailQuietSeconds / 60, kErrorMailQuietSeconds / 60);
        }
        notes::DBHANDLE file = notes::DBHANDLE::Null;
        notes::STATUS s = notes::MailOpenMessageFile(nullptr, &file);
        if (s != notes::NOERROR) {
            std::printf("RIZAVAV-INTERNALERROR-EmailLogMessage-Failed MailOpenMessageFile %d.\n",
                        s);
            std::fflush(stdout);
            return;
        }
        // Closes the message file on every return below, including when an exception leaves.
        struct FileCloser {
            notes::DBHANDLE file;
            ~FileCloser() { notes::MailCloseMessageFile(file); }
        } file_closer{file};
        notes::NOTEHANDLE raw = notes::NOTEHANDLE::Null;
        if (notes::MailCreateMessage(file, &raw) != notes::NOERROR) {
            return;
        }
        notes::NoteGuard mail(raw);
        // Both the routing list and the SendTo header must be added, otherwise no mail is sent.
        if (AddList(mail.get(), recipients, true) != notes::NOERROR ||
            AddList(mail.get(), recipients, false) != notes::NOERROR) {
            return;
        }
        constexpr char kSubject[] = "Error from ZARURAZOZI";
        constexpr char kFrom[] = "LK Dori Varazeded";
        notes::MailAddHeaderItem(mail.get(), notes::MAIL_SUBJECT_ITEM, kSubject,
                                 sizeof kSubject - 1);
        notes::MailAddHeaderItem(mail.get(), notes::MAIL_FROM_ITEM, kFrom, sizeof kFrom - 1);
        notes::TIMEDATE now;
        notes::OSCurrentTIMEDATE(&now);
        // The same time serves as the composed date here and as the posted date later.
        notes::MailAddHeaderItem(mail.get(), notes::MAIL_COMPOSEDDATE_ITEM, &now, sizeof now);
        notes::MemoryGuard body;
        notes::DWORD body_length = 0;
        if (notes::MailCreateBodyItem(body.out(), &body_length) != notes::NOERROR) {
            return;
        }
        char status_text[256] = {};
        // Status text is looked up only for a non-zero status; otherwise the third body line is
        // empty.
        if (status != 0) {
            notes::OSLoadString(0, status, status_text, sizeof status_text);
        }
        // The body has three lines, server name, message and status text, each cut at 0xFFFF
        // bytes.
        for (const char* line : {server_name, message, static_cast<const char*>(status_text)}) {
            notes::MailAppendBodyItemLine(
                body.get(), &body_length, line,
                static_cast<notes::WORD>(std::min<std::size_t>(std::strlen(line), 0xFFFF)));
        }
        notes::MailAddBodyItem(mail.get(), body.get(), body_length, nullptr);
        notes::MailAddHeaderItem(mail.get(), notes::MAIL_POSTEDDATE_ITEM, &now, sizeof now);
        // A failed transfer is printed; the note guard closes the memo either way.
        s = notes::MailTransferMessageLocal(mail.get());
        if (s != notes::NOERROR) {
            std::printf(
                "RIZAVAV-INTERNALERROR-EmailLogMessage-Failed MailTransferMessageLocal %d.\n", s);
            std::fflush(stdout);
        }
        // MailCloseMessage is NSFNoteClose here: the guard closes it.
    } catch (const std::exception&) {
        Internal("Exception in LogLine-unable to output message\n");
    }
}

void MailLevelOneMessage(const char* lmbcs_message, notes::STATUS status,
                         const std::string& cause) {
    // Returns without touching the database when the cached state already rules out a mail.
    if (HeldBack(cause.empty() ? std::string(lmbcs_message) : cause)) {
        return;
    }
    char server[256] = {};
    notes::GetServerName(server, sizeof server);
    notes::DatabaseGuard db;
    const notes::STATUS s = OpenZodoDatabase(db);
    // A missing database, ERR_NOEXIST, stays silent; other open failures are reported only when
    // FirstOpenFailureInAWhile allows it.
    if (s != notes::NOERROR) {
        // Without a configuration database there are no recipients: no
        // mail and nothing to say. Any other failure is said once per quiet
        // period, not after every line it would double.
        if (notes::ERR(s) != notes::ERR_NOEXIST && FirstOpenFailureInAWhile()) {
            notes::AddInLogMessageText("Failed to open zodo database for MailLog", s);
        }
        return;
    }
    EmailLogMessage(db.get(), server, lmbcs_message, status, cause);
}

unsigned long TrimLogDatabase(notes::DBHANDLE db, unsigned long keep) {
    notes::DWORD count = 0;
    notes::MemoryGuard table;
    // Nothing is deleted when the database holds at most keep documents or its ID table cannot be
    // had.
    if (notes::NSFDbGetDocumentIds(db, &count, table.out()) != notes::NOERROR || count <= keep) {
        return 0;
    }
    // Copies the first count - keep IDs that follow the table's leading DWORD, so the lock is
    // released before any deletion. For example, count 120 and keep 100 copy and delete the first
    // 20 entries.
    std::vector<notes::NOTEID> oldest(count - keep);
    {
        notes::LockedObject ids(table.get());
        if (ids.get() == nullptr) {
            return 0;
        }
        std::memcpy(oldest.data(), ids.bytes() + sizeof(notes::DWORD),
                    oldest.size() * sizeof(notes::NOTEID));
    }
    unsigned long deleted = 0;
    for (const notes::NOTEID id : oldest) {
        // Another process trimming at the same time may have taken it.
        if (notes::NSFNoteDelete(db, id, 0) == notes::NOERROR) {
            ++deleted;
        }
    }
    return deleted;
}

void WriteLogDocument(const char* native_message, notes::STATUS status) {
    char status_text[256] = {};
    if (status != 0) {
        notes::OSLoadString(0, status, status_text, sizeof status_text);
    }
    const std::string msg =
        std::string("Dori Varazeded") + "-" + native_message + ":" + status_text;
    char name[256] = {};
    // A missing or empty LKZodoLogDB setting falls back to kDefaultLogDatabase.
    if (!notes::OSGetEnvironmentString("LKZodoLogDB", name, sizeof name) || name[0] == '\0') {
        std::snprintf(name, sizeof name, "%s", kDefaultLogDatabase);
    }
    notes::DatabaseGuard db;
    notes::STATUS s = notes::NSFDbOpen(name, db.out());
    // After a create that succeeds, or finds the database already made, the open is tried once
    // more.
    if (notes::ERR(s) == notes::ERR_NOEXIST) {
        // Made by its first document; another process may just have made it.
        const notes::STATUS created = notes::NSFDbCreate(name, notes::DBCLASS_NOTEFILE, false);
        if (created == notes::NOERROR || notes::ERR(created) == notes::ERR_DB_EXISTS) {
            s = notes::NSFDbOpen(name, db.out());
        }
    }
    if (s != notes::NOERROR) {
        std::printf(
            "RIZAVAV-INTERNALERROR-Failed to open log database for logging.\n%s\nEND ERROR\n",
            native_message);
        std::fflush(stdout);
        return;
    }
    notes::NoteGuard note;
    if (notes::NSFNoteCreate(db.get(), note.out()) != notes::NOERROR) {
        std::printf(
            "RIZAVAV-INTERNALERROR-Failed to open log document for logging.\n%s\nEND ERROR\n",
            native_message);
        std::fflush(stdout);
        return;
    }
    notes::NSFItemSetText(note.get(), "Form", "Log", notes::MAXWORD);
    char server[256] = {};
    if (notes::GetServerName(server, sizeof server) == notes::NOERROR) {
        notes::NSFItemSetText(note.get(), "MAIL_SIG_SERVER", server, notes::MAXWORD);
    }
    const std::string lmbcs = ToLmbcs(msg);
    notes::NSFItemSetText(note.get(), "msg", lmbcs.c_str(),
                          static_cast<notes::WORD>(std::min<std::size_t>(lmbcs.size(), 65000)));
    const double code = status;
    notes::NSFItemSetNumber(note.get(), "ErrorCode", &code);
    // When the note cannot be saved, the function returns before any trimming.
    if (notes::NSFNoteUpdate(note.get(), 0) != notes::NOERROR) {
        return;
    }
    char limit_text[32] = {};
    unsigned long limit = kDefaultLogMaxDocs;
    // LKZodoLogMaxDocs replaces kDefaultLogMaxDocs only when it parses as a positive number.
    if (notes::OSGetEnvironmentString("LKZodoLogMaxDocs", limit_text, sizeof limit_text)) {
        char* end = nullptr;
        const unsigned long value = std::strtoul(limit_text, &end, 10);
        if (end != limit_text && value > 0) {
            limit = value;
        }
    }
    const unsigned long written = ++g_logs_since_trim;
    // Trims on the first write in the process and then every limit / 10 writes, or on every write
    // for limits under 10. For example, limit 500 trims every 50 documents. The counter is reset
    // before trimming.
    if (!g_trimmed_once.exchange(true) || written >= std::max(1ul, limit / 10)) {
        g_logs_since_trim = 0;
        TrimLogDatabase(db.get(), limit);
    }
}

}  // namespace zodo
