/*
 * Works out the smallest set of milter edits that turns the message the MTA handed over into the
 * one exported after the hook, and converts between a field list with a body and one message text.
 * BuildMessage joins fields and body for depositing, and SplitMessage parses the exported text
 * back. ComputeEdits then pairs old and new header fields (PairFields, DiffHeader), compares the
 * bodies, and compares envelope recipients with routing recipients. Values keep the text after the
 * colon, leading space included, and are compared through WithCrLf, so line-end style alone never
 * counts as a change.
 */
#include "host/milter_edits.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <map>
#include <utility>

namespace zodo::host {

namespace {

// Byte-wise lower case, used so that field names and addresses compare without regard to case.
std::string LowerAscii(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return out;
}

// The milter library joins folded lines with "\n" alone.
std::string ForLibrary(std::string_view value) {
    // Drops the '\r' of each CRLF pair, so "a\r\n b" becomes "a\n b"; a lone '\r' is kept.
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        if (value[i] == '\r' && i + 1 < value.size() && value[i + 1] == '\n') {
            continue;
        }
        out += value[i];
    }
    return out;
}

bool ValidName(std::string_view name) {
    // A name is accepted only when it is non-empty and every byte is printable ASCII other than
    // space and colon.
    if (name.empty()) {
        return false;
    }
    return std::all_of(name.begin(), name.end(), [](char c) {
        const auto u = static_cast<unsigned char>(c);
        return u > 32 && u < 127 && c != ':';
    });
}

// Each field's occurrence of its name (from 1): the index the MTA's
// change requests take.
std::vector<int> Occurrences(const std::vector<MilterField>& fields) {
    // Keyed by the lower-cased name, so the fields To, Cc, to get 1, 1, 2.
    std::map<std::string, int> seen;
    std::vector<int> out;
    out.reserve(fields.size());
    for (const MilterField& f : fields) {
        out.push_back(++seen[LowerAscii(f.name)]);
    }
    return out;
}

bool SameField(const MilterField& a, const MilterField& b) {
    // Names compare case-insensitively and values after WithCrLf, so "x\n y" equals "x\r\n y".
    return LowerAscii(a.name) == LowerAscii(b.name) && WithCrLf(a.value) == WithCrLf(b.value);
}

// For each new field, the old field it stays as (kNone: it is new): the
// longest common subsequence of equal fields, then, between two of
// those, fields of the same name in order (their values changed).
constexpr std::size_t kNone = static_cast<std::size_t>(-1);
// Bounds n*m, and so the table, to about four million 32-bit cells.
constexpr std::size_t kMaxPairingCells = std::size_t{1} << 22;

std::vector<std::size_t> PairFields(const std::vector<MilterField>& before,
                                    const std::vector<MilterField>& after) {
    const std::size_t n = before.size();
    const std::size_t m = after.size();
    std::vector<std::size_t> paired(m, kNone);
    // lcs[i][j]: the longest common run of before[i..] and after[j..].
    // Past kMaxPairingCells the fields pair by name alone.
    const bool small = n * m <= kMaxPairingCells;
    // With too many fields the table gets no rows, both loops below are skipped, and anchors holds
    // only the sentinel.
    std::vector<std::vector<std::uint32_t>> lcs(small ? n + 1 : 0,
                                                std::vector<std::uint32_t>(m + 1, 0));
    // Filled from the bottom right; row n and column m stay 0.
    for (std::size_t i = small ? n : 0; i-- > 0;) {
        for (std::size_t j = m; j-- > 0;) {
            lcs[i][j] = SameField(before[i], after[j]) ? lcs[i + 1][j + 1] + 1
                                                       : std::max(lcs[i + 1][j], lcs[i][j + 1]);
        }
    }
    std::vector<std::pair<std::size_t, std::size_t>> anchors;
    // Takes a pair where the fields are equal, otherwise steps the side that keeps the longer
    // remainder, the old side on a tie. Before A,B,C and after A,X,C give anchors (0,0) and (2,2).
    for (std::size_t i = 0, j = 0; small && i < n && j < m;) {
        if (SameField(before[i], after[j])) {
            anchors.emplace_back(i, j);
            ++i;
            ++j;
        } else if (lcs[i + 1][j] >= lcs[i][j + 1]) {
            ++i;
        } else {
            ++j;
        }
    }
    // The sentinel (n,m) lets the fields after the last equal pair be paired too; the check below
    // keeps it from being written into paired.
    anchors.emplace_back(n, m);
    std::size_t bi = 0;
    std::size_t aj = 0;
    for (const auto& [anchor_i, anchor_j] : anchors) {
        std::size_t next = bi;
        // Within the gap before an anchor, each new field takes the first still unused old field
        // of its name, and the scan moves past it, so pairings never cross. In the example above,
        // X pairs with B only if their names match; otherwise X is inserted and B deleted.
        for (std::size_t j = aj; j < anchor_j; ++j) {
            const std::string name = LowerAscii(after[j].name);
            for (std::size_t i = next; i < anchor_i; ++i) {
                if (LowerAscii(before[i].name) == name) {
                    paired[j] = i;
                    next = i + 1;
                    break;
                }
            }
        }
        if (anchor_j < m) {
            paired[anchor_j] = anchor_i;
        }
        bi = anchor_i + 1;
        aj = anchor_j + 1;
    }
    return paired;
}

void DiffHeader(const std::vector<MilterField>& before, const std::vector<MilterField>& after,
                MilterEdits& edits) {
    // Occurrences of the header as the MTA holds it, before any edit.
    const std::vector<int> occurrence = Occurrences(before);
    const std::vector<std::size_t> paired = PairFields(before, after);
    std::vector<bool> kept(before.size(), false);
    // Changes are emitted first, while every occurrence still counts the original header.
    for (std::size_t j = 0; j < after.size(); ++j) {
        if (paired[j] == kNone) {
            continue;
        }
        kept[paired[j]] = true;
        const MilterField& old = before[paired[j]];
        if (WithCrLf(old.value) != WithCrLf(after[j].value)) {
            edits.headers.push_back({HeaderEdit::Kind::Change, old.name, occurrence[paired[j]],
                                     ForLibrary(after[j].value)});
        }
    }
    // Bottom up, so that the occurrence of every field still to delete
    // stays what it was.
    for (std::size_t i = before.size(); i-- > 0;) {
        if (!kept[i]) {
            edits.headers.push_back({HeaderEdit::Kind::Delete, before[i].name, occurrence[i], {}});
        }
    }
    // Emitted after all deletes and in ascending j; the kept fields stay in order, so every field
    // before position j already stands where the new header has it.
    for (std::size_t j = 0; j < after.size(); ++j) {
        if (paired[j] == kNone) {
            edits.headers.push_back({HeaderEdit::Kind::Insert, after[j].name, static_cast<int>(j),
                                     ForLibrary(after[j].value)});
        }
    }
}

void DiffRecipients(const std::vector<std::string>& envelope,
                    const std::vector<std::string>& routing, MilterEdits& edits) {
    // No routing recipients means no recipient edits.
    if (routing.empty()) {
        return;
    }
    std::vector<std::string> wanted;
    for (const std::string& entry : routing) {
        std::string bare = BareRecipient(entry);
        const std::size_t at = bare.find('@');
        // A single entry without a local part and a domain, or with white space, angle brackets or
        // commas, abandons all recipient edits.
        if (at == std::string::npos || at == 0 || at + 1 == bare.size() ||
            bare.find_first_of(" \t\r\n<>,") != std::string::npos) {
            return;  // not an address the MTA can route: leave the envelope
        }
        wanted.push_back(std::move(bare));
    }
    std::vector<std::string> have;
    have.reserve(envelope.size());
    for (const std::string& entry : envelope) {
        have.push_back(LowerAscii(BareRecipient(entry)));
    }
    for (const std::string& address : wanted) {
        const std::string key = LowerAscii(address);
        const bool present = std::find(have.begin(), have.end(), key) != have.end();
        // Case-insensitive, so a routing list naming one address twice adds it once.
        const bool added =
            std::any_of(edits.add_recipients.begin(), edits.add_recipients.end(),
                        [&key](const std::string& a) { return LowerAscii(a) == key; });
        if (!present && !added) {
            edits.add_recipients.push_back(address);
        }
    }
    // Removals name the envelope entry as the MTA gave it. Envelope <a@x> with routing a@x and b@y
    // adds b@y and removes nothing.
    for (std::size_t i = 0; i < envelope.size(); ++i) {
        const bool still = std::any_of(wanted.begin(), wanted.end(), [&](const std::string& w) {
            return LowerAscii(w) == have[i];
        });
        if (!still) {
            edits.remove_recipients.push_back(envelope[i]);
        }
    }
}

}  // namespace

