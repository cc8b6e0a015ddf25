// The user-defined commands whose values the user view keeps, and the
// digest that tells a user document built with other commands.
//
// A command document of the view "CommandLookup" is kept for users unless
// its "ExcludeCacheUser" starts with a number other than 0. Its key (item
// "CommandName", else "Key") is the whole tag, "(!NAME!)"; a command is
// kept only when NAME is a plain name (letters, digits, '_', '$'; at most
// kMaxCommandName bytes), since it becomes part of an item name
// ("lookup_NAME") and comes back as the tag "(!NAME!)". A key of another
// shape (with blanks or parameters) is left to run at mail time.
#pragma once

#include <unicode/unistr.h>

#include <cstddef>
#include <string>
#include <vector>

#include "platform/types.h"

namespace zodo::userview {

inline constexpr std::size_t kMaxCommandName = 200;

struct CacheableCommand {
    icu::UnicodeString name;  // NAME of "(!NAME!)"
    icu::UnicodeString tag;   // "(!NAME!)"
};

struct CommandList {
    int found = 0;                           // command documents in the view
    std::vector<CacheableCommand> commands;  // in view order, each NAME once
    bool view_missing = false;               // the database has no view CommandLookup
};

// The commands of the open configuration database `db` that users keep.
CommandList BuildCacheableCommandList(notes::DBHANDLE db);

// The item name "lookup_NAME" for `name` (LMBCS).
std::string LookupItemName(const icu::UnicodeString& name);

// A digest of every document of the views "CommandLookup" and
// "LDAPLookup" (each item's name and value, in view order): what the
// values of user-defined commands are computed from in the configuration
// database. Text of 16 hexadecimal digits; "" when neither view can be
// read.
std::string CommandsDigest(notes::DBHANDLE db);

}  // namespace zodo::userview
