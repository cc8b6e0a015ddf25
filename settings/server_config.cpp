#include "settings/server_config.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/log.h"
#include "base/unicode_conversion.h"
#include "base/zodo_db.h"
#include "platform/guards.h"
#include "platform/ini.h"
#include "platform/nif.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/osmem.h"
#include "platform/status.h"
#include "platform/translate.h"
#include "settings/server_options.h"

namespace zodo {

namespace {

bool ReadFlag(notes::NOTEHANDLE note, const char* item) {
    char raw[10] = {};
    notes::NSFItemGetText(note, item, raw, sizeof raw);
    char native[32] = {};
    notes::DWORD written = 0;
    notes::OSTranslate(notes::OS_TRANSLATE_LMBCS_TO_NATIVE, raw,
                       static_cast<notes::DWORD>(std::strlen(raw)), native, sizeof native - 1,
                       &written);
    return ParseServerFlag(native);
}

notes::DWORD ReadMinutes(notes::NOTEHANDLE note, const char* item, notes::DWORD fallback) {
    double value = 0;
    if (!notes::NSFItemGetNumber(note, item, &value)) {
        return fallback;
    }
    if (!(value >= 0)) {
        return 0;
    }
    return value >= 4294967295.0 ? 0xFFFFFFFFu : static_cast<notes::DWORD>(value);
}

}  // namespace

bool ParseServerFlag(const char* text) {
    if (text == nullptr) {
        return false;
    }
    while (*text == ' ') {
        ++text;
    }
    long value = 0;
    for (; *text >= '0' && *text <= '9' && value < 1000000; ++text) {
        value = value * 10 + (*text - '0');
    }
    return value == 1;
}

bool LoadServerConfiguration(notes::DBHANDLE db, const char* key, ServerSettings* settings) {
    notes::NOTEID view_id = 0;
    notes::STATUS s = notes::NIFFindDesignNoteExt(db, "ServerConfig", notes::NOTE_CLASS_VIEW,
                                                  notes::DFLAGPAT_VIEWS_AND_FOLDERS, &view_id);
    if (s != notes::NOERROR) {
        LogLine(1, "LoadServerConfiguration-Failed to open server view", 0, s);
        return false;
    }
    notes::CollectionGuard collection;
    s = notes::NIFOpenCollection(db, view_id, 0, collection.out());
    if (s != notes::NOERROR) {
        LogLine(1, "LoadServerConfiguration-Failed to open View collection", 0, s);
        return false;
    }
    notes::COLLECTIONPOSITION position;
    notes::DWORD matches = 0;
    s = notes::NIFFindByName(collection.get(), key, notes::FIND_CASE_INSENSITIVE, &position,
                             &matches);
    if (s != notes::NOERROR) {
        LogLine(notes::ERR(s) == notes::ERR_NOT_FOUND ? 0 : 1,
                "LoadServerConfiguration- failed to find server document", 0, s);
        return false;
    }
    notes::MemoryGuard buffer;
    notes::DWORD length = 0, skipped = 0, returned = 0;
    notes::WORD signal = 0;
    s = notes::NIFReadEntries(collection.get(), &position, notes::NAVIGATE_CURRENT, 0,
                              notes::NAVIGATE_NEXT, matches, notes::READ_MASK_NOTEID, buffer.out(),
                              &length, &skipped, &returned, &signal);
    if (s != notes::NOERROR) {
        LogLine(1, "LoadServerConfiguration- NifRead Failed", 0, s);
        return false;
    }
    notes::NOTEID note_id = 0;
    {
        notes::LockedObject ids(buffer.get());
        if (returned == 0 || ids.get() == nullptr || length < sizeof(notes::NOTEID)) {
            LogLine(1, "LoadServerConfiguration-Invalid buffer on NifRead", 0, 0);
            return false;
        }
        std::memcpy(&note_id, ids.bytes(), sizeof note_id);
    }
    notes::NoteGuard note;
    s = notes::NSFNoteOpen(db, note_id, 0, note.out());
    if (s != notes::NOERROR) {
        LogLine(1, "LoadServerConfiguration-failed to open server document", 0, s);
        return false;
    }
    ServerSettings read;
    read.useServerAccess = ReadFlag(note.get(), "UseServerAccess");
    read.restrictUserCache = ReadFlag(note.get(), "RestrictUserCache");
    read.allowExternalUsers = ReadFlag(note.get(), "AllowExternalUsers");
    read.filterFormula = ReadFilterFormula(note.get());
    read.cacheGroupsAndUsers = ReadFlag(note.get(), "CacheGroupsAndUsers");
    read.refreshCacheInterval = ReadMinutes(note.get(), "RefreshCacheInterval", 0);
    read.userGroupRefreshCacheInterval =
        ReadMinutes(note.get(), "UserGroupRefreshCacheInterval", 720);
    read.timeStampEmails = ReadFlag(note.get(), "TimeStampEmails");
    read.signAutomaticMail = ReadFlag(note.get(), "SignAutomaticMail");
    *settings = std::move(read);
    return true;
}

void GetServerConfiguration() {
    ServerSettings settings;  // the defaults
    notes::DatabaseGuard db;
    if (OpenZodoDatabase(db) == notes::NOERROR) {
        char server[256] = {};
        if (notes::GetServerName(server, sizeof server) != notes::NOERROR) {
            LogLine(1, "GetServerConfiguration: failed to get server name - using defaults", 0, 0);
        } else if (LoadServerConfiguration(db.get(), server, &settings)) {
            LogLine(0, "GetServerConfiguration: loaded configuration for server", 0, 0);
        } else if (LoadServerConfiguration(db.get(), "*", &settings)) {
            LogLine(0, "GetServerConfiguration: loaded Default configuration for server *", 0, 0);
        }
    }
    StoreServerSettings(settings);
    PublishServerOptions(settings);
}

void PublishServerOptions(const ServerSettings& settings) {
    ServerOptions options;
    options.use_server_access = settings.useServerAccess;
    options.allow_external_users = settings.allowExternalUsers;
    options.cache_groups_and_users = settings.cacheGroupsAndUsers;
    options.user_group_refresh_minutes = settings.userGroupRefreshCacheInterval;
    options.filter_formula = settings.filterFormula;
    SetServerOptions(options);
}

std::string ReadFilterFormula(notes::NOTEHANDLE server_document) {
    notes::DWORD length = 0;
    if (notes::NSFItemInfo(server_document, "FilterFormula", 0, nullptr, nullptr, nullptr,
                           &length) != notes::NOERROR ||
        length <= 2) {
        return {};
    }
    // The value's length bounds the text; the output gets room for every
    // NUL becoming two bytes.
    std::vector<char> text(length + 1, '\0');
    const notes::WORD n = notes::NSFItemGetText(
        server_document, "FilterFormula", text.data(),
        static_cast<notes::WORD>(std::min<notes::DWORD>(length + 1, notes::MAXWORD)));
    std::vector<char> lines(2 * static_cast<size_t>(n) + 1, '\0');
    const size_t out = CONVERTNULLSTOCRLF(text.data(), n, lines.data(), lines.size());
    return std::string(lines.data(), out);
}

}  // namespace zodo
