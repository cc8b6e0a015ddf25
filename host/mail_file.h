// Mail files as administrators feed them to the tools: saved from a mail
// client, dropped into the spool, or cut from a Unix mailbox (mbox). A
// file of the last kind opens with the mailbox's separator line, "From "
// followed by the envelope sender and the delivery date: not a header
// field (it has no colon after its name), and no part of the message.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace zodo::host {

// The largest message the host reads (64 MiB): larger ones are refused,
// not truncated.
inline constexpr std::size_t kMaxMailBytes = 64u << 20;

// The bytes of the file `path` into `out`; false when it can't be read or
// is larger than kMaxMailBytes.
bool ReadMailFile(const std::string& path, std::string& out);

// The bytes of the file `path` into `out`, read into one buffer of the
// file's size (a large message is not held twice on its way in); false
// when it can't be read or holds more than `limit` bytes.
bool ReadFileBytes(const std::string& path, std::string& out, std::size_t limit);

// Takes a leading mbox "From " line off `text` and returns it with its
// line end; `text` keeps the message. Empty (and `text` unchanged) when the
// text does not open with one. Only the first line counts: a ">From " or
// "From " further down is the message's own text.
std::string TakeMboxFromLine(std::string& text);

// Whether `text` (an mbox "From " line already taken off) is a mail at
// all, before it goes into mail.box: what a mail service must not deliver
// is an empty file, bytes that are not text (a NUL in the header), or a
// file that does not open with a header block holding at least one of the
// fields every message has some of (From, Sender, To, Cc, Bcc, Subject,
// Date, Message-ID, Received, Return-Path, MIME-Version, Content-Type).
// Empty when it is one, else why not, in the words the spool's .reason
// file and the line per message show.
std::string NotAMailReason(std::string_view text);

}  // namespace zodo::host
