/*
 * Serialises a MessageReport as lines of a name, a TAB and TAB-separated fields, and parses that
 * text back. Backslash, tab, CR and LF inside values are escaped, so a field never contains a
 * separator; this lets the decoder split on LF and Fields split on TAB. The encoder keeps the
 * version, outcome, reason and sender lines at the head and the microseconds line at the end. It
 * drops lines from the middle once kMaxReportBytes would be passed. Decoding skips unknown names
 * and lines without a TAB.
 */
#include "codec/message_report.h"

#include <charconv>
#include <initializer_list>

namespace codec {

namespace {

void Escape(std::string& out, std::string_view value) {
    for (const char c : value) {
        switch (c) {
            case '\\':
                // Doubling the backslash keeps a literal backslash followed by n apart from an
                // escaped LF: it is written as three characters and reads back as the original
                // two.
                out += "\\\\";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\n':
                out += "\\n";
                break;
            default:
                out += c;
        }
    }
}

std::string Unescape(std::string_view value) {
    std::string out;
    out.reserve(value.size());
    for (std::size_t i = 0; i < value.size(); ++i) {
        // A lone backslash at the end stays as it is, and an unknown escape keeps its second
        // character, so a doubled backslash yields one.
        if (value[i] != '\\' || i + 1 == value.size()) {
            out += value[i];
            continue;
        }
        switch (value[++i]) {
            case 't':
                out += '\t';
                break;
            case 'r':
                out += '\r';
                break;
            case 'n':
                out += '\n';
                break;
            default:
                out += value[i];
        }
    }
    return out;
}

// One line of `fields`, joined by TAB.
std::string Line(std::string_view name, std::initializer_list<std::string_view> fields) {
    std::string line(name);
    line += '\t';
    bool first = true;
    for (const std::string_view field : fields) {
        if (!first) {
            line += '\t';
        }
        first = false;
        Escape(line, field);
    }
    line += '\n';
    return line;
}

// The TAB-separated fields of a value, unescaped.
std::vector<std::string> Fields(std::string_view value) {
    std::vector<std::string> fields;
    std::size_t start = 0;
    for (;;) {
        const std::size_t tab = value.find('\t', start);
        // When no TAB remains, tab is npos and substr takes the rest, so an empty value still
        // gives one empty field.
        fields.push_back(Unescape(value.substr(start, tab - start)));
        if (tab == std::string_view::npos) {
            return fields;
        }
        start = tab + 1;
    }
}

}  // namespace

std::string EncodeMessageReport(const MessageReport& report) {
    std::string head = Line("version", {"1"}) + Line("outcome", {report.outcome});
    if (!report.reason.empty()) {
        head += Line("reason", {report.reason});
    }
    if (!report.sender.empty()) {
        head += Line("sender", {report.sender});
    }
    // The tail is built before the middle lines so that its size can be kept free within the
    // limit.
    const std::string tail = Line("microseconds", {std::to_string(report.microseconds)});
    // Lines in order, each kept only while the whole still fits.
    std::vector<std::string> lines;
    for (const std::string& name : report.configurations) {
        lines.push_back(Line("config", {name}));
    }
    if (!report.mail.empty()) {
        lines.push_back(Line("mail", {report.mail}));
    }
    for (const MessageReport::Placement& p : report.placements) {
        lines.push_back(Line(
            "placed", {p.configuration, p.kind, p.where, std::to_string(p.part), p.marker, p.why}));
    }
    for (const MessageReport::Rule& r : report.rules) {
        lines.push_back(Line("rule", {r.modifier, r.rule, r.field}));
    }
    std::string text = head;
    // If the tail alone were over the limit, room is 0 and the fallback below applies.
    const std::size_t room = kMaxReportBytes > tail.size() ? kMaxReportBytes - tail.size() : 0;
    for (const std::string& line : lines) {
        // Stopping at the first line that does not fit, rather than skipping it, keeps the kept
        // lines a prefix in order. If a config line overflows, the mail, placed and rule lines
        // after it are dropped too.
        if (text.size() + line.size() > room) {
            break;
        }
        text += line;
    }
    if (text.size() > room) {
        // Only a huge reason or sender gets here: the outcome line stays.
        text = Line("version", {"1"}) + Line("outcome", {report.outcome});
    }
    return text + tail;
}

bool DecodeMessageReport(std::string_view text, MessageReport* report) {
    *report = MessageReport{};
    bool has_outcome = false;
    std::size_t start = 0;
    while (start < text.size()) {
        std::size_t end = text.find('\n', start);
        if (end == std::string_view::npos) {
            end = text.size();
        }
        const std::string_view line = text.substr(start, end - start);
        start = end + 1;
        const std::size_t tab = line.find('\t');
        if (tab == std::string_view::npos) {
            continue;
        }
        const std::string_view name = line.substr(0, tab);
        const std::string_view value = line.substr(tab + 1);
        if (name == "outcome") {
            report->outcome = Unescape(value);
            // A later outcome line overrides an earlier one, and an empty outcome makes the decode
            // fail.
            has_outcome = !report->outcome.empty();
        } else if (name == "reason") {
            report->reason = Unescape(value);
        } else if (name == "sender") {
            report->sender = Unescape(value);
        } else if (name == "config") {
            report->configurations.push_back(Unescape(value));
        } else if (name == "mail") {
            report->mail = Unescape(value);
        } else if (name == "placed") {
            std::vector<std::string> f = Fields(value);
            // Padding to six fields turns a short line into empty fields instead of reading out of
            // range, and any extra fields are discarded.
            f.resize(6);
            MessageReport::Placement p;
            p.configuration = std::move(f[0]);
            p.kind = std::move(f[1]);
            p.where = std::move(f[2]);
            // If parsing fails, from_chars leaves p.part unchanged.
            std::from_chars(f[3].data(), f[3].data() + f[3].size(), p.part);
            p.marker = std::move(f[4]);
            p.why = std::move(f[5]);
            report->placements.push_back(std::move(p));
        } else if (name == "rule") {
            std::vector<std::string> f = Fields(value);
            f.resize(3);
            report->rules.push_back({std::move(f[0]), std::move(f[1]), std::move(f[2])});
        } else if (name == "microseconds") {
            const std::string digits(value);
            // The value is copied into a string first; on a parse failure microseconds keeps its
            // reset value.
            std::from_chars(digits.data(), digits.data() + digits.size(), report->microseconds);
        }
    }
    return has_outcome;
}

}  // namespace codec
