// Header fields composed from a note's items (see outbound_headers.h).
#include "notes/mime/outbound_headers.h"

#include <algorithm>
#include <cstdio>

#include "codec/base64.h"
#include "codec/civil_date.h"
#include "codec/text_trim.h"
#include "notes/mime/header_items.h"
#include "notes/mime/header_syntax.h"
#include "notes/mime/note_items.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"

namespace notes::mime {

namespace {

constexpr std::size_t kEncodedChunk = 45;  // UTF-8 bytes per encoded word: 60 base64 characters

// A header value on one line: CR, LF and other controls become blanks.
std::string OneLine(std::string_view text) {
    std::string out(text);
    for (char& c : out) {
        if (BYTE(c) < 0x20 || c == 0x7F) {
            c = ' ';
        }
    }
    return out;
}

std::string TrimBlanksCopy(std::string_view s) {
    return std::string(codec::TrimBlanks(s));
}

std::string EncodedWord(std::string_view utf8) {
    return "=?UTF-8?B?" + codec::Base64Encode(utf8) + "?=";
}

// Whether `entry` is an Internet mailbox rather than a Notes name: its
// address has an "@" and no "/" or blank ("Ann Lee/Acme@AcmeDomain" is a
// Notes name with a domain).
bool IsInternetAddress(std::string_view entry) {
    const std::string bare = BareAddress(entry);
    return bare.find('@') != std::string::npos && bare.find_first_of("/ ") == std::string::npos;
}

// "CN=Ann Lee/OU=Sales/O=Acme@Domain" and "Ann Lee/Sales/Acme" -> "Ann Lee".
std::string CommonName(std::string_view name) {
    std::string_view n = name.substr(0, name.find('@'));
    n = n.substr(0, n.find('/'));
    if (n.size() >= 3 && (n[0] == 'C' || n[0] == 'c') && (n[1] == 'N' || n[1] == 'n') &&
        n[2] == '=') {
        n.remove_prefix(3);
    }
    return TrimBlanksCopy(n);
}

// A display name as a phrase: encoded when not ASCII, quoted when it holds
// characters that are special in addresses.
std::string Phrase(std::string_view display) {
    if (!IsPlainAscii(display)) {
        return EncodedWord(display);
    }
    if (display.find_first_of("()<>[]:;@\\,.\"") == std::string_view::npos) {
        return std::string(display);
    }
    std::string quoted = "\"";
    for (char c : display) {
        if (c == '"' || c == '\\') {
            quoted += '\\';
        }
        quoted += c;
    }
    return quoted + "\"";
}

// An Internet mailbox with its display name made safe: the text before
// the "<" is encoded when it is not ASCII; the address stays as written.
std::string SafeMailbox(std::string_view mailbox) {
    const std::size_t open = mailbox.rfind('<');
    if (IsPlainAscii(mailbox) || open == std::string_view::npos) {
        return std::string(mailbox);
    }
    std::string display = TrimBlanksCopy(mailbox.substr(0, open));
    if (display.size() >= 2 && display.front() == '"' && display.back() == '"') {
        display = display.substr(1, display.size() - 2);
    }
    return (display.empty() ? std::string() : Phrase(display) + " ") +
           std::string(mailbox.substr(open));
}

std::string JoinAddresses(const std::vector<std::string>& mailboxes) {
    std::string out;
    for (const std::string& m : mailboxes) {
        out += (out.empty() ? "" : ",\r\n ") + m;
    }
    return out;
}

std::optional<std::string> Addresses(NOTEHANDLE note, const char* names, const char* inet) {
    const std::vector<std::string> list =
        OutboundAddresses(ReadTexts(note, names),
                          inet == nullptr ? std::vector<std::string>{} : ReadTexts(note, inet));
    if (list.empty()) {
        return std::nullopt;
    }
    return JoinAddresses(list);
}

std::optional<std::string> Unstructured(NOTEHANDLE note, const char* item) {
    const std::vector<std::string> texts = ReadTexts(note, item);
    if (texts.empty()) {
        return std::nullopt;
    }
    return EncodeUnstructured(texts.front());
}

std::string MessageId(NOTEHANDLE note) {
    const std::vector<std::string> stored = ReadTexts(note, "$MessageID");
    if (!stored.empty()) {
        return OneLine(stored.front());
    }
    NOTE_INFO info;
    NSFNoteGetInfo(note, &info);
    char id[80];
    std::snprintf(id, sizeof id, "<%08X%08X%08X%08X@zodo.invalid>", info.Unid.words[0],
                  info.Unid.words[1], info.Unid.words[2], info.Unid.words[3]);
    return id;
}

bool SameName(std::string_view a, std::string_view b) {
    return EqualsIgnoreCase(a, b);
}

struct XItems {
    std::vector<HeaderField> fields;
};

STATUS CollectXItem(WORD, WORD, const char* name, WORD name_length, const void* value,
                    DWORD value_length, void* context) {
    const std::string header = HeaderNameForItem(std::string_view(name, name_length));
    if (header.size() < 3 || (header[0] != 'X' && header[0] != 'x') ||
        (header[1] != '-' && header[1] != '_') ||
        FieldNameLength(header + ":") != header.size() + 1) {
        return NOERROR;
    }
    std::vector<std::string> entries;
    if (!ReadTextListValue(static_cast<const BYTE*>(value), value_length, &entries)) {
        return NOERROR;
    }
    auto* x = static_cast<XItems*>(context);
    for (const std::string& e : entries) {
        HeaderField f;
        f.name = header;
        f.raw = header + ": " + EncodeUnstructured(FromLmbcs(e)) + "\r\n";
        x->fields.push_back(std::move(f));
    }
    return NOERROR;
}

}  // namespace

std::string EncodeUnstructured(std::string_view utf8) {
    const std::string text = OneLine(utf8);
    if (IsPlainAscii(text) && text.size() < 900) {
        return text;
    }
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t n = 0;
        while (i + n < text.size() && n < kEncodedChunk) {
            const BYTE lead = BYTE(text[i + n]);
            n += lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
        }
        n = std::min(n, text.size() - i);
        out += (out.empty() ? "" : "\r\n ") + EncodedWord(std::string_view(text).substr(i, n));
        i += n;
    }
    return out;
}

