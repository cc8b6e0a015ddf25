/*
 * Decides which users a local-signature command handles and whether each one's signature must be
 * written. A command either reads every logged user from view `UserLogLookup`, runs group runs
 * over the documents of view `UserConfig`, or handles one named user. A group run walks an
 * address-book group recursively, or every directory person matching a wildcard, and sends each
 * member through CheckAllMembers_SingleUser. That function resolves the member to a full name,
 * checks the home server, and chooses between new user, changed CRC and unchanged before calling
 * StartLocalSignatureEmailForUser. The shared GroupRun collects counters, the HTML report, the
 * groups already walked and the `stopped` flag, which every level of the recursion reads after
 * each member.
 */
#include "localsig/user_walk.h"

#include <cstring>

#include "base/config_fields.h"
#include "base/config_views.h"
#include "base/ds_unicode_string.h"
#include "base/log.h"
#include "base/note_text.h"
#include "config/signature_cache.h"
#include "directory/membership.h"
#include "localsig/handheld_agents.h"
#include "localsig/mail_file.h"
#include "localsig/notice.h"
#include "localsig/profile_writer.h"
#include "localsig/report_mail.h"
#include "localsig/texts.h"
#include "localsig/user_log.h"
#include "localsig/user_signature.h"
#include "platform/guards.h"
#include "platform/ini.h"
#include "platform/item_values.h"
#include "platform/name_lookup.h"
#include "platform/names.h"
#include "platform/nif.h"
#include "platform/nsf_db.h"
#include "platform/nsf_note.h"
#include "platform/server.h"
#include "platform/status.h"
#include "platform/time.h"

