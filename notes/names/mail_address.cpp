#include "notes/names/mail_address.h"

#include "codec/text_trim.h"

namespace notes::names {

namespace {

std::string Trim(std::string_view s) {
    return std::string(codec::TrimSpace(s));
}

// Runs of white space become one space (a comment taken out of a
// display name leaves a gap).
std::string Collapse(std::string_view s) {
    std::string out;
    bool space = false;
    for (char c : s) {
        if (c == ' ' || c == '\t' || c == '\r' || c == '\n') {
            space = !out.empty();
            continue;
        }
        if (space)
            out.push_back(' ');
        space = false;
        out.push_back(c);
    }
    return out;
}

// Drops surrounding quotes and the backslashes of quoted pairs.
std::string Unquote(std::string_view s) {
    std::string t = Collapse(s);
    if (t.size() >= 2 && t.front() == '"' && t.back() == '"') {
        std::string out;
        for (std::size_t i = 1; i + 1 < t.size(); ++i) {
            if (t[i] == '\\' && i + 2 < t.size()) {
                ++i;
            }
            out.push_back(t[i]);
        }
        return out;
    }
    return t;
}

}  // namespace

std::string MailAddress::AddrSpec() const {
    return domain.empty() ? local : local + "@" + domain;
}

MailAddress ParseAddress(std::string_view text) {
    if (text.size() > kMaxAddressBytes) {
        text = text.substr(0, kMaxAddressBytes);
    }
    MailAddress out;
    // One pass: take comments out, note where "<" and ">" stand outside
    // quotes and comments.
    std::string plain;
    plain.reserve(text.size());
    bool quoted = false;
    int depth = 0;
    bool comment_taken = false;
    std::string comment;
    std::size_t open = std::string::npos, close = std::string::npos;
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (depth > 0) {
            if (c == '\\' && i + 1 < text.size()) {
                comment.push_back(text[++i]);
                continue;
            }
            if (c == '(' && depth < kMaxCommentDepth) {
                ++depth;
            } else if (c == ')') {
                if (--depth == 0) {
                    if (!comment_taken) {
                        out.comment = Trim(comment);
                        comment_taken = true;
                    }
                    plain.push_back(' ');
                    continue;
                }
            }
            comment.push_back(c);
            continue;
        }
        if (quoted) {
            if (c == '\\' && i + 1 < text.size()) {
                plain.push_back(c);
                plain.push_back(text[++i]);
                continue;
            }
            if (c == '"')
                quoted = false;
            plain.push_back(c);
            continue;
        }
        if (c == '"') {
            quoted = true;
        } else if (c == '(') {
            depth = 1;
            comment.clear();
            continue;
        } else if (c == '<' && open == std::string::npos) {
            open = plain.size();
        } else if (c == '>' && open != std::string::npos && close == std::string::npos) {
            close = plain.size();
        }
        plain.push_back(c);
    }
    if (depth > 0 && !comment_taken) {
        out.comment = Trim(comment);  // an unclosed comment runs to the end
    }
    std::string spec;
    if (open != std::string::npos) {
        out.angle = true;
        out.phrase = Unquote(plain.substr(0, open));
        spec = plain.substr(open + 1,
                            close == std::string::npos ? std::string::npos : close - open - 1);
        // A source route "@relay,@relay2:" before the address is dropped.
        if (!spec.empty() && spec.front() == '@') {
            const std::size_t colon = spec.find(':');
            spec = colon == std::string::npos ? std::string() : spec.substr(colon + 1);
        }
    } else {
        spec = plain;
    }
    spec = Trim(spec);
    // The last "@" outside quotes separates the domain.
    std::size_t at = std::string::npos;
    quoted = false;
    for (std::size_t i = 0; i < spec.size(); ++i) {
        if (spec[i] == '\\' && quoted) {
            ++i;
        } else if (spec[i] == '"') {
            quoted = !quoted;
        } else if (spec[i] == '@' && !quoted) {
            at = i;
        }
    }
    if (at == std::string::npos) {
        out.local = spec;
    } else {
        out.local = Trim(spec.substr(0, at));
        out.domain = Trim(spec.substr(at + 1));
    }
    if (out.phrase.empty() && !out.angle && !out.comment.empty()) {
        out.phrase = out.comment;  // "ann@acme.com (Ann Lee)": the comment names her
    }
    return out;
}

}  // namespace notes::names
