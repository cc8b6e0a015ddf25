/*
 * Builds the item value of a one-paragraph rich-text body from plain text. The value is a
 * CDPABDEFINITION, a CDPABREFERENCE and a CDTEXT record in on-disk form, followed by the text
 * bytes. RecordsBeforeText sizes that fixed prefix, and DefaultRTFieldMaxText subtracts it from
 * MAXWORD to cap the text.
 */
#include "body/default_rich_text.h"

#include <cstring>
#include <new>

#include "base/log.h"
#include "platform/nsf_item.h"
#include "platform/ods.h"

namespace zodo {

namespace {

constexpr notes::WORD kMargin = 1440;
constexpr notes::WORD kFirstTab = 720;

notes::DWORD RecordsBeforeText() {
    return notes::ODSLengthOf<notes::CDPABDEFINITION>() +
           notes::ODSLengthOf<notes::CDPABREFERENCE>() + notes::ODSLengthOf<notes::CDTEXT>();
}

}  // namespace

// Example: with a record prefix of R bytes, at most MAXWORD minus R text bytes are accepted.
notes::DWORD DefaultRTFieldMaxText() {
    // The whole value (type word and records) within one item.
    return notes::MAXWORD - RecordsBeforeText();
}

bool WriteDefaultRTField(const char* text, notes::DWORD length, std::vector<notes::BYTE>& out) {
    out.clear();
    // A null text with length 0 is accepted and gives the three records with an empty run.
    if ((text == nullptr && length > 0) || length > DefaultRTFieldMaxText()) {
        LogLine(1, "WriteDefaultRTField:BULL BUFFER", 0, 0);
        return false;
    }
    try {
        // The buffer is zero-filled, so record fields not set below are written as zero.
        out.assign(RecordsBeforeText() + length, 0);
    } catch (const std::bad_alloc&) {
        LogLine(1, "WriteDefaultRTField:BULL BUFFER", 0, 0);
        out.clear();
        return false;
    }
    notes::CDPABDEFINITION pab;
    pab.Header.Signature = notes::SIG_CD_PABDEFINITION;
    pab.Header.Length = notes::ODSLengthOf<notes::CDPABDEFINITION>();
    pab.LeftMargin = kMargin;
    pab.FirstLineLeftMargin = kMargin;
    pab.Tab[0] = kFirstTab;

    notes::CDPABREFERENCE ref;
    ref.Header.Signature = static_cast<notes::BYTE>(notes::SIG_CD_PABREFERENCE);
    ref.Header.Length = static_cast<notes::BYTE>(notes::ODSLengthOf<notes::CDPABREFERENCE>());

    notes::CDTEXT run;
    run.Header.Signature = notes::SIG_CD_TEXT;
    // The run's length covers the record and its text; the cap above keeps this within a WORD.
    run.Header.Length = static_cast<notes::WORD>(notes::ODSLengthOf<notes::CDTEXT>() + length);
    run.FontID.Face = 1;
    run.FontID.PointSize = 10;

    notes::BYTE* p = out.data();
    notes::BYTE* end = out.data() + out.size();
    // Each ODSWrite advances p, so after the third write p points at the first text byte.
    if (notes::ODSWrite(p, end, pab) != notes::NOERROR ||
        notes::ODSWrite(p, end, ref) != notes::NOERROR ||
        notes::ODSWrite(p, end, run) != notes::NOERROR) {
        LogLine(1, "WriteDefaultRTField:BULL BUFFER", 0, 0);
        out.clear();
        return false;
    }
    if (length > 0) {
        std::memcpy(p, text, length);
    }
    return true;
}

}  // namespace zodo
