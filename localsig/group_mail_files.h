// Changing a setting in the mail file of every member of a directory
// group (the exports DisableUserSignature, iNotesHTMLPlain and
// ExportSignaturesToFileSystem).
//
// Functions, by number:
//   0 kDisableSignature  "CalendarProfile" EnableSignature set to "": the
//                        user's automatic signature is off
//   1 kVisitMailFile     the mail file is opened and closed, nothing is
//                        changed; the walk's visitor does its work
//                        (localsig/signature_export.h)
//   2 kWebMailPlainText  "iNotesProfile" MailMsgFmt set to "2"
//
// The walk reads the group's `Members` from "($VIMGroups)"; each member is
// looked up in "($Users)": a group is walked in turn under its ListName, a
// person whose MailSystem is Notes mail ("1...") gets the function on the
// mail file that MailServer and MailFile name; anything else is reported
// and skipped. A group is walked once per call, however often it is met:
// a group that includes itself, directly or through others, ends there.
// Every failure is logged at level 1 and the walk goes on.
#pragma once

#include <functional>
#include <set>
#include <string>

#include "platform/types.h"

namespace zodo {

enum MailFileFunction { kDisableSignature = 0, kVisitMailFile = 1, kWebMailPlainText = 2 };

// A person the walk reached, with what the directory says of them (LMBCS).
struct GroupMember {
    std::string name;  // the member as the group names it
    std::string full_name;
    std::string internet_address;
    std::string mail_file;
};

// Called for each person whose mail file was opened (function 1).
using MailFileVisitor = std::function<void(const GroupMember& member, notes::DBHANDLE mail)>;

struct MailFileWalk {
    int function = kVisitMailFile;
    MailFileVisitor visitor;              // may be empty
    std::set<std::string> walked_groups;  // upper-cased
};

// LookThroughUsersInGroup: `group` as LMBCS.
void LookThroughUsersInGroup(MailFileWalk& walk, const std::string& group);

// PerformFunctionInMailFile: one member (LMBCS).
void PerformFunctionInMailFile(MailFileWalk& walk, const std::string& member);

}  // namespace zodo
