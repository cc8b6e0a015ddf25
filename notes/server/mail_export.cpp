// A mail note as RFC 822 text: MIME notes through the MIME storage, every
// other note as a text/plain message built from its items.
#include "notes/server/mail_export.h"

#include <cstdio>
#include <string_view>
#include <vector>

#include "notes/mime/note_mail.h"
#include "platform/guards.h"
#include "platform/item_values.h"
#include "platform/nsf_item.h"
#include "platform/nsf_note.h"
#include "platform/ods.h"
#include "platform/status.h"
#include "platform/translate.h"

namespace notes::server {

namespace {

constexpr std::size_t kMaxLine = 998;  // RFC 5322 2.1.1

std::string ToUtf8(std::string_view lmbcs) {
    if (lmbcs.empty()) {
        return std::string();
    }
    DWORD need = 0;
    if (OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, lmbcs.data(), DWORD(lmbcs.size()), nullptr, 0,
                    &need) != NOERROR) {
        return std::string(lmbcs);
    }
    std::string out(need + 1, '\0');
    DWORD written = 0;
    OSTranslate(OS_TRANSLATE_LMBCS_TO_NATIVE, lmbcs.data(), DWORD(lmbcs.size()), out.data(),
                DWORD(out.size()), &written);
    out.resize(written);
    return out;
}

// The first item of that name: its type and raw value. False when absent.
bool ReadItem(NOTEHANDLE note, const char* name, WORD* type, RawValue* value) {
    BLOCKID block;
    DWORD length = 0;
    if (NSFItemInfo(note, name, 0, nullptr, type, &block, &length) != NOERROR) {
        return false;
    }
    LockedBlock locked(block);
    if (locked.get() == nullptr) {
        return false;
    }
    value->assign(locked.bytes(), locked.bytes() + length);
    return true;
}

std::vector<std::string> ReadTexts(NOTEHANDLE note, const char* name) {
    WORD type = 0;
    RawValue value;
    std::vector<std::string> entries;
    if (ReadItem(note, name, &type, &value)) {
        ReadTextListValue(value.data(), value.size(), &entries);
    }
    std::vector<std::string> out;
    for (const std::string& e : entries) {
        if (!e.empty()) {
            out.push_back(ToUtf8(e));
        }
    }
    return out;
}

bool ReadTime(NOTEHANDLE note, const char* name, TIMEDATE* time) {
    WORD type = 0;
    RawValue value;
    return ReadItem(note, name, &type, &value) && ReadTimeValue(value.data(), value.size(), time) &&
           (time->Innards[0] != 0 || time->Innards[1] != 0);
}

std::string Base64(std::string_view in) {
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    for (std::size_t i = 0; i < in.size(); i += 3) {
        const std::size_t n = in.size() - i < 3 ? in.size() - i : 3;
        DWORD v = 0;
        for (std::size_t k = 0; k < 3; ++k) {
            v = (v << 8) | (k < n ? BYTE(in[i + k]) : 0);
        }
        for (std::size_t k = 0; k < 4; ++k) {
            out += k <= n ? kAlphabet[(v >> (18 - 6 * k)) & 0x3F] : '=';
        }
    }
    return out;
}

bool IsPlainAscii(std::string_view text) {
    for (char c : text) {
        if (BYTE(c) >= 0x80 || BYTE(c) < 0x20) {
            return false;
        }
    }
    return true;
}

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

// Unstructured text (Subject): as it is when ASCII, else encoded words of
// whole UTF-8 characters, folded so no line runs long.
std::string EncodeText(std::string_view utf8) {
    const std::string text = OneLine(utf8);
    if (IsPlainAscii(text) && text.size() < 900) {
        return text;
    }
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t n = 0;
        while (i + n < text.size() && n < 45) {
            std::size_t len = 1;
            const BYTE lead = BYTE(text[i + n]);
            if (lead >= 0xF0) {
                len = 4;
            } else if (lead >= 0xE0) {
                len = 3;
            } else if (lead >= 0xC0) {
                len = 2;
            }
            n += len;
        }
        if (i + n > text.size()) {
            n = text.size() - i;
        }
        out += (out.empty() ? "" : "\r\n ") + ("=?UTF-8?B?" + Base64(text.substr(i, n)) + "?=");
        i += n;
    }
    return out;
}

