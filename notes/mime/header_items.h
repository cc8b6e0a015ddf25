// Which header field becomes which note item: a pure table and the
// functions that apply it. No database here; the importer writes the result.
//
// Mapping (field names match case-insensitively; values are unfolded):
//   From        -> From (text, encoded words decoded), INetFrom (address)
//   Sender      -> Principal when present; otherwise Principal = From
//   To, Cc, Bcc -> SendTo, CopyTo, BlindCopyTo (text lists, one entry per
//                  address as written) and INetSendTo, INetCopyTo,
//                  INetBlindCopyTo (text lists of bare addresses)
//   Subject     -> Subject (text, encoded words decoded)
//   Message-ID  -> $MessageID        Date -> PostedDate (time)
//   X-Mailer, User-Agent -> $Mailer (the first one)
//   Reply-To    -> ReplyTo (text list)  In-Reply-To -> In_Reply_To
//   References  -> References        MIME-Version -> MIME_Version
//   X-Notes-Item: <value>; name=<item> -> <item> (text), e.g. InheritedFrom
//   any other field -> an item named after the field by ItemNameForHeader
//   (a text list when the field repeats), unless that name is one of the
//   items above or the field's name starts with '$'.
// Derived: Recipients = the bare addresses of To, Cc and Bcc in that order;
// Form = "Memo".
//
// Values are UTF-8; the caller translates them to LMBCS when it writes
// items. Encoded words (RFC 2047) in an unknown charset are kept as written.
//
// Limits: item texts are cut at 65000 bytes, lists at 1000 entries.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "notes/mime/message.h"
#include "platform/types.h"

namespace notes::mime {

enum class ItemKind { Text, TextList, Time };

struct ItemValue {
    std::string name;
    ItemKind kind = ItemKind::Text;
    std::vector<std::string> texts;  // one for Text, any number for TextList
    TIMEDATE time;                   // for Time
};

// The items for a message's header fields (message fields only; the MIME
// fields stay in the first part). In a stable order: the mapped items in
// table order, then the other fields in message order.
std::vector<ItemValue> MapHeaderFields(const std::vector<HeaderField>& fields);

// The item name of a header field that has no item of its own: '-'
// becomes '_' and '_' becomes "$5F", so the two survive a pass through a
// note apart ("X-LKeSigProcessed" -> X_LKeSigProcessed,
// "X_LkZodoProcessed" -> X$5FLkZodoProcessed). Mail servers write item
// names this way; names must not be changed without breaking the items
// other servers look for.
std::string ItemNameForHeader(std::string_view header);
// The reverse: "$5F" becomes '_' and '_' becomes '-'.
std::string HeaderNameForItem(std::string_view item);

// Splits an address list at its top-level commas (not inside quotes, angle
// brackets or comments); group labels ("Team: a, b;") are dropped. Entries
// are trimmed; empty ones are skipped.
std::vector<std::string> SplitAddressList(std::string_view value);

// The bare address (addr-spec) of one mailbox: the text inside <...> when
// present, else the mailbox with comments removed; a source route is
// dropped. notes/names/mail_address.h parses it, with its limits (input
// read up to 4096 bytes, comments nested 16 deep).
std::string BareAddress(std::string_view mailbox);

// Decodes RFC 2047 encoded words to UTF-8; undecodable words stay as they are.
std::string DecodeEncodedWords(std::string_view text);

// Parses an RFC 5322 date ("Sat, 12 Dec 2026 15:48:55 +0100") into a
// TIMEDATE in UTC. False when it is not a date.
bool ParseRfc822Date(std::string_view text, TIMEDATE& out);

}  // namespace notes::mime
