// A rich-text signature written as records: the records of a signature
// field of a configuration document, with the template commands in their
// text runs, link hotspots and URL resources expanded against a mail,
// pictures of "!image" tags written as graphic records, paragraph ids
// renumbered and faces shifted as the mail needs.
//
// What a command brings is data: it lands as text in a text run, never as
// a record (template/parser.h, ExpandRichTextRun). A picture stands only
// where the template's own text has the placeholder of a picture that the
// expansion collected; each picture goes to its own placeholder, in
// whatever order they stand.
//
// The font tables of the signature items are not copied: their faces are
// merged into the mail's `$Fonts` (richtext/font_tables.h) and the text
// runs carry the shifted faces.
//
// Usable on its own (the calendar-profile signature of local signatures):
// WriteSignatureRecords takes a configuration note and a scratch note and
// gives the records, its font tables kept.
//
// Limits: a signature item whose records do not walk cleanly, or that is
// not rich text, fails the whole signature (nothing half-written);
// paragraph ids that would pass 65535 after renumbering fail it too.
#pragma once

#include <string>
#include <vector>

#include "base/cached_lookups.h"
#include "platform/types.h"
#include "richtext/record_output.h"
#include "richtext/text_records.h"

namespace zodo {

class LDAPLookup;

struct SignatureStream {
    notes::NOTEHANDLE mail{};          // the note the commands read from
    CachedLookups* lookups = nullptr;  // the message's result cache (may be null)
    LDAPLookup* ldap = nullptr;        // the message's LDAP connections (may be null)
    FontShift fonts;
    notes::WORD paragraph_offset = 0;
    bool renumber = false;  // add paragraph_offset to paragraph ids
    bool expand = true;     // false: the records as they are (the mail's own)
    // The signature's font tables went into the mail's `$Fonts`: they are
    // not copied.
    bool merged_fonts = true;
};

// Streams every item `field` of `config_note`, in item order, into `out`.
// True when the signature was written whole; false with the output's
// error set otherwise (an empty field is logged and writes nothing).
bool StreamSignature(RecordOutput& out, notes::NOTEHANDLE config_note, const char* field,
                     const SignatureStream& how);

// The signature field `field` of `config_note` as records expanded
// against `scratch_note` (no renumbering, faces unshifted). False with
// `reason` when it could not be written.
bool WriteSignatureRecords(notes::NOTEHANDLE config_note, const char* field,
                           notes::NOTEHANDLE scratch_note, CachedLookups* lookups, LDAPLookup* ldap,
                           std::vector<notes::BYTE>& records, std::string& reason);

}  // namespace zodo
