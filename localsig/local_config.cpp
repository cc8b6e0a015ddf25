/*
 * Finds and applies the user configuration document that governs one user's local signature.
 * ReadUserConfigs lists the "UserConfig" view once per LocalRun and keys each document by its
 * upper-cased ConfigName. GetSignatureConfigDocument looks names up in that map, so letter case
 * does not matter. InitialiseLocalConfigStruct fills the user fields of a LocalConfigState.
 * SetUserConfiguration then reads the configuration through state.user_config and decides the
 * client type, asking the mail file's design template when the type is automatic. It records type,
 * BBInstall and test mode in state.log and saves it. Both state.log and state.user_config must be
 * open before SetUserConfiguration.
 */
#include "localsig/local_config.h"

#include <unicode/unistr.h>

#include "base/config_fields.h"
#include "base/config_views.h"
#include "base/ds_unicode_string.h"
#include "base/log.h"
#include "localsig/notice.h"
#include "platform/names.h"
#include "platform/nsf_db.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/status.h"
#include "settings/metadata.h"

namespace zodo {

namespace {

// The text is converted from LMBCS to Unicode before upper-casing so that non-ASCII letters also
// compare case aside. Map keys and lookups both pass through here, so they always match.
icu::UnicodeString UpperKey(const std::string& lmbcs) {
    DSUnicodeString text;
    text.setLMBCSString(lmbcs.c_str());
    text.toUpper();
    return text;
}

// Lists the user configuration documents by name, once per command.
void ReadUserConfigs(LocalRun& run) {
    // The flag is set before the view is read, so a failed or empty read is not retried within the
    // same LocalRun.
    if (run.user_configs_read) {
        return;
    }
    run.user_configs_read = true;
    const ConfigViewRead read = ReadWholeView(run.db, "UserConfig");
    for (const notes::NOTEID id : read.note_ids) {
        notes::NoteGuard note;
        // A document that does not open is skipped. Its name simply cannot be found later.
        if (notes::NSFNoteOpen(run.db, id, 0, note.out()) != notes::NOERROR) {
            continue;
        }
        const std::string name = ReadTextFieldLMBCS(note.get(), "ConfigName", 2048);
        // Documents with an empty ConfigName are left out of the map.
        if (!name.empty()) {
            run.user_configs.emplace(UpperKey(name), id);  // the first of a name wins
        }
    }
}

}  // namespace

bool InitialiseLocalConfigStruct(LocalConfigState& state, const std::string& user,
                                 const notes::TIMEDATE& run_time, std::uint32_t reason) {
    // The limit counts LMBCS bytes, not characters. A name of exactly kMaxLocalUserName bytes is
    // still accepted.
    if (user.size() > kMaxLocalUserName) {
        LogLine(1, "InitialiseLocalConfigStruct:username to long", 0, 0);
        return false;
    }
    state.user = user;
    char canonical[notes::MAXUSERNAME] = {};
    // When canonicalizing fails, the name as passed is kept as the canonical form.
    if (notes::DNCanonicalize(user.c_str(), canonical, sizeof canonical, nullptr) ==
        notes::NOERROR) {
        state.user_canonical = canonical;
    } else {
        state.user_canonical = user;
    }
    state.run_time = run_time;
    state.reason = reason;
    return true;
}

bool GetSignatureConfigDocument(LocalRun& run, const std::string& config_name,
                                notes::NoteGuard& out) {
    ReadUserConfigs(run);
    const auto found = run.user_configs.find(UpperKey(config_name));
    if (found == run.user_configs.end()) {
        return false;
    }
    // Returns false both when no document of that name was listed and when the listed note no
    // longer opens.
    return notes::NSFNoteOpen(run.db, found->second, 0, out.out()) == notes::NOERROR;
}

bool IsTemplatePost85(notes::DBHANDLE config_db, const std::string& template_name) {
    icu::UnicodeString name = UpperKey(template_name);
    // "STDR85MAIL" is accepted without reading the metadata. Any other design is compared with
    // each 85Templates entry, upper-cased, skipping empty entries.
    if (name == icu::UnicodeString(u"STDR85MAIL")) {
        return true;
    }
    // `entry` is a copy, so upper-casing it leaves the metadata list unchanged.
    for (icu::UnicodeString entry : GETMETADATA(config_db, "85Templates")) {
        entry.toUpper();
        if (!entry.isEmpty() && entry == name) {
            return true;
        }
    }
    return false;
}

int GetLocalSignatureConfigurationType(notes::DBHANDLE config_db, notes::NOTEHANDLE user_config,
                                       notes::DBHANDLE mail_file) {
    const long type = ReadNumberTextField(user_config, "LocalSignatureType");
    // Only type 3 with a mail file goes on. Any other value, unexpected numbers included, is
    // returned as read: 2 gives 2 without touching the mail file.
    if (type != kTypeAuto || mail_file == notes::DBHANDLE::Null) {
        return static_cast<int>(type);
    }
    char info[notes::NSF_INFO_SIZE] = {};
    const notes::STATUS status = notes::NSFDbInfoGet(mail_file, info);
    if (status != notes::NOERROR) {
        LogLine(1, "GetLocalSignatureConfigurationType:NSFDbInfoGet failed on user mail file", 0,
                status);
        // Keeping 3 here means the type stays undetermined; DeleteHTMLSignature reports that case
        // as an error.
        return kTypeAuto;
    }
    char design[notes::NSF_INFO_SIZE] = {};
    notes::NSFDbInfoParse(info, notes::INFOPARSE_DESIGN_CLASS, design, sizeof design);
    // A mail file without a design template is taken as a client before 8.5.
    if (design[0] == '\0') {
        LocalNotice(
            "GetLocalSignatureConfigurationType:Template not found - assuming Pre85 client");
        return kTypePre85;
    }
    return IsTemplatePost85(config_db, design) ? kTypePost85 : kTypePre85;
}

void SetUserConfiguration(notes::DBHANDLE config_db, LocalConfigState& state,
                          notes::DBHANDLE mail_file) {
    notes::NOTEHANDLE config = state.user_config.get();
    notes::NOTEHANDLE log = state.log.get();
    state.type = GetLocalSignatureConfigurationType(config_db, config, mail_file);
    // Types other than 1 and 2 write no ConfigType item.
    if (state.type == kTypePre85) {
        notes::NSFItemSetText(log, "ConfigType", "PRE", 3);
    } else if (state.type == kTypePost85) {
        notes::NSFItemSetText(log, "ConfigType", "POST", 4);
    }
    const std::string bb = ReadTextFieldLMBCS(config, "BBInstall", 128);
    // Both "Y" and "A" are recorded as "Y"; any other value, empty included, as "N".
    // RemoveHandheld reads the configuration itself and accepts only "Y".
    notes::NSFItemSetText(log, "BBInstall", bb == "Y" || bb == "A" ? "Y" : "N", 1);
    // Test mode is only ever switched on here. When the flag is off, the state keeps whatever it
    // had.
    if (ReadFlagField(config, "TestMode")) {
        AddToLog(log, "Test Flag Test - signatures not issued to clients/no emails sent.");
        state.test_mode = true;
        notes::NSFItemSetText(log, "TestMode", "Y", 1);
    }
    state.update_notification = ReadFlagField(config, "Post85Notification");
    state.rt_update_notification = ReadFlagField(config, "Post85NotificationRT");
    // The log is saved even when the type stayed automatic.
    SaveUserLog(log);
}

}  // namespace zodo
