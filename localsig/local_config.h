// One user's local-signature state, and the user configuration document
// that applies to the user.
//
// User configuration documents (form "UserConfig", view `UserConfig` keyed
// by `GroupName`) say, for the users of an address-book group or a
// wildcard pattern: `ConfigName` (the document's own name, which each
// user's log keeps), `UserSignature` (the signature configuration the
// selection takes), `LocalSignatureType` (1 clients before 8.5, 2 8.5 and
// later, 3 decided by the mail file's template), `BBInstall`, `TestMode`,
// `Post85Notification`, `Post85NotificationRT`, `RichTextDWA852`, the
// report's `ReportEmail` and `ReportEmailZero`, the mails' subjects,
// messages and sender.
#pragma once

#include <cstdint>
#include <string>

#include "localsig/local_run.h"
#include "localsig/user_log.h"
#include "platform/guards.h"
#include "platform/types.h"

namespace zodo {

enum LocalSignatureType { kTypePre85 = 1, kTypePost85 = 2, kTypeAuto = 3 };

// The user name as passed (LMBCS) is at most this long.
constexpr std::size_t kMaxLocalUserName = 256;

struct LocalConfigState {
    notes::NoteGuard log;          // the user's log document
    notes::NoteGuard user_config;  // the user configuration document that applies
    std::string user;              // as passed (LMBCS)
    std::string user_canonical;    // the platform's canonical form
    std::string signature;         // UserSignature (LMBCS)
    int type = 0;                  // LocalSignatureType after SetUserConfiguration
    notes::TIMEDATE run_time{};
    std::uint32_t reason = kReasonUnknown;
    std::uint32_t stored_crc = 0;
    std::uint32_t calculated_crc = 0;
    bool update_notification = false;     // Post85Notification
    bool rt_update_notification = false;  // Post85NotificationRT
    bool test_mode = false;               // TestMode
};

// Fills the state for `user` (LMBCS). False, level 1
// "InitialiseLocalConfigStruct:username to long", for a name over
// kMaxLocalUserName bytes.
bool InitialiseLocalConfigStruct(LocalConfigState& state, const std::string& user,
                                 const notes::TIMEDATE& run_time, std::uint32_t reason);

// Opens the user configuration document whose ConfigName is `config_name`
// (LMBCS, letter case aside) into `out`. The documents are listed once per
// command (`run.user_configs`).
bool GetSignatureConfigDocument(LocalRun& run, const std::string& config_name,
                                notes::NoteGuard& out);

// The configuration type for `user_config`: its LocalSignatureType; for 3
// (automatic) the mail file's design template decides (IsTemplatePost85),
// 1 when it has none. `mail_file` may be Null (then 3 stays 3).
int GetLocalSignatureConfigurationType(notes::DBHANDLE config_db, notes::NOTEHANDLE user_config,
                                       notes::DBHANDLE mail_file);

// "STDR85MAIL", or an entry of the metadata list "85Templates" (both
// upper-cased).
bool IsTemplatePost85(notes::DBHANDLE config_db, const std::string& template_name);

// Copies the type, BBInstall and test mode into the log and the state;
// saves the log.
void SetUserConfiguration(notes::DBHANDLE config_db, LocalConfigState& state,
                          notes::DBHANDLE mail_file);

}  // namespace zodo
