/*
 * Walks a directory group and applies one numbered function to each member's Notes mail file.
 * LookThroughUsersInGroup reads the Members list and passes each member to
 * PerformFunctionInMailFile, which looks the member up and either recurses into a nested group or
 * opens the person's mail file. Both share one MailFileWalk, whose set of walked groups ends
 * cycles.
 */
#include "localsig/group_mail_files.h"

#include <algorithm>
#include <cctype>
#include <vector>

#include "base/ds_unicode_string.h"
#include "base/log.h"
#include "base/note_text.h"
#include "localsig/notice.h"
#include "localsig/texts.h"
#include "platform/guards.h"
#include "platform/name_lookup.h"
#include "platform/nsf_db.h"
#include "platform/profile.h"
#include "platform/server.h"
#include "platform/status.h"

namespace zodo {

namespace {

// Upper-cases through Unicode rather than byte by byte, so LMBCS group names that differ only in
// case give one key in walked_groups.
std::string Upper(const std::string& text) {
    DSUnicodeString copy;
    copy.setLMBCSString(text.c_str());
    copy.toUpper();
    return copy.getLMBCSString();
}

// Reads value 0 of item `item` of a match into a zero-filled buffer of `size` bytes; a failed read
// gives an empty string, which the callers treat as missing.
std::string Item(const void* match, notes::WORD item, notes::WORD size) {
    std::vector<char> text(size, '\0');
    if (notes::NAMEGetTextItem2(match, item, 0, text.data(), size) != notes::NOERROR) {
        return {};
    }
    return text.data();
}

// Anything but kDisableSignature writes the web mail setting; the caller reaches this only for
// functions 0 and 2.
notes::STATUS ApplyFunction(int function, notes::DBHANDLE mail) {
    if (function == kDisableSignature) {
        return notes::NSFProfileSetField(mail, "CalendarProfile", 0, nullptr, 0, "EnableSignature",
                                         0, notes::TYPE_TEXT, "", 0);
    }
    return notes::NSFProfileSetField(mail, "iNotesProfile", 0, nullptr, 0, "MailMsgFmt", 0,
                                     notes::TYPE_TEXT, "2", 1);
}

}  // namespace

void LookThroughUsersInGroup(MailFileWalk& walk, const std::string& group) {
    // insert reports false for a group already in the set: with A containing B and B containing A,
    // the walk of A reaches B, B reaches A, and that second A returns here.
    if (!walk.walked_groups.insert(Upper(group)).second) {
        return;
    }
    notes::MemoryGuard lookup;
    const notes::STATUS status =
        notes::NAMELookup2(nullptr, notes::NAME_LOOKUP_FRESH, 1, "($VIMGroups)", 1, group.c_str(),
                           1, "Members", lookup.out());
    if (status != notes::NOERROR) {
        LogLine(1, "LookThroughUSersInGroup-NAMELOOKUP2 Failed", 0, status);
        return;
    }
    if (!lookup) {
        LogLine(1, "LookThroughUsersInGroup-Invalid Handle.", 0, 0);
        return;
    }
    std::vector<std::string> members;
    bool empty_group = false;
    {
        notes::LockedObject data(lookup.get());
        notes::DWORD matches = 0;
        const void* record = notes::NAMELocateNextName2(data.get(), nullptr, &matches);
        if (record == nullptr || matches == 0) {
            LogLine(1, "There are no members in that group.", 0, 0);
            return;
        }
        for (const void* match = notes::NAMELocateNextMatch2(data.get(), record, nullptr);
             match != nullptr; match = notes::NAMELocateNextMatch2(data.get(), record, match)) {
            char value[1024];
            // Item 0 is Members, a list: each value is read by index until the read fails, and an
            // empty value only flags the group.
            for (notes::WORD i = 0;
                 notes::NAMEGetTextItem2(match, 0, i, value, sizeof value) == notes::NOERROR; ++i) {
                if (value[0] == '\0') {
                    empty_group = true;
                } else {
                    members.emplace_back(value);
                }
            }
        }
    }
    // Logged, but any members found are still processed below.
    if (empty_group || members.empty()) {
        LogLine(1, "The Group '%s' Contains no members.", 0, 0, LmbcsToNative(group).c_str());
    }
    for (const std::string& member : members) {
        // Checked before each member so that a server asking the add-in to stop ends a long walk
        // between mail files.
        if (notes::AddInShouldTerminate()) {
            return;
        }
        PerformFunctionInMailFile(walk, member);
    }
}

void PerformFunctionInMailFile(MailFileWalk& walk, const std::string& member) {
    // Seven NUL-separated names, matching the count 7 passed with them; their order fixes the
    // indexes 0 to 6 read below.
    static constexpr char kItems[] =
        "Form\0MailSystem\0MailServer\0MailFile\0ListName\0FullName\0InternetAddress";
    notes::MemoryGuard lookup;
    const notes::STATUS status =
        notes::NAMELookup2(nullptr, notes::NAME_LOOKUP_FRESH, 1, "($Users)", 1, member.c_str(), 7,
                           kItems, lookup.out());
    if (status != notes::NOERROR) {
        LogLine(1, "PerformFunctionInMailFile-NAMELOOKUP2 Failed", 0, status);
        return;
    }
    if (!lookup) {
        LogLine(1, "PerformFunctionInMailFile-Invalid Handle", 0, 0);
        return;
    }
    std::string form, mail_system, mail_server, list_name;
    GroupMember person;
    person.name = member;
    {
        notes::LockedObject data(lookup.get());
        notes::DWORD matches = 0;
        const void* record = notes::NAMELocateNextName2(data.get(), nullptr, &matches);
        // When the name fits several entries only the first match is used.
        const void* match = record != nullptr && matches > 0
                                ? notes::NAMELocateNextMatch2(data.get(), record, nullptr)
                                : nullptr;
        if (match == nullptr) {
            LogLine(1, "TUser Lookup Failed!.", 0, 0);
            return;
        }
        form = Item(match, 0, 256);
        mail_system = Item(match, 1, 5);
        mail_server = Item(match, 2, 1024);
        person.mail_file = Item(match, 3, 1024);
        list_name = Item(match, 4, 256);
        person.full_name = Item(match, 5, 1024);
        person.internet_address = Item(match, 6, 1024);
    }
    // Freed before a nested group is walked, so a deep nesting does not hold a look-up buffer for
    // every level.
    lookup.reset();
    const std::string native = LmbcsToNative(member);
    // A nested group is walked under its ListName, not under the text the parent group gave.
    if (form == "Group") {
        LocalNotice("Processing Group:-%s", LmbcsToNative(list_name).c_str());
        LookThroughUsersInGroup(walk, list_name);
        LocalNotice("Finished Processing Group:-%s", LmbcsToNative(list_name).c_str());
        return;
    }
    if (form != "Person") {
        LogLine(1, "Unsupported Type in group document %s.", 0, 0, native.c_str());
        return;
    }
    // Only a MailSystem starting with '1' goes on; an empty one is refused too.
    if (mail_system.empty() || mail_system.front() != '1') {
        LogLine(1, "Failed to Extract mail file info %s.", 0, 0, native.c_str());
        return;
    }
    char path[notes::MAXPATH] = {};
    // The mail file and its server are joined into one network path; an empty file name stops
    // here.
    if (person.mail_file.empty() ||
        notes::OSPathNetConstruct(nullptr, mail_server.c_str(), person.mail_file.c_str(), path) !=
            notes::NOERROR) {
        LogLine(1, "User %s. Failed to generate a path to the mail file", 0, 0, native.c_str());
        return;
    }
    notes::DatabaseGuard mail;
    const notes::STATUS opened = notes::NSFDbOpen(path, mail.out());
    if (opened != notes::NOERROR) {
        LogLine(1, "User %s. Failed to open users mail file", 0, opened, native.c_str());
        return;
    }
    switch (walk.function) {
        case kVisitMailFile:
            // An empty visitor leaves the mail file opened and closed with nothing done.
            if (walk.visitor) {
                walk.visitor(person, mail.get());
            }
            break;
        case kDisableSignature:
        case kWebMailPlainText: {
            const notes::STATUS written = ApplyFunction(walk.function, mail.get());
            if (written == notes::NOERROR) {
                LocalNotice("Processed User %s.", native.c_str());
            } else {
                LogLine(1, "User %s. Failed to update calander", 0, written, native.c_str());
            }
            break;
        }
        default:
            LogLine(1, "User %s. Uknown function requessted.", 0, 0, native.c_str());
    }
}

}  // namespace zodo
