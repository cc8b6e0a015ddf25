// "!dblookup db= view= key= field= [list=] [html=raw]": values of an item
// from the documents that a view of any database lists under a key.
//
// The values are data (an HTML signature gets them escaped) unless the tag
// says html=raw: an administrator who keeps HTML in a database of their
// own gets it as it is. That holds only when the tag itself names the
// database, view and item: a tag whose db=, view= or field= a value from
// the mail or a look-up made could be steered to any document, so its
// values stay data.
#include <unicode/uchar.h>

#include "base/log.h"
#include "base/note_text.h"
#include "platform/status.h"
#include "template/commands.h"
#include "template/expansion_dependence.h"
#include "template/expansion_values.h"
#include "template/tags.h"
#include "template/trace.h"
#include "template/view_lookup.h"

namespace zodo {

namespace {

// html=raw, honoured only when the administrator wrote the database, view
// and item into the tag.
bool WantsRawHtml(const icu::UnicodeString& tag) {
    icu::UnicodeString html;
    if (!GETNAMEDPARAM(u"html=", tag, html) || html.caseCompare(u"raw", U_FOLD_CASE_DEFAULT) != 0) {
        return false;
    }
    for (const char16_t* name : {u"db=", u"view=", u"field="}) {
        icu::UnicodeString flat;
        if (GetParamFlat(name, tag, flat) && HoldsData(flat)) {
            LogLine(1, "DODBLOOKUP-html=raw ignored: %s comes from the mail or a look-up", 0, 0,
                    ToNative(icu::UnicodeString(name)).c_str());
            return false;
        }
    }
    return true;
}

}  // namespace

bool DODBLOOKUP(icu::UnicodeString& tag, OutputFormat format) {
    icu::UnicodeString db, view, key, field, separator;
    if (!GETNAMEDPARAM(u"db=", tag, db)) {
        LogLine(0, "DODBLOOKUP-Param-db-FAILED", 0, 0);
        ReportTagFailure("db=", "missing (the tag needs db=)");
        return false;
    }
    if (!GETNAMEDPARAM(u"view=", tag, view)) {
        LogLine(0, "DODBLOOKUP-Param-view-FAILED", 0, 0);
        ReportTagFailure("view=", "missing (the tag needs view=)");
        return false;
    }
    if (!GETNAMEDPARAM(u"key=", tag, key)) {
        LogLine(0, "DODBLOOKUP-Param-key-FAILED", 0, 0);
        ReportTagFailure("key=", "missing (the tag needs key=)");
        return false;
    }
    if (!GETNAMEDPARAM(u"field=", tag, field)) {
        LogLine(0, "DODBLOOKUP-Param-field-FAILED", 0, 0);
        ReportTagFailure("field=", "missing (the tag needs field=)");
        return false;
    }
    if (GetParamFlat(u"list=", tag, separator)) {
        GetListSeperator(separator, format);
    } else {
        LogLine(0, "DODBLOOKUP-Param-list-FAILED - setting default", 0, 0);
        separator = u"\r\n";
    }

    const bool raw_html = WantsRawHtml(tag);

    const std::string db_path = ToLmbcs(db);
    const std::string view_name = ToLmbcs(view);
    RecordDatabaseRead(db_path);
    notes::DatabaseGuard database;
    ViewLookupResult found =
        LookupByKey(db_path.c_str(), view_name.c_str(), ToLmbcs(key).c_str(), database);
    switch (found.failed) {
        case ViewLookupStep::kNone:
            break;
        case ViewLookupStep::kOpenDatabase:
            LogLine(1, "DODBLOOKUP-LookupDB Opened FAILED - DB=%s", 0, found.status,
                    ToNative(db).c_str());
            ReportTagFailure("db=", "database ", db,
                             " cannot be opened (a path relative to the data directory)");
            return false;
        case ViewLookupStep::kFindView:
            LogLine(1, "DODBLOOKUP-Lookup View Opened FAILED - View=%s", 0, found.status,
                    ToNative(view).c_str());
            ReportTagFailure("view=", "database ", db, " has no view ", view,
                             " (zodo db views lists its views)");
            return false;
        case ViewLookupStep::kOpenCollection:
            LogLine(1, "DODBLOOKUP-Lookup View Collection Opened FAILED.", 0, found.status);
            ReportTagFailure("view=", "view ", view, " of database ", db, " cannot be read");
            return false;
        case ViewLookupStep::kFindKey:
            LogLine(0, "DODBLOOKUP-DEFAULT NOT FOUND.", 0, found.status);
            ReportTagFailure("key=", "found nothing: no document under key ", key, " in view ",
                             view, " of database ", db);
            return false;
        case ViewLookupStep::kReadEntries:
            LogLine(1, "DODBLOOKUP-NIF READ ENTRIED FAILED.", 0, found.status);
            ReportTagFailure("view=", "the entries of view ", view, " of database ", db,
                             " cannot be read");
            return false;
    }

    const std::string item = ToLmbcs(field);
    icu::UnicodeString result;
    bool read_any = false;
    for (notes::NOTEID id : found.note_ids) {
        notes::NoteGuard note;
        notes::STATUS status = notes::NSFNoteOpen(database.get(), id, 0, note.out());
        if (status != notes::NOERROR) {
            LogLine(1, "DODBLOOKUP-Open Document FAILED.", 0, status);
            continue;
        }
        read_any = true;
        std::vector<icu::UnicodeString> entries = ReadItemTextList(note.get(), item.c_str());
        if (entries.size() > 1) {
            LogLine(0, "DODBLOOKUP-Document.-miltiple item size=%d", 0, 0, int(entries.size()));
            for (size_t i = 0; i < entries.size(); ++i) {
                if (i > 0) {
                    result += separator;
                }
                result += raw_html ? TrustedHtmlValue(entries[i]) : DataValue(entries[i]);
            }
        } else {
            icu::UnicodeString text;
            ReadItemText(note.get(), item.c_str(), text);
            LogLine(0, "DODBLOOKUP-Document.-single item size=%d", 0, 0, int(text.length()));
            result += raw_html ? TrustedHtmlValue(text) : DataValue(text);
        }
    }
    if (read_any && RenderFlat(result, ValueContext::kText).isEmpty()) {
        ReportTagFailure("field=", "found nothing: the documents under key ", key, " have no item ",
                         field, " or it is empty");
    }
    tag = result;
    return read_any;
}

}  // namespace zodo
