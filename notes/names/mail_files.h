// Mail files: one database per person of the directory, at the path the
// person document's `MailFile` names (relative to the data directory,
// "mail/alee.nsf"), made from a mail template whose name the database's
// information carries as its design class ("StdR85Mail"), as a server's
// registration makes it. Mail clients and the add-in's local signatures
// read and write the mail file's profile documents.
//
// What is made: an empty database (DBCLASS_NOTEFILE) with the person's
// first FullName, abbreviated, as its title and `template_name` as its
// design class. An existing file is never touched: it belongs to its user.
//
// Results: NOERROR; ERR_DB_EXISTS when the file exists (CreateMailFile);
// the store's errors (a path outside the data directory among them) as
// they come.
#pragma once

#include <string>
#include <vector>

#include "platform/types.h"

namespace notes::names {

// The mail template of Notes 8.5 and later.
constexpr const char* kMailTemplate85 = "StdR85Mail";

// Makes the mail file `path` with `title` and design class `template_name`.
STATUS CreateMailFile(const std::string& path, const std::string& title,
                      const std::string& template_name);

// What CreateMailFilesForPeople did with one person of the directory.
struct MailFileMade {
    std::string person;  // the first FullName
    std::string path;    // MailFile ("" when the person has none)
    STATUS status = 0;   // NOERROR made; ERR_DB_EXISTS there already; else the failure
};

// Makes the mail file of every person of the directory whose `MailFile`
// names one that does not exist yet, in directory order. Persons without
// `MailFile` are listed with an empty path and are not an error. NOERROR
// unless the directory could not be read (ERR_NOEXIST without names.nsf).
STATUS CreateMailFilesForPeople(const std::string& template_name, std::vector<MailFileMade>* made);

}  // namespace notes::names
