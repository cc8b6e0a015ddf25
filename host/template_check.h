// The template part of `zodo config check`: every signature of every
// configuration and sub-signature expanded by the engine (FINDCOMMAND)
// against a sample mail, and every tag that failed or found nothing
// reported with the document, the field and the reason.
//
// The sample mail is the administrator's (`--mail FILE`) or one made for
// each document from a real person of the directory: a member of the
// configuration's group (or a person its pattern fits), else, and for
// rule and default configurations, any person with an Internet address;
// a sub-signature gets the sender of the first configuration that brings
// it. The mail has a plain and an HTML part; it is never stored.
//
// Fields expanded: ErizaVavHTMLFile and ErizaVavPlainTextFile (text), the
// text parts of ErizaVavMimeCopy, ErizaVavMimeText and ErizaVavMimePlain
// (MIME), each in the output format of its kind. Rich-text signatures are
// not expanded (no rich-text insertion yet). Besides the tags the engine
// reports, a result that still holds "(!" is reported: a stray "(!" (one
// without "!)" after the last tag) keeps every tag before it from running.
#pragma once

#include <functional>
#include <ostream>
#include <string>

#include "platform/types.h"

namespace zodo::host {

// Receives one finding: the document ("Configuration \"DEFAULT\" (note
// 23)"), the field and the problem.
using TemplateFindingSink =
    std::function<void(const std::string& document, const char* field, const std::string&)>;

// Expands the signatures of the configuration database `db` (open) as
// described above, reporting each failure to `report`; `notes` gets a
// line for each document expanded without a sample sender. `mail_file`:
// the administrator's mail, or empty. False (with `*error`) when the given
// mail cannot be read.
bool CheckTemplates(notes::DBHANDLE db, const std::string& mail_file,
                    const TemplateFindingSink& report, std::ostream& notes, std::string* error);

}  // namespace zodo::host
