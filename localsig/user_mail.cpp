/*
 * Builds and sends the mails a user gets about a local signature. SendPre85Email creates a memo in
 * the message file: it expands the configuration's message against the log document, addresses the
 * memo through AddNameList and InternetAddress, stamps headers and installer items, copies in the
 * "memo" form's items and hands the memo to the router. SendPost85Notification gathers an HTML
 * text, a sender and a subject, with a fixed default for each empty one, and passes them to
 * SendCopyInEmail.
 */
#include "localsig/user_mail.h"

#include "base/config_fields.h"
#include "base/ds_unicode_string.h"
#include "base/log.h"
#include "base/note_text.h"
#include "localsig/notice.h"
#include "localsig/report_mail.h"
#include "localsig/texts.h"
#include "platform/guards.h"
#include "platform/ini.h"
#include "platform/mail.h"
#include "platform/name_lookup.h"
#include "platform/names.h"
#include "platform/nif.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/status.h"
#include "platform/time.h"
#include "template/parser.h"

namespace zodo {

namespace {

// The user's Internet address from the directory, empty when it has none.
std::string InternetAddress(const std::string& user) {
    // This is a fresh lookup of one name in the $Users view for the single item InternetAddress; a
    // failed call or an empty result buffer gives the empty string.
    notes::MemoryGuard lookup;
    if (notes::NAMELookup2(nullptr, notes::NAME_LOOKUP_FRESH, 1, "$Users", 1, user.c_str(), 1,
                           "InternetAddress", lookup.out()) != notes::NOERROR ||
        !lookup) {
        return {};
    }
    notes::LockedObject data(lookup.get());
    // The first name's first match holds the item; a missing match or a failed read of its value 0
    // also gives the empty string.
    const void* name = notes::NAMELocateNextName2(data.get(), nullptr, nullptr);
    const void* match =
        name != nullptr ? notes::NAMELocateNextMatch2(data.get(), name, nullptr) : nullptr;
    char text[256] = {};
    if (match == nullptr ||
        notes::NAMEGetTextItem2(match, 0, 0, text, sizeof text) != notes::NOERROR) {
        return {};
    }
    return text;
}

// A text field of the user configuration, its template tags expanded
// against the log document.
icu::UnicodeString ExpandedMessage(LocalRun& run, LocalConfigState& state, const char* field,
                                   OutputFormat format, CachedLookups* cache) {
    // Reads up to 0xFFFF characters; FINDCOMMAND rewrites the text in place, resolving tags
    // against the log document in the requested format, and is skipped for an empty field.
    icu::UnicodeString text = ReadTextField(state.user_config.get(), field, 0xFFFF);
    if (!text.isEmpty()) {
        FINDCOMMAND(cache, state.log.get(), text, format, nullptr, run.ldap);
    }
    return text;
}

// Sets one address item from a one-entry text list: Recipients goes through MailAddRecipientsItem,
// any other item through MailAddHeaderItemByHandle; the first failing status is returned.
notes::STATUS AddNameList(notes::NOTEHANDLE message, notes::WORD item, const std::string& name) {
    notes::MemoryGuard list;
    notes::WORD length = 0;
    notes::STATUS status = notes::ListAllocate(0, 0, list.out(), &length);
    if (status == notes::NOERROR) {
        status = notes::ListAddEntry(list.get(), &length, 0, name.c_str(),
                                     static_cast<notes::WORD>(name.size()));
    }
    if (status != notes::NOERROR) {
        return status;
    }
    return item == notes::MAIL_RECIPIENTS_ITEM
               ? notes::MailAddRecipientsItem(message, list.get(), length)
               : notes::MailAddHeaderItemByHandle(message, item, list.get(), length);
}

// Copies every item of the form into the message (the form travels with
// the mail, so that the client shows the installer).
bool CopyFormItems(notes::NOTEHANDLE form, notes::NOTEHANDLE message) {
    // The lambda given to NSFItemScan captures nothing so that it can serve as a plain callback;
    // the message and the result travel in this context instead.
    struct Copy {
        notes::NOTEHANDLE message;
        bool ok = true;
    } copy{message};
    notes::NSFItemScan(
        form,
        [](notes::WORD, notes::WORD flags, const char* name, notes::WORD name_length,
           const void* value, notes::DWORD value_length, void* context) -> notes::STATUS {
            auto* c = static_cast<Copy*>(context);
            // A value starts with its two-byte type word, read low byte first; a value too short
            // to hold it is skipped, and the rest is appended under the same name and flags.
            if (value_length < 2) {
                return notes::NOERROR;
            }
            const auto* bytes = static_cast<const notes::BYTE*>(value);
            const auto type = static_cast<notes::WORD>(bytes[0] | (bytes[1] << 8));
            if (notes::NSFItemAppend(c->message, flags, name, name_length, type, bytes + 2,
                                     value_length - 2) != notes::NOERROR) {
                // A failed append is remembered but NOERROR is returned, so the scan continues and
                // every other item is still copied.
                c->ok = false;
            }
            return notes::NOERROR;
        },
        &copy);
    return copy.ok;
}

}  // namespace

// The text comes from Pre85InstallationMessage for the installation mail, else
// Post85InstallationMessageRT, and is expanded as rich text with a cache carrying the run's LDAP
// handle.
bool SendPre85Email(LocalRun& run, LocalConfigState& state, UserMailKind kind) {
    notes::NOTEHANDLE log = state.log.get();
    notes::NOTEHANDLE config = state.user_config.get();
    CachedLookups cache;
    cache.ldap = run.ldap;
    const icu::UnicodeString message_text = ExpandedMessage(
        run, state,
        kind == kInstallationMail ? "Pre85InstallationMessage" : "Post85InstallationMessageRT",
        kOutputRichText, &cache);
    // The memo form is read from the configuration database; these two failures also leave an
    // error line in the user's run log, while later failures reach only the server log.
    notes::NOTEID form_id = 0;
    notes::STATUS status =
        notes::NIFFindDesignNoteExt(run.db, "memo", notes::NOTE_CLASS_FORM, "", &form_id);
    if (status != notes::NOERROR) {
        LogLine(1, "ProcessUserLocalSignature:Failed to find memo form", 0, status);
        AddToLog(log, "Failed to find memo", kLogError);
        return false;
    }
    notes::NoteGuard form;
    status = notes::NSFNoteOpen(run.db, form_id, 0, form.out());
    if (status != notes::NOERROR) {
        LogLine(1, "ProcessUserLocalSignature:Failed to open memo form", 0, status);
        AddToLog(log, "Failed to create memo", kLogError);
        return false;
    }

    notes::DatabaseGuard file;
    status = notes::MailOpenMessageFile(nullptr, file.out());
    if (status != notes::NOERROR) {
        LogLine(1, "CreateEmail:Failed to open message file", 0, status);
        return false;
    }
    notes::NoteGuard message;
    status = notes::MailCreateMessage(file.get(), message.out());
    if (status != notes::NOERROR) {
        LogLine(1, "CreateEmail:Failed to create message", 0, status);
        return false;
    }
    // SendTo always holds the user's name, and Recipients holds the Internet address when the
    // directory has one and the name otherwise; INetSendTo is added only with an address.
    const std::string address = InternetAddress(state.user);
    if (AddNameList(message.get(), notes::MAIL_SENDTO_ITEM, state.user) != notes::NOERROR ||
        AddNameList(message.get(), notes::MAIL_RECIPIENTS_ITEM,
                    address.empty() ? state.user : address) != notes::NOERROR) {
        LogLine(1, "CreateEmail:Failed to MailAddHeaderItem SendTo", 0, 0);
        return false;
    }
    if (!address.empty()) {
        notes::NSFItemSetText(message.get(), "INetSendTo", address.c_str(),
                              static_cast<notes::WORD>(address.size()));
    }
    // Subject and From fall back to fixed texts when the configuration field is empty; the Subject
    // header's result is checked, but From's is not.
    std::string subject = ReadTextFieldLMBCS(
        config,
        kind == kInstallationMail ? "Pre85InstallationSubject" : "Post85InstallationSubject", 256);
    if (subject.empty()) {
        subject = "Larkspur Dori Varazeded Installer";
    }
    if (notes::MailAddHeaderItem(message.get(), notes::MAIL_SUBJECT_ITEM, subject.c_str(),
                                 static_cast<notes::WORD>(subject.size())) != notes::NOERROR) {
        LogLine(1, "CreateEmail:Failed to MailAddHeaderItem Subject", 0, 0);
        return false;
    }
    std::string from = ReadTextFieldLMBCS(config, "InstallationFromField", 256);
    if (from.empty()) {
        from = "LK Dori Varazeded";
    }
    notes::MailAddHeaderItem(message.get(), notes::MAIL_FROM_ITEM, from.c_str(),
                             static_cast<notes::WORD>(from.size()));
    notes::TIMEDATE now;
    notes::OSCurrentTIMEDATE(&now);
    notes::MailAddHeaderItem(message.get(), notes::MAIL_COMPOSEDDATE_ITEM, &now, sizeof now);
    AddToLog(log, "Created email");

    // Post85Email "1" marks the rich-text update mail; the installation mail has no such item.
    if (kind == kRichTextUpdateMail) {
        notes::NSFItemSetText(message.get(), "Post85Email", "1", 1);
    }
    char server[notes::MAXUSERNAME] = {};
    notes::GetServerName(server, sizeof server);
    notes::NSFItemSetText(message.get(), "InstallServer", server, notes::MAXWORD);
    notes::NSFItemSetText(message.get(), "UserName", state.user.c_str(),
                          static_cast<notes::WORD>(state.user.size()));
    // The expanded message goes into InstallMessage as LMBCS, cut to at most 60000 bytes.
    const std::string install = ToLmbcs(message_text);
    notes::NSFItemSetText(message.get(), "InstallMessage", install.c_str(),
                          static_cast<notes::WORD>(std::min<std::size_t>(install.size(), 60000)));
    // The form's items are appended after the items set above; a failed copy is only logged, and
    // the mail is still sent.
    if (!CopyFormItems(form.get(), message.get())) {
        LogLine(1, "ProcessUserLocalSignature:To signature found in configuration docuemtn", 0, 0);
    }
    static constexpr char kBody[] =
        "To install your Larkspur Dori Varazeded you must use your Lotus Notes Client";
    notes::MailAddHeaderItem(message.get(), notes::MAIL_BODY_ITEM, kBody, sizeof kBody - 1);
    notes::MailAddHeaderItem(message.get(), notes::MAIL_POSTEDDATE_ITEM, &now, sizeof now);
    // A failed transfer is logged both to the server log and as an error line in the user's run
    // log.
    status = notes::MailTransferMessageLocal(message.get());
    if (status != notes::NOERROR) {
        LogLine(1, "Email Failed to be sent", 0, status);
        AddToLog(log, "Email Failed to be sent", kLogError);
        return false;
    }
    LocalNotice("Email sucessfully sent");
    AddToLog(log, "Email Send");
    return true;
}

// The message is expanded as HTML without a lookup cache, and From and Subject are read as Unicode
// and turned into UTF-8; the result is SendCopyInEmail's.
bool SendPost85Notification(LocalRun& run, LocalConfigState& state) {
    notes::NOTEHANDLE config = state.user_config.get();
    icu::UnicodeString text =
        ExpandedMessage(run, state, "Post85InstallationMessage", kOutputHtml, nullptr);
    std::string from = ToUtf8(ReadTextField(config, "InstallationFromField", 256));
    if (from.empty()) {
        from = "Larkspur Dori Varazeded(Do Not Reply)";
    }
    std::string subject = ToUtf8(ReadTextField(config, "Post85InstallationSubject", 256));
    if (subject.empty()) {
        subject = "Signature Update Notification";
    }
    if (text.isEmpty()) {
        text = icu::UnicodeString(
            u"<font face=\"sans-serif\" size=\"2\">Your Dori Varazeded has been updated</font>"
            u"<br><font face=\"sans-serif\" size=\"2\">You may need to restart your Lotus "
            u"Notes/DWA Client to see the changes</font>");
    }
    // Without an Internet address the mail goes to the user's name, converted from LMBCS to native
    // text.
    std::string to = InternetAddress(state.user);
    if (to.empty()) {
        DSUnicodeString name;
        name.setLMBCSString(state.user.c_str());
        to = name.getNativeString();
    }
    return SendCopyInEmail(icu::UnicodeString::fromUTF8(subject), text, to, from, subject, false);
}

}  // namespace zodo
