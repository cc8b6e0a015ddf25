// The steps of DOMIMEFIELD (mime_driver.h), each callable on its own for
// tests and for the tools.
//
// Database objects: the router keeps a part too large for its item (65535
// bytes) in a database object named by a `$FILE` item; the part's inline
// content is then only the object's name. The user's text parts are read
// from their objects when loaded and written back into the same objects
// (same identifier, so the items' references stay valid). Other parts
// (attachments, pictures) are never read: they keep their objects as they
// are, whatever their size.
#pragma once

#include <unicode/unistr.h>

#include <vector>

#include "base/configuration_collection.h"
#include "base/copy_state.h"
#include "base/signature_items.h"
#include "mime/mime_insert.h"
#include "mime/mime_parts.h"
#include "platform/guards.h"
#include "platform/types.h"

namespace zodo {

// Reads every `body` item of `note` into `parts`, with the object content
// of user text parts. Failures set the parts' error flag (logged).
void CopyEmailDetails(notes::NOTEHANDLE note, MimeStructureInfo& info, MimeParts& parts);

// The content of the object that the `$FILE` item named `fileName` (LMBCS)
// describes, with its identifier. False (logged) when there is no such item,
// the object is compressed or cannot be read.
bool GetDBObjectData(notes::NOTEHANDLE note, MimeStructureInfo& info, const std::string& fileName,
                     std::vector<notes::BYTE>& data, notes::DWORD& objectId);

// The database that holds object `objectId`: the mail's own database, or
// else the user's mail file named by the note's "Path_Info" item (its path
// then goes into info.MailFilePath). `db` receives the open database and
// closes it; `size` the object's size.
bool GetRRVDatabase(notes::NOTEHANDLE note, MimeStructureInfo& info, notes::DWORD objectId,
                    notes::WORD objectType, notes::DatabaseGuard& db, notes::DWORD& size);

// What the signature insertions share.
struct SignatureInsert {
    notes::NOTEHANDLE mail{};
    notes::NOTEHANDLE config_note{};
    RichTextCopyState* state = nullptr;
    ConfigurationCollection* collection = nullptr;
    MergeContext merge;
};

// The signature kept as MIME items of the configuration note (`field`):
// its text part expanded and merged (HTML when `html`), its other parts
// (pictures) copied into the related container.
void DoNotesHTMLInsert(const SignatureInsert& insert, MimeStructureInfo& info, MimeParts& parts,
                       const SignatureItemLocation& location, const char* field, bool html);

// The signature kept as a text item of the configuration note, expanded
// and merged.
void DDoHtmlFileInsert(const SignatureInsert& insert, MimeStructureInfo& info, MimeParts& parts,
                       const SignatureItemLocation& location, bool html);

// Replaces the note's `body` items by `parts` and writes the object content
// of parts that have it. False when an item could not be written (each
// failure logged; the other parts are still written).
bool WriteMimeParts(notes::NOTEHANDLE note, const MimeStructureInfo& info, MimeParts& parts);

}  // namespace zodo
