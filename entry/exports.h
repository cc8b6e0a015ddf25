// The functions the add-in exports to the server and to command programs.
//
// Wrapper rule: every export except MainEntryPoint, EMHandlerProc,
// RefreshCache and GetVersionString first runs the entry code without registration when this
// process has not registered hooks, does its work, then cleans up again; so in a server task the
// exports work on the live state, and in a command program they build and drop a private state
// around the single call. No export lets an exception out.
//
// Text-and-length arguments are native text (UTF-8) and a 16-bit length;
// names in them reach the platform as LMBCS.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/em.h"

// What libzodo.so exports; everything else of the add-in is hidden
// (cmake/libzodo.map lists the same names).
#define ZODO_EXPORT __attribute__((visibility("default")))

extern "C" {

// Task gating and hook registration. 0 on success or when this task does
// not take part; 1 when a registration failed or hooks were registered
// already.
ZODO_EXPORT std::uint16_t MainEntryPoint();

// The hook dispatcher; always 725 (ERR_EM_CONTINUE).
ZODO_EXPORT std::uint16_t EMHandlerProc(notes::EMRECORD* record);

// Re-reads LKeSigLogLevel.
ZODO_EXPORT void LoadIniDetails();

// 1: request a cache reload in every process; 0: reload this process's
// cache when stale. RefreshCacheNODB runs the wrapper and opens the
// configuration database first; RefreshCache is the reload alone.
ZODO_EXPORT void RefreshCacheNODB(std::uint8_t request);
ZODO_EXPORT void RefreshCache(std::uint8_t request);

// Walk a directory group's members' mail files (localsig/group_mail_files.h):
// the automatic signature switched off, web mail in plain text, the
// signatures as files in the export folder (localsig/signature_export.h;
// `third` is not used).
ZODO_EXPORT void DisableUserSignature(const char* group, std::uint16_t length);
ZODO_EXPORT void iNotesHTMLPlain(const char* group, std::uint16_t length);
ZODO_EXPORT void ExportSignaturesToFileSystem(const char* group, std::uint16_t length,
                                              std::uint32_t third);

// Another process (a server task) holds the shared block.
ZODO_EXPORT bool IsLoaded();

// Formats the version text "4.020-FP7" into `buffer`, zero terminated and
// cut to `length` - 1 bytes; returns the number of bytes written.
ZODO_EXPORT std::uint16_t GetVersionString(char* buffer, std::uint16_t length);

// The local-signature console command (localsig/local_command.h); 1 when
// it ran.
ZODO_EXPORT std::uint8_t GenerateLocalSignatures(const char* command, std::uint16_t length);

// Builds or refreshes the per-user view (userview/user_view_build.h): with
// a length of 0 for every person of the directory, otherwise for the
// person or group named by the text (up to its NUL). Progress and failures
// go to the console log.
ZODO_EXPORT void BuildUserView(const char* text, std::uint16_t length);
}

// For the administrator's tools that link the engine (never exported): the
// same two works with a listener that hears each user's outcome, under the
// same wrapper rule.
namespace zodo {

class LocalSignatureObserver;

// GenerateLocalSignatures with `command` (native).
bool RunLocalSignatureCommand(const std::string& command, LocalSignatureObserver* observer);

// ExportSignaturesToFileSystem of `group` (native) into `dir` (empty: the
// export folder). The number of persons exported.
std::size_t RunSignatureExport(const std::string& group, const std::string& dir,
                               LocalSignatureObserver* observer);

}  // namespace zodo
