// The functions the add-in exports to the server and to command programs.
//
// Wrapper rule: every export except MainEntryPoint, EMHandlerProc,
// RefreshCache, GetVersionString, ExportSignaturesToFileSystem and
// BuildUserView first runs the entry code without registration when this
// process has not registered hooks, does its work, then cleans up again; so
// in a server task the exports work on the live state, and in a command
// program they build and drop a private state around the single call.
// BuildUserView does both steps always. No export lets an exception out.
//
// Text-and-length arguments are native text and a 16-bit length passed on
// unchanged.
#pragma once

#include <cstdint>

#include "platform/em.h"

extern "C" {

// Task gating and hook registration. 0 on success or when this task does
// not take part; 1 when a registration failed or hooks were registered
// already.
std::uint16_t MainEntryPoint();

// The hook dispatcher; always 725 (ERR_EM_CONTINUE).
std::uint16_t EMHandlerProc(notes::EMRECORD* record);

// Re-reads LKeSigLogLevel.
void LoadIniDetails();

// 1: request a cache reload in every process; 0: reload this process's
// cache when stale. RefreshCacheNODB runs the wrapper and opens the
// configuration database first; RefreshCache is the reload alone.
void RefreshCacheNODB(std::uint8_t request);
void RefreshCache(std::uint8_t request);

// Walk a directory group's members' mail files (administrative exports).
void DisableUserSignature(const char* group, std::uint16_t length);
void iNotesHTMLPlain(const char* group, std::uint16_t length);
void ExportSignaturesToFileSystem(const char* group, std::uint16_t length, std::uint32_t third);

// Another process (a server task) holds the shared block.
bool IsLoaded();

// Formats the version text "4.020-FP7" into `buffer`, zero terminated and
// cut to `length` - 1 bytes; returns the number of bytes written.
std::uint16_t GetVersionString(char* buffer, std::uint16_t length);

// The local-signature console command; 1 when it ran.
std::uint8_t GenerateLocalSignatures(const char* command, std::uint16_t length);

// Rebuilds the per-user view.
void BuildUserView(const char* text, std::uint16_t length);
}
