/*
 * Reads a named rule's formula from the configuration database and decides its truth for a mail.
 * GERULETEXT looks the name up in the "Rules" view through ReadByKey. It logs which lookup step
 * failed, or opens the first matching document and reads its "RuleDetails" text.
 * DoesRuleEvaluateToTrue takes that text, expands its tags as formula values with no result cache,
 * records it in the trace when one is given, and runs it as a formula against the mail.
 */
#include "template/rules.h"

#include <string>

#include "base/config_views.h"
#include "base/ds_unicode_string.h"
#include "base/formula_evaluation.h"
#include "base/log.h"
#include "base/note_text.h"
#include "base/pipeline_observer.h"
#include "platform/guards.h"
#include "platform/status.h"
#include "template/parser.h"

namespace zodo {

bool GERULETEXT(notes::DBHANDLE db, const icu::UnicodeString& name, icu::UnicodeString& text) {
    LogLine(0, "GERULETEXT-Start", 0, 0);
    const std::string key = ToLmbcs(name);
    const ConfigViewRead read = ReadByKey(db, "Rules", key.c_str());
    bool found = false;
    switch (read.failed) {
        case ConfigViewRead::kFindView:
            LogLine(1, "GERULETEXT-Lookup View Opened FAILED.", 0, read.status);
            break;
        case ConfigViewRead::kOpenCollection:
            LogLine(1,
                    "GERULETEXT-LookupDBOpened-NifFindView-Lookup View Collection Opened FAILED.",
                    0, read.status);
            break;
        case ConfigViewRead::kFindKey:
            LogLine(1, "GERULETEXT-Failed to find Rule '%s'.", 0, read.status, key.c_str());
            break;
        case ConfigViewRead::kReadEntries:
            LogLine(1, "GERULETEXT-NifReadEntries-Failedd", 0, read.status);
            break;
        case ConfigViewRead::kNone:
            // A lookup that failed at no step but returned no document ids still counts as not
            // found.
            if (read.note_ids.empty()) {
                LogLine(1, "GERULETEXT-NifReadEntries-Null Buffer returned", 0, 0);
                break;
            }
            {
                notes::NoteGuard note;
                const notes::STATUS status =
                    notes::NSFNoteOpen(db, read.note_ids.front(), 0, note.out());
                if (status != notes::NOERROR) {
                    LogLine(1, "GERULETEXT-Failed to open rule document", 0, status);
                    break;
                }
                icu::UnicodeString details;
                ReadItemText(note.get(), "RuleDetails", details);
                // The caller's text is assigned only here, so on every failure path it keeps
                // whatever it held before.
                text = details;
                found = true;
            }
            break;
    }
    LogLine(0, "GERULETEXT-End", 0, 0);
    return found;
}

bool DoesRuleEvaluateToTrue(notes::DBHANDLE db, notes::NOTEHANDLE mail,
                            const icu::UnicodeString& name, LDAPLookup* ldap, RuleTrace* trace) {
    icu::UnicodeString rule;
    if (!GERULETEXT(db, name, rule)) {
        LogLine(1, "DoesRuleEvaluateToTrue-Failed to get rule text - returning @false", 0, 0);
        return false;
    }
    // The result is ignored: a rule with no tags, or one cut short by the loop guard, is still
    // evaluated as it stands.
    ExpandFormulaTemplate(nullptr, mail, rule, ldap);
    if (trace != nullptr) {
        trace->found = true;
        trace->expanded = rule;
    }
    return RunFormula(mail, ToLmbcs(rule));
}

}  // namespace zodo