std::string WithCrLf(std::string_view text) {
    std::string out;
    out.reserve(text.size() + text.size() / 32);
    for (std::size_t i = 0; i < text.size(); ++i) {
        // Adds '\r' only before a '\n' not already preceded by one: "a\nb\r\nc" becomes
        // "a\r\nb\r\nc".
        if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) {
            out += '\r';
        }
        out += text[i];
    }
    return out;
}

std::string BareRecipient(std::string_view entry) {
    // The text inside the first closed <...>, else the entry trimmed of spaces and tabs: "Name
    // <a@x>" gives "a@x", "<>" gives an empty string, and " a@x " gives "a@x".
    const std::size_t open = entry.find('<');
    if (open != std::string_view::npos) {
        const std::size_t close = entry.find('>', open + 1);
        if (close != std::string_view::npos) {
            return std::string(entry.substr(open + 1, close - open - 1));
        }
    }
    const std::size_t first = entry.find_first_not_of(" \t");
    if (first == std::string_view::npos) {
        return {};
    }
    const std::size_t end = entry.find_last_not_of(" \t");
    return std::string(entry.substr(first, end - first + 1));
}

bool IsEngineRequestField(std::string_view name) {
    static constexpr std::string_view kRequests[] = {
        "LookupFieldEvaluate", "LKUseSignature",  "LKUseEmbedded",      "LinkedSignatures",
        "LKReloadCache",       "LKeSigDumpCache", "LocalSignatureEmail"};
    // Case-insensitive match against a fixed list; OnEndOfMessage leaves matching fields out of
    // the deposited message.
    for (std::string_view request : kRequests) {
        if (name.size() == request.size() &&
            std::equal(name.begin(), name.end(), request.begin(), [](char a, char b) {
                return std::tolower(static_cast<unsigned char>(a)) ==
                       std::tolower(static_cast<unsigned char>(b));
            })) {
            return true;
        }
    }
    return false;
}

