// The tag syntax of signature templates.
//
// A tag runs from "(!" to "!)" and holds a command word ("!field",
// "!dblookup", ...) and parameters name=value, e.g.
//
//   (!dblookup db=x.nsf view=People key=Sales field=Phone !)
//
// Scanning rules that administrators' templates rely on:
//  - the tag found is the one at the LAST "(!" of the text, ended by the
//    first "!)" after it: nested tags expand inside-out, and of several
//    tags the rightmost goes first. "(!)" is a (degenerate) tag.
//  - a command is recognised by the first row of the command table whose
//    word occurs anywhere in the tag, case-sensitively.
//  - an unquoted parameter value ends at a blank, CR, LF or ";" (never at
//    its own first character, and not at "!)"): the last unquoted value of
//    a tag needs a blank before the "!)". A quoted value ends at the next
//    '"' not preceded by a backslash; the backslash stays in the value.
//
//  - during an expansion, a value a command brought stands in the text as
//    a two-unit reference (template/expansion_values.h): the scanners find
//    neither a delimiter, a blank, a ";" nor a quote in it, so a value is
//    never part of a tag's syntax.
//
// Limits: none beyond the text's own length; every scan is linear and
// bounded by the text.
#pragma once

#include <unicode/unistr.h>

#include <cstdint>

#include "base/output_format.h"

namespace zodo {

// Command numbers: rows of the command table. The recognition pass covers
// kCmdDbLookup..kCmdMd5Hash; any other tag is a user-defined command.
enum TemplateCommand : int {
    kCmdNone = -1,
    kCmdDbLookup = 0,
    kCmdNameLookup = 1,
    kCmdField = 2,
    kCmdFormula = 3,
    kCmdCrlf = 4,
    kCmdFormat = 5,
    kCmdSpace = 6,
    kCmdLdap = 7,
    kCmdInText = 8,
    kCmdUserName = 9,
    kCmdImage = 10,
    kCmdRule = 11,
    kCmdGroupMember = 12,
    kCmdMd5Hash = 13,
};
constexpr int kRecognisedCommands = 14;

// The command word of a row ("!dblookup"), for log lines.
const char* CommandWord(int command);

// Finds the tag to expand next (the last one to open). True with
// [start, end) when `text` holds a complete tag. A caller that knows no
// tag opens at or after `before` - 1 (it just replaced the last tag with
// text ending there) passes it, so that a long text is not searched from
// its end for each tag.
bool GETTAGS(const icu::UnicodeString& text, int32_t& start, int32_t& end,
             int32_t before = INT32_MAX);

// The command number a tag names, or kCmdNone.
int GETCOMMAND(const icu::UnicodeString& tag);

// Reads parameter `name` (given with its "=", e.g. "db=") from `tag`. True
// and `value` set when the parameter is present with a non-empty value.
// During an expansion the values that tags inside the parameter brought
// (template/expansion_values.h) are part of the value, as they are;
// a parameter they leave empty counts as absent. Also reads named values
// such as "charset=" out of MIME header text.
bool GETNAMEDPARAM(const icu::UnicodeString& name, const icu::UnicodeString& tag,
                   icu::UnicodeString& value);

// As GETNAMEDPARAM, with the value in flat form: the values that tags
// inside the parameter brought stay marked as data, for a command that
// renders them for where they land (an LDAP filter, a formula, HTML).
bool GetParamFlat(const icu::UnicodeString& name, const icu::UnicodeString& tag,
                  icu::UnicodeString& value);

// Turns a "list=" value into the text placed between list entries: a value
// containing "crlf" becomes the format's line break; any other value has
// its backslash escapes (\t, \n, \uXXXX ...) resolved.
void GetListSeperator(icu::UnicodeString& separator, OutputFormat format);

}  // namespace zodo
