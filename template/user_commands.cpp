// User-defined commands: a tag that names no built-in command is looked up
// whole in the view "CommandLookup" of the configuration database; the
// document's "Command" text takes its place. Since the engine scans the
// text again, the command text is itself a template.
//
// Text from the mail may name such commands (the mail's
// LookupFieldEvaluate): ExpandUserCommands runs those and nothing else.
#include "base/log.h"
#include "base/note_text.h"
#include "base/zodo_db.h"
#include "platform/status.h"
#include "template/commands.h"
#include "template/expansion_values.h"
#include "template/parser.h"
#include "template/tags.h"
#include "template/trace.h"
#include "template/view_lookup.h"

namespace zodo {

bool RUNLOOKUPCOMMAND(icu::UnicodeString& tag) {
    // A tag inside the name may pick which of the administrator's commands
    // runs; its value is part of the key as it is.
    tag = RenderFlat(FlattenReferences(tag), ValueContext::kText);
    const std::string key = ToLmbcs(tag);
    notes::DatabaseGuard database;
    ViewLookupResult found =
        LookupByKey(ZodoDatabasePath().c_str(), "CommandLookup", key.c_str(), database);
    switch (found.failed) {
        case ViewLookupStep::kNone:
            break;
        case ViewLookupStep::kOpenDatabase:
            LogLine(1, "RUNLOOKUPCOMMAND-LookupDB Opened FAILED.", 0, found.status);
            ReportTagFailure("", "not a built-in command, and the configuration database ",
                             ZodoDatabasePath(),
                             " that holds user-defined commands cannot be opened (notes.ini "
                             "LKZodoDB names it; zodo init makes one)");
            return false;
        case ViewLookupStep::kFindView:
            LogLine(1, "RUNLOOKUPCOMMAND-Lookup View Opened FAILED.", 0, found.status);
            ReportTagFailure("", "not a built-in command, and the configuration database ",
                             ZodoDatabasePath(),
                             " has no view CommandLookup for user-defined commands");
            return false;
        case ViewLookupStep::kOpenCollection:
            LogLine(1, "RUNLOOKUPCOMMAND-Lookup View Collection Opened FAILED.", 0, found.status);
            return false;
        case ViewLookupStep::kFindKey:
            if (notes::ERR(found.status) == notes::ERR_NOT_FOUND) {
                LogLine(1, "RUNLOOKUPCOMMAND-Command '%s' NOT FOUND.", 0, 0, ToNative(tag).c_str());
                ReportTagFailure("",
                                 "not a built-in command, and no user-defined command has a "
                                 "document for it (view CommandLookup of ",
                                 ZodoDatabasePath(), ", keyed by the whole tag)");
            } else {
                LogLine(1, "RUNLOOKUPCOMMAND-NIFFindByName FAILED.", 0, found.status);
            }
            return false;
        case ViewLookupStep::kReadEntries:
            LogLine(1, "RUNLOOKUPCOMMAND-NIF READ ENTRIES FAILED.", 0, found.status);
            return false;
    }

    bool read_any = false;
    for (notes::NOTEID id : found.note_ids) {
        notes::NoteGuard note;
        notes::STATUS status = notes::NSFNoteOpen(database.get(), id, 0, note.out());
        if (status != notes::NOERROR) {
            LogLine(1, "RUNLOOKUPCOMMAND-CommandDocFound-Open Doc FAILED.", 0, status);
            continue;
        }
        icu::UnicodeString command;
        ReadItemText(note.get(), "Command", command);
        // A command typed over several lines is one line of template.
        command.findAndReplace(u"\r\n", u" ");
        tag = command;  // the last document read wins
        read_any = true;
    }
    if (read_any && tag.isEmpty()) {
        ReportTagFailure("",
                         "found nothing: the user-defined command's document has no Command "
                         "text");
    }
    return read_any;
}

bool ExpandUserCommands(notes::NOTEHANDLE note, icu::UnicodeString& text, LDAPLookup* ldap) {
    icu::UnicodeString out;
    bool expanded = false;
    int32_t from = 0;
    for (;;) {
        const int32_t open = text.indexOf(u"(!", 2, from);
        const int32_t close = open < 0 ? -1 : text.indexOf(u"!)", 2, open + 1);
        if (close < 0) {
            break;
        }
        // Only a tag with no other opener inside can name a command; an
        // inner opener starts the next try.
        const int32_t inner = text.indexOf(u"(!", 2, open + 2);
        if (inner >= 0 && inner < close) {
            out.append(text, from, inner - from);
            from = inner;
            continue;
        }
        const int32_t end = close + 2;
        const icu::UnicodeString tag(text, open, end - open);
        out.append(text, from, open - from);
        icu::UnicodeString command(tag);
        if (GETCOMMAND(tag) == kCmdNone && RUNLOOKUPCOMMAND(command)) {
            // The command's text is the administrator's template.
            FINDCOMMAND(nullptr, note, command, kOutputValue, nullptr, ldap);
            out.append(command);
            expanded = true;
        } else {
            out.append(tag);
        }
        from = end;
    }
    out.append(text, from, text.length() - from);
    text = out;
    return expanded;
}

}  // namespace zodo
