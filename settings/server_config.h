// The server configuration: the document of the configuration database's
// view "ServerConfig" whose key is this server's name, else the one for
// all servers ("*"), else the defaults; read into the shared block
// (settings/shared_state.h) so that every process sees one copy.
//
// Failures never stop the add-in: every one of them leaves the defaults
// (no filter, no time stamps, cache never refreshed by age, group entries
// valid for 720 minutes).
#pragma once

#include <cstddef>
#include <string>

#include "platform/types.h"
#include "settings/shared_state.h"

namespace zodo {

// Loads this server's configuration (or the defaults) into the shared block.
void GetServerConfiguration();

// Reads the document with `key` from view "ServerConfig" of `db` into
// `*settings`; true when one was found and read. `*settings` is only
// changed on true.
bool LoadServerConfiguration(notes::DBHANDLE db, const char* key, ServerSettings* settings);

// A flag field's value (up to 9 bytes of LMBCS text) as the document holds
// it: on exactly when its decimal value (leading spaces allowed, parsing
// stops at the first non-digit) is 1. "1", " 1", "1x" are on; "Yes" is off.
bool ParseServerFlag(const char* text);

// Hands `settings` to the configuration code (config/server_options.h),
// which reads its values, and the whole filter formula that the shared
// block may hold only in part, from there. Nothing shared is written.
void PublishServerOptions(const ServerSettings& settings);

// The server document's `FilterFormula` as the filter takes it: LMBCS with
// every NUL line separator turned into CR LF, the whole item whatever its
// length (a formula is never dropped for being long).
std::string ReadFilterFormula(notes::NOTEHANDLE server_document);

}  // namespace zodo
