// The items of a user document (form "UserCheckLog" of the configuration
// database, one per user, found through the view "UserCheckLog" by the
// user's name) and the stamps that say what a document was built from.
//
// Stored in databases: the names and the stamp formats can't be changed
// without making every built document stale (which is safe: a stale
// document is never used, the look-ups then run at mail time).
//
//   Form                 "UserCheckLog"
//   From                 the user's name as the directory gives it (the key)
//   MAIL_SIG_CONFIGNAME  the configuration that applies to the user, or empty
//   lookup_NAME          the value of the user-defined command (!NAME!)
//   TimeStamp            when the document last changed
//   UserViewCommands     digest of the user-defined commands and LDAP
//                        configurations the values were computed with
//   UserViewPerson       the user's directory document and when it was
//                        last written, as "NOTEID:MODIFIED" (hexadecimal)
//   UserViewDatabases    the databases the kept values looked up, one per
//                        line as "MODIFIED PATH": when each was last
//                        changed before the values were read ("names.nsf"
//                        when a value read another person's entry); empty
//                        when they looked up none
//
// A document lacking any stamp (made by hand, or by an older build) is
// never used.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/types.h"

namespace zodo::userview {

inline constexpr const char* kUserViewName = "UserCheckLog";
inline constexpr const char* kUserForm = "UserCheckLog";
inline constexpr const char* kItemForm = "Form";
inline constexpr const char* kItemFrom = "From";
inline constexpr const char* kItemConfigName = "MAIL_SIG_CONFIGNAME";
inline constexpr const char* kItemTimeStamp = "TimeStamp";
inline constexpr const char* kItemCommandsStamp = "UserViewCommands";
inline constexpr const char* kItemPersonStamp = "UserViewPerson";
inline constexpr const char* kItemDatabasesStamp = "UserViewDatabases";
inline constexpr std::string_view kLookupPrefix = "lookup_";

// The directory database whose person documents the stamps name.
inline constexpr const char* kDirectoryPath = "names.nsf";

// Which directory document a user's values came from, and how it stood.
struct PersonStamp {
    notes::NOTEID id = 0;
    notes::TIMEDATE modified;
    friend bool operator==(const PersonStamp&, const PersonStamp&) = default;
};

// "NOTEID:MODIFIED", hexadecimal.
std::string FormatPersonStamp(const PersonStamp& stamp);

// False for text that is not a stamp.
bool ParsePersonStamp(std::string_view text, PersonStamp* stamp);

// A database looked up, and when it was last changed.
struct DatabaseStamp {
    std::string path;  // as the tag named it (LMBCS)
    notes::TIMEDATE modified;
    friend bool operator==(const DatabaseStamp&, const DatabaseStamp&) = default;
};

// "MODIFIED PATH" lines; false for text that is not such lines.
std::string FormatDatabaseStamps(const std::vector<DatabaseStamp>& stamps);
bool ParseDatabaseStamps(std::string_view text, std::vector<DatabaseStamp>* stamps);

// When database `path` was last changed (NSFDbModifiedTime); false when it
// cannot be opened.
bool ReadDatabaseModified(const std::string& path, notes::TIMEDATE* modified);

// Person document `id` of the open directory `directory` as it stands now;
// false when it is gone or cannot be read.
bool ReadPersonStamp(notes::DBHANDLE directory, notes::NOTEID id, PersonStamp* stamp);

}  // namespace zodo::userview
