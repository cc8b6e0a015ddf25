/*
 * Copies a user's generated signatures from the user log into the mail file's profiles (stage 2),
 * and removes them again for the delete command. ProcessStage2View walks the "UserLog_Stage2"
 * view. For each log, DoUserStage2 finds the user configuration, opens the mail file, writes the
 * web-mail profile and then the calendar profile through one shared Profile, saves the log and
 * tells the observer. DeleteHTMLSignature chooses the removal path by configuration type, blanks
 * the profile fields, runs the handheld delete agent where configured, and deletes the user log
 * only when every step succeeded. Each step records its progress in the user log.
 */
#include "localsig/profile_writer.h"

#include <vector>

#include "base/config_fields.h"
#include "base/config_views.h"
#include "base/ds_unicode_string.h"
#include "base/log.h"
#include "base/note_text.h"
#include "localsig/handheld_agents.h"
#include "localsig/mail_file.h"
#include "localsig/notice.h"
#include "localsig/texts.h"
#include "localsig/user_log.h"
#include "localsig/user_mail.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/profile.h"
#include "platform/status.h"

namespace zodo {

namespace {

constexpr char kCalendarProfile[] = "CalendarProfile";
constexpr char kWebMailProfile[] = "iNotesProfile";

// A profile of the mail file, opened (or made) for writing.
class Profile {
  public:
    // The profile is opened at construction and every later call checks status_. A failed open
    // therefore makes SetText return false and Update return the open's status.
    Profile(notes::DBHANDLE mail, const char* name) : name_(name) {
        status_ = notes::NSFProfileOpen(mail, name, 0, nullptr, 0, note_.out());
    }
    bool ok() const { return status_ == notes::NOERROR; }
    notes::NOTEHANDLE note() const { return note_.get(); }
    bool SetText(const char* item, const std::string& lmbcs) {
        return ok() &&
               notes::NSFItemSetText(note_.get(), item, lmbcs.c_str(),
                                     static_cast<notes::WORD>(lmbcs.size())) == notes::NOERROR;
    }
    notes::STATUS Update() {
        return ok() ? notes::NSFProfileUpdate(note_.get(), name_, 0, nullptr, 0) : status_;
    }

