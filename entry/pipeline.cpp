#include "entry/pipeline.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "base/log_switches.h"
#include "base/pipeline_observer.h"
#include "base/task_state.h"
#include "base/zodo_db.h"
#include "config/cache_lifetime.h"
#include "entry/message_report.h"
#include "entry/statistics.h"
#include "entry/version.h"
#include "platform/guards.h"
#include "platform/ini.h"
#include "platform/nsf_db.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/status.h"
#include "platform/time.h"
#include "settings/processed_marker.h"
#include "settings/shared_state.h"

namespace zodo {

namespace {

std::atomic<PipelineProbe> g_probe{nullptr};

bool HasItem(notes::NOTEHANDLE note, const char* name) {
    return notes::NSFItemIsPresent(note, name, 0);
}

void Found(const char** marker, const char* item) {
    if (marker != nullptr) {
        *marker = item;
    }
}

// The marker in each form it takes, with the line that says which was found.
struct MarkerItem {
    const char* name;
    const char* present_log;
};
constexpr MarkerItem kMarkerItems[] = {
    {"LKeSigProcessed", "HasEmailBeenProcessed-Present"},
    {"X_LKeSigProcessed", "HasEmailBeenProcessed-Present-SMTP"},
    {"X$5FLkZodoProcessed", "HasEmailBeenProcessed-Present-SMTP2"},
};

std::string ItemValue(notes::NOTEHANDLE note, const char* name) {
    char text[1024] = {};
    const notes::WORD length = notes::NSFItemGetText(note, name, text, sizeof text);
    return std::string(text, length);
}

std::int64_t UnixNow() {
    return std::chrono::duration_cast<std::chrono::seconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Counts the message out of ActiveMessageCount on every path.
struct CountedOut {
    bool active = true;
    ~CountedOut() {
        if (active) {
            ActiveMessageCount().Decrement();
        }
    }
};

}  // namespace

void SetPipelineProbe(PipelineProbe probe) {
    g_probe.store(probe);
}

void EnterMessageProcessing(notes::NOTEHANDLE note) {
    CriticalSectionLock lock(ThreadCountLock());
    const std::int32_t n = ActiveMessageCount().Increment();
    try {
        const bool reload = RefreshCacheEmailCheck(note);
        if (n == 1) {
            if (reload) {
                RefreshCache(1);
            }
            RefreshCache(0);
        } else if (reload) {
            LogLine(1,
                    "Unable to refresh the cache as Threads are accessing it-please try again-%d",
                    0, 0, static_cast<int>(n));
        }
    } catch (...) {
        LogLine(1, "PerformErizaVavnature:internal ERROR;file %s line %d", 0, 0, "extmngr",
                __LINE__);
    }
}

bool HasEmailBeenProcessed(notes::DBHANDLE db, notes::NOTEHANDLE note, const char** marker,
                           const char** forged) {
    (void)db;
    Found(forged, nullptr);
    try {
        LogLine(0, "HasEmailBeenProcessed-Start", 0, 0);
        const MarkerKey key = LoadMarkerKey();
        if (key.state == MarkerKey::State::kInvalid) {
            LogLine(1, "HasEmailBeenProcessed-marker key %s %s: no marker is trusted", 0, 0,
                    MarkerKeyPath().c_str(), key.problem.c_str());
        }
        const std::int64_t now = UnixNow();
        for (const MarkerItem& item : kMarkerItems) {
            if (!HasItem(note, item.name)) {
                continue;
            }
            // Any sender can write the marker: without a key it is taken on
            // its presence, as it always was; with one, only its proof counts.
            if (key.state == MarkerKey::State::kNone ||
                MarkerIsGenuine(key, note, ItemValue(note, item.name), now)) {
                LogLine(0, item.present_log, 0, 0);
                Found(marker, item.name);
                return true;
            }
            LogLine(1, "HasEmailBeenProcessed-marker %s without a valid proof removed", 0, 0,
                    item.name);
            Found(forged, item.name);
            notes::NSFItemDelete(note, item.name, static_cast<notes::WORD>(std::strlen(item.name)));
        }
        char server[256] = {};
        if (notes::GetServerName(server, sizeof server) != notes::NOERROR) {
            std::snprintf(server, sizeof server, "%s", "Server Unknown");
        }
        notes::NSFItemSetText(note, "LKeSigProcessed", MarkerValue(key, note, now).c_str(),
                              notes::MAXWORD);
        notes::NSFItemSetText(note, "MAIL_SIG_VERSION", kVersionText, notes::MAXWORD);
        notes::NSFItemSetText(note, "MAIL_SIG_PROCESS", GetTaskState().taskName, notes::MAXWORD);
        notes::NSFItemSetText(note, "MAIL_SIG_SERVER", server, notes::MAXWORD);
        return false;
    } catch (...) {
        LogLine(1, "HasEmailBeenProcessed:internal ERROR;file %s line %d", 0, 0, "extmngr",
                __LINE__);
        return true;
    }
}

void RenewMarkerProof(notes::NOTEHANDLE note) {
    const MarkerKey key = LoadMarkerKey();
    if (key.state == MarkerKey::State::kReady && HasItem(note, "LKeSigProcessed")) {
        notes::NSFItemSetText(note, "LKeSigProcessed", MarkerValue(key, note, UnixNow()).c_str(),
                              notes::MAXWORD);
    }
}

MessageOutcome PERFORMERIZAVAVNATUTE(MessageRun& run, const std::string& sender,
                                     LookupContext* context) {
    const notes::DBHANDLE db = run.db;
    const notes::NOTEHANDLE note = run.note;
    PipelineObserver* observer = run.observer;
    LogLine(0, "PERFORMERIZAVAVNATUTE-Start", 0, 0);
    if (HasItem(note, "LKeSigDumpCache")) {
        callouts::DumpMembershipCaches(run.cache, GetTaskState().taskName);
    }
    if (PipelineProbe probe = g_probe.load()) {
        probe(note);
    }
    bool is_signed = false;
    bool is_sealed = false;
    notes::NSFNoteIsSignedOrSealed(note, &is_signed, &is_sealed);
    // Encrypt is only asked of a note that is neither signed nor sealed.
    const bool encrypt =
        !is_signed && !is_sealed && notes::NSFItemTextEqual(note, "Encrypt", "1", 1, true);
    if (observer != nullptr) {
        observer->SignedOrSealed(is_signed, is_sealed, encrypt);
    }
    if (encrypt) {
        LogLine(0, "Ignoring Siged/sealed email-encrypt item found", 0, 0);
        run.reason = "the mail asks to be encrypted (Encrypt)";
        return OutcomeSealed;
    }
    if (is_signed) {
        LogLine(0, "Signed Email-", 0, 0);
    } else if (is_sealed) {
        LogLine(0, "Ignoring sealed email", 0, 0);
        run.reason = "the mail is sealed";
        return OutcomeSealed;
    }
    const bool text_only = callouts::IsTextOnlyMessage(db, note);
    if (observer != nullptr) {
        observer->TextOnly(text_only);
    }
    callouts::CollectionPtr collection =
        callouts::NewConfigurationCollection(sender, context, text_only);
    const int found =
        callouts::SearchConfigurations(db, note, collection.get(), run.cache, observer);
    MessageOutcome outcome;
    if (found <= 0) {
        LogLine(0, "PERFORMERIZAVAVNATUTE-NO Config Documents found", 0, 0);
        run.reason = "no configuration applies to the sender";
        outcome = OutcomeNoConfig;
    } else {
        LogLine(0, "PERFORMERIZAVAVNATUTE-Config Documents found = %d", 0, 0, found);
        callouts::PrepareUserLookupView(db, sender, context);
        if (!is_signed) {
            LogLine(0, "PERFORMERIZAVAVNATUTE-Unsigned email-processing", 0, 0);
            outcome = callouts::CONVERTRTFIELD(db, note, collection.get(), context, run.cache);
        } else if (callouts::CollectionAllowsUnsign(collection.get())) {
            LogLine(0, "PERFORMERIZAVAVNATUTE-Signed email-processing", 0, 0);
            notes::NSFNoteUnsign(note);
            outcome = callouts::CONVERTRTFIELD(db, note, collection.get(), context, run.cache);
        } else {
            LogLine(0, "PERFORMERIZAVAVNATUTE-Signed email-NOT processing", 0, 0);
            run.reason =
                "the mail is signed and its configuration does not allow removing the "
                "signature (UnsignFlag)";
            outcome = OutcomeSigned;
        }
        if (outcome == OutcomeUnknown) {
            run.reason = "no body the engine signs: the body is left as it is";
        } else if (outcome == OutcomeNotSignable) {
            run.reason = callouts::NotSignableReason(collection.get());
        } else if (outcome == OutcomeError) {
            run.reason =
                "a signature could not be merged: the body of that document is left as "
                "it was (console log)";
        }
    }
    collection.reset();
    LogLine(0, "PERFORMERIZAVAVNATUTE-End", 0, 0);
    return outcome;
}

MessageOutcome DecideMessage(MessageRun& run) {
    PipelineObserver* observer = run.observer;
    const char* marker = nullptr;
    const char* forged = nullptr;
    const bool processed = HasEmailBeenProcessed(run.db, run.note, &marker, &forged);
    run.marked = !processed;
    if (observer != nullptr) {
        observer->ProcessedMarker(processed, marker, forged);
    }
    if (processed) {
        LogLine(0, "EMHANDLERPROC-Mail Processes ignoring", 0, 0);
        run.reason = "the mail carries the processed marker: it was signed before";
        return OutcomeOtherServer;
    }
    if (run.cache == nullptr) {
        // The reload just asked for failed: the note passes as it is.
        LogLine(1, "Invalid Cache unable to continue", 0, 0);
        run.reason = "no signature cache";
        return OutcomeError;
    }
    // Before the filter: an administrator's filter formula need not know
    // every way a program marks its answers.
    if (!LoadServerSettings(false).signAutomaticMail) {
        if (const char* automatic = callouts::AutomaticMailReason(run.note)) {
            LogLine(0, "EMHANDLERPROC-%s - not applying signature", 0, 0, automatic);
            run.reason = automatic;
            return OutcomeGlobalFilter;
        }
    }
    callouts::LookupContextPtr context = callouts::NewLookupContext();
    context->observer = observer;
    if (!callouts::HasEmailPassedFilter(run.db, run.note, context.get())) {
        LogLine(0, "EMHANDLERPROC-Filter returned false - not applying signature", 0, 0);
        run.reason = "the global filter formula is false";
        return OutcomeGlobalFilter;
    }
    std::string sender;
    if (!callouts::ISINTERNALUSER(run.note, &sender, context.get())) {
        LogLine(0, "EMHANDLERPROC-IsUnternalUSer returned false - not applying signature", 0, 0);
        run.reason = "the sender is not a user of the directory";
        return OutcomeNotInternal;
    }
    try {
        return PERFORMERIZAVAVNATUTE(run, sender, context.get());
    } catch (...) {
        LogLine(1, "PerformErizaVavnature:internal ERROR;file %s line %d", 0, 0, "extmngr",
                __LINE__);
        run.reason = "internal error (console log)";
        return OutcomeError;
    }
}

namespace {

// The hook's work on one note, around its decisions: counted in, cache
// refreshed, database opened, counted out, time-stamped; `observer` (may
// be null) hears the decisions and, last, the outcome with the time spent.
// A note that finds no cache passes uncounted and unobserved.
void RunHook(notes::NOTEHANDLE note, PipelineObserver* observer) {
    const auto started = std::chrono::steady_clock::now();
    // The hook's reads of the configuration database, the directory, the
    // user view and notes.ini see one state of each and take their file
    // locks once instead of once per statement.
    notes::ReadSnapshot snapshot;
    // What the configuration search appends from here on is this pass's.
    const notes::WORD applied_before =
        notes::NSFItemGetTextListEntries(note, "MAIL_SIG_CONFIGAPPLIED");
    notes::TIMEDATE start;
    notes::OSCurrentTIMEDATE(&start);
    EnterMessageProcessing(note);
    CountedOut counted;
    if (CurrentSignatureCache() == nullptr) {
        LogLine(1, "Invalid Cache unable to continue", 0, 0);
        return;
    }
    int outcome = OutcomeError;
    const char* reason = "internal error (console log)";
    bool marked = false;  // this pass wrote the processed marker
    try {
        notes::DatabaseGuard db;
        const notes::STATUS s = OpenZodoDatabase(db);
        if (s != notes::NOERROR) {
            LogLine(1, "Failed to open signature configuration database", 0, s);
            reason = "the configuration database cannot be opened";
        } else {
            if (IsConfigChanged(db.get())) {
                RefreshCache(1);
                ActiveMessageCount().Decrement();
                counted.active = false;
                EnterMessageProcessing(note);
                counted.active = true;
            }
            LoadIniDetails();
            MessageRun run{db.get(), note, CurrentSignatureCache(), observer};
            outcome = DecideMessage(run);
            reason = run.reason;
            marked = run.marked;
        }
    } catch (...) {
        LogLine(1, "PerformErizaVavnature:internal ERROR;file %s line %d", 0, 0, "extmngr",
                __LINE__);
        outcome = OutcomeError;
        reason = "internal error (console log)";
    }
    if (marked) {
        try {
            RenewMarkerProof(note);
        } catch (...) {
            LogLine(1, "PerformErizaVavnature:internal ERROR;file %s line %d", 0, 0, "extmngr",
                    __LINE__);
        }
    }
    CountOutcome(outcome);
    CountConfigurations(note, applied_before, outcome);
    ActiveMessageCount().Decrement();
    counted.active = false;
    notes::TIMEDATE end;
    notes::OSCurrentTIMEDATE(&end);
    try {
        StampProcessingTimes(note, start, end);
    } catch (...) {
        LogLine(1, "PerformErizaVavnature:internal ERROR;file %s line %d", 0, 0, "extmngr",
                __LINE__);
    }
    const auto spent = std::chrono::duration_cast<std::chrono::microseconds>(
        std::chrono::steady_clock::now() - started);
    RecordMessageTime(static_cast<std::uint64_t>(spent.count()));
    if (observer != nullptr) {
        observer->Outcome(static_cast<MessageOutcome>(outcome), reason,
                          static_cast<std::uint64_t>(spent.count()));
    }
}

}  // namespace

notes::STATUS PerformErizaVavnature(notes::NOTEHANDLE note) {
    // Only a host that asked for the report pays for it; the mail path of
    // a server that did not is one item test.
    if (!MessageReportRequested(note)) {
        RunHook(note, nullptr);
        return notes::ERR_EM_CONTINUE;
    }
    MessageReportRecorder report;
    RunHook(note, &report);
    try {
        report.WriteTo(note);
    } catch (...) {
        LogLine(1, "PerformErizaVavnature:internal ERROR;file %s line %d", 0, 0, "extmngr",
                __LINE__);
    }
    return notes::ERR_EM_CONTINUE;
}

std::string FormatProcessingTime(const char* marker, const char* server, const char* process,
                                 const notes::TIMEDATE& time) {
    notes::TIME tm;
    tm.GM = time;
    notes::TimeGMToLocal(&tm);
    char text[600];
    std::snprintf(text, sizeof text, "%s:%s(%s):%d-%d-%d   %d:%d:%d.%02d", marker, server, process,
                  tm.year, tm.month, tm.day, tm.hour, tm.minute, tm.second, tm.hundredth);
    return text;
}

void StampProcessingTimes(notes::NOTEHANDLE note, const notes::TIMEDATE& start,
                          const notes::TIMEDATE& end) {
    if (!LoadServerSettings(false).timeStampEmails) {
        return;
    }
    char server[256] = {};
    if (notes::GetServerName(server, sizeof server) != notes::NOERROR) {
        std::snprintf(server, sizeof server, "%s", "unknown");
    }
    const char* process = GetTaskState().processName;
    const std::string s = FormatProcessingTime("S", server, process, start);
    const std::string e = FormatProcessingTime("E", server, process, end);
    notes::NSFItemAppendTextList(note, "MAIL_SIG_TIME", s.c_str(),
                                 static_cast<notes::WORD>(s.size()), true);
    notes::NSFItemAppendTextList(note, "MAIL_SIG_TIME", e.c_str(),
                                 static_cast<notes::WORD>(e.size()), true);
}

}  // namespace zodo
