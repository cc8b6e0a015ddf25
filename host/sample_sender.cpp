/*
 * Finds a directory person to stand as the sender of a sample mail, and builds that mail's text.
 * Lookup queries one name space for three items and turns each match into an Entry; AsSender
 * accepts only entries with both a full name and an Internet address. SampleMemberOf either scans
 * every entry of ($VIMPeople) for a case-insensitive suffix match against a "*" pattern, or walks
 * $Users depth first through group Members via FirstMember, which shares a lowercase seen set and
 * a depth cap. SampleMailFrom then formats a fixed multipart message around the chosen sender.
 */
#include "host/sample_sender.h"

#include <algorithm>
#include <cctype>
#include <set>
#include <vector>

#include "codec/lmbcs.h"
#include "platform/guards.h"
#include "platform/name_lookup.h"

namespace zodo::host {
namespace {

struct Entry {
    std::vector<std::string> full_names;  // UTF-8
    std::string address;
    std::vector<std::string> members;  // a group's, UTF-8
};

// Reads the values of item number `item`, its position in kItems, from one match, stopping at the
// first value index that does not return NOERROR; each value is converted from LMBCS to UTF-8.
std::vector<std::string> Values(const void* match, notes::WORD item) {
    std::vector<std::string> values;
    char value[1024];
    for (notes::WORD n = 0;
         notes::NAMEGetTextItem2(match, item, n, value, sizeof value) == notes::NOERROR; ++n) {
        values.push_back(codec::LmbcsToUtf8(value));
    }
    return values;
}

// Every entry `name` finds in `space` (an empty name with `all`: every
// entry of the name space).
std::vector<Entry> Lookup(const char* space, const std::string& name_utf8, bool all) {
    std::vector<Entry> entries;
    const std::string name = codec::Utf8ToLmbcs(name_utf8);
    // The item names are NUL-separated, and their order fixes the indexes 0, 1 and 2 used with
    // Values below; the count 3 passed to NAMELookup2 must match it.
    static const char kItems[] = "FullName\0InternetAddress\0Members\0";
    notes::MemoryGuard result;
    // A failed lookup or an empty result handle gives an empty list, not an error.
    if (notes::NAMELookup2(nullptr, all ? notes::NAME_LOOKUP_ALL : 0, 1, space, 1, name.c_str(), 3,
                           kItems, result.out()) != notes::NOERROR ||
        !result) {
        return entries;
    }
    notes::LockedObject data(result.get());
    if (data.get() == nullptr) {
        return entries;
    }
    notes::DWORD matches = 0;
    const void* record = notes::NAMELocateNextName2(data.get(), nullptr, &matches);
    const void* match = nullptr;
    // Only the first name record's matches are read, since one name is looked up; the loop walks
    // them until NAMELocateNextMatch2 returns null.
    while (record != nullptr && (match = notes::NAMELocateNextMatch2(data.get(), record, match))) {
        Entry entry;
        entry.full_names = Values(match, 0);
        const std::vector<std::string> address = Values(match, 1);
        // Only the first InternetAddress value is kept.
        entry.address = address.empty() ? std::string() : address.front();
        entry.members = Values(match, 2);
        entries.push_back(std::move(entry));
    }
    return entries;
}

std::optional<SampleSender> AsSender(const Entry& entry) {
    if (entry.full_names.empty() || entry.address.empty()) {
        return std::nullopt;
    }
    return SampleSender{entry.full_names.front(), entry.address};
}

std::string Lower(std::string text) {
    std::transform(text.begin(), text.end(), text.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return text;
}

std::optional<SampleSender> FirstMember(const std::string& name, int depth,
                                        std::set<std::string>& seen) {
    // Names enter seen lowercased, so "Sales" and "sales" count as one group; a repeated name or a
    // depth above kMaxGroupDepth ends that branch, which stops cycles between groups. Depth starts
    // at 0, so up to kMaxGroupDepth + 1 levels are looked up.
    if (depth > kMaxGroupDepth || !seen.insert(Lower(name)).second) {
        return std::nullopt;
    }
    // An entry that qualifies itself wins before its members are tried, so a person's name returns
    // that person and a group's name returns its first qualifying member, depth first.
    for (const Entry& entry : Lookup("$Users", name, false)) {
        if (std::optional<SampleSender> sender = AsSender(entry)) {
            return sender;
        }
        for (const std::string& member : entry.members) {
            if (std::optional<SampleSender> sender = FirstMember(member, depth + 1, seen)) {
                return sender;
            }
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<SampleSender> SampleMemberOf(const std::string& group) {
    if (group.empty()) {
        return std::nullopt;
    }
    if (group.front() == '*') {
        // The engine drops the pattern's first character and compares the
        // end of the name, letter case ignored.
        const std::string tail = Lower(group.substr(1));
        for (const Entry& entry : Lookup("($VIMPeople)", "", true)) {
            for (const std::string& name : entry.full_names) {
                const std::string lower = Lower(name);
                if (lower.size() >= tail.size() &&
                    lower.compare(lower.size() - tail.size(), tail.size(), tail) == 0) {
                    if (std::optional<SampleSender> sender = AsSender(entry)) {
                        return sender;
                    }
                }
            }
        }
        return std::nullopt;
    }
    // A fresh seen set per call, so earlier calls never hide a group.
    std::set<std::string> seen;
    return FirstMember(group, 0, seen);
}

std::optional<SampleSender> AnySampleSender() {
    for (const Entry& entry : Lookup("($VIMPeople)", "", true)) {
        if (std::optional<SampleSender> sender = AsSender(entry)) {
            return sender;
        }
    }
    return std::nullopt;
}

std::string SampleMailFrom(const SampleSender& sender) {
    // The display name is the common name of a canonical "CN=Ann Lee/O=Acme".
    std::string display = sender.full_name;
    // Only a name starting with "CN=" is cut, from index 3 up to the first '/' or to the end when
    // there is none: "CN=Sales Desk/O=Acme" gives "Sales Desk".
    if (display.rfind("CN=", 0) == 0) {
        display = display.substr(
            3, display.find('/') == std::string::npos ? std::string::npos : display.find('/') - 3);
    }
    std::string quoted;
    // A backslash or double quote gets a backslash before it, so the display name stays one quoted
    // string in the From header.
    for (const char c : display) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    // Every line ends in CRLF; the boundary "sample" separates a plain part and an HTML part that
    // carry the same text.
    return "From: \"" + quoted + "\" <" + sender.address +
           ">\r\n"
           "To: someone@example.org\r\n"
           "Subject: zodo config check\r\n"
           "Date: Mon, 5 Jan 2026 10:00:00 +0000\r\n"
           "Message-ID: <config-check@zodo.invalid>\r\n"
           "MIME-Version: 1.0\r\n"
           "Content-Type: multipart/alternative; boundary=\"sample\"\r\n"
           "\r\n"
           "--sample\r\n"
           "Content-Type: text/plain; charset=utf-8\r\n"
           "\r\n"
           "Hello.\r\n"
           "--sample\r\n"
           "Content-Type: text/html; charset=utf-8\r\n"
           "\r\n"
           "<p>Hello.</p>\r\n"
           "--sample--\r\n";
}

}  // namespace zodo::host
