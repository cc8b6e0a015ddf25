// What `zodo milter` hands back to the mail transfer agent: the difference
// between the message the MTA gave (header fields, body, envelope
// recipients) and the message that came out of mail.box, as the milter
// protocol's edit requests. No MTA, library or database is needed here.
//
// Header fields are (name, value) pairs as the milter protocol carries
// them: the value is everything after the colon, the leading white space
// included (the milter asks for SMFIP_HDR_LEADSPC), folded lines joined
// by "\n" or "\r\n". Two values are equal when they are equal with their
// line ends made CR LF.
//
// ComputeEdits pairs each new field with the old field it stays as: the
// longest common subsequence of equal fields (same name, case aside, same
// value), and between two of those the fields of the same name in order.
// Then
//   - a pair whose value differs is a Change of the old field (named by
//     its occurrence of that name, as the MTA counts);
//   - old fields without a pair are Deletes, bottom up, after every
//     Change, so that no occurrence the MTA counts moves under a later
//     edit;
//   - new fields without a pair are Inserts at their position in the new
//     header, top down, after the Deletes: each lands where the new header
//     has it because everything above it is in place already.
// A field that moved is a Delete and an Insert.
// The body is replaced when its bytes differ; the new body goes out with
// CR LF line ends, as SMTP carries it.
// Recipients: the addresses (bare, compared case-insensitively) of the
// routing list after the hook that the envelope lacks are added, envelope
// recipients missing from it are removed. A routing list that is empty or
// holds an entry that is not an Internet address (a Notes name, say)
// changes nothing: the MTA cannot route those, and dropping every
// recipient would lose the message.
//
// Limits: the pairing costs header fields before times after in time
// and memory; past 4M (two headers of 2048 fields) fields pair by name in
// order alone (more edits, the same result). SplitMessage refuses (false) a header line without a
// colon or a field name with characters outside printable ASCII; the caller then leaves the message
// unchanged.
//
// BUGS: Sendmail does not show its own Received field to the milter but
// counts it for inserts, so an inserted field below the top lands one
// place higher there. A field whose name changed only in case is not
// renamed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace zodo::host {

struct MilterField {
    std::string name;
    std::string value;  // after the colon, leading white space kept
};

struct HeaderEdit {
    enum class Kind { Change, Delete, Insert };
    Kind kind = Kind::Change;
    std::string name;
    // Change, Delete: the occurrence of `name` (from 1). Insert: the
    // position in the header (from 0; 0 is the top).
    int index = 0;
    // Change, Insert: the new value as the milter library takes it
    // (folded lines joined by "\n", leading white space kept).
    std::string value;
};

struct MilterEdits {
    std::vector<HeaderEdit> headers;
    bool replace_body = false;
    std::string body;                            // the new body, CR LF line ends
    std::vector<std::string> add_recipients;     // bare addresses
    std::vector<std::string> remove_recipients;  // as the envelope had them

    bool Empty() const {
        return headers.empty() && !replace_body && add_recipients.empty() &&
               remove_recipients.empty();
    }
};

// Whether a header field, as mail from SMTP carries it, would reach the
// engine as one of its request items: the fields a mail client of the
// server's own sets to ask for a named signature, its own signature, named
// sub-signatures, template expansion in other fields, a cache reload or a
// cache dump. From SMTP anybody can write them (an inbound message with a
// forged internal sender, too), so the milter drops them before the hook:
// the expansion of templates in fields would run the server's formulas
// and look-ups on text an outsider chose.
bool IsEngineRequestField(std::string_view name);

// The message the MTA gave, as the mailbox imports it: each field
// "name:value" and CR LF, an empty line, the body as it came.
std::string BuildMessage(const std::vector<MilterField>& fields, std::string_view body);

// Splits an RFC 822 message at its first empty line into fields and body
// (line ends of the header made CR LF; the body as it stands). False for a
// header that is not a sequence of fields (see Limits).
bool SplitMessage(std::string_view message, std::vector<MilterField>& fields, std::string& body);

// `envelope_recipients` as the MTA gave them (with or without <>);
// `routing_recipients` the note's `Recipients` after the hook (empty: not
// known, recipients stay).
MilterEdits ComputeEdits(const std::vector<MilterField>& before, std::string_view body_before,
                         const std::vector<MilterField>& after, std::string_view body_after,
                         const std::vector<std::string>& envelope_recipients = {},
                         const std::vector<std::string>& routing_recipients = {});

// The bare address of an envelope or routing entry: what stands between
// "<" and ">" when both are there, else the trimmed text.
std::string BareRecipient(std::string_view entry);

// Text with every bare "\n" made "\r\n" (a lone "\r" stays as it is).
std::string WithCrLf(std::string_view text);

}  // namespace zodo::host