// An address list: entries as written, joined; encoded only when they carry
// non-ASCII (then the whole entry becomes one encoded word, which mail
// readers show but can't reply to: better than 8-bit bytes in a header).
std::string AddressList(const std::vector<std::string>& entries) {
    std::string out;
    for (const std::string& e : entries) {
        out += (out.empty() ? "" : ",\r\n ") + EncodeText(e);
    }
    return out;
}

// The text of a rich-text stream: a paragraph starts a new line, a NUL
// inside a text run is a line break.
STATUS RichTextLines(std::string_view stream, std::string* text, bool* first_paragraph) {
    CDRecordWalker walker(reinterpret_cast<const BYTE*>(stream.data()), DWORD(stream.size()));
    CDRecord record;
    while (walker.Next(record)) {
        if (record.signature == BYTE(SIG_CD_PARAGRAPH) && record.form == CDHeaderForm::Byte) {
            if (!*first_paragraph) {
                *text += '\n';
            }
            *first_paragraph = false;
        } else if (record.signature == SIG_CD_TEXT && record.form == CDHeaderForm::Word) {
            const DWORD header = ODSLengthOf<CDTEXT>();
            if (record.length < header) {
                return ERR_ODS;
            }
            std::string_view run(reinterpret_cast<const char*>(record.record + header),
                                 record.length - header);
            for (char c : ToUtf8(run)) {
                *text += c == '\0' ? '\n' : c;
            }
        }
    }
    return walker.status();
}

// The body text (UTF-8, '\n' line ends) of a note without MIME parts.
STATUS BodyText(NOTEHANDLE note, std::string* text) {
    BLOCKID item;
    BLOCKID block;
    DWORD length = 0;
    WORD type = 0;
    STATUS s = NSFItemInfo(note, "Body", 0, &item, &type, &block, &length);
    bool first_paragraph = true;
    while (s == NOERROR) {
        RawValue value;
        {
            LockedBlock locked(block);
            if (locked.get() == nullptr) {
                return ERR_ODS;
            }
            value.assign(locked.bytes(), locked.bytes() + length);
        }
        if (type == TYPE_COMPOSITE) {
            const STATUS r = RichTextLines(
                std::string_view(reinterpret_cast<const char*>(value.data()) + 2, length - 2), text,
                &first_paragraph);
            if (r != NOERROR) {
                return r;
            }
        } else {
            std::vector<std::string> entries;
            if (ReadTextListValue(value.data(), value.size(), &entries)) {
                for (const std::string& e : entries) {
                    *text += (text->empty() ? "" : "\n") + ToUtf8(e);
                }
            }
        }
        const BLOCKID previous = item;
        s = NSFItemInfoNext(note, previous, "Body", 0, &item, &type, &block, &length);
    }
    return s == ERR_ITEM_NOT_FOUND ? NOERROR : s;
}

std::string QuotedPrintableLine(std::string_view line) {
    static const char kHex[] = "0123456789ABCDEF";
    std::string out;
    std::size_t column = 0;
    for (std::size_t i = 0; i < line.size(); ++i) {
        const BYTE c = BYTE(line[i]);
        const bool last = i + 1 == line.size();
        std::string piece;
        if ((c >= 33 && c <= 126 && c != '=') || ((c == ' ' || c == '\t') && !last)) {
            piece = char(c);
        } else {
            piece = {'=', kHex[c >> 4], kHex[c & 15]};
        }
        if (column + piece.size() > 75) {
            out += "=\r\n";
            column = 0;
        }
        out += piece;
        column += piece.size();
    }
    return out;
}