  private:
    // Only the pointer is kept, so the name must outlive the Profile. Both uses pass the
    // file-level constants.
    const char* name_;
    notes::NoteGuard note_;
    notes::STATUS status_ = notes::NOERROR;
};

// Replaces the items `to` of `target` by the values of the items `from`
// of `source`, as they are (any type, any number of items: rich text comes
// in several, a text keeps its line breaks).
bool CopyItems(notes::NOTEHANDLE source, const char* from, notes::NOTEHANDLE target,
               const char* to) {
    // Target items are deleted first, so a missing or failing source leaves the target without
    // them rather than with old values.
    notes::NSFItemDelete(target, to, 0);
    notes::BLOCKID item{};
    notes::BLOCKID value{};
    notes::WORD type = 0;
    notes::DWORD length = 0;
    if (notes::NSFItemInfo(source, from, 0, &item, &type, &value, &length) != notes::NOERROR) {
        return false;
    }
    do {
        notes::LockedBlock bytes(value);
        // Rich text is appended without the summary flag; every other type keeps it.
        const notes::WORD flags = type == notes::TYPE_COMPOSITE ? 0 : notes::ITEM_SUMMARY;
        // An item value starts with its two-byte type word, which NSFItemAppend takes separately,
        // so only the bytes after it are appended. Shorter values are refused.
        if (bytes.get() == nullptr || length < 2 ||
            notes::NSFItemAppend(target, flags, to, 0, type, bytes.bytes() + 2, length - 2) !=
                notes::NOERROR) {
            return false;
        }
    } while (notes::NSFItemInfoNext(source, item, from, 0, &item, &type, &value, &length) ==
             notes::NOERROR);
    return true;
}

// WriteHTMLSignature: the web client's profile, and the switches of the
// calendar profile.
bool WriteHTMLSignature(notes::DBHANDLE mail, notes::NOTEHANDLE log, notes::NOTEHANDLE config,
                        Profile& calendar) {
    // The web profile is written and updated before the calendar profile is touched. The calendar
    // switches are only set here; WriteCalendarSignatures saves them with its own items.
    Profile web(mail, kWebMailProfile);
    if (!web.ok() || !CopyItems(log, "HTMLSignature", web.note(), "HTMLSignature")) {
        return false;
    }
    AddToLog(log, "HTML Signature written to profile");
    if (ReadFlagField(config, "RichTextDWA852")) {
        web.SetText("SignatureType", "2");
        AddToLog(log, "Using 8.5.2 Rich text signature");
    } else {
        web.SetText("SignatureType", "1");
        AddToLog(log, "Used Pre 8.5.2 HTML Signature");
    }
    if (web.Update() != notes::NOERROR) {
        return false;
    }
    // With the process-wide disable on, the calendar switches are left alone and the write still
    // succeeds.
    if (SignatureSetDisabled()) {
        AddToLog(log, "Enable field NOT Set in users Calendar Profile-DISABLE SET");
    } else if (calendar.SetText("EnableSignature", "1") &&
               calendar.SetText("SignatureOption", "3")) {
        AddToLog(log, "Enable field set in users Calendar Profile");
        AddToLog(log, "HTML(DWA) Signature copied to user Calendar Profile");
    } else {
        return false;
    }
    return true;
}

// WriteRTSignature and the plain text: the calendar profile, written once.
bool WriteCalendarSignatures(notes::NOTEHANDLE log, Profile& calendar) {
    // RTSig goes to Signature_Rich and SignatureBlackberry to Signature_1. The single Update at
    // the end also saves the switches WriteHTMLSignature set.
    if (!calendar.ok() || !CopyItems(log, "RTSig", calendar.note(), "Signature_Rich")) {
        AddToLog(log, "Failed to copy Rich Text Field.", kLogError);
        AddToLog(log, "Failed to write RT Signature.", kLogError);
        return false;
    }
    // This failure adds no log line of its own; DoUserStage2 logs the general failure.
    if (!CopyItems(log, "SignatureBlackberry", calendar.note(), "Signature_1")) {
        return false;
    }
    if (calendar.Update() != notes::NOERROR) {
        AddToLog(log, "Update of calendar profile failed", kLogError);
        AddToLog(log, "Failed to write RT Signature.", kLogError);
        return false;
    }
    AddToLog(log, "Rich Text Signature copied to user Calendar Profile");
    AddToLog(log, "Ultralite Signature written to profile");
    return true;
}

// Sets one text field of a profile to the empty text.
bool ResetField(notes::DBHANDLE mail, const char* profile, const char* field) {
    // Writes a zero-length text straight to the profile; each reset is its own profile call.
    return notes::NSFProfileSetField(mail, profile, 0, nullptr, 0, field, 0, notes::TYPE_TEXT, "",
                                     0) == notes::NOERROR;
}

// The handheld removal: the delete agent when the configuration has
// handheld support.
bool RemoveHandheld(LocalRun& run, LocalConfigState& state) {
    notes::NOTEHANDLE log = state.log.get();
    // Only "Y" on the configuration runs the agent. Any other value, "A" included, counts as no
    // handheld support and succeeds.
    if (ReadTextFieldLMBCS(state.user_config.get(), "BBInstall", 128) != "Y") {
        AddToLog(log, "BES not enabled on configuration");
        return true;
    }
    AddToLog(log, "Attempting to run BES agent");
    if (!RunBBDeleteAgent(run.db, log, true)) {
        AddToLog(log, "Error executing BES Agent - check BES Log for further details", kLogError);
        return false;
    }
    AddToLog(log, "BES Agent executed OK");
    return true;
}

// CheckAndDiableDWASiganture: the web client's copy in the calendar profile.
bool ResetWebMail(notes::DBHANDLE mail, notes::NOTEHANDLE log) {
    LogLine(0, "CheckAndDiableDWASiganture:detected DWA signature", 0, 0);
    if (!ResetField(mail, kCalendarProfile, "Signature_1")) {
        AddToLog(log, "Calendar profile iNotes Signature reset Error", kLogError);
        LogLine(1, "Failed Set DWA signature to NULL", 0, 0);
        return false;
    }
    AddToLog(log, "Calendar profile iNotes Signature reset");
    LocalNotice("Set DWA signature to NULL");
    return true;
}

bool DeletePost85(LocalRun& run, LocalConfigState& state, notes::DBHANDLE mail) {
    notes::NOTEHANDLE log = state.log.get();
    // The steps stop at the first failure, so later fields keep their values and the caller keeps
    // the log. A rerun of the delete repeats every step.
    if (!ResetField(mail, kCalendarProfile, "EnableSignature")) {
        LogLine(1, "Failed to disabled Signature in Calendar Profile", 0, 0);
        AddToLog(log, "Failed to disabled Signature in Calendar Profile(85)", kLogError);
        return false;
    }
    AddToLog(log, "Calendar profile enable flag reset");
    // The rich-text signature goes too: a removed signature must not come
    // back when the user switches the option on again.
    if (!ResetField(mail, kWebMailProfile, "HTMLSignature") ||
        !ResetField(mail, kCalendarProfile, "Signature_Rich")) {
        AddToLog(log, "Calendar profile Error on Rich Text Signature reset", kLogError);
        LogLine(1, "Failed to disabled RTSignature in Calendar Profile(85)", 0, 0);
        return false;
    }
    AddToLog(log, "Calendar profile Rich Text Signature reset");
    if (!ResetWebMail(mail, log)) {
        AddToLog(log, "Failed to remove signature_1", kLogError);
        return false;
    }
    AddToLog(log, "Checking for BES");
    if (!RemoveHandheld(run, state)) {
        AddToLog(log, "BES Agent returned an Error", kLogError);
        return false;
    }
    AddToLog(log, "BES OK");
    return true;
}

bool DeletePRE85Signature(LocalRun& run, LocalConfigState& state, notes::DBHANDLE mail) {
    notes::NOTEHANDLE log = state.log.get();
    LogLine(0, "DeletePRE85Signature: Setting flags", 0, 0);
    // Unlike the post-8.5 path, a failed reset of EnableSignature is not an error here; only
    // Signature_2 must clear.
    if (ResetField(mail, kCalendarProfile, "EnableSignature")) {
        AddToLog(log, "Calendar profile enable flag reset");
    }
    if (!ResetField(mail, kCalendarProfile, "Signature_2")) {
        LogLine(1, "Failed to disabled Signature in Calendar Profile", 0, 0);
        return false;
    }
    AddToLog(log, "Calendar profile File path reset");
    LocalNotice("Disabled Signature in Calendar Profile");
    if (!ResetWebMail(mail, log)) {
        AddToLog(log, "CheckDWA returned an error", kLogError);
        return false;
    }
    AddToLog(log, "Checking for BES");
    if (!RemoveHandheld(run, state)) {
        AddToLog(log, "BES Agent returned an Error", kLogError);
        return false;
    }
    AddToLog(log, "BES OK");
    return true;
}

}  // namespace

void DoUserStage2(LocalRun& run, notes::NOTEID log_id) {
    LocalConfigState state;
    // A log that does not open is skipped without saving or telling the observer.
    if (notes::NSFNoteOpen(run.db, log_id, 0, state.log.out()) != notes::NOERROR) {
        return;
    }
    notes::NOTEHANDLE log = state.log.get();
    state.user = ReadTextFieldLMBCS(log, "UserName", 257);
    const icu::UnicodeString user = FromLmbcs(state.user);
    LocalNotice("----- Starting Stage 2 for user '%s' -----", LmbcsToNative(state.user).c_str());
    AddToLog(log, "----- Start Stage 2 Log-----");
    // Handled now, whatever comes of it: the user leaves the stage-2 view.
    notes::NSFItemDelete(log, "ProcStage", 0);

    const std::string config_name = ReadTextFieldLMBCS(log, "ConfigName", 2048);
    std::string why;
    bool ok = false;
    // "POST" is what SetUserConfiguration records for type 2.
    const bool post85 = ReadTextFieldLMBCS(log, "ConfigType", 16) == "POST";
    // The checks run in order: configuration found, post-8.5 type, mail file opened. The first to
    // fail sets `why` and skips the writing.
    if (!GetSignatureConfigDocument(run, config_name, state.user_config)) {
        AddToLog(log, "Invalid Configuration Specified", kLogError);
        why = "no user configuration named in the user log";
    } else if (!post85) {
        AddToLog(log, "NON Post 85 configuration in Stage2 View", kLogError);
        why = "not a client of 8.5 or later";
    } else {
        notes::DatabaseGuard mail;
        std::string path;
        const notes::STATUS opened = OpenUserMailFile(state.user, mail, &path);
        if (opened != notes::NOERROR) {
            AddToLog(log, "Failed to open users mail file", kLogError);
            LogLine(1, "ProcessUserLocalSignature:Failed to Get users Mail file", 0, opened);
            char text[256] = {};
            notes::OSLoadString(0, opened, text, sizeof text);
            // `why` reads like "no mail file <path>: <platform text>". The path part is left out
            // when the lookup failed before a path was built.
            why = "no mail file" + (path.empty() ? std::string() : " " + path) + ": " + text;
        } else {
            AddToLog(log, "Opened users Mailfile OK.");
            // One calendar Profile is shared, so the switches and the signature items go out in
            // the single update of WriteCalendarSignatures.
            Profile calendar(mail.get(), kCalendarProfile);
            if (!WriteHTMLSignature(mail.get(), log, state.user_config.get(), calendar)) {
                AddToLog(log, "Failed to write HTML Signature.", kLogError);
                why = "the web-mail profile could not be written";
            } else if (!WriteCalendarSignatures(log, calendar)) {
                why = "the calendar profile could not be written";
            } else {
                ok = true;
                // On success, `why` carries the mail file path to the observer.
                why = path;
            }
        }
    }
    if (ok) {
        SetLogInError(log, true);
        AddToLog(log, "Signatures copied OK");
        // This state was filled from the log, not by SetUserConfiguration, so the notification
        // flags are read from the configuration now.
        state.update_notification = ReadFlagField(state.user_config.get(), "Post85Notification");
        state.rt_update_notification =
            ReadFlagField(state.user_config.get(), "Post85NotificationRT");
        // A mail goes out only when Post85Notification is on; Post85NotificationRT then chooses
        // the rich-text update mail over the post-8.5 notice.
        if (state.update_notification) {
            if (state.rt_update_notification) {
                AddToLog(log, SendPre85Email(run, state, kRichTextUpdateMail)
                                  ? "Update RT email sent to user"
                                  : "Failed to send RT update email");
            } else {
                AddToLog(log, SendPost85Notification(run, state) ? "Update email sent to user"
                                                                 : "Failed to send update email");
            }
        }
    } else {
        AddToLog(log, "Failed to write signatures to profile documents", kLogError);
        SetLogInError(log, false);
    }
    // Saving here also stores the removal of ProcStage, whatever the outcome.
    SaveUserLog(log);
    run.Tell(user, ok ? LocalOutcome::kWritten : LocalOutcome::kFailed, why);
}

void ProcessStage2View(LocalRun& run) {
    // The view's note IDs are collected first, so logs leaving the view as their ProcStage is
    // removed do not disturb the walk.
    const ConfigViewRead read = ReadWholeView(run.db, "UserLog_Stage2");
    for (const notes::NOTEID id : read.note_ids) {
        DoUserStage2(run, id);
    }
}

bool DeleteHTMLSignature(LocalRun& run, LocalConfigState& state) {
    const std::string native = LmbcsToNative(state.user);
    LocalNotice("----- Start HTML delete for user '%s' -----", native.c_str());
    const icu::UnicodeString user = FromLmbcs(state.user);
    bool ok = false;
    // Without a user log there is nothing to remove: the user is reported skipped and the function
    // returns false.
    if (!GetConfigDocumentForUser(run.db, state.user, state.log)) {
        LogLine(1, "User does not have a record in the UserLog view", 0, 0);
        run.Tell(user, LocalOutcome::kSkipped, "no local signature to remove");
        LocalNotice("----- End delete HTML for user '%s' -----", native.c_str());
        return false;
    }
    notes::NOTEHANDLE log = state.log.get();
    AddToLog(log, "---START OF LOG---");
    AddToLog(log, "Opening users mail file");
    notes::DatabaseGuard mail;
    // A mail file that does not open leaves `ok` false, so the log is kept with an error.
    if (OpenUserMailFile(state.user, mail) != notes::NOERROR) {
        AddToLog(log, "Failed to open users mail file", kLogError);
    } else {
        AddToLog(log, "Mail file opened OK");
        if (!GetSignatureConfigDocument(run, ReadTextFieldLMBCS(log, "ConfigName", 2048),
                                        state.user_config)) {
            AddToLog(log, "Invalid Configuration Specified", kLogError);
        } else {
            AddToLog(log, "Signature configuration opened OK");
            const int type =
                GetLocalSignatureConfigurationType(run.db, state.user_config.get(), mail.get());
            if (type == kTypePost85) {
                AddToLog(log, "Starting POST85 Delete");
                ok = DeletePost85(run, state, mail.get());
                AddToLog(log, "Finished POST85 Delete");
            } else if (type == kTypePre85) {
                AddToLog(log, "Starting PRE85 Delete");
                ok = DeletePRE85Signature(run, state, mail.get());
                AddToLog(log, "Finished PRE85 Delete");
            } else if (type == kTypeAuto) {
                AddToLog(log, "Signature configuration shows AUTO but type not detected",
                         kLogError);
                LogLine(1, "DeleteHTMLSignature:Auto type set but pre/post not determined", 0, 0);
            } else {
                AddToLog(log, "Unknown configuration type", kLogError);
                LogLine(1, "DeleteHTMLSignature:Unknown configuration type - %d", 0, 0, type);
            }
        }
    }
    // The log is deleted only after every removal step succeeded. If the deletion itself fails,
    // `ok` turns false and the log is saved instead.
    if (ok) {
        AddToLog(log, "Deletions OK attempting to delete UserLog Document");
        notes::NOTE_INFO info;
        // The note ID comes from the open handle, since the log was found by user name.
        notes::NSFNoteGetInfo(log, &info);
        ok = notes::NSFNoteDelete(run.db, info.NoteID, 0) == notes::NOERROR;
        if (ok) {
            LocalNotice("Successfully deleted user");
        }
    }
    if (!ok) {
        AddToLog(log, "An Error occurred removing the signatures.", kLogError);
        // Saving keeps the log and its error lines, so a rerun of the delete finds the user again.
        SaveUserLog(log);
        LogLine(1,
                "DeleteProfileUser:Failed to remove all signature(see above) - either rerun the "
                "delete command or manually remove the UserLog and manually delete the signature ",
                0, 0);
    }
    run.Tell(user, ok ? LocalOutcome::kRemoved : LocalOutcome::kFailed,
             ok ? "" : "the signatures could not all be removed (user log)");
    LocalNotice("----- End delete HTML for user '%s' -----", native.c_str());
    return ok;
}

}  // namespace zodo
