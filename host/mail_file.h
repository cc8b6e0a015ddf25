// Mail files as administrators feed them to the tools: saved from a mail
// client, dropped into the spool, or cut from a Unix mailbox (mbox). A
// file of the last kind opens with the mailbox's separator line, "From "
// followed by the envelope sender and the delivery date: not a header
// field (it has no colon after its name), and no part of the message.
#pragma once

#include <cstddef>
#include <string>

namespace zodo::host {

// The largest message the host reads (64 MiB): larger ones are refused,
// not truncated.
inline constexpr std::size_t kMaxMailBytes = 64u << 20;

// The bytes of the file `path` into `out`; false when it can't be read or
// is larger than kMaxMailBytes.
bool ReadMailFile(const std::string& path, std::string& out);

// Takes a leading mbox "From " line off `text` and returns it with its
// line end; `text` keeps the message. Empty (and `text` unchanged) when the
// text does not open with one. Only the first line counts: a ">From " or
// "From " further down is the message's own text.
std::string TakeMboxFromLine(std::string& text);

}  // namespace zodo::host