std::string BuildMessage(const std::vector<MilterField>& fields, std::string_view body) {
    // One byte for ':' and two for CRLF per field, plus the blank line.
    std::size_t size = body.size() + 2;
    for (const MilterField& f : fields) {
        size += f.name.size() + f.value.size() + 3;
    }
    std::string out;
    out.reserve(size + size / 64);
    // No space is added after the colon: the stored value carries its own. The body is appended as
    // given, without line-end normalising.
    for (const MilterField& f : fields) {
        out += f.name;
        out += ':';
        out += WithCrLf(f.value);
        out += "\r\n";
    }
    out += "\r\n";
    out += body;
    return out;
}

bool SplitMessage(std::string_view message, std::vector<MilterField>& fields, std::string& body) {
    fields.clear();
    body.clear();
    std::size_t pos = 0;
    // Lines end in LF or CRLF; the first empty line ends the header and the rest is taken verbatim
    // as the body. "A: 1\r\n 2\r\n\r\nbody" gives field A with value " 1\r\n 2" and body "body".
    while (pos < message.size()) {
        std::size_t eol = message.find('\n', pos);
        const std::size_t next = eol == std::string_view::npos ? message.size() : eol + 1;
        std::string_view line =
            message.substr(pos, (eol == std::string_view::npos ? next : eol) - pos);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        if (line.empty()) {
            body.assign(message.substr(next));
            return true;
        }
        if (line.front() == ' ' || line.front() == '\t') {
            // A continuation line before any field makes the header unreadable.
            if (fields.empty()) {
                return false;
            }
            fields.back().value += "\r\n";
            fields.back().value += line;
        } else {
            const std::size_t colon = line.find(':');
            // A line with no colon, or an invalid name before it, also fails the whole split.
            if (colon == std::string_view::npos || !ValidName(line.substr(0, colon))) {
                return false;
            }
            fields.push_back(
                {std::string(line.substr(0, colon)), std::string(line.substr(colon + 1))});
        }
        pos = next;
    }
    return true;  // a header without a body
}

MilterEdits ComputeEdits(const std::vector<MilterField>& before, std::string_view body_before,
                         const std::vector<MilterField>& after, std::string_view body_after,
                         const std::vector<std::string>& envelope_recipients,
                         const std::vector<std::string>& routing_recipients) {
    MilterEdits edits;
    DiffHeader(before, after, edits);
    // Only a changed body is normalised, and it is compared again afterwards, so an exported body
    // that differs from the original only by bare LFs gives no replacement.
    if (body_before != body_after) {
        std::string body = WithCrLf(body_after);
        if (body != body_before) {
            edits.replace_body = true;
            edits.body = std::move(body);
        }
    }
    DiffRecipients(envelope_recipients, routing_recipients, edits);
    return edits;
}

}  // namespace zodo::host
