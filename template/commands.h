// The command handlers of the template engine. Each receives the whole tag
// text (delimiters included), reads its parameters from it with
// GETNAMEDPARAM, and overwrites it with its result. A handler that returns
// false has its tag removed from the text, except "!field", which writes
// its own message text.
//
// The engine takes the result of "!field", "!formula", "!username" and
// "!md5hash" as one data value; "!dblookup", "!namelookup" and "!ldap"
// write theirs in flat form, each value data and the separators between
// them not (template/expansion_values.h). Either way the result is never
// scanned for tags again. The other handlers give the engine's own text or
// (rules, user-defined commands) a template of the configuration database.
#pragma once

#include <unicode/unistr.h>

#include <string>

#include "base/output_format.h"
#include "platform/types.h"

namespace zodo {

class BinaryData;
class LDAPLookup;

// "!crlf", "!space", "!format": layout text for the output format. Never
// fail.
bool DoCrlf(icu::UnicodeString& tag, OutputFormat format);
bool DoSpace(icu::UnicodeString& tag, OutputFormat format);
bool DoFormat(icu::UnicodeString& tag, OutputFormat format);

// "!field name=ITEM": the mail note's item as text.
bool DoField(notes::NOTEHANDLE note, icu::UnicodeString& tag);

// "!formula text=... [esc=1]": a formula evaluated against the mail note.
// Values of tags inside text= are string literals in it. "fromfield=ITEM"
// (the formula in an item of the mail) is refused: false, logged.
bool DOFORMULA(notes::NOTEHANDLE note, icu::UnicodeString& tag);

// "!dblookup db= view= key= field= [list=] [html=raw]": values from a view
// of any database; html=raw marks them as HTML to keep (only when db=,
// view= and field= are the template's own text).
bool DODBLOOKUP(icu::UnicodeString& tag, OutputFormat format);

// "!namelookup view= key= field= [list=]": values from the directory.
bool DONAMELOOKUP(icu::UnicodeString& tag, OutputFormat format);

// "!username": the sender's full name from the directory.
bool DoUserName(notes::NOTEHANDLE note, icu::UnicodeString& tag);

// "!ldap config= ldapattrib= key= [list=]": the values of an attribute of
// the first entry an LDAP search finds, through the connection `ldap` keeps
// for that configuration (made and bound on first use).
bool DoLDAPLookup(LDAPLookup& ldap, icu::UnicodeString& tag, OutputFormat format);

// "!md5hash hashstring= [charset=] [uncoding=]": MD5 digest as 32 lower-case
// hexadecimal digits.
bool DoMD5Hash(icu::UnicodeString& tag);

// "!groupmember name= group= [type=OLD]": "@true" when the user belongs to
// the group (type OLD: walking the directory's nested groups; otherwise
// the user's group list, compared without regard to letter case), else
// "@false", also when a parameter is missing. Never fails.
bool DOGROUPMEMBER(notes::NOTEHANDLE note, icu::UnicodeString& tag);

// "!intext type=INT|EXTL": "@True" or "@False" for the mail's recipients
// (INT: all internal; EXTL: at least one external). False, for which the
// caller writes "@True", when the configuration database cannot be opened
// or the type is missing or unknown.
bool DOSUBSIGLOOKUP(notes::NOTEHANDLE note, icu::UnicodeString& tag);

// "!rule name= [run=Y...]": the rule's formula text (scanned again for
// tags by the engine), or with a run value beginning with an upper-case Y
// the formula's truth for the mail, "@true" or "@false". The text is
// evaluated as stored: tags inside it are not expanded first. False when
// the name is missing or the database or the rule cannot be had.
bool DORULE(notes::NOTEHANDLE note, icu::UnicodeString& tag);

// "!image db= view= key= file= [attributes=]": the attachment `file` of
// the document found by key in a view of any database, copied into
// `images`; the tag becomes its placeholder "<<image%d>>". Without an
// image collection (a format that cannot carry pictures) the tag vanishes
// and the command succeeds. A picture larger than notes.ini LKMaxImageKB
// (default kDefaultMaxImageKB) or whose bytes are not the picture its name
// says is left out with a level-1 line. Never cached.
constexpr long kDefaultMaxImageKB = 2048;
bool DoImageLookup(notes::NOTEHANDLE note, icu::UnicodeString& tag, OutputFormat format,
                   BinaryData* images);

// Where a picture is looked up, for the log lines that name its document.
struct ImageSource {
    std::string db, view, key, file;  // native text
};

// Offers the `$FILE` item value `value` (`length` bytes, type word first)
// of document `doc` of database `db`: true when it is the attachment
// `wanted` (LMBCS, letter case ignored), a supported picture whose bytes
// are that picture, within the size limit, and was added to `images`
// (`tag` then holds its placeholder). False otherwise, so that the caller
// offers the next `$FILE` item.
bool CopyAttachment(notes::DBHANDLE db, const char* wanted, const icu::UnicodeString& attributes,
                    notes::BLOCKID value, notes::DWORD length, notes::NOTEHANDLE doc,
                    BinaryData& images, icu::UnicodeString& tag, const ImageSource& source);

// Any other tag: the text of the user-defined command whose key (view
// "CommandLookup" of the configuration database) is the whole tag.
bool RUNLOOKUPCOMMAND(icu::UnicodeString& tag);

}  // namespace zodo
