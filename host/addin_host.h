// The host as the server loads an add-in: the libraries named in notes.ini
// EXTMGR_ADDINS (comma-separated; default "libzodo.so", the add-in this
// program was built with) are opened with dlopen, each one's MainEntryPoint
// is called, the server's message queue "_SERVER" is created and a database
// open is raised, so that the add-in's deferred initialisation runs as on a
// server that has just come up. Stop (or destruction) raises the terminate
// notification, closes the queue and unloads the libraries.
//
// One process is one server task: its display name, version and
// executable (TaskOptions) are what the add-in's task gating sees. The
// defaults make the process the router.
//
// A name without "/" is looked for beside the program first (the build
// tree's lib/, the install's library folder: host/install_paths.h) and
// opened by that full path; a name found nowhere there is left to the
// system's library search. A path in EXTMGR_ADDINS is taken as it stands.
// A library that cannot be opened is reported and skipped.
#pragma once

#include <CLI/CLI.hpp>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/em.h"
#include "platform/mq.h"

namespace zodo::host {

struct TaskOptions {
    std::string task = "Router";           // display name
    std::string version = "Release 12.0";  // task version text
    std::string exe = "nrouter";           // executable base name
};

// Adds --task, --task-version and --exe to a sub-command.
void AddTaskOptions(CLI::App* command, TaskOptions& options);

// The add-in's exports, as resolved from the loaded library (null when it
// does not export one).
struct AddinExports {
    std::uint16_t (*MainEntryPoint)() = nullptr;
    void (*LoadIniDetails)() = nullptr;
    void (*RefreshCacheNODB)(std::uint8_t) = nullptr;
    void (*RefreshCache)(std::uint8_t) = nullptr;
    void (*DisableUserSignature)(const char*, std::uint16_t) = nullptr;
    void (*iNotesHTMLPlain)(const char*, std::uint16_t) = nullptr;
    void (*ExportSignaturesToFileSystem)(const char*, std::uint16_t, std::uint32_t) = nullptr;
    bool (*IsLoaded)() = nullptr;
    std::uint16_t (*GetVersionString)(char*, std::uint16_t) = nullptr;
    std::uint8_t (*GenerateLocalSignatures)(const char*, std::uint16_t) = nullptr;
    void (*BuildUserView)(const char*, std::uint16_t) = nullptr;
};

class AddinHost {
  public:
    // Names the task, loads the add-ins, calls their entry points, creates
    // "_SERVER" and raises the database open. Null (with `*error`) when no
    // add-in could be loaded.
    static std::unique_ptr<AddinHost> Start(const TaskOptions& task, std::string* error);

    ~AddinHost();
    AddinHost(const AddinHost&) = delete;
    AddinHost& operator=(const AddinHost&) = delete;

    // The first loaded library's exports.
    const AddinExports& exports() const { return exports_; }
    // What the first library's MainEntryPoint returned.
    std::uint16_t entry_status() const { return entry_status_; }

    // Raises EM_TERMINATENSF, closes "_SERVER", unloads. Safe to call twice.
    void Stop();

  private:
    AddinHost() = default;

    std::vector<void*> libraries_;
    AddinExports exports_;
    std::uint16_t entry_status_ = 0;
    notes::MQHANDLE queue_ = notes::MQHANDLE::Null;
    bool stopped_ = false;
};

}  // namespace zodo::host
