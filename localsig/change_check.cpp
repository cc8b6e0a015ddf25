#include "localsig/change_check.h"

#include <cmath>
#include <cstring>

#include "base/config_fields.h"
#include "base/log.h"
#include "localsig/mail_file.h"
#include "localsig/notice.h"
#include "localsig/user_signature.h"
#include "platform/nsf_item.h"
#include "platform/status.h"

namespace zodo {

namespace {

bool Contains(const std::string& text, const char* piece) {
    return text.find(piece) != std::string::npos;
}

// HasConfigNameChanged: the group run's user configuration is not the one
// the log names. The log takes the run's, and the state the run's document.
bool HasConfigNameChanged(LocalRun& run, LocalConfigState& state, const GroupRunConfig& group) {
    const std::string run_name = ReadTextFieldLMBCS(group.user_config, "ConfigName", 2048);
    const std::string log_name = ReadTextFieldLMBCS(state.log.get(), "ConfigName", 2048);
    if (run_name.empty() || run_name == log_name) {
        return false;
    }
    notes::NSFItemSetText(state.log.get(), "ConfigName", run_name.c_str(),
                          static_cast<notes::WORD>(run_name.size()));
    SaveUserLog(state.log.get());
    notes::NoteGuard reopened;
    if (!GetSignatureConfigDocument(run, run_name, reopened)) {
        LogLine(1, "HasConfigNameChanged: Unable to re-eopen the Group configuation document", 0,
                0);
        return false;
    }
    state.user_config = std::move(reopened);
    return true;
}

bool HasConfigTypeChanged(LocalRun& run, LocalConfigState& state) {
    const std::string stored = ReadTextFieldLMBCS(state.log.get(), "ConfigType", 16);
    const int type = Contains(stored, "PRE")    ? kTypePre85
                     : Contains(stored, "POST") ? kTypePost85
                                                : 0;
    if (type == 0) {
        return false;
    }
    notes::DatabaseGuard mail;
    if (OpenUserMailFile(state.user, mail) != notes::NOERROR) {
        LogLine(1, "HasConfigTypeChanged:Failed to open users mail.", 0, 0);
        return false;
    }
    return GetLocalSignatureConfigurationType(run.db, state.user_config.get(), mail.get()) != type;
}

}  // namespace

bool CRCCheckforHTMLUser(LocalRun& run, LocalConfigState& state, const GroupRunConfig* group) {
    if (!GetConfigDocumentForUser(run.db, state.user, state.log)) {
        return true;
    }
    notes::NOTEHANDLE log = state.log.get();
    if (!GetSignatureConfigDocument(run, ReadTextFieldLMBCS(log, "ConfigName", 2048),
                                    state.user_config)) {
        LogLine(1, "CRCCheckforUser:Failed to open users configuration document", 0, 0);
        return true;
    }
    if (IsUserConfigInError(log)) {
        state.reason = kReasonInError;
        return false;
    }
    // Test mode is left however the administrator switches it off: "N" or
    // an emptied field (a generation reads only "Y" as test mode, so a
    // user of an emptied field would otherwise keep the test signature in
    // the log and never get one in the mail file).
    if (!ReadFlagField(state.user_config.get(), "TestMode") &&
        Contains(ReadTextFieldLMBCS(log, "TestMode", 16), "Y")) {
        LocalNotice("User had a Test signature re-generating for production.");
        state.reason = kReasonLeftTestMode;
        return false;
    }
    if (group != nullptr && group->user_can_change_group &&
        HasConfigNameChanged(run, state, *group)) {
        state.reason = kReasonGroupChanged;
        return false;
    }
    if (HasConfigTypeChanged(run, state)) {
        state.reason = kReasonTypeChanged;
        return false;
    }
    const std::string signature = ReadTextFieldLMBCS(state.user_config.get(), "UserSignature", 257);
    RenderedSignature html;
    if (signature.empty() || !RenderHtmlSignature(run, state.user, signature, html)) {
        // An excluded user has no signature to compare: nothing changed.
        LogLine(html.excluded ? 0 : 1, "CRCCheckforUser:GetHTMLSignatureFailed", 0, 0);
        return true;
    }
    state.calculated_crc = SignatureChecksum(html.text);
    double stored = 0;
    if (!notes::NSFItemGetNumber(log, "CRCCheck", &stored)) {
        LogLine(0, "CRCCheckforUser:CALC %d - NO CRC IN DOCUMENT", 0, 0,
                static_cast<int>(state.calculated_crc));
        state.stored_crc = 0;
        state.reason = kReasonCrc;
        return false;
    }
    state.stored_crc = static_cast<std::uint32_t>(std::trunc(stored));
    if (state.stored_crc != state.calculated_crc) {
        LogLine(0, "CRCCheckforHTMLUser: CTC Differemt", 0, 0);
        state.reason = kReasonCrc;
        return false;
    }
    // The Notes client's signature is made from the rich-text signature,
    // which may change while the HTML one stays. A log written before this
    // checksum existed has none: such a user is compared by HTML alone.
    double stored_rich = 0;
    if (notes::NSFItemGetNumber(log, "CRCCheckRT", &stored_rich) &&
        static_cast<std::uint32_t>(std::trunc(stored_rich)) != html.rich_source) {
        LogLine(0, "CRCCheckforHTMLUser: rich text changed", 0, 0);
        state.stored_crc = static_cast<std::uint32_t>(std::trunc(stored_rich));
        state.calculated_crc = html.rich_source;
        state.reason = kReasonCrc;
        return false;
    }
    return true;
}

}  // namespace zodo
