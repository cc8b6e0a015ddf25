// Header fields -> note items (see header_items.h).
#include "notes/mime/header_items.h"

#include <unicode/ucnv.h>

#include <array>
#include <cctype>
#include <optional>

#include "codec/base64.h"
#include "codec/civil_date.h"
#include "codec/quoted_printable.h"
#include "codec/text_trim.h"
#include "notes/mime/header_syntax.h"
#include "notes/names/mail_address.h"

namespace notes::mime {

namespace {

constexpr std::size_t kMaxItemText = 65000;
constexpr std::size_t kMaxListEntries = 1000;

enum class Conv { Unstructured, Trimmed, AddressList, Date, Sender };

struct Rule {
    const char* header;
    const char* item;
    Conv conv;
};

// The table. First match wins for items that several headers feed ($Mailer).
constexpr std::array kRules = {
    Rule{"From", "From", Conv::Unstructured},
    Rule{"Sender", "Principal", Conv::Sender},
    Rule{"To", "SendTo", Conv::AddressList},
    Rule{"Cc", "CopyTo", Conv::AddressList},
    Rule{"Bcc", "BlindCopyTo", Conv::AddressList},
    Rule{"Subject", "Subject", Conv::Unstructured},
    Rule{"Message-ID", "$MessageID", Conv::Trimmed},
    Rule{"Date", "PostedDate", Conv::Date},
    Rule{"X-Mailer", "$Mailer", Conv::Unstructured},
    Rule{"User-Agent", "$Mailer", Conv::Unstructured},
    Rule{"Reply-To", "ReplyTo", Conv::AddressList},
    Rule{"In-Reply-To", "In_Reply_To", Conv::Trimmed},
    Rule{"References", "References", Conv::Trimmed},
    Rule{"MIME-Version", "MIME_Version", Conv::Trimmed},
};

// Items the importer owns: a header of another name never lands here.
constexpr std::array kReserved = {
    "From",         "Principal",       "SendTo",  "CopyTo",        "BlindCopyTo",
    "Subject",      "PostedDate",      "ReplyTo", "In_Reply_To",   "References",
    "MIME_Version", "Recipients",      "Form",    "INetFrom",      "INetSendTo",
    "INetCopyTo",   "INetBlindCopyTo", "Body",    "InheritedFrom",
};

std::string Cut(std::string s) {
    if (s.size() > kMaxItemText) {
        s.resize(kMaxItemText);
    }
    return s;
}

std::string TrimSpaceCopy(std::string_view s) {
    return std::string(codec::TrimSpace(s));
}

std::optional<std::string> ToUtf8(const std::string& charset, const std::string& bytes) {
    std::string cs = charset.substr(0, charset.find('*'));  // RFC 2231 language suffix
    UErrorCode err = U_ZERO_ERROR;
    std::string out(bytes.size() * 4 + 16, '\0');
    int32_t n = ucnv_convert("UTF-8", cs.c_str(), out.data(), int32_t(out.size()), bytes.data(),
                             int32_t(bytes.size()), &err);
    if (U_FAILURE(err)) {
        return std::nullopt;
    }
    out.resize(std::size_t(n));
    return out;
}

// One encoded word at `p`: its decoded text and its length.
std::optional<std::pair<std::string, std::size_t>> EncodedWord(std::string_view s, std::size_t p) {
    if (s.compare(p, 2, "=?") != 0) {
        return std::nullopt;
    }
    std::size_t q1 = s.find('?', p + 2);
    if (q1 == std::string_view::npos || q1 + 2 >= s.size() || s[q1 + 2] != '?') {
        return std::nullopt;
    }
    std::size_t end = s.find("?=", q1 + 3);
    if (end == std::string_view::npos || end - p > 200) {
        return std::nullopt;
    }
    std::string charset(s.substr(p + 2, q1 - p - 2));
    char enc = static_cast<char>(std::toupper(static_cast<unsigned char>(s[q1 + 1])));
    std::string_view text = s.substr(q1 + 3, end - q1 - 3);
    std::optional<std::string> raw;
    if (enc == 'B') {
        if (std::string bytes; codec::Base64Decode(text, bytes)) {
            raw = std::move(bytes);
        }
    } else if (enc == 'Q') {
        raw = codec::QEncodedWordDecode(text);
    }
    if (!raw || charset.empty()) {
        return std::nullopt;
    }
    std::optional<std::string> utf8 = ToUtf8(charset, *raw);
    if (!utf8) {
        return std::nullopt;
    }
    return std::make_pair(*utf8, end + 2 - p);
}

}  // namespace

std::string ItemNameForHeader(std::string_view header) {
    std::string name;
    for (char c : header) {
        if (c == '-') {
            name += '_';
        } else if (c == '_') {
            name += "$5F";
        } else {
            name += c;
        }
    }
    return name;
}

std::string HeaderNameForItem(std::string_view item) {
    std::string name;
    for (std::size_t i = 0; i < item.size(); ++i) {
        if (item[i] == '_') {
            name += '-';
        } else if (item.compare(i, 3, "$5F") == 0) {
            name += '_';
            i += 2;
        } else {
            name += item[i];
        }
    }
    return name;
}

std::string DecodeEncodedWords(std::string_view s) {
    std::string out;
    std::size_t i = 0;
    bool last_was_word = false;
    std::size_t pending_blank_start = std::string::npos;
    while (i < s.size()) {
        if (s[i] == '=' && i + 1 < s.size() && s[i + 1] == '?') {
            if (auto word = EncodedWord(s, i)) {
                if (last_was_word && pending_blank_start != std::string::npos) {
                    out.resize(pending_blank_start);  // blanks between words vanish
                }
                out += word->first;
                i += word->second;
                last_was_word = true;
                pending_blank_start = std::string::npos;
                continue;
            }
        }
        if (s[i] == ' ' || s[i] == '\t') {
            if (pending_blank_start == std::string::npos) {
                pending_blank_start = out.size();
            }
        } else {
            last_was_word = false;
            pending_blank_start = std::string::npos;
        }
        out += s[i++];
    }
    return out;
}

std::vector<std::string> SplitAddressList(std::string_view value) {
    std::vector<std::string> out;
    std::string current;
    int angle = 0;
    int comment = 0;
    bool quoted = false;
    auto flush = [&] {
        std::string t = TrimSpaceCopy(current);
        if (!t.empty() && out.size() < kMaxListEntries) {
            out.push_back(Cut(t));
        }
        current.clear();
    };
    for (std::size_t i = 0; i < value.size(); ++i) {
        char c = value[i];
        if (quoted) {
            current += c;
            if (c == '\\' && i + 1 < value.size()) {
                current += value[++i];
            } else if (c == '"') {
                quoted = false;
            }
            continue;
        }
        if (comment > 0) {
            current += c;
            if (c == '\\' && i + 1 < value.size()) {
                current += value[++i];
            } else if (c == '(') {
                ++comment;
            } else if (c == ')') {
                --comment;
            }
            continue;
        }
        switch (c) {
            case '"':
                quoted = true;
                current += c;
                break;
            case '(':
                comment = 1;
                current += c;
                break;
            case '<':
                ++angle;
                current += c;
                break;
            case '>':
                angle = angle > 0 ? angle - 1 : 0;
                current += c;
                break;
            case ',':
                if (angle == 0) {
                    flush();
                } else {
                    current += c;
                }
                break;
            case ':':
                if (angle == 0) {
                    current.clear();  // a group label
                } else {
                    current += c;
                }
                break;
            case ';':
                if (angle == 0) {
                    flush();
                } else {
                    current += c;
                }
                break;
            default:
                current += c;
        }
    }
    flush();
    return out;
}

std::string BareAddress(std::string_view mailbox) {
    return names::ParseAddress(mailbox).AddrSpec();
}

bool ParseRfc822Date(std::string_view text, TIMEDATE& out) {
    std::string s = Unfold(text);
    // Drop comments, then tokenise on blanks and commas.
    std::vector<std::string> tok;
    std::string cur;
    int comment = 0;
    for (char c : s) {
        if (c == '(') {
            ++comment;
            continue;
        }
        if (c == ')' && comment > 0) {
            --comment;
            continue;
        }
        if (comment > 0) {
            continue;
        }
        if (c == ' ' || c == '\t' || c == ',') {
            if (!cur.empty()) {
                tok.push_back(cur);
            }
            cur.clear();
        } else {
            cur += c;
        }
        if (tok.size() > 16) {
            return false;
        }
    }
    if (!cur.empty()) {
        tok.push_back(cur);
    }
    static const char* kMonths[] = {"jan", "feb", "mar", "apr", "may", "jun",
                                    "jul", "aug", "sep", "oct", "nov", "dec"};
    std::size_t i = 0;
    if (i < tok.size() && !tok[i].empty() && std::isalpha(static_cast<unsigned char>(tok[i][0]))) {
        ++i;  // day of week
    }
    if (i + 4 > tok.size()) {
        return false;
    }
    auto number = [](const std::string& t, int& v) {
        if (t.empty() || t.size() > 4) {
            return false;
        }
        v = 0;
        for (char c : t) {
            if (!std::isdigit(static_cast<unsigned char>(c))) {
                return false;
            }
            v = v * 10 + (c - '0');
        }
        return true;
    };
    int day = 0;
    int year = 0;
    int month = -1;
    if (!number(tok[i], day)) {
        return false;
    }
    for (int m = 0; m < 12; ++m) {
        if (StartsWithIgnoreCase(tok[i + 1], kMonths[m])) {
            month = m + 1;
        }
    }
    if (month < 0 || !number(tok[i + 2], year)) {
        return false;
    }
    if (tok[i + 2].size() <= 2) {
        year += year < 50 ? 2000 : 1900;
    } else if (tok[i + 2].size() == 3) {
        year += 1900;
    }
    int hh = 0;
    int mm = 0;
    int ss = 0;
    {
        const std::string& t = tok[i + 3];
        int parts[3] = {0, 0, 0};
        int n = 0;
        std::string piece;
        for (std::size_t k = 0; k <= t.size(); ++k) {
            if (k == t.size() || t[k] == ':') {
                if (n >= 3 || !number(piece, parts[n])) {
                    return false;
                }
                ++n;
                piece.clear();
            } else {
                piece += t[k];
            }
        }
        if (n < 2) {
            return false;
        }
        hh = parts[0];
        mm = parts[1];
        ss = parts[2];
    }
    int offset_minutes = 0;
    if (i + 4 < tok.size()) {
        const std::string& z = tok[i + 4];
        if ((z[0] == '+' || z[0] == '-') && z.size() == 5) {
            int v = 0;
            if (number(z.substr(1), v)) {
                offset_minutes = (v / 100) * 60 + v % 100;
                if (z[0] == '-') {
                    offset_minutes = -offset_minutes;
                }
            }
        } else {
            static const struct {
                const char* name;
                int hours;
            } kZones[] = {{"EDT", -4}, {"EST", -5}, {"CDT", -5}, {"CST", -6},
                          {"MDT", -6}, {"MST", -7}, {"PDT", -7}, {"PST", -8}};
            for (const auto& zone : kZones) {
                if (EqualsIgnoreCase(z, zone.name)) {
                    offset_minutes = zone.hours * 60;
                }
            }
        }
    }
    if (day < 1 || day > 31 || hh > 23 || mm > 59 || ss > 60 || year < 1 || year > 9999) {
        return false;
    }
    std::int64_t jdn = codec::JulianDayFromCivil(year, month, day);
    long seconds = long(hh) * 3600 + mm * 60 + (ss > 59 ? 59 : ss) - long(offset_minutes) * 60;
    while (seconds < 0) {
        seconds += 86400;
        --jdn;
    }
    while (seconds >= 86400) {
        seconds -= 86400;
        ++jdn;
    }
    out.Innards[0] = DWORD(seconds * 100);
    out.Innards[1] = DWORD(jdn);
    return true;
}

std::vector<ItemValue> MapHeaderFields(const std::vector<HeaderField>& fields) {
    std::vector<ItemValue> items;
    auto find = [&](std::string_view name) -> ItemValue* {
        for (ItemValue& it : items) {
            if (EqualsIgnoreCase(it.name, name)) {
                return &it;
            }
        }
        return nullptr;
    };
    auto first_field = [&](std::string_view header) -> const HeaderField* {
        for (const HeaderField& f : fields) {
            if (f.kind == FieldKind::Message && EqualsIgnoreCase(f.name, header)) {
                return &f;
            }
        }
        return nullptr;
    };
    std::vector<std::string> recipients;
    for (const Rule& rule : kRules) {
        if (find(rule.item) != nullptr) {
            continue;
        }
        const HeaderField* f = first_field(rule.header);
        if (f == nullptr) {
            continue;
        }
        std::string value = Unfold(f->Value());
        ItemValue item;
        item.name = rule.item;
        switch (rule.conv) {
            case Conv::Unstructured:
            case Conv::Sender:
                item.texts.push_back(Cut(DecodeEncodedWords(value)));
                break;
            case Conv::Trimmed:
                item.texts.push_back(Cut(value));
                break;
            case Conv::Date:
                if (!ParseRfc822Date(value, item.time)) {
                    continue;
                }
                item.kind = ItemKind::Time;
                break;
            case Conv::AddressList: {
                item.kind = ItemKind::TextList;
                std::vector<std::string> list = SplitAddressList(value);
                ItemValue inet;
                inet.kind = ItemKind::TextList;
                inet.name = std::string("INet") + rule.item;
                for (std::string& entry : list) {
                    std::string bare = BareAddress(entry);
                    if (!bare.empty()) {
                        inet.texts.push_back(bare);
                        if (rule.item != std::string_view("ReplyTo") &&
                            recipients.size() < kMaxListEntries) {
                            recipients.push_back(bare);
                        }
                    }
                    item.texts.push_back(DecodeEncodedWords(entry));
                }
                items.push_back(std::move(item));
                if (rule.item != std::string_view("ReplyTo")) {
                    items.push_back(std::move(inet));
                }
                continue;
            }
        }
        items.push_back(std::move(item));
        if (rule.conv == Conv::Unstructured && rule.item == std::string_view("From")) {
            ItemValue inet;
            inet.name = "INetFrom";
            inet.texts.push_back(Cut(BareAddress(value)));
            items.push_back(std::move(inet));
        }
    }
    if (find("Principal") == nullptr) {
        if (const ItemValue* from = find("From")) {
            ItemValue principal = *from;
            principal.name = "Principal";
            items.push_back(std::move(principal));
        }
    }
    if (!recipients.empty()) {
        ItemValue r;
        r.name = "Recipients";
        r.kind = ItemKind::TextList;
        r.texts = std::move(recipients);
        items.push_back(std::move(r));
    }
    items.push_back(ItemValue{"Form", ItemKind::Text, {"Memo"}, {}});

    // X-Notes-Item fields carry items of a sending Notes system.
    for (const HeaderField& f : fields) {
        if (f.kind != FieldKind::Message || !EqualsIgnoreCase(f.name, "X-Notes-Item")) {
            continue;
        }
        std::string value = Unfold(f.Value());
        std::size_t semi = value.rfind(';');
        if (semi == std::string::npos) {
            continue;
        }
        std::string tail = TrimSpaceCopy(std::string_view(value).substr(semi + 1));
        if (!StartsWithIgnoreCase(tail, "name=")) {
            continue;
        }
        std::string name = TrimSpaceCopy(std::string_view(tail).substr(5));
        if (name.size() >= 2 && name.front() == '"' && name.back() == '"') {
            name = name.substr(1, name.size() - 2);
        }
        bool reserved = name.empty() || name[0] == '$' || name.size() > 64;
        for (const char* r : kReserved) {
            reserved =
                reserved || (EqualsIgnoreCase(name, r) && !EqualsIgnoreCase(r, "InheritedFrom"));
        }
        if (reserved || find(name) != nullptr) {
            continue;
        }
        items.push_back(ItemValue{name,
                                  ItemKind::Text,
                                  {Cut(DecodeEncodedWords(TrimSpaceCopy(value.substr(0, semi))))},
                                  {}});
    }

    // Every other field under its own name.
    for (const HeaderField& f : fields) {
        if (f.kind != FieldKind::Message || EqualsIgnoreCase(f.name, "X-Notes-Item")) {
            continue;
        }
        bool mapped = false;
        for (const Rule& rule : kRules) {
            mapped = mapped || EqualsIgnoreCase(f.name, rule.header);
        }
        if (mapped) {
            continue;
        }
        const std::string name = ItemNameForHeader(f.name);
        bool reserved = f.name.empty() || f.name[0] == '$' || name.size() > 64;
        for (const char* r : kReserved) {
            reserved = reserved || EqualsIgnoreCase(name, r);
        }
        if (reserved) {
            continue;
        }
        std::string value = Cut(DecodeEncodedWords(Unfold(f.Value())));
        if (ItemValue* existing = find(name)) {
            existing->kind = ItemKind::TextList;
            if (existing->texts.size() < kMaxListEntries) {
                existing->texts.push_back(std::move(value));
            }
        } else {
            items.push_back(ItemValue{name, ItemKind::Text, {std::move(value)}, {}});
        }
    }
    return items;
}

}  // namespace notes::mime