namespace zodo {

namespace {

// The time is taken once per group run and once per all-users run, and passed to every user of
// that run. All of those users therefore share one run time. The single-user commands take their
// own.
notes::TIMEDATE RunTime() {
    LogLine(0, "SSetUpServerRunTime:Start", 0, 0);
    notes::TIMEDATE now;
    notes::OSCurrentTIMEDATE(&now);
    LogLine(0, "SSetUpServerRunTime:End", 0, 0);
    return now;
}

// Null when the run has no cache. The null pointer is passed on unchanged to the membership and
// is-group tests.
GroupCache* Groups(LocalRun& run) {
    return run.cache != nullptr ? &run.cache->GetGroupCache() : nullptr;
}

// Makes two server names comparable regardless of form and case. An abbreviated "Srv1/Org" and a
// canonical "CN=srv1/O=org" both become "CN=SRV1/O=ORG". When canonicalizing fails, the name is
// returned as given, so the comparison falls back to the raw text.
std::string CanonicalUpper(const std::string& name) {
    char canonical[notes::MAXUSERNAME] = {};
    if (notes::DNCanonicalize(name.c_str(), canonical, sizeof canonical, nullptr) !=
        notes::NOERROR) {
        return name;
    }
    icu::UnicodeString text = FromLmbcs(canonical);
    text.toUpper();
    return ToLmbcs(text);
}

// The first user configuration whose group or pattern includes `user`.
bool FindUserConfigForUser(LocalRun& run, const std::string& user, notes::NoteGuard& out) {
    // The view order decides which configuration applies when several groups or patterns include
    // the same user, because the first match returns.
    const ConfigViewRead read = ReadWholeView(run.db, "UserConfig");
    const icu::UnicodeString name = FromLmbcs(user);
    for (const notes::NOTEID id : read.note_ids) {
        notes::NoteGuard note;
        // Documents that cannot be opened, and documents without a GroupName, are skipped and can
        // never match.
        if (notes::NSFNoteOpen(run.db, id, 0, note.out()) != notes::NOERROR) {
            continue;
        }
        const icu::UnicodeString group = ReadTextField(note.get(), "GroupName", 256);
        if (group.isEmpty()) {
            continue;
        }
        int depth = 0;
        // A leading "*" marks a wildcard pattern. Any other GroupName is tested as directory group
        // membership.
        const bool member = group.startsWith(u"*") ? IsUserAndWildCard(group, name)
                                                   : ISUSERINGROUP(group, name, depth, Groups(run));
        if (member) {
            out = std::move(note);
            return true;
        }
    }
    return false;
}

// The report header of a group run.
std::string ProcessingLine(const char* kind, const icu::UnicodeString& config,
                           const icu::UnicodeString& group, const std::string& server) {
    // Every interpolated piece goes through HtmlText, so names containing "<" or "&" cannot break
    // the report markup. The server name is converted from LMBCS first.
    return std::string("<b><font face=\"sans-serif\" size=\"3\">Processing configuration '") +
           HtmlText(config) + "' for " + kind + " '" + HtmlText(group) + "' on Server '" +
           HtmlText(FromLmbcs(server)) + "'</font></b>  ";
}

// For ("Users updated", 3, "<br><br>") this yields the bold line "Users updated: 3" followed by
// two breaks. Text longer than the 160-byte buffer is cut off by snprintf.
std::string CountLine(const char* what, unsigned count, const char* end) {
    char line[160];
    std::snprintf(line, sizeof line, "<b><font face=\"sans-serif\" size=\"3\">%s: %u</font></b>%s",
                  what, count, end);
    return line;
}

// Reads the user names of view `UserLogLookup` a buffer at a time and
// hands each to `each`, until `each` answers false; false when the view
// cannot be read.
template <typename Each>
bool ForEachLoggedUser(notes::DBHANDLE db, bool* any, Each each) {
    notes::CollectionGuard collection;
    // The two failure kinds get separate log lines: the view not being found, and the view being
    // found but its collection failing to open.
    const ConfigViewRead opened = OpenConfigView(db, "UserLogLookup", collection);
    if (opened.failed == ConfigViewRead::kFindView) {
        LogLine(1, "GetConfigDocumentForUser:Opened view FAILED.", 0, opened.status);
        return false;
    }
    if (opened.failed != ConfigViewRead::kNone) {
        LogLine(1, "CreateLocalSignaturesForAllUsers:Opened connection FAILED.", 0, opened.status);
        return false;
    }
    notes::COLLECTIONPOSITION position;
    for (;;) {
        notes::MemoryGuard buffer;
        notes::DWORD length = 0;
        notes::DWORD returned = 0;
        notes::WORD signal = 0;
        // Skips one entry from the current position, then returns the summary values of up to
        // 0xFFFF entries. The position advances, so the next pass continues where this buffer
        // ended.
        const notes::STATUS status = notes::NIFReadEntries(
            collection.get(), &position, notes::NAVIGATE_NEXT, 1, notes::NAVIGATE_NEXT, 0xFFFF,
            notes::READ_MASK_SUMMARYVALUES, buffer.out(), &length, nullptr, &returned, &signal);
        // A read error ends the walk with false. A successful read that returns no entries is the
        // end of the view and gives true.
        if (status != notes::NOERROR || returned == 0 || !buffer) {
            return status == notes::NOERROR;
        }
        // Names first, the work after: the buffer is freed before any user
        // is handled.
        std::vector<std::string> names;
        {
            notes::LockedObject data(buffer.get());
            const notes::BYTE* at = data.bytes();
            const notes::BYTE* end = at + length;
            // Each entry starts with an item table: a little-endian WORD for its total length,
            // then a WORD for its column count. The loop stops when fewer than two bytes remain.
            for (notes::DWORD i = 0; i < returned && at + 2 <= end; ++i) {
                const notes::WORD table = static_cast<notes::WORD>(at[0] | (at[1] << 8));
                const notes::WORD columns =
                    at + 4 <= end ? static_cast<notes::WORD>(at[2] | (at[3] << 8)) : 0;
                const notes::BYTE* value = nullptr;
                notes::WORD value_length = 0;
                if (columns < 1) {
                    LogLine(1,
                            "CreateLocalSignaturesForAllUsers: There are less that twom items in "
                            "the ItemTable",
                            0, 0);
                } else if (!notes::NIFSummaryValue(at, static_cast<notes::DWORD>(end - at), 0,
                                                   &value, &value_length) ||
                           value_length <= 2) {
                    LogLine(1, "CreateLocalSignaturesForAllUsers:UserName is empty.", 0, 0);
                } else if (notes::ValueType(value, value_length) != notes::TYPE_TEXT &&
                           notes::ValueType(value, value_length) != notes::TYPE_TEXT_LIST) {
                    LogLine(1, "CreateLocalSignaturesForAllUsers:UserName is not text.", 0, 0);
                } else {
                    std::vector<std::string> texts;
                    // Only the first entry of a text list is used, and an empty first entry is
                    // dropped without a log line.
                    notes::ReadTextListValue(value, value_length, &texts);
                    if (!texts.empty() && !texts.front().empty()) {
                        names.push_back(texts.front());
                    }
                }
                // The table length is the step to the next entry. A zero length would never
                // advance, so the loop stops there.
                at += table;
                if (table == 0) {
                    break;
                }
            }
        }
        for (const std::string& name : names) {
            *any = true;
            // A callback that asks to stop ends the whole walk, and the walk reports success.
            if (!each(name)) {
                return true;
            }
        }
        // Without SIGNAL_MORE_TO_DO this buffer held the last entries of the view.
        if (!(signal & notes::SIGNAL_MORE_TO_DO)) {
            return true;
        }
    }
}

}  // namespace

// Looks the name up in "$Users" and returns the first FullName of the first match. Any other form
// of a user's name therefore maps to the one key that user logs are stored under. An empty result
// covers a failed lookup, an unknown name and an unreadable item, and callers treat it as "not a
// user".
std::string GetUsersFullName(const std::string& name) {
    notes::MemoryGuard lookup;
    const notes::STATUS status =
        notes::NAMELookup2(nullptr, 32, 1, "$Users", 1, name.c_str(), 1, "FullName", lookup.out());
    if (status != notes::NOERROR || !lookup) {
        LogLine(1, "GetUsersFullName-NAMELOOKUP FAILED", 0, status);
        return {};
    }
    notes::LockedObject data(lookup.get());
    notes::DWORD matches = 0;
    const void* record = notes::NAMELocateNextName2(data.get(), nullptr, &matches);
    const void* match = record != nullptr && matches > 0
                            ? notes::NAMELocateNextMatch2(data.get(), record, nullptr)
                            : nullptr;
    // No record, zero matches and no match entry all end up here. This is logged at level 0
    // because it is an expected outcome, not a failure.
    if (match == nullptr) {
        LogLine(0, "GetUsersFullName-Not a valid user", 0, 0);
        return {};
    }
    char full[257] = {};
    if (notes::NAMEGetTextItem2(match, 0, 0, full, sizeof full) != notes::NOERROR) {
        LogLine(1, "GetUsersFullName-Failed to get fullname from NAMEGetItemText", 0, 0);
        return {};
    }
    return full;
}

// The user is processed whenever home-server-only is off. The user is also processed when either
// this server's name or the user's home server cannot be found. Only a known home server that
// differs from this one returns false.
bool IsRemoteProcessingEnabled(const std::string& user) {
    if (!HomeServerOnly()) {
        return true;
    }
    char own[notes::MAXUSERNAME] = {};
    if (notes::GetServerName(own, sizeof own) != notes::NOERROR || own[0] == '\0') {
        LogLine(1, "IsUserProcessingOnHomeServer-Failed to determine Local Server Name", 0, 0);
        return true;
    }
    std::string home;
    std::string file;
    if (!LookupUserMailFile(user, &home, &file) || home.empty()) {
        LogLine(1, "IsUserProcessingOnHomeServer- Failed to determin users home server.", 0, 0);
        return true;
    }
    // An exact match is tried first. The canonical, upper-cased comparison catches the same server
    // written in another form.
    if (home == own || CanonicalUpper(home) == CanonicalUpper(own)) {
        return true;
    }
    LocalNotice("This is not the users Home server - %s (%s)", LmbcsToNative(own).c_str(),
                LmbcsToNative(home).c_str());
    return false;
}

// The CRC arguments default to zero in forced runs. When given, they are copied into the state so
// that ProcessUserLocalSignature sees what the check found. Every path, including both skips, is
// enclosed by the start and end notice lines.
void StartLocalSignatureEmailForUser(LocalRun& run, const std::string& user,
                                     const notes::TIMEDATE& run_time, std::uint32_t reason,
                                     std::uint32_t stored_crc, std::uint32_t calculated_crc) {
    const std::string native = LmbcsToNative(user);
    // A user's signature reads the directory, the configurations and the
    // user's log many times over: one state of each, one set of file locks.
    notes::ReadSnapshot snapshot;
    LocalNotice("----- Starting for user '%s' -----", native.c_str());
    if (IsRemoteProcessingEnabled(user)) {
        LocalConfigState state;
        // A false result is reported as a name that is too long. The user is then skipped without
        // a log change.
        if (InitialiseLocalConfigStruct(state, user, run_time, reason)) {
            state.stored_crc = stored_crc;
            state.calculated_crc = calculated_crc;
            ProcessUserLocalSignature(run, state);
        } else {
            run.Tell(FromLmbcs(user), LocalOutcome::kSkipped, "the user name is too long");
        }
    } else {
        run.Tell(FromLmbcs(user), LocalOutcome::kSkipped, "not the user's home server");
    }
    LocalNotice("----- Ending for user '%s' -----", native.c_str());
}

// Stage 2 runs only when RunBBAgent reports that it ran. Each group run calls this once, so
// CheckAllGroups runs it once per configuration document.
void AfterRunStep(LocalRun& run) {
    LocalNotice("----- Starting  Processing BES Agent -----");
    const bool ran = RunBBAgent(run.db);
    LocalNotice("----- End  Processing BES Agent -----");
    if (ran) {
        LocalNotice("----- Starting  Processing Stage2 View -----");
        ProcessStage2View(run);
        LocalNotice("----- End  Processing Stage2 View -----");
    }
}

// A member unknown to the directory is only reported to the listener; the group report gets no
// line for it. After any home-server-checked member, ReportUserLogDocument adds that user's log to
// the report whether or not the signature was written.
void CheckAllMembers_SingleUser(LocalRun& run, GroupRun& group, const std::string& member) {
    const std::string user = GetUsersFullName(member);
    if (user.empty()) {
        run.Tell(FromLmbcs(member), LocalOutcome::kSkipped, "not a user of the directory");
        return;
    }
    const icu::UnicodeString name = FromLmbcs(user);
    const std::string html = HtmlText(name);
    if (!IsRemoteProcessingEnabled(user)) {
        group.report.AddNewLineToReport("User '" + html +
                                        "'- not generating signature - not users home server");
        run.Tell(name, LocalOutcome::kSkipped, "not the user's home server");
        return;
    }
    LocalConfigState check;
    check.user = user;
    std::uint32_t reason = kReasonUnknown;
    bool write = false;
    // With `generate` set, a new user is counted as updated with the forced reason; otherwise it
    // is counted as created with the new-user reason. The CRC check runs only for users who are
    // not new, and it fills `check` with the reason and both checksums.
    if (ProcessNewUser(run.db, group.user_config, user, group.generate)) {
        LocalNotice("New User '%s'- generating signature", LmbcsToNative(user).c_str());
        group.report.AddNewLineToReport("New User '" + html + "'- generating signature");
        if (group.generate) {
            ++group.updated;
            reason = kReasonForced;
        } else {
            ++group.created;
            reason = kReasonNewUser;
        }
        write = true;
    } else if (!CRCCheckforHTMLUser(run, check, &group.config)) {
        LocalNotice("Detected change in Signature for user '%s'- regenerating",
                    LmbcsToNative(user).c_str());
        group.report.AddNewLineToReport("Detected change in Signature for user '" + html +
                                        "'- regenerating");
        ++group.updated;
        reason = check.reason;
        write = true;
    } else {
        run.Tell(name, LocalOutcome::kUnchanged);
    }
    if (write) {
        StartLocalSignatureEmailForUser(run, user, group.run_time, reason, check.stored_crc,
                                        check.calculated_crc);
    }
    ReportUserLogDocument(run.db, user, group.report);
}

// Each group name is recorded upper-cased before its lookup. A group included by several groups,
// or by itself, is therefore walked once per run, and a group whose lookup failed is not retried
// in the same run. Recursion stops past kMaxGroupDepth.
void CheckAllMembers(LocalRun& run, GroupRun& group, const std::string& group_name, int depth) {
    if (depth > kMaxGroupDepth) {
        LogLine(1, "CheckAllMembers-MAXIMUM Depth reached(40)", 0, 0);
        return;
    }
    icu::UnicodeString key = FromLmbcs(group_name);
    key.toUpper();
    if (!group.walked_groups.insert(key).second) {
        return;  // walked already in this run
    }
    notes::MemoryGuard lookup;
    const notes::STATUS status =
        notes::NAMELookup2(nullptr, notes::NAME_LOOKUP_FRESH, 1, "($VIMGroups)", 1,
                           group_name.c_str(), 1, "Members", lookup.out());
    if (status != notes::NOERROR || !lookup) {
        LogLine(1, "CheckAllMembers-NAMELOOKUP2 Failed", 0, status);
        return;
    }
    // The members first: the look-up buffer is not held during the walk.
    std::vector<std::string> members;
    {
        notes::LockedObject data(lookup.get());
        const void* record = notes::NAMELocateNextName2(data.get(), nullptr, nullptr);
        // Every matching group document contributes its members. Each text item of Members is read
        // by index until the read fails, and empty entries are dropped.
        for (const void* match = record != nullptr
                                     ? notes::NAMELocateNextMatch2(data.get(), record, nullptr)
                                     : nullptr;
             match != nullptr; match = notes::NAMELocateNextMatch2(data.get(), record, match)) {
            char member[1024];
            for (notes::WORD i = 0;
                 notes::NAMEGetTextItem2(match, 0, i, member, sizeof member) == notes::NOERROR;
                 ++i) {
                if (member[0] != '\0') {
                    members.emplace_back(member);
                }
            }
        }
    }
    lookup.reset();
    for (const std::string& member : members) {
        // Server quit is checked before each member. The `stopped` flag is also tested after each
        // member, so a quit detected deep in the recursion unwinds every level.
        if (notes::AddInShouldTerminate()) {
            LogLine(1, "CheckAllMembers1-Detected server quit", 0, 0);
            group.stopped = true;
            return;
        }
        // Nested groups recurse one level deeper. Every other member is resolved and handled as a
        // single user.
        if (IsNameAGroup(member.c_str(), Groups(run))) {
            CheckAllMembers(run, group, member, depth + 1);
        } else {
            CheckAllMembers_SingleUser(run, group, member);
        }
        if (group.stopped) {
            LogLine(1, "CheckAllMembers2-Detected server quit", 0, 0);
            return;
        }
    }
}

// Reads the FullName of every entry of ($VIMPeople) in one lookup, then matches the first FullName
// of each against the pattern. Unlike the group walk, the lookup buffer stays locked while each
// matching user is processed.
void CheckAllMembersWildcars(LocalRun& run, GroupRun& group, const std::string& pattern) {
    notes::MemoryGuard lookup;
    const notes::STATUS status =
        notes::NAMELookup2(nullptr, notes::NAME_LOOKUP_ALL | notes::NAME_LOOKUP_EXHAUSTIVE, 1,
                           "($VIMPeople)", 1, "", 1, "FullName", lookup.out());
    if (status != notes::NOERROR || !lookup) {
        LogLine(1, "CheckAllMembers-NAMELOOKUP2 Failed", 0, status);
        return;
    }
    const icu::UnicodeString wildcard = FromLmbcs(pattern);
    notes::LockedObject data(lookup.get());
    const void* record = notes::NAMELocateNextName2(data.get(), nullptr, nullptr);
    for (const void* match =
             record != nullptr ? notes::NAMELocateNextMatch2(data.get(), record, nullptr) : nullptr;
         match != nullptr; match = notes::NAMELocateNextMatch2(data.get(), record, match)) {
        if (notes::AddInShouldTerminate()) {
            LogLine(1, "CheckAllMembersWildcars-Detected server quit", 0, 0);
            group.stopped = true;
            return;
        }
        char full[1024] = {};
        // A person whose name cannot be read is skipped without a log line.
        if (notes::NAMEGetTextItem2(match, 0, 0, full, sizeof full) != notes::NOERROR) {
            continue;
        }
        if (IsUserAndWildCard(wildcard, FromLmbcs(full))) {
            CheckAllMembers_SingleUser(run, group, full);
        }
    }
}

void ProcessConfigurationDocumentGroup(LocalRun& run, notes::NOTEHANDLE user_config,
                                       bool generate) {
    // Any 'Y' in the field enables user changes, not only an exact "Y".
    const bool can_change =
        ReadTextFieldLMBCS(user_config, "UserCanChangeGroup", 16).find('Y') != std::string::npos;
    const icu::UnicodeString config = ReadTextField(user_config, "ConfigName", 2048);
    const icu::UnicodeString group_name = ReadTextField(user_config, "GroupName", 256);
    std::string config_native;
    config.toUTF8String(config_native);
    // A document without ConfigName or GroupName returns before any walk, after-run step or
    // report.
    if (config.isEmpty()) {
        LogLine(1, "ProcessConfigurationDocumentGroup-Empty ConfigName", 0, 0);
        return;
    }
    if (group_name.isEmpty()) {
        LogLine(1, "ProcessConfigurationDocumentGroup-Empty GroupName %s", 0, 0,
                config_native.c_str());
        return;
    }
    GroupRun group;
    group.user_config = user_config;
    group.config.user_config = user_config;
    group.config.user_can_change_group = can_change;
    group.generate = generate;
    // The time and server name are taken once per group run. If the server name cannot be read it
    // stays empty and shows as '' in the report header.
    group.run_time = RunTime();
    char server[notes::MAXUSERNAME] = {};
    notes::GetServerName(server, sizeof server);
    std::string group_native;
    group_name.toUTF8String(group_native);
    LocalNotice("Processing configuration '%s' for address book group '%s'", config_native.c_str(),
                group_native.c_str());
    const std::string group_lmbcs = ToLmbcs(group_name);
    if (group_name.startsWith(u"*")) {
        group.report.Append(ProcessingLine("wildcard", config, group_name, server));
        CheckAllMembersWildcars(run, group, group_lmbcs);
    } else {
        group.report.Append(ProcessingLine("address book group", config, group_name, server));
        CheckAllMembers(run, group, group_lmbcs, 0);
    }
    // Runs even when the walk stopped for a server quit.
    AfterRunStep(run);
    const std::string to = ReadTextFieldLMBCS(user_config, "ReportEmail", 256);
    if (to.empty()) {
        return;
    }
    // Both count lines are prepended, so the last one added, new users created, ends up first,
    // with users updated below it.
    group.report.Prepend(CountLine("Users updated", group.updated, "<br><br>"));
    group.report.Prepend(CountLine("New users created", group.created, "<br>"));
    // The report is mailed when it has counts to show, or when ReportEmailZero is exactly "Y", in
    // which case a run with no changes is reported too.
    if (ReadTextFieldLMBCS(user_config, "ReportEmailZero", 16) == "Y" || group.updated > 0 ||
        group.created > 0) {
        static constexpr char kSubject[] = "Signature Update Notification Report";
        SendCopyInEmail(icu::UnicodeString(kSubject, -1, US_INV),
                        icu::UnicodeString::fromUTF8(group.report.text()), LmbcsToNative(to),
                        "Larkspur Dori Varazeded(Do Not Reply)", kSubject, false);
    }
}

// Check-only runs go through DoCheckUser, which takes its own run time. Other runs force
// generation for every logged user with the shared time. A view that cannot be read also leaves
// `any` false, so it produces the "no configured users" notice as well.
void CreateLocalSignaturesForAllUsers(LocalRun& run, bool check_only) {
    const notes::TIMEDATE run_time = RunTime();
    LocalNotice("----- Starting  Local Signatures for all users -----");
    bool any = false;
    ForEachLoggedUser(run.db, &any, [&](const std::string& user) {
        // A run over every user is the longest there is: a server going
        // down must not wait for it.
        if (notes::AddInShouldTerminate()) {
            LogLine(1, "CreateLocalSignaturesForAllUsers-Detected server quit", 0, 0);
            return false;
        }
        if (check_only) {
            DoCheckUser(run, user);
        } else {
            StartLocalSignatureEmailForUser(run, user, run_time, kReasonForced);
        }
        return true;
    });
    if (!any) {
        LocalNotice("CreateLocalSignaturesForAllUsers: There are no configuraed users");
    }
    LocalNotice("----- Finished  Local Signatures for all users -----");
}

// Every configuration is walked without forced generation. A server quit stops before the next
// document. Each document's handle stays open only for its own group run.
void CheckAllGroups(LocalRun& run) {
    LocalNotice("----- Starting  Local Signatures for all groups -----");
    const ConfigViewRead read = ReadWholeView(run.db, "UserConfig");
    for (const notes::NOTEID id : read.note_ids) {
        if (notes::AddInShouldTerminate()) {
            break;
        }
        notes::NoteGuard document;
        const notes::STATUS status = notes::NSFNoteOpen(run.db, id, 0, document.out());
        if (status != notes::NOERROR) {
            LogLine(1, "CheckAllGroups-NoteOpen failed (%d)", 0, status, static_cast<int>(status));
            continue;
        }
        ProcessConfigurationDocumentGroup(run, document.get(), false);
    }
    LocalNotice("----- Finished  Local Signatures for all groups -----");
}

void CheckSingleGroup(LocalRun& run, const std::string& name, bool generate) {
    LocalNotice("----- Starting  Local Signatures for single groups -----");
    // Only the first document found under the key is processed.
    const ConfigViewRead read = ReadByKey(run.db, "UserConfig", name.c_str());
    if (read.failed != ConfigViewRead::kNone || read.note_ids.empty()) {
        LogLine(1, "CheckSingleGroup:Failed to get Configuration Document %s.", 0, read.status,
                LmbcsToNative(name).c_str());
    } else {
        notes::NoteGuard document;
        const notes::STATUS status =
            notes::NSFNoteOpen(run.db, read.note_ids.front(), 0, document.out());
        if (status != notes::NOERROR) {
            LogLine(1, "CheckSingleGroup:Opened Config document FAILED.", 0, status);
        } else {
            ProcessConfigurationDocumentGroup(run, document.get(), generate);
        }
    }
    LocalNotice("----- Finished  Local Signatures for single groups -----");
}

// Generates without any change check. An empty name is reported with an empty user name.
void DoGenerateUser(LocalRun& run, const std::string& full_name) {
    if (full_name.empty()) {
        run.Tell(icu::UnicodeString(), LocalOutcome::kSkipped, "not a user of the directory");
        return;
    }
    StartLocalSignatureEmailForUser(run, full_name, RunTime(), kReasonForced);
}

void DoCheckUser(LocalRun& run, const std::string& full_name) {
    if (full_name.empty()) {
        run.Tell(icu::UnicodeString(), LocalOutcome::kSkipped, "not a user of the directory");
        return;
    }
    const icu::UnicodeString name = FromLmbcs(full_name);
    if (!IsRemoteProcessingEnabled(full_name)) {
        run.Tell(name, LocalOutcome::kSkipped, "not the user's home server");
        return;
    }
    // The block closes the log note before the change check and generation that follow.
    const notes::TIMEDATE run_time = RunTime();
    {
        notes::NoteGuard log;
        if (!GetConfigDocumentForUser(run.db, full_name, log)) {
            // No local signature yet: the user is new to the configuration
            // whose group includes them.
            notes::NoteGuard config;
            // A user with no log gets the group path under the first configuration that includes
            // them. Generation is not forced there, so a new user is created. Its one-off counters
            // and report are not read afterwards, and no after-run step or report mail follows.
            if (!FindUserConfigForUser(run, full_name, config)) {
                run.Tell(name, LocalOutcome::kSkipped, "no user configuration includes the user");
                return;
            }
            GroupRun group;
            group.user_config = config.get();
            group.config.user_config = config.get();
            group.run_time = run_time;
            CheckAllMembers_SingleUser(run, group, full_name);
            return;
        }
    }
    LocalConfigState check;
    check.user = full_name;
    // With no group configuration given, a true result means the stored and calculated signatures
    // agree.
    if (CRCCheckforHTMLUser(run, check, nullptr)) {
        LocalNotice("No change detected for user %s", LmbcsToNative(full_name).c_str());
        run.Tell(name, LocalOutcome::kUnchanged);
        return;
    }
    StartLocalSignatureEmailForUser(run, full_name, run_time, check.reason, check.stored_crc,
                                    check.calculated_crc);
}

// When the state cannot be initialised, nothing is deleted and the listener hears nothing.
void DoDeleteUser(LocalRun& run, const std::string& full_name) {
    if (full_name.empty()) {
        run.Tell(icu::UnicodeString(), LocalOutcome::kSkipped, "not a user of the directory");
        return;
    }
    LocalConfigState state;
    if (InitialiseLocalConfigStruct(state, full_name, RunTime(), kReasonUnknown)) {
        DeleteHTMLSignature(run, state);
    }
}

}  // namespace zodo
