// Splitting a mail address into its parts.
//
// Reads the forms that reach the router and the directory:
//   ann@acme.com                      Internet address
//   Ann Lee <ann@acme.com>            with a display name
//   "Lee, Ann" <ann@acme.com>         quoted display name
//   ann@acme.com (Ann Lee)            with a comment
//   Ann Lee/Sales/Acme@AcmeDomain     Notes name with its Notes domain
//   CN=Ann Lee/O=Acme                 Notes name alone
// The domain is what follows the last "@" outside quotes, comments and
// angle brackets' surroundings; the name part is what precedes it (the
// local part of an Internet address, the Notes name of a Notes address).
// An address without "@" is all name part.
//
// Limits: the input is read up to kMaxAddressBytes; comments nest at most
// kMaxCommentDepth deep (deeper ones are kept as text). Unbalanced quotes,
// brackets and parentheses end at the end of the text; nothing fails.
//
// BUGS: group syntax ("team: a@b, c@d;") and lists of several addresses
// are not split; source routes ("<@relay:ann@acme.com>") lose the route.
#pragma once

#include <string>
#include <string_view>

namespace notes::names {

constexpr std::size_t kMaxAddressBytes = 4096;
constexpr int kMaxCommentDepth = 16;

struct MailAddress {
    std::string phrase;   // display name, quotes removed ("Ann Lee"); empty when none
    std::string local;    // name part: local part or Notes name, as written
    std::string domain;   // domain part without "@"; empty when none
    std::string comment;  // text of the first comment, parentheses removed
    bool angle = false;   // the address stood in "<...>"

    // "local@domain", or the name part when there is no domain.
    std::string AddrSpec() const;
};

MailAddress ParseAddress(std::string_view text);

}  // namespace notes::names
