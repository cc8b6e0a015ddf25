// "!groupmember", "!intext" and "!rule": commands whose results are the
// words of a formula's truth values, for templates that are themselves
// formulas (conditions, rules, "!formula" texts). The letter case of the
// words differs between commands and is kept as callers have always seen
// it.
#include <unicode/uchar.h>

#include <string>
#include <vector>

#include "base/formula_evaluation.h"
#include "base/log.h"
#include "base/note_text.h"
#include "base/zodo_db.h"
#include "directory/membership.h"
#include "platform/guards.h"
#include "platform/status.h"
#include "settings/metadata.h"
#include "template/commands.h"
#include "template/rules.h"
#include "template/tags.h"

namespace zodo {

// Missing parameters still return true with "@false", so the engine keeps the word instead of
// removing the tag; the note is not used.
bool DOGROUPMEMBER(notes::NOTEHANDLE, icu::UnicodeString& tag) {
    icu::UnicodeString name;
    icu::UnicodeString group;
    if (!GETNAMEDPARAM(u"name=", tag, name)) {
        LogLine(1, "DOGROUPMEMBER-Param-name-FAILED returning @False", 0, 0);
        tag = u"@false";
        return true;
    }
    if (!GETNAMEDPARAM(u"group=", tag, group)) {
        LogLine(1, "DOGROUPMEMBER-Param-group-FAILED returning false", 0, 0);
        tag = u"@false";
        return true;
    }
    icu::UnicodeString type;
    bool member = false;
    // The comparison is exact, so "old" or "Old" takes the group-list path.
    if (GETNAMEDPARAM(u"type=", tag, type) && type == u"OLD") {
        int depth = 0;
        member = ISUSERINGROUP(group, name, depth);
    } else {
        std::vector<icu::UnicodeString> groups;
        LoadUsersGroups(name, groups);
        for (const icu::UnicodeString& entry : groups) {
            // Full case folding, so an entry "Sales" matches group=sales.
            if (entry.caseCompare(group, U_FOLD_CASE_DEFAULT) == 0) {
                member = true;
                break;
            }
        }
    }
    tag = member ? u"@true" : u"@false";
    return true;
}

bool DOSUBSIGLOOKUP(notes::NOTEHANDLE note, icu::UnicodeString& tag) {
    notes::DatabaseGuard db;
    // The database is opened before the type is read, so an unopenable database returns false even
    // when the tag is valid.
    if (OpenZodoDatabase(db) != notes::NOERROR) {
        LogLine(1, "DOSUBSIGLOOKUP-failed to open zodo database", 0, 0);
        return false;
    }
    icu::UnicodeString type;
    if (!GETNAMEDPARAM(u"type=", tag, type)) {
        LogLine(1, "DoSubSigLookup-TYPE Param not found - setting external to @true", 0, 0);
        return false;
    }
    // Upper-cased first, so "int" and "Int" select INT. INT passes mode 1 and EXTL passes mode 0
    // to ISANYRECIPIENTINTEXT.
    type.toUpper();
    int mode = 0;
    if (type == u"INT") {
        mode = 1;
    } else if (type == u"EXTL") {
        mode = 0;
    } else {
        LogLine(1, "DoSubSigLookup-TYPE Param unknown value - setting external to @true", 0, 0);
        return false;
    }
    // Capitalised words, unlike "@true" and "@false" from "!groupmember" and "!rule".
    tag = ISANYRECIPIENTINTEXT(db.get(), note, mode) ? u"@True" : u"@False";
    return true;
}

bool DORULE(notes::NOTEHANDLE note, icu::UnicodeString& tag) {
    icu::UnicodeString name;
    if (!GETNAMEDPARAM(u"name=", tag, name)) {
        LogLine(1, "DORULE-Param-name-FAILED", 0, 0);
        return false;
    }
    icu::UnicodeString run;
    // Only an upper-case Y counts: run=Yes and run=Y evaluate, while run=yes returns the text.
    const bool evaluate = GETNAMEDPARAM(u"run=", tag, run) && run.startsWith(u"Y");
    notes::DatabaseGuard db;
    const notes::STATUS status = OpenZodoDatabase(db);
    if (status != notes::NOERROR) {
        LogLine(0, "DORULE-failed to get zodo database", 0, status);
        return false;
    }
    icu::UnicodeString rule;
    if (!GERULETEXT(db.get(), name, rule)) {
        LogLine(1, "DORULE-Failed to get rule Text", 0, 0);
        return false;
    }
    if (evaluate) {
        LogLine(0, "DORULE-replacing stringEXE", 0, 0);
        // The rule text is converted to LMBCS before it is evaluated against the mail note.
        tag = RunFormula(note, ToLmbcs(rule)) ? u"@true" : u"@false";
    } else {
        LogLine(0, "DORULE-replacing string", 0, 0);
        // The stored text is returned unchanged; the engine scans it again for tags.
        tag = rule;
    }
    return true;
}

}  // namespace zodo
