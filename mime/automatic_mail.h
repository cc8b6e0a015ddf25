// Mail that a program wrote in answer to other mail, not a person: an
// auto-reply or out-of-office notice, a delivery report, a read receipt.
// A signature or disclaimer in such a message helps nobody, and in a
// report it can break what the receiving program reads, so the server
// configuration leaves it alone unless told otherwise (SignAutomaticMail).
//
// It is recognised by what the programs that write it put there:
//   Auto-Submitted with any value but "no" (RFC 3834: auto-replied,
//   auto-generated, auto-notified), X-Autoreply, X-Autorespond,
//   Precedence: auto_reply; a top-level content type multipart/report
//   (RFC 6522: delivery status notifications, and read receipts, RFC 8098).
// A mail that only asks for a read receipt (Disposition-Notification-To)
// is a person's mail and is signed as usual.
#pragma once

#include "platform/types.h"

namespace zodo {

// Why `note` is automatic mail (static text naming the field that says
// so), or null when it is a person's mail. Reads the note's items and the
// header of its first MIME part; changes nothing.
const char* AutomaticMailReason(notes::NOTEHANDLE note);

}  // namespace zodo
