// The exports other than MainEntryPoint and EMHandlerProc (entry/extmngr.cpp)
// and GetVersionString (entry/version.cpp), with the wrapper rule of
// entry/exports.h.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/log.h"
#include "base/log_switches.h"
#include "base/zodo_db.h"
#include "config/cache_lifetime.h"
#include "entry/exports.h"
#include "entry/extmngr.h"
#include "platform/guards.h"
#include "platform/status.h"
#include "settings/shared_state.h"
#include "userview/user_view_build.h"

namespace {

// Builds a private state around one export call in a process that has not
// registered hooks, and drops it afterwards.
class ExportScope {
  public:
    explicit ExportScope(bool always = false) : wrap_(always || !zodo::HooksRegistered()) {
        if (wrap_) {
            zodo::DoCommonEntryPointCode(false);
        }
    }
    ~ExportScope() {
        if (wrap_) {
            zodo::CLEANUP();
        }
    }
    ExportScope(const ExportScope&) = delete;
    ExportScope& operator=(const ExportScope&) = delete;

  private:
    bool wrap_;
};

// Exports whose work a later part of the add-in brings: they keep the
// wrapper and say on the console that nothing was done.
void NotYetAvailable(const char* name) {
    zodo::LogLine(1, "%s: not available in this build", 0, 0, name);
}

}  // namespace

extern "C" void LoadIniDetails() {
    try {
        ExportScope scope;
        zodo::LoadIniDetails();
    } catch (...) {
    }
}

extern "C" void RefreshCache(std::uint8_t request) {
    try {
        zodo::RefreshCache(request);
    } catch (...) {
    }
}

extern "C" void RefreshCacheNODB(std::uint8_t request) {
    try {
        ExportScope scope;
        notes::DatabaseGuard db;
        if (zodo::OpenZodoDatabase(db) != notes::NOERROR) {
            std::fputs("Failed to open the zodo database!\n", stdout);
            std::fflush(stdout);
            return;
        }
        zodo::LogLine(1, "Cache will be reloaded on next pass", 0, 0);
        zodo::RefreshCache(request);
    } catch (...) {
    }
}

extern "C" void DisableUserSignature(const char*, std::uint16_t) {
    try {
        ExportScope scope;
        NotYetAvailable("DisableUserSignature");
    } catch (...) {
    }
}

extern "C" void iNotesHTMLPlain(const char*, std::uint16_t) {
    try {
        ExportScope scope;
        NotYetAvailable("iNotesHTMLPlain");
    } catch (...) {
    }
}

extern "C" void ExportSignaturesToFileSystem(const char*, std::uint16_t, std::uint32_t) {
    try {
        NotYetAvailable("ExportSignaturesToFileSystem");
    } catch (...) {
    }
}

extern "C" bool IsLoaded() {
    try {
        ExportScope scope;
        return zodo::SharedReferenceCount() > 1;
    } catch (...) {
        return false;
    }
}

extern "C" std::uint8_t GenerateLocalSignatures(const char*, std::uint16_t) {
    try {
        ExportScope scope;
        NotYetAvailable("GenerateLocalSignatures");
        return 0;
    } catch (...) {
        return 0;
    }
}

extern "C" void BuildUserView(const char* text, std::uint16_t length) {
    try {
        // In a server process that registered the hooks the run works on
        // the live state like every other export: dropping that state
        // afterwards would pull the signature cache from under the mail
        // threads.
        ExportScope scope;
        std::string name;
        if (length != 0 && text != nullptr) {
            name.assign(text, ::strnlen(text, length));
        }
        zodo::userview::BuildUserView(name);
    } catch (...) {
        zodo::LogLine(1, "BuildUserView:internal ERROR;file %s line %d", 0, 0, "extmngr", __LINE__);
    }
}
