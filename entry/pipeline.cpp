#include "entry/pipeline.h"

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstring>

#include "base/log.h"
#include "base/log_switches.h"
#include "base/task_state.h"
#include "base/zodo_db.h"
#include "config/cache_lifetime.h"
#include "entry/statistics.h"
#include "platform/guards.h"
#include "platform/ini.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/status.h"
#include "platform/time.h"
#include "settings/processed_marker.h"
#include "settings/shared_state.h"

namespace zodo {

namespace {

constexpr const char* kVersion = "4.020-FP7";

std::atomic<PipelineProbe> g_probe{nullptr};

bool HasItem(notes::NOTEHANDLE note, const char* name) {
    return notes::NSFItemIsPresent(note, name, 0);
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

void DumpCache() {
    callouts::DumpMembershipCaches(GetTaskState().taskName);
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

bool HasEmailBeenProcessed(notes::DBHANDLE db, notes::NOTEHANDLE note) {
    (void)db;
    try {
        LogLine(0, "HasEmailBeenProcessed-Start", 0, 0);
        const MarkerKey key = LoadMarkerKey();
        if (key.state == MarkerKey::State::kInvalid) {
            LogLine(1, "HasEmailBeenProcessed-marker key %s %s: no marker is trusted", 0, 0,
                    MarkerKeyPath().c_str(), key.problem.c_str());
        }
        const std::int64_t now = UnixNow();
        for (const MarkerItem& marker : kMarkerItems) {
            if (!HasItem(note, marker.name)) {
                continue;
            }
            // Any sender can write the marker: without a key it is taken on
            // its presence, as it always was; with one, only its proof counts.
            if (key.state == MarkerKey::State::kNone ||
                MarkerIsGenuine(key, note, ItemValue(note, marker.name), now)) {
                LogLine(0, marker.present_log, 0, 0);
                return true;
            }
            LogLine(1, "HasEmailBeenProcessed-marker %s without a valid proof removed", 0, 0,
                    marker.name);
            notes::NSFItemDelete(note, marker.name,
                                 static_cast<notes::WORD>(std::strlen(marker.name)));
        }
        char server[256] = {};
        if (notes::GetServerName(server, sizeof server) != notes::NOERROR) {
            std::snprintf(server, sizeof server, "%s", "Server Unknown");
        }
        notes::NSFItemSetText(note, "LKeSigProcessed", MarkerValue(key, note, now).c_str(),
                              notes::MAXWORD);
        notes::NSFItemSetText(note, "MAIL_SIG_VERSION", kVersion, notes::MAXWORD);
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

MessageOutcome PERFORMERIZAVAVNATUTE(notes::DBHANDLE db, notes::NOTEHANDLE note,
                                     const std::string& sender, LookupContext* context) {
    LogLine(0, "PERFORMERIZAVAVNATUTE-Start", 0, 0);
    if (HasItem(note, "LKeSigDumpCache")) {
        DumpCache();
    }
    if (PipelineProbe probe = g_probe.load()) {
        probe(note);
    }
    bool is_signed = false;
    bool is_sealed = false;
    notes::NSFNoteIsSignedOrSealed(note, &is_signed, &is_sealed);
    if (!is_signed && !is_sealed) {
        if (notes::NSFItemTextEqual(note, "Encrypt", "1", 1, true)) {
            LogLine(0, "Ignoring Siged/sealed email-encrypt item found", 0, 0);
            return OutcomeSealed;
        }
    } else if (is_signed) {
        LogLine(0, "Signed Email-", 0, 0);
    } else {
        LogLine(0, "Ignoring sealed email", 0, 0);
        return OutcomeSealed;
    }
    const bool text_only = callouts::IsTextOnlyMessage(db, note);
    callouts::CollectionPtr collection =
        callouts::NewConfigurationCollection(sender, context, text_only);
    const int found = callouts::SearchConfigurations(db, note, collection.get());
    MessageOutcome outcome;
    if (found <= 0) {
        LogLine(0, "PERFORMERIZAVAVNATUTE-NO Config Documents found", 0, 0);
        outcome = OutcomeNoConfig;
    } else {
        LogLine(0, "PERFORMERIZAVAVNATUTE-Config Documents found = %d", 0, 0, found);
        callouts::PrepareUserLookupView(db, sender, context);
        if (!is_signed) {
            LogLine(0, "PERFORMERIZAVAVNATUTE-Unsigned email-processing", 0, 0);
            outcome = callouts::CONVERTRTFIELD(db, note, collection.get(), context);
        } else if (callouts::CollectionAllowsUnsign(collection.get())) {
            LogLine(0, "PERFORMERIZAVAVNATUTE-Signed email-processing", 0, 0);
            notes::NSFNoteUnsign(note);
            outcome = callouts::CONVERTRTFIELD(db, note, collection.get(), context);
        } else {
            LogLine(0, "PERFORMERIZAVAVNATUTE-Signed email-NOT processing", 0, 0);
            outcome = OutcomeSigned;
        }
    }
    collection.reset();
    LogLine(0, "PERFORMERIZAVAVNATUTE-End", 0, 0);
    return outcome;
}

notes::STATUS PerformErizaVavnature(notes::NOTEHANDLE note) {
    notes::TIMEDATE start;
    notes::OSCurrentTIMEDATE(&start);
    EnterMessageProcessing(note);
    CountedOut counted;
    if (CurrentSignatureCache() == nullptr) {
        LogLine(1, "Invalid Cache unable to continue", 0, 0);
        return notes::ERR_EM_CONTINUE;
    }
    int outcome = OutcomeError;
    bool marked = false;  // this pass wrote the processed marker
    try {
        notes::DatabaseGuard db;
        const notes::STATUS s = OpenZodoDatabase(db);
        if (s != notes::NOERROR) {
            LogLine(1, "Failed to open signature configuration database", 0, s);
        } else {
            if (IsConfigChanged(db.get())) {
                RefreshCache(1);
                ActiveMessageCount().Decrement();
                counted.active = false;
                EnterMessageProcessing(note);
                counted.active = true;
            }
            LoadIniDetails();
            marked = !HasEmailBeenProcessed(db.get(), note);
            if (!marked) {
                LogLine(0, "EMHANDLERPROC-Mail Processes ignoring", 0, 0);
                outcome = OutcomeOtherServer;
            } else if (CurrentSignatureCache() == nullptr) {
                // The reload just asked for failed: the note passes as it is.
                LogLine(1, "Invalid Cache unable to continue", 0, 0);
                outcome = OutcomeError;
            } else {
                callouts::LookupContextPtr context = callouts::NewLookupContext();
                std::string sender;
                if (!callouts::HasEmailPassedFilter(db.get(), note, context.get())) {
                    LogLine(0, "EMHANDLERPROC-Filter returned false - not applying signature", 0,
                            0);
                    outcome = OutcomeGlobalFilter;
                } else if (!callouts::ISINTERNALUSER(note, &sender, context.get())) {
                    LogLine(0,
                            "EMHANDLERPROC-IsUnternalUSer returned false - not applying signature",
                            0, 0);
                    outcome = OutcomeNotInternal;
                } else {
                    try {
                        outcome = PERFORMERIZAVAVNATUTE(db.get(), note, sender, context.get());
                    } catch (...) {
                        LogLine(1, "PerformErizaVavnature:internal ERROR;file %s line %d", 0, 0,
                                "extmngr", __LINE__);
                        outcome = OutcomeError;
                    }
                }
            }
        }
    } catch (...) {
        LogLine(1, "PerformErizaVavnature:internal ERROR;file %s line %d", 0, 0, "extmngr",
                __LINE__);
        outcome = OutcomeError;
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
