// The exports other than MainEntryPoint and EMHandlerProc (entry/extmngr.cpp)
// and GetVersionString (entry/version.cpp), with the wrapper rule of
// entry/exports.h.
#include <cstdio>
#include <cstring>
#include <string>

#include "base/ds_unicode_string.h"
#include "base/log.h"
#include "base/log_switches.h"
#include "base/zodo_db.h"
#include "config/cache_lifetime.h"
#include "entry/exports.h"
#include "entry/extmngr.h"
#include "entry/version.h"
#include "localsig/group_mail_files.h"
#include "localsig/local_command.h"
#include "localsig/signature_export.h"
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

// A text argument (native, `length` bytes) as LMBCS, as the platform's
// look-ups take names.
std::string NativeToLmbcs(const char* text, std::uint16_t length) {
    if (text == nullptr) {
        return {};
    }
    zodo::DSUnicodeString unicode(icu::UnicodeString::fromUTF8(std::string_view(text, length)));
    return unicode.getLMBCSString();
}

void RunMailFileFunction(int function, const char* group, std::uint16_t length) {
    zodo::MailFileWalk walk;
    walk.function = function;
    zodo::LookThroughUsersInGroup(walk, NativeToLmbcs(group, length));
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

extern "C" void DisableUserSignature(const char* group, std::uint16_t length) {
    try {
        ExportScope scope;
        RunMailFileFunction(zodo::kDisableSignature, group, length);
    } catch (...) {
        zodo::LogLine(1, "DisableUserSignature:internal ERROR;file %s line %d", 0, 0, "extmngr",
                      __LINE__);
    }
}

extern "C" void iNotesHTMLPlain(const char* group, std::uint16_t length) {
    try {
        ExportScope scope;
        RunMailFileFunction(zodo::kWebMailPlainText, group, length);
    } catch (...) {
        zodo::LogLine(1, "iNotesHTMLPlain:internal ERROR;file %s line %d", 0, 0, "extmngr",
                      __LINE__);
    }
}

// Unlike the other mail-file walks this one generates signatures, so it
// needs the add-in's state like every export that works: in a command
// program it builds its own around the call.
extern "C" void ExportSignaturesToFileSystem(const char* group, std::uint16_t length,
                                             std::uint32_t) {
    try {
        ExportScope scope;
        zodo::ExportSignaturesToFileSystem_INT(NativeToLmbcs(group, length), "", nullptr);
    } catch (...) {
        zodo::LogLine(1, "ExportSignaturesToFileSystem:internal ERROR;file %s line %d", 0, 0,
                      "extmngr", __LINE__);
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

extern "C" std::uint8_t GenerateLocalSignatures(const char* command, std::uint16_t length) {
    try {
        ExportScope scope;
        const std::string text = NativeToLmbcs(command, length);
        return zodo::GenerateLocalSignatures_INT(text.data(), text.size(),
                                                 {nullptr, zodo::kVersionText})
                   ? 1
                   : 0;
    } catch (...) {
        zodo::LogLine(1, "GenerateLocalSignatures:internal ERROR;file %s line %d", 0, 0, "extmngr",
                      __LINE__);
        return 0;
    }
}

namespace zodo {

bool RunLocalSignatureCommand(const std::string& command, LocalSignatureObserver* observer) {
    try {
        ExportScope scope;
        const std::string text =
            NativeToLmbcs(command.data(), static_cast<std::uint16_t>(command.size()));
        return GenerateLocalSignatures_INT(text.data(), text.size(), {observer, kVersionText});
    } catch (...) {
        LogLine(1, "GenerateLocalSignatures:internal ERROR;file %s line %d", 0, 0, "extmngr",
                __LINE__);
        return false;
    }
}

std::size_t RunSignatureExport(const std::string& group, const std::string& dir,
                               LocalSignatureObserver* observer) {
    try {
        ExportScope scope;
        return ExportSignaturesToFileSystem_INT(
            NativeToLmbcs(group.data(), static_cast<std::uint16_t>(group.size())), dir, observer);
    } catch (...) {
        LogLine(1, "ExportSignaturesToFileSystem:internal ERROR;file %s line %d", 0, 0, "extmngr",
                __LINE__);
        return 0;
    }
}

}  // namespace zodo

extern "C" void BuildUserView(const char* text, std::uint16_t length) {
    try {
        // In a server process that registered the hooks the run works on
        // the live state like every other export: dropping that state
        // afterwards would pull the signature cache from under the mail
        // threads.
        ExportScope scope;
        zodo::userview::BuildUserView(
            text != nullptr && length != 0
                ? NativeToLmbcs(text, static_cast<std::uint16_t>(::strnlen(text, length)))
                : std::string());
    } catch (...) {
        zodo::LogLine(1, "BuildUserView:internal ERROR;file %s line %d", 0, 0, "extmngr", __LINE__);
    }
}
