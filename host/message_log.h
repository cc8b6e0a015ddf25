// The one line the mail services (`zodo sign`, `zodo server`, `zodo milter`)
// log for each message, as mail servers do:
//
//   ID: OUTCOME[ (REASON)][, from=<ADDRESS>][, sender="NAME"]
//       [, config="A","B"][, mail=new|reply][, signature=PLACED|none]
//       [, rules=FIRED][, time=Nus]
//
// ID is what the service knows the message by (the file name, the MTA's
// queue id). OUTCOME is the add-in's word (Processed, NoConfig, ...), or
// NotCounted when the hook left no report; REASON says why a message was
// not signed. from is the message's sender address, sender the name the
// configuration search worked with, config the documents that applied,
// mail whether the hook found a reply marker. signature lists each
// signature placed as "CONFIGURATION"/KIND/WHERE (KIND html, plain;
// WHERE top, reply-marker, footer, end), "+" between two; none when the
// hook placed no signature at all. rules lists each modifier rule that
// changed the mail as "RULE"/FIELD (FIELD body for the body text). time is
// the time the hook spent, in microseconds. A field the hook never got to
// is left out. Quoted texts escape '"' and '\' with '\'; control
// characters become '?', so that a line is always one line.
//
// Pure: building the line touches nothing; the caller writes it (the
// console is locked per line, so threads never mix two lines).
#pragma once

#include <string>
#include <string_view>

#include "host/delivery.h"

namespace zodo::host {

// The line for `delivery`; `from` (when not empty) is the sender address
// to show instead of the delivery's (the milter's envelope sender).
std::string FormatMessageLine(std::string_view id, const Delivery& delivery,
                              std::string_view from = {});

}  // namespace zodo::host
