// The template engine: expands every tag of a text in place.
//
// Callers (MIME and rich-text insertion, modifiers, conditions, local
// signatures, the user view) hand a text and the context its commands run
// in; FINDCOMMAND replaces each tag by its command's result until none is
// left. The text of a user-defined command or of a rule comes from the
// configuration database and is a template: its tags are expanded in turn.
// What any other command brings (a mail field, a formula, a database, the
// directory, LDAP) is data: it is never scanned for tags again, a tag
// around it reads it as one parameter value, and it reaches the output
// rendered for it: HTML-escaped in an HTML text, as it is in any other,
// a string literal in a formula (template/expansion_values.h).
//
// Limits: at most 1000 tags are expanded per call (kMaxTagPasses); the
// 1001st stops the expansion with a level-1 log line, leaving the text as
// far as it got. This is what ends a command whose result reproduces its
// own tag.
//
// A value that lands inside the filter ("key=") of an "!ldap" tag is
// escaped as an LDAP filter value (template/ldap_filter.h), so that text
// from the mail cannot change a directory search.
//
// The engine keeps no state between calls and is re-entrant; the cache and
// the LDAP connections passed in belong to the caller's thread.
#pragma once

#include <unicode/unistr.h>

#include <vector>

#include "base/cached_lookups.h"
#include "base/output_format.h"
#include "platform/types.h"
#include "template/expansion_values.h"

namespace zodo {

class BinaryData;
class LDAPLookup;

constexpr int kMaxTagPasses = 1000;

// Expands the tags of `text` in place. `cache` (may be null: nothing is
// cached) keeps results for the message; `note` is the mail note commands
// read from; `images` (may be null) collects the images of "!image";
// `ldap` (may be null) the LDAP connections of "!ldap". True when at least
// one tag was found and the text expanded to the end; false when there was
// no tag or the loop guard stopped the expansion.
bool FINDCOMMAND(CachedLookups* cache, notes::NOTEHANDLE note, icu::UnicodeString& text,
                 OutputFormat format, BinaryData* images, LDAPLookup* ldap);

// As FINDCOMMAND in rich-text format (0), for a text run of a rich-text
// signature: `pieces` receives the expanded text with each value apart
// from the template's own text (template/expansion_values.h, SplitFlat),
// so that a value stays text in a text run and never becomes a picture
// or anything else. The result is the same as FINDCOMMAND's.
bool ExpandRichTextRun(CachedLookups* cache, notes::NOTEHANDLE note, const icu::UnicodeString& text,
                       BinaryData* images, LDAPLookup* ldap, std::vector<FlatPiece>& pieces);

// As FINDCOMMAND in format 3, for a template that is itself a formula (a
// sub-signature condition, a rule, the filter): each value lands in the
// formula as a string literal, so that a sender's text is never formula
// code, whether the administrator wrote the tag in quotes, in braces or
// bare. Tags giving truth words ("!intext", "!groupmember", "!rule") give
// code as before.
bool ExpandFormulaTemplate(CachedLookups* cache, notes::NOTEHANDLE note, icu::UnicodeString& text,
                           LDAPLookup* ldap);

// Text from the mail that asks for commands (the mail's
// LookupFieldEvaluate fields): each tag that names a user-defined command
// of the configuration database takes that command's expansion (format 3);
// every other tag, a built-in command included, stays as written, and
// nothing that a command brings is scanned again. True when a command ran.
bool ExpandUserCommands(notes::NOTEHANDLE note, icu::UnicodeString& text, LDAPLookup* ldap);

// The key under which FINDCOMMAND keeps the result of `tag` expanded for
// `format` in the message's cache: results are kept per format, since a
// list separator or a line break differs between HTML and plain text.
// `tag` is in flat form: a value inside it is part of the key, marked as
// such (DataValue).
icu::UnicodeString TagCacheKey(const icu::UnicodeString& tag, OutputFormat format);

// Runs command `command` (a row of the command table, or kCmdNone) on
// `tag`, which receives the replacement text. Sets `no_cache` when the
// result must not be cached. True for a built-in command (whether or not
// its handler succeeded), false for the user-defined fallback.
bool RUNCOMMAND(notes::NOTEHANDLE note, int command, icu::UnicodeString& tag, OutputFormat format,
                bool& no_cache, BinaryData* images, LDAPLookup* ldap);

}  // namespace zodo
