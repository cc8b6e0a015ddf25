#include "host/addin_host.h"

#include <dlfcn.h>
#include <unistd.h>

#include <filesystem>
#include <sstream>

#include "host/install_paths.h"
#include "notes/core/em_dispatch.h"
#include "notes/server/task.h"
#include "platform/ini.h"
#include "platform/nsf_db.h"
#include "platform/status.h"

namespace zodo::host {

namespace {

template <typename F>
void Resolve(void* library, const char* name, F*& out) {
    if (out == nullptr) {
        out = reinterpret_cast<F*>(dlsym(library, name));
    }
}

std::vector<std::string> AddinNames() {
    char value[1024] = {};
    std::vector<std::string> names;
    if (!notes::OSGetEnvironmentString("EXTMGR_ADDINS", value, sizeof value)) {
        names.emplace_back("libzodo.so");
        return names;
    }
    std::istringstream list(value);
    std::string name;
    while (std::getline(list, name, ',')) {
        if (name.empty()) {
            continue;
        }
        // The server's spelling names the library without prefix and
        // suffix ("zodo"); a path or a file name is taken as it stands.
        if (name.find('/') == std::string::npos && name.find(".so") == std::string::npos) {
            name = "lib" + name + ".so";
        }
        names.push_back(name);
    }
    return names;
}

// dlopen searches the run path of the object that calls it: under a
// sanitizer that is the interceptor's library, not this program, so the
// program's own run path cannot be relied on. The add-in beside the
// program is opened by its full path; only a name found nowhere there is
// left to the system's search.
void* OpenAddin(const std::string& name, std::string* tried) {
    const std::string path = ResolveAddinPath(name);
    *tried = path.empty() ? name : path;
    return dlopen(tried->c_str(), RTLD_NOW | RTLD_LOCAL);
}

}  // namespace

void AddTaskOptions(CLI::App* command, TaskOptions& options) {
    command->add_option("--task", options.task, "the server task's display name (default Router)");
    command->add_option("--task-version", options.version, "the server task's version text");
    command->add_option("--exe", options.exe,
                        "the executable the task runs as (default nrouter: the router)");
}

std::unique_ptr<AddinHost> AddinHost::Start(const TaskOptions& task, std::string* error) {
    notes::server::SetTaskStrings(task.task, task.version);
    notes::server::SetExecutablePath((ProgramDirectory() / task.exe).string());
    std::unique_ptr<AddinHost> host(new AddinHost);
    std::string errors;
    for (const std::string& name : AddinNames()) {
        std::string path;
        void* library = OpenAddin(name, &path);
        if (library == nullptr) {
            const char* why = dlerror();
            errors += "cannot load add-in " + path + ": " + (why != nullptr ? why : "?") + "\n";
            continue;
        }
        host->libraries_.push_back(library);
        using Entry = std::uint16_t();
        Entry* entry = reinterpret_cast<Entry*>(dlsym(library, "MainEntryPoint"));
        const std::uint16_t status = entry != nullptr ? entry() : 0;
        if (host->libraries_.size() == 1) {
            host->entry_status_ = status;
        }
        AddinExports& e = host->exports_;
        Resolve(library, "MainEntryPoint", e.MainEntryPoint);
        Resolve(library, "LoadIniDetails", e.LoadIniDetails);
        Resolve(library, "RefreshCacheNODB", e.RefreshCacheNODB);
        Resolve(library, "RefreshCache", e.RefreshCache);
        Resolve(library, "DisableUserSignature", e.DisableUserSignature);
        Resolve(library, "iNotesHTMLPlain", e.iNotesHTMLPlain);
        Resolve(library, "ExportSignaturesToFileSystem", e.ExportSignaturesToFileSystem);
        Resolve(library, "IsLoaded", e.IsLoaded);
        Resolve(library, "GetVersionString", e.GetVersionString);
        Resolve(library, "GenerateLocalSignatures", e.GenerateLocalSignatures);
        Resolve(library, "BuildUserView", e.BuildUserView);
    }
    if (host->libraries_.empty()) {
        if (error != nullptr) {
            *error = errors;
        }
        return nullptr;
    }
    notes::MQCreate(notes::MQ_SERVER_QUEUE_NAME, 0, 0, &host->queue_);
    // The server opens databases as soon as it is up; the first open is the
    // add-in's signal to initialise.
    notes::DBHANDLE db = notes::DBHANDLE::Null;
    if (notes::NSFDbOpen("mail.box", &db) == notes::NOERROR) {
        notes::NSFDbClose(db);
    } else {
        notes::EMRECORD record;
        record.EId = notes::EM_NSFDBOPENEXTENDED;
        record.NotificationType = notes::EM_AFTER;
        record.PathName = "mail.box";
        notes::server::RaiseNotification(record);
    }
    return host;
}

void AddinHost::Stop() {
    if (stopped_) {
        return;
    }
    stopped_ = true;
    notes::server::Terminate();
    if (queue_ != notes::MQHANDLE::Null) {
        notes::MQClose(queue_, 0);
        queue_ = notes::MQHANDLE::Null;
    }
    for (auto it = libraries_.rbegin(); it != libraries_.rend(); ++it) {
        dlclose(*it);
    }
    libraries_.clear();
}

AddinHost::~AddinHost() {
    Stop();
}

}  // namespace zodo::host
