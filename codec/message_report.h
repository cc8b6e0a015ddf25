// The message report: what the add-in's mailbox hook says about one
// message, left on the note for the host that stored it, and its text form.
//
// A host that wants the report puts the text item $ZodoReport (any value,
// empty will do) on the note before it stores the note in mail.box; the
// hook then replaces the item's value with the report. When the item still
// holds what the host put there, the hook did not report (it did not run,
// or found no signature cache: the message passed uncounted). The host
// reads the item after the store and takes it off the note before the
// message leaves: `$` items never become header fields of delivered mail,
// and the next server's hook writes its own report over one that came
// along anyway.
//
// Text form (UTF-8; the item holds it in LMBCS): one field a line, "name"
// TAB "value", lines ending in LF, in this order:
//
//   version      1
//   outcome      the outcome word (Processed, NoConfig, OtherServer, ...)
//   reason       why the outcome is not Processed (absent for Processed)
//   sender       the name the configuration search worked with
//   config       each document added to the collection, in order (repeated)
//   mail         new | reply (absent: the hook never looked)
//   placed       configuration TAB kind TAB where TAB part TAB marker TAB why
//                kind html | plain | richtext; where top | reply-marker |
//                footer | end | none; part the user text part of its kind
//                (1 the first, 0 none); marker the reply marker's words;
//                why, for none, the reason (repeated)
//   rule         modifier TAB rule TAB field ("" for the body text) (repeated)
//   microseconds the time the hook spent on the message
//
// A value's backslash, TAB, CR and LF are written "\\", "\t", "\r", "\n".
// Readers skip lines of names they do not know, so fields may be added.
//
// Limits: the item holds at most kMaxReportBytes; a report that would be
// longer loses its last placements and rules (the outcome always stays).
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace codec {

inline constexpr const char* kMessageReportItem = "$ZodoReport";
inline constexpr std::size_t kMaxReportBytes = 60000;

struct MessageReport {
    struct Placement {
        std::string configuration;
        std::string kind;   // html, plain, richtext
        std::string where;  // top, reply-marker, footer, end, none
        unsigned part = 0;
        std::string marker;
        std::string why;
    };
    struct Rule {
        std::string modifier;
        std::string rule;
        std::string field;  // empty: the body text
    };
    std::string outcome;
    std::string reason;
    std::string sender;
    std::vector<std::string> configurations;
    std::string mail;  // "new", "reply" or empty
    std::vector<Placement> placements;
    std::vector<Rule> rules;
    std::uint64_t microseconds = 0;
};

// The text form, at most kMaxReportBytes long (see Limits).
std::string EncodeMessageReport(const MessageReport& report);

// Reads a text form; false (and `*report` as far as it got) when it holds
// no outcome line.
bool DecodeMessageReport(std::string_view text, MessageReport* report);

}  // namespace codec
