// The HTML report mail: a run's report (or a notification) to an
// administrator or a user, handed to the router through mail.box.
//
// Shape. A message of form "Memo" whose `body` is MIME:
//   simple (no attachment asked for and the text's length plus 4096 below
//   65536 UTF-16 units): one part "Content-Type: text/html;
//   charset="US-ASCII"" holding the text;
//   attachment (otherwise): multipart/mixed with a short HTML part and the
//   report as the attachment "search.html" (its content in a database
//   object that the `$FILE` item "search.html" names).
//
// Text. The part is declared US-ASCII, so the text goes in as US-ASCII:
// every character outside it becomes an HTML character reference ("Zoë"
// is "Zo&#235;"), which any mail reader shows as the character. A line
// break follows each "<br>", so that no line of the message passes the
// 998 bytes mail allows.
//
// Addresses. `send_to` may name several recipients, separated by commas
// or semicolons. A `from` without an Internet address goes out with
// "noreply@" and the domain of the first recipient as its address (the
// router needs one; the display name says not to reply).
//
// Failures are logged at level 1 with the texts below and end the mail
// (false); a failed attachment sends the mail without a body.
#pragma once

#include <unicode/unistr.h>

#include <string>

namespace zodo {

// SendCopyInEmail. `title` names the report page of the attachment shape.
// True when the message was handed to the router.
bool SendCopyInEmail(const icu::UnicodeString& title, const icu::UnicodeString& text,
                     const std::string& send_to, const std::string& from,
                     const std::string& subject, bool force_attachment);

// The text as the US-ASCII HTML the mail carries (see above).
std::string AsciiHtml(const icu::UnicodeString& text);

}  // namespace zodo
