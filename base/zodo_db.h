// Where the configuration database is: notes.ini LKZodoDB, else "zodo.nsf".
#pragma once

#include <string>

#include "platform/guards.h"

namespace zodo {

// The configuration database's path (LMBCS, relative to the data
// directory), re-read from notes.ini on every call.
std::string ZodoDatabasePath();

// Opens the configuration database into `db`; the platform's status.
notes::STATUS OpenZodoDatabase(notes::DatabaseGuard& db);

}  // namespace zodo
