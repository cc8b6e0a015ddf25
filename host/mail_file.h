// Mail files as administrators feed them to the tools: saved from a mail
// client, or cut from a Unix mailbox (mbox). A file of the second kind
// opens with the mailbox's separator line, "From " followed by the
// envelope sender and the delivery date: not a header field (it has no
// colon after its name), and no part of the message.
#pragma once

#include <string>

namespace zodo::host {

// Takes a leading mbox "From " line off `text` and returns it with its
// line end; `text` keeps the message. Empty (and `text` unchanged) when the
// text does not open with one. Only the first line counts: a ">From " or
// "From " further down is the message's own text.
std::string TakeMboxFromLine(std::string& text);

}  // namespace zodo::host
