/*
 * Reads the sender address of a mail note. GetNameFrom_From_Field tries the Principal item and
 * then From through ReadSenderItem, which treats a missing or empty item as absent and keeps only
 * the part inside angle brackets by way of AddressPart.
 */
#include "directory/sender.h"

#include <string>

#include "base/log.h"
#include "base/note_text.h"

namespace zodo {

namespace {

// The address inside "<...>" when there is one, else the whole text.
icu::UnicodeString AddressPart(const icu::UnicodeString& text) {
    const int32_t open = text.indexOf(u'<');
    if (open >= 0) {
        const int32_t close = text.indexOf(u'>', open + 1);
        if (close >= 0) {
            return icu::UnicodeString(text, open + 1, close - open - 1);
        }
    }
    return text;
}

bool ReadSenderItem(notes::NOTEHANDLE note, const char* item, icu::UnicodeString& out) {
    icu::UnicodeString text;
    // An empty item counts as absent, so an empty Principal still falls through to From. `out` is
    // written only on success.
    if (!ReadItemText(note, item, text) || text.isEmpty()) {
        return false;
    }
    out = AddressPart(text);
    return true;
}

}  // namespace

void GetNameFrom_From_Field(notes::NOTEHANDLE note, icu::UnicodeString& name) {
    if (ReadSenderItem(note, "Principal", name)) {
        LogLine(0, "GetNameFrom_From_Field-Principal found in email=%s", 0, 0,
                ToNative(name).c_str());
    } else if (ReadSenderItem(note, "From", name)) {
        LogLine(0, "GetNameFrom_From_Field-From found in email=%s", 0, 0, ToNative(name).c_str());
    } else {
        // Neither item has text, so `name` keeps whatever the caller passed in.
        LogLine(0, "IGetNameFrom_From_Field-From Note found in email", 0, 0);
    }
}

}  // namespace zodo