std::string EncodeBody(const std::string& text, bool* quoted_printable) {
    std::vector<std::string_view> lines;
    std::string_view rest(text);
    while (true) {
        const std::size_t nl = rest.find('\n');
        std::string_view line = rest.substr(0, nl);
        if (!line.empty() && line.back() == '\r') {
            line.remove_suffix(1);
        }
        lines.push_back(line);
        if (nl == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(nl + 1);
    }
    bool clean = true;
    for (std::string_view line : lines) {
        clean = clean && line.size() <= kMaxLine;
        for (char c : line) {
            clean = clean && BYTE(c) < 0x80 && c != '\0' && c != '\r';
        }
    }
    *quoted_printable = !clean;
    std::string out;
    for (std::string_view line : lines) {
        out += (clean ? std::string(line) : QuotedPrintableLine(line)) + "\r\n";
    }
    return out;
}

std::string MessageId(NOTEHANDLE note, const NOTE_INFO& info) {
    const std::vector<std::string> stored = ReadTexts(note, "$MessageID");
    if (!stored.empty()) {
        return OneLine(stored.front());
    }
    char id[80];
    std::snprintf(id, sizeof id, "<%08X%08X%08X%08X@zodo.invalid>", info.Unid.words[0],
                  info.Unid.words[1], info.Unid.words[2], info.Unid.words[3]);
    return id;
}

STATUS ExportPlain(NOTEHANDLE note, std::string& out) {
    NOTE_INFO info;
    STATUS s = NSFNoteGetInfo(note, &info);
    if (s != NOERROR) {
        return s;
    }
    std::string body;
    s = BodyText(note, &body);
    if (s != NOERROR) {
        return s;
    }
    std::string headers;
    auto add = [&headers](const char* name, const std::string& value) {
        if (!value.empty()) {
            headers += std::string(name) + ": " + value + "\r\n";
        }
    };
    std::vector<std::string> from = ReadTexts(note, "From");
    if (from.empty()) {
        from = ReadTexts(note, "Principal");
    }
    add("From", from.empty() ? std::string() : EncodeText(from.front()));
    std::vector<std::string> to = ReadTexts(note, "INetSendTo");
    add("To", AddressList(to.empty() ? ReadTexts(note, "SendTo") : to));
    std::vector<std::string> cc = ReadTexts(note, "INetCopyTo");
    add("Cc", AddressList(cc.empty() ? ReadTexts(note, "CopyTo") : cc));
    const std::vector<std::string> subject = ReadTexts(note, "Subject");
    add("Subject", subject.empty() ? std::string() : EncodeText(subject.front()));
    TIMEDATE date = info.Created;
    if (!ReadTime(note, "PostedDate", &date)) {
        ReadTime(note, "ComposedDate", &date);
    }
    add("Date", FormatRfc822Date(date));
    add("Message-ID", MessageId(note, info));
    add("MIME-Version", "1.0");
    add("Content-Type", "text/plain; charset=UTF-8");
    bool quoted_printable = false;
    const std::string encoded = EncodeBody(body, &quoted_printable);
    add("Content-Transfer-Encoding", quoted_printable ? "quoted-printable" : "7bit");
    out = headers + "\r\n" + encoded;
    return NOERROR;
}

}  // namespace

std::string FormatRfc822Date(const TIMEDATE& time) {
    // Julian day number -> civil date (Fliegel & Van Flandern).
    long l = long(time.Innards[1]) + 68569;
    const long n = 4 * l / 146097;
    l -= (146097 * n + 3) / 4;
    const long i = 4000 * (l + 1) / 1461001;
    l = l - 1461 * i / 4 + 31;
    const long j = 80 * l / 2447;
    const long day = l - 2447 * j / 80;
    l = j / 11;
    const long month = j + 2 - 12 * l;
    const long year = 100 * (n - 49) + i + l;
    const long weekday = (long(time.Innards[1]) + 1) % 7;  // 0 = Sunday
    static const char* const kDays[] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static const char* const kMonths[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                          "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const DWORD seconds = (time.Innards[0] / 100) % 86400;
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02ld %s %04ld %02u:%02u:%02u +0000", kDays[weekday], day,
                  kMonths[(month - 1 + 12) % 12], year, unsigned(seconds / 3600),
                  unsigned(seconds / 60 % 60), unsigned(seconds % 60));
    return text;
}

STATUS ExportMailNote(DBHANDLE db, NOTEHANDLE note, std::string& out) {
    WORD type = 0;
    if (NSFItemInfo(note, "body", 0, nullptr, &type, nullptr, nullptr) == NOERROR &&
        type == TYPE_MIME_PART) {
        return mime::ExportMessage(db, note, out);
    }
    return ExportPlain(note, out);
}

}  // namespace notes::server