std::vector<std::string> OutboundAddresses(const std::vector<std::string>& names,
                                           const std::vector<std::string>& inet) {
    std::vector<std::string> out;
    const std::size_t count = std::max(names.size(), inet.size());
    for (std::size_t i = 0; i < count; ++i) {
        const std::string name =
            i < names.size() ? TrimBlanksCopy(OneLine(names[i])) : std::string();
        std::string address = i < inet.size() ? TrimBlanksCopy(OneLine(inet[i])) : std::string();
        if (address == "." || !IsInternetAddress(address)) {
            address.clear();
        }
        if (!name.empty() && IsInternetAddress(name)) {
            out.push_back(SafeMailbox(name));
        } else if (!address.empty()) {
            const std::string display = CommonName(name);
            out.push_back(display.empty() || address.find('<') != std::string::npos
                              ? SafeMailbox(address)
                              : Phrase(display) + " <" + BareAddress(address) + ">");
        } else if (!name.empty()) {
            out.push_back(SafeMailbox(name));
        }
    }
    return out;
}

std::optional<std::string> ComposeFieldValue(NOTEHANDLE note, std::string_view header) {
    if (SameName(header, "From")) {
        if (auto from = Addresses(note, "From", "INetFrom")) {
            return from;
        }
        return Addresses(note, "Principal", "INetPrincipal");
    }
    if (SameName(header, "Sender")) {
        const std::vector<std::string> from = ReadTexts(note, "From");
        const std::vector<std::string> principal = ReadTexts(note, "Principal");
        if (from.empty() || principal.empty() ||
            SameName(TrimBlanksCopy(from[0]), TrimBlanksCopy(principal[0]))) {
            return std::nullopt;
        }
        return Addresses(note, "Principal", "INetPrincipal");
    }
    if (SameName(header, "To")) {
        return Addresses(note, "SendTo", "INetSendTo");
    }
    if (SameName(header, "Cc")) {
        return Addresses(note, "CopyTo", "INetCopyTo");
    }
    if (SameName(header, "Reply-To")) {
        return Addresses(note, "ReplyTo", nullptr);
    }
    if (SameName(header, "Subject")) {
        return Unstructured(note, "Subject");
    }
    if (SameName(header, "Date")) {
        TIMEDATE date;
        if (!ReadTime(note, "PostedDate", &date) && !ReadTime(note, "ComposedDate", &date)) {
            NOTE_INFO info;
            if (NSFNoteGetInfo(note, &info) != NOERROR) {
                return std::nullopt;
            }
            date = info.Created;
        }
        return FormatRfc822Date(date);
    }
    if (SameName(header, "Message-ID")) {
        return MessageId(note);
    }
    if (SameName(header, "In-Reply-To")) {
        return Unstructured(note, "In_Reply_To");
    }
    if (SameName(header, "References")) {
        return Unstructured(note, "References");
    }
    if (SameName(header, "MIME-Version")) {
        return std::string("1.0");
    }
    return std::nullopt;
}

std::vector<HeaderField> ComposeHeaderFields(NOTEHANDLE note,
                                             const std::vector<std::string>& present) {
    auto is_present = [&](std::string_view name) {
        for (const std::string& p : present) {
            if (SameName(p, name)) {
                return true;
            }
        }
        return false;
    };
    std::vector<HeaderField> fields;
    auto add = [&](const char* name) {
        if (is_present(name)) {
            return;
        }
        if (std::optional<std::string> value = ComposeFieldValue(note, name)) {
            HeaderField f;
            f.name = name;
            f.raw = f.name + ": " + *value + "\r\n";
            fields.push_back(std::move(f));
        }
    };
    for (const char* name : {"From", "Sender", "To", "Cc", "Reply-To", "Subject", "Date",
                             "Message-ID", "In-Reply-To", "References"}) {
        add(name);
    }
    XItems x;
    NSFItemScan(note, CollectXItem, &x);
    for (HeaderField& f : x.fields) {
        if (!is_present(f.name)) {
            fields.push_back(std::move(f));
        }
    }
    add("MIME-Version");
    return fields;
}

std::string FormatRfc822Date(const TIMEDATE& time) {
    const codec::CivilDate date = codec::CivilFromJulianDay(time.Innards[1]);
    const int weekday = codec::WeekdayFromJulianDay(time.Innards[1]) - 1;  // 0 = Sunday
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const DWORD seconds = (time.Innards[0] / 100) % 86400;
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04lld %02u:%02u:%02u +0000", kDays[weekday],
                  date.day, kMonths[date.month - 1], static_cast<long long>(date.year),
                  unsigned(seconds / 3600), unsigned(seconds / 60 % 60), unsigned(seconds % 60));
    return text;
}

}  // namespace notes::mime
