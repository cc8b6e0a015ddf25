// "!field name=ITEM": the mail note's item as text. Its three failure texts
// stand in the signature where the value would, so an administrator sees
// at once which field a template expected.
#include "base/log.h"
#include "base/note_text.h"
#include "template/commands.h"
#include "template/tags.h"
#include "template/trace.h"

namespace zodo {

bool DoField(notes::NOTEHANDLE note, icu::UnicodeString& tag) {
    icu::UnicodeString name;
    if (!GETNAMEDPARAM(u"name=", tag, name)) {
        ReportTagFailure("name=", "missing (the tag needs name=)");
        tag = u"name Param Not found";
        return false;
    }
    const std::string item = ToLmbcs(name);
    icu::UnicodeString text;
    if (!ReadItemText(note, item.c_str(), text)) {
        LogLine(0, "RUNCOMMAND-Field-Command FIELD IsItemPresent returned for fieldname %s", 0, 0,
                ToNative(name).c_str());
        ReportTagFailure("name=", "found nothing: the mail has no item ", name);
        tag = u"name field not present";
        return false;
    }
    if (text.isEmpty()) {
        ReportTagFailure("name=", "found nothing: the mail's item ", name, " is empty");
        tag = u"FIELD returned empty string";
        return true;
    }
    tag = text;
    return true;
}

}  // namespace zodo
