/*
 * Generates one user's local signature into the user's log document and reports the outcome
 * through run.Tell. ProcessUserLocalSignature opens the log document, clears and stamps it,
 * removes its attachments, opens the user's mail file, loads the configuration named in
 * ConfigName, reads its UserSignature and then branches on the configuration type. Both branches
 * render HTML and plain signatures through scratch mails and write HTMLSignature with CRCCheck and
 * SignatureBlackberry. The post-8.5 branch also writes RTSig and CRCCheckRT and sets ProcStage for
 * stage 2; the pre-8.5 branch sends the installation mail instead.
 */
#include "localsig/user_signature.h"

#include <cstdio>

#include "base/config_fields.h"
#include "base/ds_unicode_string.h"
#include "base/log.h"
#include "base/note_text.h"
#include "localsig/mail_file.h"
#include "localsig/notice.h"
#include "localsig/rich_text_signature.h"
#include "localsig/texts.h"
#include "localsig/user_log.h"
#include "localsig/user_mail.h"
#include "platform/ini.h"
#include "platform/names.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/status.h"

namespace zodo {

namespace {

// Gets the platform's text for a status, used in the run report's reason.
std::string StatusWords(notes::STATUS status) {
    char text[256] = {};
    notes::OSLoadString(0, status, text, sizeof text);
    return text;
}

// A value over kMaxSignatureItemBytes is refused rather than cut, and the caller then logs the
// step as failed.
bool SetLmbcsItem(notes::NOTEHANDLE note, const char* item, const std::string& lmbcs) {
    if (lmbcs.size() > kMaxSignatureItemBytes) {
        return false;
    }
    return notes::NSFItemSetText(note, item, lmbcs.c_str(),
                                 static_cast<notes::WORD>(lmbcs.size())) == notes::NOERROR;
}

// Ends a generation that failed before anything was generated.
void EndInError(LocalRun& run, LocalConfigState& state, const char* error, const char* console,
                const std::string& why) {
    // SetLogInError also saves the document, so this path writes its own end line first; callers
    // return right after, skipping the closing lines of ProcessUserLocalSignature.
    notes::NOTEHANDLE log = state.log.get();
    AddToLog(log, error, kLogError);
    AddToLog(log, "---END OF LOG---");
    SetLogInError(log, false);
    LogLine(1, "%s", 0, 0, console);
    run.Tell(FromLmbcs(state.user), LocalOutcome::kFailed, why);
}

// What the three signatures of one generation came to.
struct Generated {
    RenderedSignature html;
    RenderedSignature plain;
    bool html_ok = false;
    bool plain_ok = false;
    std::string why;  // the first failure, in words
};

// Both signatures are always rendered, each through its own scratch mail; the HTML failure's
// reason wins, and the plain one's is kept only when the HTML rendering gave none.
void Render(LocalRun& run, const LocalConfigState& state, Generated& out) {
    out.html_ok = RenderHtmlSignature(run, state.user, state.signature, out.html, &out.why);
    std::string why;
    out.plain_ok = RenderSignature(run, state.user, state.signature, kRenderPlain, out.plain, &why);
    if (!out.plain_ok && out.why.empty()) {
        out.why = why;
    }
}

// Add85RichTextSignature: the rich-text signature into the log's `RTSig`:
// the configuration's own, as the body step puts it into the user's
// rich-text mail; the HTML one as rich text when the configuration has
// none.
bool Add85RichTextSignature(LocalRun& run, LocalConfigState& state, const Generated& generated) {
    notes::NOTEHANDLE log = state.log.get();
    RenderedSignature rich;
    std::string why;
    // This is a third scratch mail, in rich-text mode; its checksum is stored whenever the
    // rendering worked, even when the body held no rich-text signature.
    const bool rendered =
        RenderSignature(run, state.user, state.signature, kRenderRichText, rich, &why);
    if (rendered) {
        // What the change check compares on the next run.
        const double source = rich.rich_source;
        notes::NSFItemSetNumber(log, "CRCCheckRT", &source);
    }
    if (rendered && !rich.rich_text.empty()) {
        // The old RTSig items go first; each record becomes one composite item named RTSig (5
        // characters long), and a failed append removes them all again so no partial signature
        // remains.
        notes::NSFItemDelete(log, "RTSig", 0);
        for (const std::vector<notes::BYTE>& value : rich.rich_text) {
            if (notes::NSFItemAppend(log, 0, "RTSig", 5, notes::TYPE_COMPOSITE, value.data(),
                                     static_cast<notes::DWORD>(value.size())) != notes::NOERROR) {
                notes::NSFItemDelete(log, "RTSig", 0);
                return false;
            }
        }
        AddToLog(log, "Rich Text Signature made from the rich-text signature of the configuration");
        return true;
    }
    // A body that was signed but could not be used is recorded as a warning before the fallback.
    if (!rich.rich_text_why.empty()) {
        AddToLog(log, "The rich-text signature could not be taken: " + rich.rich_text_why,
                 kLogWarning);
    }
    // No rich-text signature from the body step: the HTML one, as rich text.
    if (!generated.html_ok) {
        // With no HTML signature either, the step fails.
        return false;
    }
    AddToLog(log, "Rich Text Signature made from the HTML signature");
    return RichTextFromHtml(log, "RTSig", generated.html.text) == notes::NOERROR;
}

bool AddSignatureToHTML85Profile(LocalConfigState& state, const Generated& generated,
                                 bool correct_for_pre85) {
    if (!generated.html_ok) {
        return false;
    }
    notes::NOTEHANDLE log = state.log.get();
    icu::UnicodeString html(generated.html.text);
    // The checksum is taken before CorrectHTML, so CRCCheck is the same with or without the
    // pre-8.5 correction; state.calculated_crc keeps it. The text already has pictures inlined by
    // RenderHtmlSignature.
    state.calculated_crc = SignatureChecksum(html);
    if (correct_for_pre85) {
        CorrectHTML(html);
    }
    // Line breaks become NULs; an oversized value fails here, before CRCCheck is written.
    if (!SetLmbcsItem(log, "HTMLSignature", ToLmbcsLines(html))) {
        return false;
    }
    const double crc = state.calculated_crc;
    return notes::NSFItemSetNumber(log, "CRCCheck", &crc) == notes::NOERROR;
}

bool AddPlainTextSignature(LocalConfigState& state, const Generated& generated) {
    // Fails when the plain rendering failed or its LMBCS form exceeds the item limit.
    return generated.plain_ok &&
           SetLmbcsItem(state.log.get(), "SignatureBlackberry", ToLmbcsLines(generated.plain.text));
}

// The user's configuration excludes them: no signature, and no error.
bool Excluded(LocalConfigState& state, const Generated& generated) {
    // An exclusion reported by either rendering counts.
    if (!generated.html.excluded && !generated.plain.excluded) {
        return false;
    }
    AddToLog(state.log.get(),
             "User excluded by the configuration (ExclusionGroup): no signature generated");
    return true;
}

// One step of writing a signature into the user log: the log's line when
// it worked, its error line and the console's when it did not. Clears `ok`
// on failure.
void LogStep(notes::NOTEHANDLE log, bool worked, const char* done, const char* failed,
             const char* console, bool& ok) {
    // A null `done` keeps a success silent; a null `console` leaves out the server log line.
    if (worked) {
        if (done != nullptr) {
            AddToLog(log, done);
        }
        return;
    }
    AddToLog(log, failed, kLogError);
    if (console != nullptr) {
        LogLine(1, "%s", 0, 0, console);
    }
    ok = false;
}

// Why the signatures could not all be written, for the caller's line.
std::string FailureReason(const Generated& generated) {
    // A step can fail even though both renderings worked (for example, an oversized item or a
    // failed write); in that case the generic text is used.
    return generated.why.empty() ? "a signature could not be generated (user log)" : generated.why;
}

bool PerformPost85Signature(LocalRun& run, LocalConfigState& state, std::string* why,
                            bool* excluded) {
    notes::NOTEHANDLE log = state.log.get();
    Generated generated;
    Render(run, state, generated);
    // *excluded is set on every return; an excluded user returns before any signature item is
    // written.
    if ((*excluded = Excluded(state, generated))) {
        return false;
    }
    bool ok = true;
    // All three steps run even after one fails, so each failure gets its own line;
    // Add85RichTextSignature renders a third time, in rich-text mode.
    LogStep(log, Add85RichTextSignature(run, state, generated),
            "Rich Text Signature copied to user Log", "Rich Text Signature NOT copied to user Log",
            "PerformPost85Signature:Add85RichTextSignature Failed", ok);
    LogStep(log, AddSignatureToHTML85Profile(state, generated, false),
            "HTML signature copied to user log", "HTML signature NOT copied to user Log",
            "PerformPost85Signature:AddSignatureToHTML85Profile Failed", ok);
    LogStep(log, AddPlainTextSignature(state, generated), "Blackberry signature copied to user log",
            "Blackberry signature NOT copied to UserLog",
            "PerformPost85Signature:AddPlainTextSignatureForBlackberry", ok);
    // *why is written only on failure.
    if (!ok) {
        *why = FailureReason(generated);
    }
    return ok;
}

bool PerformPre85Signature(LocalRun& run, LocalConfigState& state, std::string* why,
                           bool* excluded) {
    notes::NOTEHANDLE log = state.log.get();
    Generated generated;
    Render(run, state, generated);
    if ((*excluded = Excluded(state, generated))) {
        return false;
    }
    bool ok = true;
    // A pre-8.5 user gets only the HTML signature, with the cid: correction, and the plain one;
    // there is no RTSig.
    LogStep(log, AddSignatureToHTML85Profile(state, generated, true),
            "HTML Signature added to email", "HTML Signature added to email Failed",
            "PerformPre85Signature:AddSignatureToHTMLForPre85 failed", ok);
    // The document is written here, between the HTML step and the plain step, whether or not the
    // HTML step worked.
    SaveUserLog(log);
    LogStep(log, AddPlainTextSignature(state, generated), nullptr,
            "AddPlainTextSignaturePre85 Failed", nullptr, ok);
    // The installation mail goes out only when both signatures were written and the run is not in
    // test mode; a failed send fails the whole generation.
    if (!ok) {
        *why = FailureReason(generated);
    } else if (state.test_mode) {
        AddToLog(log, "In Test mode - no emails will be sent");
    } else if (SendPre85Email(run, state, kInstallationMail)) {
        AddToLog(log, "PerformPre85Signature: Email Sent");
    } else {
        AddToLog(log, "PerformPre85Signature: Email failed", kLogError);
        *why = "the installation mail could not be sent";
        ok = false;
    }
    return ok;
}

// SigUsed gets the signature configuration's name as LMBCS; a server name that cannot be read, or
// is empty, is recorded as "Server Unknown".
void WriteSupportItems(LocalRun& run, notes::NOTEHANDLE log, const std::string& signature) {
    notes::NSFItemSetText(log, "SigUsed", signature.c_str(),
                          static_cast<notes::WORD>(signature.size()));
    notes::NSFItemSetText(log, "MAIL_SIG_VERSION", run.version, notes::MAXWORD);
    char server[notes::MAXUSERNAME] = {};
    if (notes::GetServerName(server, sizeof server) != notes::NOERROR || server[0] == '\0') {
        std::snprintf(server, sizeof server, "%s", "Server Unknown");
    }
    notes::NSFItemSetText(log, "MAIL_SIG_SERVER", server, notes::MAXWORD);
    AddToLog(log, "Support information added");
}

}  // namespace

bool RenderHtmlSignature(LocalRun& run, const std::string& user, const std::string& signature,
                         RenderedSignature& html, std::string* why) {
    // The HTML is returned with its pictures inlined as data: URLs as long as it stays under
    // kMaxSignatureItemBytes; pictures that would pass that limit stay cid: references.
    if (!RenderSignature(run, user, signature, kRenderHtml, html, why)) {
        return false;
    }
    InlinePictures(html.text, html.pictures, kMaxSignatureItemBytes);
    return true;
}

void ProcessUserLocalSignature(LocalRun& run, LocalConfigState& state) {
    const icu::UnicodeString user = FromLmbcs(state.user);
    // A user with no log document is skipped, and no log or error state is written.
    if (!GetConfigDocumentForUser(run.db, state.user, state.log)) {
        LogLine(1, "User does not have a record in the UserLog view", 0, 0);
        run.Tell(user, LocalOutcome::kSkipped, "no user log document: not in a group run yet");
        return;
    }
    notes::NOTEHANDLE log = state.log.get();
    // SetUpLog clears the last generation's results and saves; the reason line uses the state's
    // stored and calculated checksums as they stood before this run.
    SetUpLog(log, state.run_time);
    AddToLog(log, "---START OF LOG---");
    AddToLog(log, ReasonText(state.reason, state.stored_crc, state.calculated_crc));
    AddToLog(log, "Removing all attachments");
    // Every $FILE attachment is removed before the new generation starts.
    RemoveAllAttachments(log);

    notes::DatabaseGuard mail;
    std::string path;
    const notes::STATUS opened = OpenUserMailFile(state.user, mail, &path);
    if (opened != notes::NOERROR) {
        // The reason includes the mail file path when OpenUserMailFile reported one, along with
        // the platform's text for the status.
        EndInError(run, state, "Failed to Get users Mail file",
                   "ProcessUserLocalSignature:Failed to Get users Mail file",
                   "no mail file" + (path.empty() ? std::string() : " " + path) + ": " +
                       StatusWords(opened));
        return;
    }
    // ConfigName, copied in when the log document was created, selects the user configuration.
    const std::string config_name = ReadTextFieldLMBCS(log, "ConfigName", 2048);
    if (!GetSignatureConfigDocument(run, config_name, state.user_config)) {
        EndInError(run, state, "Invalid Configuration Specified",
                   "ProcessUserLocalSignature:Failed to Parent Configuration document",
                   "no user configuration named '" + ToUtf8(FromLmbcs(config_name)) + "'");
        return;
    }
    // SetUserConfiguration gets the open mail file and runs before state.type is read below.
    SetUserConfiguration(run.db, state, mail.get());
    // UserSignature names the signature configuration that every rendering below uses.
    state.signature = ReadTextFieldLMBCS(state.user_config.get(), "UserSignature", 257);
    if (state.signature.empty()) {
        EndInError(run, state, "No Configuration Specified",
                   "ProcessUserLocalSignature:No signature configuration specified in the Local "
                   "signature configuration document",
                   "the user configuration names no signature (UserSignature)");
        return;
    }
    AddToLog(log, "Found configuration document(see SigUsed field)");
    WriteSupportItems(run, log, state.signature);
    std::string why;
    bool excluded = false;
    switch (state.type) {
        case kTypePre85:
            AddToLog(log, "Processing PRE85 Configuration");
            // Success and exclusion both clear InError; success reports a mailed user, or test
            // mode when no mail was sent.
            if (PerformPre85Signature(run, state, &why, &excluded)) {
                SetLogInError(log, true);
                run.Tell(user, state.test_mode ? LocalOutcome::kTestMode : LocalOutcome::kMailed,
                         state.test_mode ? "client before 8.5; test mode: user log only"
                                         : "client before 8.5: installation mail sent");
            } else if (excluded) {
                SetLogInError(log, true);
                run.Tell(user, LocalOutcome::kSkipped, "excluded by the configuration");
            } else {
                SetLogInError(log, false);
                run.Tell(user, LocalOutcome::kFailed, why);
            }
            break;
        case kTypePost85:
            AddToLog(log, "Processing POST85 Configuration");
            // SetLogInError(excluded) records an exclusion as no error and any other failure as an
            // error.
            if (!PerformPost85Signature(run, state, &why, &excluded)) {
                SetLogInError(log, excluded);
                run.Tell(user, excluded ? LocalOutcome::kSkipped : LocalOutcome::kFailed,
                         excluded ? "excluded by the configuration" : why);
            } else if (state.test_mode) {
                AddToLog(log, "In test mode - BES Stage will not be set");
                SetLogInError(log, true);
                run.Tell(user, LocalOutcome::kTestMode, "test mode: user log only");
            } else {
                // Outside test mode, ProcStage "1" leaves the user for stage 2; test mode writes
                // the signatures but never sets it.
                notes::NSFItemSetText(log, "ProcStage", "1", 1);
                AddToLog(log, "User Configuration Set For BES Processesing");
                SetLogInError(log, true);
                run.Tell(user, LocalOutcome::kPending, "waiting for stage 2");
            }
            break;
        // A type that is still Auto here was never resolved to pre or post, so the user fails.
        case kTypeAuto:
            AddToLog(log,
                     "User is configured for AUTO but the type was not determined - see server log "
                     "for details",
                     kLogError);
            SetLogInError(log, false);
            LogLine(1, "ProcessUserLocalSignature:Auto type set but pre/post not determined", 0, 0);
            run.Tell(user, LocalOutcome::kFailed, "the client generation could not be determined");
            break;
        default:
            AddToLog(log, "Unknown Configuration Type", kLogError);
            SetLogInError(log, false);
            LogLine(1, "ProcessUserLocalSignature:Unknown configuration type - %d", 0, 0,
                    state.type);
            run.Tell(user, LocalOutcome::kFailed, "unknown LocalSignatureType");
            break;
    }
    // The end line is added after SetLogInError's save, so the document is written once more.
    AddToLog(log, "---END OF LOG---");
    SaveUserLog(log);
}

}  // namespace zodo
